// A page's rows Flate-compressed by zlib into the spool, a row at a time.
#include <zlib.h>

#include <vector>

#include "image/pdf_image.h"

namespace pcxtool {

namespace {

constexpr size_t DEFLATE_OUT_SIZE = 64 * 1024;

struct Deflater {
    z_stream stream{};
    std::vector<uint8_t> out = std::vector<uint8_t>(DEFLATE_OUT_SIZE);
};

// Compresses size bytes (none with Z_FINISH) and appends what comes out.
bool deflateInto(Deflater* deflater, const uint8_t* bytes, size_t size, int flush,
                 PdfSpool* spool, std::string* error)
{
    z_stream& stream = deflater->stream;
    stream.next_in = const_cast<Bytef*>(bytes);
    stream.avail_in = static_cast<uInt>(size);
    int rc = Z_OK;
    do {
        stream.next_out = deflater->out.data();
        stream.avail_out = static_cast<uInt>(deflater->out.size());
        rc = deflate(&stream, flush);
        if (rc == Z_STREAM_ERROR) {
            *error = "zlib: cannot compress";
            return false;
        }
        const size_t made = deflater->out.size() - stream.avail_out;
        if (made > 0 && !spoolAppend(spool, deflater->out.data(), made, error))
            return false;
    } while (stream.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    return true;
}

bool deflateRows(Deflater* deflater, const PdfImagePlan& plan, BitmapDescriptor* bitmap,
                 PdfSpool* spool, std::string* error)
{
    for (int32_t y = 0; y < plan.height; ++y) {
        const uint8_t* row = rkBitmapRow(bitmap, y);
        if (row == nullptr) {
            *error = "the bitmap holds no pixels";
            return false;
        }
        if (!deflateInto(deflater, row, plan.rowBytes, Z_NO_FLUSH, spool, error))
            return false;
    }
    return deflateInto(deflater, nullptr, 0, Z_FINISH, spool, error);
}

}  // namespace

bool spoolFlate(const PdfImagePlan& plan, BitmapDescriptor* bitmap, PdfSpool* spool,
                PdfSpan* span, std::string* error)
{
    Deflater deflater;
    if (deflateInit(&deflater.stream, Z_DEFAULT_COMPRESSION) != Z_OK) {
        *error = "zlib: out of memory";
        return false;
    }
    const int64_t start = spool->size;
    const bool compressed = deflateRows(&deflater, plan, bitmap, spool, error);
    deflateEnd(&deflater.stream);
    if (!compressed)
        return false;
    *span = PdfSpan{start, spool->size - start};
    return true;
}

}  // namespace pcxtool
