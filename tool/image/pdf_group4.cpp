// A 1-bit page coded as CCITT Group 4 by libtiff's fax encoder. libtiff
// codes a strip into a TIFF file; here that file is a sink that passes the
// one strip's bytes on to the spool and drops the header and directory
// around them, so the rows go through a buffer of a few rows, never a page.
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image/pdf_image.h"

namespace pcxtool {

namespace {

// Where libtiff puts the first strip of a new file: right after its header.
constexpr uint64_t STRIP_START = 8;
// The encoder's output buffer; libtiff would take a whole strip's size.
constexpr tmsize_t CODE_BUFFER_SIZE = 64 * 1024;

// The file libtiff writes into.
struct Group4Sink {
    PdfSpool* spool = nullptr;
    int64_t spanStart = 0;     // spool offset of the strip's first byte
    uint64_t position = 0;     // in the file libtiff sees
    uint64_t size = 0;
    bool passing = false;      // the strip is being coded: its bytes go on
    bool failed = false;
    std::string message;       // libtiff's error, or the spool's
};

tmsize_t sinkRead(thandle_t, void*, tmsize_t)
{
    return 0;
}

// The strip's bytes go to the spool in order; libtiff appends a strip at
// the end of what it wrote, so anything else is a fault of the sink.
tmsize_t sinkWrite(thandle_t handle, void* bytes, tmsize_t size)
{
    auto* sink = static_cast<Group4Sink*>(handle);
    if (sink->failed)
        return -1;
    const auto count = static_cast<uint64_t>(size);
    if (sink->passing) {
        const uint64_t expected = STRIP_START + static_cast<uint64_t>(sink->spool->size -
                                                                      sink->spanStart);
        if (sink->position != expected) {
            sink->failed = true;
            sink->message = "the fax coder wrote out of order";
            return -1;
        }
        if (!spoolAppend(sink->spool, static_cast<const uint8_t*>(bytes),
                         static_cast<size_t>(size), &sink->message)) {
            sink->failed = true;
            return -1;
        }
    }
    sink->position += count;
    sink->size = std::max(sink->size, sink->position);
    return size;
}

toff_t sinkSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* sink = static_cast<Group4Sink*>(handle);
    if (whence == SEEK_CUR)
        offset += sink->position;
    else if (whence == SEEK_END)
        offset += sink->size;
    sink->position = offset;
    return offset;
}

int sinkClose(thandle_t)
{
    return 0;
}

toff_t sinkSize(thandle_t handle)
{
    return static_cast<Group4Sink*>(handle)->size;
}

int sinkMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void sinkUnmap(thandle_t, void*, toff_t) {}

// libtiff's first error becomes the sink's message; nothing is printed.
int onTiffError(TIFF*, void* data, const char* module, const char* format, va_list args)
{
    auto* sink = static_cast<Group4Sink*>(data);
    if (!sink->failed || sink->message.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        sink->message = std::string(module != nullptr ? module : "libtiff") + ": " + text;
    }
    sink->failed = true;
    return 1;
}

int onTiffWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

TIFF* openCoder(Group4Sink* sink)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, onTiffError, sink);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onTiffWarning, sink);
    TIFF* tiff = TIFFClientOpenExt("fax page", "wm", sink, sinkRead, sinkWrite, sinkSeek,
                                   sinkClose, sinkSize, sinkMap, sinkUnmap, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

// One strip of 1-bit rows, 1 black.
bool describeStrip(TIFF* tiff, const PdfImagePlan& plan)
{
    return TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(plan.width)) &&
           TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(plan.height)) &&
           TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1) &&
           TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) &&
           TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
           TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
           TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) &&
           TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
           TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(plan.height)) &&
           TIFFWriteBufferSetup(tiff, nullptr, CODE_BUFFER_SIZE);
}

bool codeRows(TIFF* tiff, const PdfImagePlan& plan, BitmapDescriptor* bitmap,
              Group4Sink* sink)
{
    std::vector<uint8_t> row(plan.rowBytes);
    for (int32_t y = 0; y < plan.height; ++y) {
        const uint8_t* stored = rkBitmapRow(bitmap, y);
        if (stored == nullptr) {
            sink->message = "the bitmap holds no pixels";
            return false;
        }
        for (size_t i = 0; i < plan.rowBytes; ++i)
            row[i] = plan.invertRows ? static_cast<uint8_t>(~stored[i]) : stored[i];
        if (TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0) != 1)
            return false;
    }
    return TIFFFlushData(tiff) == 1;
}

// The strip's length as libtiff counted it, which must be what the spool got.
bool stripLength(TIFF* tiff, const Group4Sink& sink, int64_t* length)
{
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets) != 1 ||
        TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts) != 1 || offsets == nullptr ||
        counts == nullptr)
        return false;
    *length = sink.spool->size - sink.spanStart;
    return offsets[0] == STRIP_START && counts[0] == static_cast<uint64_t>(*length);
}

}  // namespace

bool spoolGroup4(const PdfImagePlan& plan, BitmapDescriptor* bitmap, PdfSpool* spool,
                 PdfSpan* span, std::string* error)
{
    Group4Sink sink;
    sink.spool = spool;
    sink.spanStart = spool->size;
    TIFF* tiff = openCoder(&sink);
    if (tiff == nullptr) {
        *error = sink.message.empty() ? "the fax coder cannot start" : sink.message;
        return false;
    }
    bool coded = describeStrip(tiff, plan);
    sink.passing = coded;
    coded = coded && codeRows(tiff, plan, bitmap, &sink);
    int64_t length = 0;
    coded = coded && stripLength(tiff, sink, &length);
    sink.passing = false;
    TIFFClose(tiff);
    if (!coded || sink.failed) {
        *error = sink.message.empty() ? "the fax coder failed" : sink.message;
        return false;
    }
    *span = PdfSpan{sink.spanStart, length};
    return true;
}

}  // namespace pcxtool
