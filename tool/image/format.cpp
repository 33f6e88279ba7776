/*
 * Dispatches picture reading and writing through a table of function pointers, one record per
 * format. A file's first bytes pick the record, openImageAs stores it in the reader, and the later
 * row, finish and close calls go through that stored pointer. The reader's nextRow is the shared
 * position: readImageRows advances it and seekImageRow sets it. readImageFile shows the full order
 * of calls: open, allocate, read, finish, close.
 */
#include "image/format.h"

#include "image/file_io.h"
#include "image/jpeg_format.h"
#include "image/png_format.h"
#include "image/pnm_format.h"
#include "image/tiff_format.h"

namespace pcxtool {

namespace {

// Fills the namesOutput slot of a read-only format, so that no file name selects it for output.
bool namesNoOutput(const std::string&)
{
    return false;
}

const ImageFormat PNG_FORMAT = {
    "PNG", startsPng, namesPng, openPng, readPngRows, finishPng, closePng, writePng, nullptr,
};

const ImageFormat NETPBM_FORMAT = {
    "Netpbm file", startsNetpbm, namesNetpbm, openNetpbm, readNetpbmRows,
    finishNetpbm,  closeNetpbm,  writeNetpbm, nullptr,
};

const ImageFormat TIFF_FORMAT = {
    "TIFF",     startsTiff, namesTiff, openTiff,       readTiffRows,
    finishTiff, closeTiff,  writeTiff, countTiffImages,
};

// JPEG files are read only: an output named .jpg is not one of the formats.
const ImageFormat JPEG_FORMAT = {
    "JPEG",     startsJpeg, namesNoOutput, openJpeg, readJpegRows,
    finishJpeg, closeJpeg,  nullptr,       nullptr,
};

// The longest start of a file a format is told by.
constexpr size_t LONGEST_START = 8;

}  // namespace

// Both lookups take the first match, so the order here decides between formats that would accept
// the same bytes or name.
const ImageFormat* const IMAGE_FORMATS[] = {&PNG_FORMAT, &NETPBM_FORMAT, &TIFF_FORMAT,
                                            &JPEG_FORMAT};
const size_t IMAGE_FORMAT_COUNT = sizeof IMAGE_FORMATS / sizeof IMAGE_FORMATS[0];

const ImageFormat* formatOfStart(const uint8_t* bytes, size_t size)
{
    for (const ImageFormat* format : IMAGE_FORMATS)
        if (format->startsFile(bytes, size))
            return format;
    return nullptr;
}

bool looksLikeImage(const std::string& path)
{
    // got, not the array size, goes to formatOfStart, so a file shorter than eight bytes is judged
    // only by what it has.
    uint8_t start[LONGEST_START] = {};
    size_t got = 0;
    std::string ignored;
    return readFileStart(path, start, sizeof start, &got, &ignored) &&
           formatOfStart(start, got) != nullptr;
}

namespace {

// The format of a file told by its first bytes; false with why.
bool formatOfFile(const std::string& path, const ImageFormat** format, std::string* error)
{
    uint8_t start[LONGEST_START] = {};
    size_t got = 0;
    if (!readFileStart(path, start, sizeof start, &got, error))
        return false;
    *format = formatOfStart(start, got);
    if (*format == nullptr) {
        *error = "not a PNG file, nor a TIFF, JPEG or binary PBM, PGM or PPM file";
        return false;
    }
    return true;
}

}  // namespace

const ImageFormat* formatNamedBy(const std::string& path)
{
    // write is tested first, so a format that cannot be written is passed over whatever its name
    // test says.
    for (const ImageFormat* format : IMAGE_FORMATS)
        if (format->write != nullptr && format->namesOutput(path))
            return format;
    return nullptr;
}

const ImageFormat* outputFormat(const std::string& path)
{
    const ImageFormat* named = formatNamedBy(path);
    return named != nullptr ? named : &PNG_FORMAT;
}

bool openImageAs(const ImageFormat* format, const std::string& path,
                 const ImageReadOptions& options, ImageReader* reader, std::string* error)
{
    // Frees what an earlier open left in the reader before the reset drops the pointer to it. The
    // reader must therefore be initialised, even on first use.
    closeImage(reader);
    *reader = ImageReader{};
    reader->format = format;
    reader->path = path;
    reader->options = options;
    // Indexes start at 0 but the message counts from 1: asking a PNG for image 1 gives "holds no
    // picture 2 (a PNG holds one)".
    if (options.image < 0 || (options.image > 0 && format->countImages == nullptr)) {
        *error = "holds no picture " + std::to_string(options.image + 1) +
                 (options.image > 0 ? std::string(" (a ") + format->name + " holds one)" : "");
        return false;
    }
    return format->open(reader, error);
}

bool countImages(const std::string& path, int32_t* count, std::string* error)
{
    const ImageFormat* format = nullptr;
    if (!formatOfFile(path, &format, error))
        return false;
    if (format->countImages == nullptr) {
        *count = 1;
        return true;
    }
    return format->countImages(path, count, error);
}

bool mayHoldSeveralImages(const std::string& path)
{
    const ImageFormat* format = nullptr;
    std::string ignored;
    return formatOfFile(path, &format, &ignored) && format->countImages != nullptr;
}

bool openImage(const std::string& path, const ImageReadOptions& options, ImageReader* reader,
               std::string* error)
{
    const ImageFormat* format = nullptr;
    // A failure here leaves the reader as it was, since only openImageAs resets it.
    if (!formatOfFile(path, &format, error))
        return false;
    return openImageAs(format, path, options, reader, error);
}

bool readImageRows(ImageReader* reader, int32_t count, uint8_t* rows, size_t stride,
                   std::string* error)
{
    const int32_t height = reader->shape.height;
    // Subtracting count keeps the test from overflowing, as nextRow + count could. With height 10
    // and nextRow 8, a count of 2 passes and 3 is refused.
    if (count < 1 || reader->nextRow > height - count) {
        *error = "rows " + std::to_string(reader->nextRow) + " on are not in the image";
        return false;
    }
    if (reader->wholeOnly && (reader->nextRow != 0 || count != height)) {
        *error = "the rows of this picture are read all at once";
        return false;
    }
    if (!reader->format->readRows(reader, count, rows, stride, error))
        return false;
    // The position moves only after a successful read, because the format's readRows takes its
    // first row from nextRow.
    reader->nextRow += count;
    return true;
}

bool seekImageRow(ImageReader* reader, int32_t row, std::string* error)
{
    if (!reader->anyRow || row < 0 || row >= reader->shape.height) {
        *error = "row " + std::to_string(row) + " cannot be read next";
        return false;
    }
    reader->nextRow = row;
    return true;
}

bool finishImage(ImageReader* reader, std::string* error)
{
    return reader->format->finish(reader, error);
}

void closeImage(ImageReader* reader)
{
    // Clearing state makes a second close do nothing, and a reader that never got a format is
    // accepted too.
    if (reader->format != nullptr && reader->state != nullptr)
        reader->format->close(reader);
    reader->state = nullptr;
}

bool readImageFile(const std::string& path, const ImageReadOptions& options, Image* image,
                   std::string* error)
{
    ImageReader reader;
    bool read = openImage(path, options, &reader, error);
    if (read) {
        *image = reader.shape;
        // The shape carries no rows, so this must set rows and stride before the read uses them.
        allocateImageRows(image);
        read = readImageRows(&reader, image->height, image->rows, image->stride, error) &&
               finishImage(&reader, error);
    }
    // Runs after a failed open as well, because the format may have set state before it failed.
    closeImage(&reader);
    return read;
}

void bitmapPalette(BitmapDescriptor* bitmap, Rgb* entries)
{
    const int depth = bitmap->bitsPerPixel;
    const int size = 1 << depth;
    int32_t count = 0;
    const uint8_t* stored = rkBitmapPalette(bitmap, &count);
    for (int i = 0; i < size; ++i) {
        if (stored != nullptr && i < count) {
            // Kernel entries are four bytes in blue, green, red order, so entry 1 has its red at
            // byte 6.
            entries[i] = Rgb{stored[4 * i + 2], stored[4 * i + 1], stored[4 * i]};
        } else if (stored == nullptr || count <= 0) {
            // Spreads the greys over 0 to 255: at depth 4 the step is 17, so entry 5 becomes 85.
            auto v = static_cast<uint8_t>(i * 255 / (size - 1));
            entries[i] = Rgb{v, v, v};
        } else {
            // A stored palette shorter than the depth allows is filled up with black, not with the
            // ramp.
            entries[i] = Rgb{};
        }
    }
}

}  // namespace pcxtool
