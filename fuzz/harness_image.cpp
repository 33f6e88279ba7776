// The image-reader target: the bytes are a picture file, given to every
// format's reader through the format interface, to the whole read and to
// the streamed rows a page reads, each of which must agree with the others;
// the later pictures of a file of several likewise.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_harness.h"
#include "fuzz/harness_support.h"
#include "image/format.h"

namespace fuzz {

namespace {

using pcxtool::Image;
using pcxtool::ImageFormat;
using pcxtool::ImageReader;
using pcxtool::ImageReadOptions;
using pcxtool::RowSource;

// Pictures above this many pixels are refused before anything is allocated,
// as the tool's --max-pixels does.
constexpr int64_t MAX_PIXELS = int64_t{1} << 20;
// Bytes after each row the reader must not touch.
constexpr size_t GUARD_BYTES = 8;
constexpr uint8_t GUARD = 0xA5;
// The pictures of a file of several read past the first.
constexpr int32_t LATER_IMAGES_READ = 4;

// The rows of a picture, back to back.
struct Rows {
    bool read = false;
    std::vector<uint8_t> bytes;
};

// The picture's shape within what the readers promise.
void checkShape(Checks& checks, const Image& shape)
{
    checks.expect(shape.width >= 1 && shape.height >= 1, "a side below 1");
    checks.expect(int64_t{shape.width} * shape.height <= MAX_PIXELS, "over the pixel limit");
    const int32_t depth = shape.bitsPerPixel;
    checks.expect(depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 24,
                  "a depth of " + std::to_string(depth));
    checks.expect(shape.indexed == (depth != 24), "indexed at a depth of 24 or RGB below it");
    checks.expect(shape.palette.size() <= 256, "more than 256 palette entries");
}

// A reader's shape describes the picture and holds no rows.
void checkReaderShape(Checks& checks, const Image& shape)
{
    checkShape(checks, shape);
    checks.expect(shape.rows == nullptr && shape.bitmap == nullptr, "a shape that holds rows");
}

// The bits past a row's last pixel are zero.
bool tailClear(const uint8_t* row, const Image& shape)
{
    const size_t bits = static_cast<size_t>(shape.width) * static_cast<size_t>(shape.bitsPerPixel);
    return bits % 8 == 0 || (row[bits / 8] & (0xFFu >> (bits % 8))) == 0;
}

// Every row through the reader, in calls of one and of three rows (all at
// once where the reader gives them only so), each row apart with a guard
// after it.
Rows readThroughReader(Checks& checks, ImageReader* reader)
{
    Rows rows;
    const Image& shape = reader->shape;
    const size_t rowBytes = pcxtool::imageRowBytes(shape);
    const size_t stride = rowBytes + GUARD_BYTES;
    const auto height = static_cast<size_t>(shape.height);
    std::vector<uint8_t> spaced(stride * height, GUARD);
    std::string error;
    bool read = true;
    for (int32_t y = 0; read && y < shape.height;) {
        int32_t count = reader->wholeOnly ? shape.height : y % 2 == 0 ? 1 : 3;
        count = count < shape.height - y ? count : shape.height - y;
        read = pcxtool::readImageRows(reader, count, spaced.data() + stride * y, stride, &error);
        checks.expect(!read || reader->nextRow == y + count, "the next row not past those read");
        checks.expect(read || !error.empty(), "a failed read without a message");
        y += count;
    }
    read = read && pcxtool::finishImage(reader, &error);
    checks.expect(read || !error.empty(), "a failed finish without a message");
    if (!read)
        return rows;
    rows.read = true;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* row = spaced.data() + stride * y;
        for (size_t i = 0; i < GUARD_BYTES; ++i)
            checks.expect(row[rowBytes + i] == GUARD, "a byte written past row " + std::to_string(y));
        checks.expect(tailClear(row, shape), "bits set past the last pixel of row " + std::to_string(y));
        rows.bytes.insert(rows.bytes.end(), row, row + rowBytes);
    }
    return rows;
}

// The rows as readImageFile stores them, back to back.
Rows wholeRows(const Image& image)
{
    Rows rows;
    rows.read = true;
    const size_t rowBytes = pcxtool::imageRowBytes(image);
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = pcxtool::imageRow(image, y);
        rows.bytes.insert(rows.bytes.end(), row, row + rowBytes);
    }
    return rows;
}

bool sameShape(const Image& a, const Image& b)
{
    return a.width == b.width && a.height == b.height && a.indexed == b.indexed &&
           a.bitsPerPixel == b.bitsPerPixel && a.palette == b.palette && a.xDpi == b.xDpi &&
           a.yDpi == b.yDpi;
}

// A page's two passes over streamed rows: the colour count's, a row at a
// time, then the save's, in pieces of up to four rows. Both must give the
// whole read's rows, or fail where the whole read failed.
void checkStreamed(Checks& checks, const std::string& path, const ImageReadOptions& options,
                   const Image& whole, const Rows& expected)
{
    Image shape;
    RowSource source;
    if (!pcxtool::openImageRows(path, options, &shape, &source))
        return;
    checks.context = "streamed";
    checkReaderShape(checks, shape);
    checks.expect(!expected.read || sameShape(shape, whole), "a shape unlike the whole read's");
    const size_t rowBytes = pcxtool::imageRowBytes(shape);
    std::vector<uint8_t> got(rowBytes * static_cast<size_t>(shape.height));
    std::string error;
    bool read = true;
    for (int32_t y = 0; read && y < shape.height; ++y)
        read = source.read(source.context, y, 1, got.data() + rowBytes * y, &error);
    if (read && source.countOver != nullptr)
        source.countOver(source.context);
    for (int32_t y = 0; read && y < shape.height; y += 4) {
        const int32_t count = shape.height - y < 4 ? shape.height - y : 4;
        std::vector<uint8_t> again(rowBytes * static_cast<size_t>(count));
        read = source.read(source.context, y, count, again.data(), &error);
        checks.expect(!read || std::memcmp(again.data(), got.data() + rowBytes * y,
                                           again.size()) == 0,
                      "the second pass unlike the first at row " + std::to_string(y));
    }
    checks.expect(read || error.rfind(path + ": ", 0) == 0, "a message without the file name");
    checks.expect(read == expected.read, read ? "streamed rows of a picture the whole read refused"
                                              : "streamed rows failed: " + error);
    checks.expect(!read || !expected.read || got == expected.bytes,
                  "streamed rows unlike the whole read's");
    pcxtool::releaseRowSource(&source);
    checks.context.clear();
}

// The later pictures of a file of several (a TIFF's directories, the first
// few): each read through the reader as the whole read reads it.
void checkLaterImages(Checks& checks, const std::string& path, ImageReadOptions options)
{
    int32_t count = 0;
    std::string error;
    if (!pcxtool::countImages(path, &count, &error)) {
        checks.expect(!error.empty(), "a failed count without a message");
        return;
    }
    checks.expect(count >= 1, "a file of no pictures counted");
    for (int32_t k = 1; k < count && k < LATER_IMAGES_READ; ++k) {
        options.image = k;
        checks.context = "picture " + std::to_string(k + 1);
        Image image;
        const bool wholeRead = pcxtool::readImageFile(path, options, &image, &error);
        checks.expect(wholeRead || !error.empty(), "a failed whole read without a message");
        if (wholeRead)
            checkShape(checks, image);
        ImageReader reader;
        if (pcxtool::openImage(path, options, &reader, &error)) {
            checkReaderShape(checks, reader.shape);
            const Rows rows = readThroughReader(checks, &reader);
            checks.expect(rows.read == wholeRead, "the reader and the whole read disagree");
            checks.expect(!rows.read || !wholeRead || (sameShape(reader.shape, image) &&
                                                       rows.bytes == wholeRows(image).bytes),
                          "rows unlike the whole read's");
        }
        pcxtool::closeImage(&reader);
        pcxtool::releaseImage(&image);
    }
    checks.context.clear();
}

// The lowest file descriptor free now: a reader that leaves a file open
// takes it.
int lowestFreeFd()
{
    int fd = dup(STDERR_FILENO);
    if (fd >= 0)
        close(fd);
    return fd;
}

}  // namespace

Finding imageInput(const uint8_t* data, size_t size)
{
    Checks checks;
    const int lowest = lowestFreeFd();
    int memory = memfd_create("image", MFD_CLOEXEC);
    if (memory < 0 || (size > 0 && write(memory, data, size) != static_cast<ssize_t>(size)))
        return "no memory file for the input";
    const std::string path = "/proc/self/fd/" + std::to_string(memory);
    ImageReadOptions options;
    options.maxPixels = MAX_PIXELS;
    options.dropAlpha = size % 2 == 1;

    Image image;
    std::string error;
    const bool wholeRead = pcxtool::readImageFile(path, options, &image, &error);
    checks.expect(wholeRead || !error.empty(), "a failed whole read without a message");
    const Rows whole = wholeRead ? wholeRows(image) : Rows{};
    if (wholeRead)
        checkShape(checks, image);

    uint8_t start[8] = {};
    const size_t startSize = size < sizeof start ? size : sizeof start;
    std::memcpy(start, data, startSize);
    const ImageFormat* told = pcxtool::formatOfStart(start, startSize);
    checks.expect(told != nullptr || !wholeRead, "a picture read whole in no format");
    for (size_t f = 0; f < pcxtool::IMAGE_FORMAT_COUNT; ++f) {
        const ImageFormat* format = pcxtool::IMAGE_FORMATS[f];
        checks.context = format->name;
        ImageReader reader;
        const bool opened = pcxtool::openImageAs(format, path, options, &reader, &error);
        checks.expect(opened || !error.empty(), "a failed open without a message");
        if (opened) {
            checkReaderShape(checks, reader.shape);
            const Rows rows = readThroughReader(checks, &reader);
            if (format == told) {
                checks.expect(rows.read == wholeRead, rows.read ? "rows read of a picture the "
                                                                  "whole read refused"
                                                                : "the whole read took rows the "
                                                                  "reader refused");
                checks.expect(!rows.read || !wholeRead || sameShape(reader.shape, image),
                              "a shape unlike the whole read's");
                checks.expect(!rows.read || !wholeRead || rows.bytes == whole.bytes,
                              "rows unlike the whole read's");
            }
        }
        pcxtool::closeImage(&reader);
        checks.context.clear();
    }
    checkStreamed(checks, path, options, image, whole);
    checkLaterImages(checks, path, options);
    pcxtool::releaseImage(&image);
    close(memory);
    checks.expect(lowestFreeFd() == lowest, "a file left open");
    expectReleased(checks, "image reading");
    return checks.finding;
}

}  // namespace fuzz
