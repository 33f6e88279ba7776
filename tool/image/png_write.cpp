// PNG written through libpng: its chunks written by libpng, the image data
// filtered and compressed here so that the rows' compression can share the
// processors (libpng compresses on the calling thread alone).
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "image/png_deflate.h"
#include "image/png_format.h"
#include "image/png_session.h"

namespace pcxtool {

namespace {

constexpr png_byte IDAT_NAME[5] = {'I', 'D', 'A', 'T', '\0'};
constexpr png_byte IEND_NAME[5] = {'I', 'E', 'N', 'D', '\0'};

struct PngTarget {
    PngSession* session = nullptr;
    PngRows rows;
    int level = DEFAULT_PNG_COMPRESSION;
    int threads = 1;
    std::string why;
};

// Writes one IDAT chunk. A libpng error jumps back here, not past the
// compression's threads, which then stop as for any failed sink.
bool writeDataChunk(void* context, const uint8_t* bytes, size_t size)
{
    auto* target = static_cast<PngTarget*>(context);
    if (setjmp(png_jmpbuf(target->session->png)))
        return false;
    png_write_chunk(target->session->png, IDAT_NAME, bytes, size);
    return true;
}

// The signature, IHDR, PLTE and pHYs through libpng; false with
// session->message set on a libpng error.
bool writeHeadChunks(PngSession* session, BitmapDescriptor* bitmap, const png_color* palette,
                     int paletteCount)
{
    if (setjmp(png_jmpbuf(session->png)))
        return false;
    png_structp png = session->png;
    png_infop info = session->info;
    png_init_io(png, session->file);
    const bool rgb = bitmap->bitsPerPixel == 24;
    png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap->width),
                 static_cast<png_uint_32>(bitmap->height), rgb ? 8 : bitmap->bitsPerPixel,
                 rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!rgb)
        png_set_PLTE(png, info, palette, paletteCount);
    if (bitmap->xResolution > 0 && bitmap->yResolution > 0)
        png_set_pHYs(png, info, dpiToPixelsPerMetre(bitmap->xResolution),
                     dpiToPixelsPerMetre(bitmap->yResolution), PNG_RESOLUTION_METER);
    png_write_info(png, info);
    return true;
}

bool writeEndChunk(PngSession* session)
{
    if (setjmp(png_jmpbuf(session->png)))
        return false;
    png_write_chunk(session->png, IEND_NAME, nullptr, 0);
    png_write_flush(session->png);
    return true;
}

// The head chunks, the image data as chunks of our making, IEND; false
// with session->message set on a libpng error, or target->why on a
// compression error.
bool writeChunks(PngTarget* target, BitmapDescriptor* bitmap, const png_color* palette,
                 int paletteCount)
{
    return writeHeadChunks(target->session, bitmap, palette, paletteCount) &&
           deflatePngRows(target->rows, target->level, target->threads, writeDataChunk, target,
                          &target->why) &&
           writeEndChunk(target->session);
}

// Whether index order is brightness order: the grey ramp of the depth,
// whose indices are grey samples, which filtering predicts well.
bool isGreyRamp(const png_color* palette, int count)
{
    for (int i = 0; i < count; ++i) {
        const int v = i * 255 / (count - 1);
        if (palette[i].red != v || palette[i].green != v || palette[i].blue != v)
            return false;
    }
    return true;
}

// The rows as libpng's row pointers would give them, and their filter:
// chosen row by row for RGB and grey ramps (samples), none for other
// palettes, whose neighbouring indices say nothing of each other.
bool describeRows(BitmapDescriptor* bitmap, const png_color* palette, int paletteCount,
                  PngRows* rows, std::string* error)
{
    const int32_t depth = bitmap->bitsPerPixel;
    rows->first = rkBitmapRow(bitmap, 0);
    rows->height = bitmap->height;
    rows->stride = static_cast<size_t>(bitmap->bytesPerLine);
    if (bitmap->height > 1) {
        const uint8_t* second = rkBitmapRow(bitmap, 1);
        const uint8_t* last = rkBitmapRow(bitmap, bitmap->height - 1);
        rows->stride = static_cast<size_t>(second - rows->first);
        if (second <= rows->first ||
            last != rows->first + rows->stride * static_cast<size_t>(bitmap->height - 1))
            rows->first = nullptr;
    }
    if (rows->first == nullptr) {
        *error = "the bitmap holds no pixels";
        return false;
    }
    const auto width = static_cast<size_t>(bitmap->width);
    rows->filter.rowBytes = (width * static_cast<size_t>(depth) + 7) / 8;
    rows->filter.pixelBytes = depth == 24 ? 3 : 1;
    rows->filter.adaptive = depth == 24 || (depth != 24 && isGreyRamp(palette, paletteCount));
    return true;
}

}  // namespace

bool writePngWith(const std::string& path, BitmapDescriptor* bitmap,
                  const PngWriteOptions& options, std::string* error)
{
    const int32_t depth = bitmap->bitsPerPixel;
    png_color palette[256] = {};
    int paletteCount = 0;
    if (depth != 24) {
        paletteCount = 1 << depth;
        Rgb entries[256];
        bitmapPalette(bitmap, entries);
        for (int i = 0; i < paletteCount; ++i)
            palette[i] = png_color{entries[i].r, entries[i].g, entries[i].b};
    }
    PngSession session;
    PngTarget target;
    target.session = &session;
    target.level = options.compression;
    target.threads = options.threads;
    if (!describeRows(bitmap, palette, paletteCount, &target.rows, error))
        return false;
    session.file = std::fopen(path.c_str(), "wb");
    if (session.file == nullptr) {
        *error = std::strerror(errno);
        return false;
    }
    session.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &session, onPngError,
                                          onPngWarning);
    if (session.png != nullptr)
        session.info = png_create_info_struct(session.png);
    if (session.info == nullptr) {
        png_destroy_write_struct(&session.png, nullptr);
        std::fclose(session.file);
        *error = "out of memory";
        return false;
    }
    bool written = writeChunks(&target, bitmap, palette, paletteCount);
    png_destroy_write_struct(&session.png, &session.info);
    bool closed = std::fclose(session.file) == 0;
    if (!written) {
        *error = target.why.empty() ? std::string(session.message) : target.why;
        return false;
    }
    if (!closed) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}

bool writePng(const std::string& path, BitmapDescriptor* bitmap, std::string* error)
{
    return writePngWith(path, bitmap, PngWriteOptions{}, error);
}

}  // namespace pcxtool
