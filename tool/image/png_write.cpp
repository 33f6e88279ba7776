// PNG written through libpng.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image/png_format.h"
#include "image/png_session.h"

namespace pcxtool {

namespace {

// Writes the rows of a reference bitmap; false with session->message set on
// a libpng error.
bool writeCore(PngSession* session, BitmapDescriptor* bitmap, const png_color* palette,
               int paletteCount, png_bytep* rows)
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
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool writePng(const std::string& path, BitmapDescriptor* bitmap, std::string* error)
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
    std::vector<png_bytep> rows(static_cast<size_t>(bitmap->height));
    for (int32_t y = 0; y < bitmap->height; ++y) {
        rows[static_cast<size_t>(y)] = rkBitmapRow(bitmap, y);
        if (rows[static_cast<size_t>(y)] == nullptr) {
            *error = "the bitmap holds no pixels";
            return false;
        }
    }
    PngSession session;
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
    bool written = writeCore(&session, bitmap, palette, paletteCount, rows.data());
    png_destroy_write_struct(&session.png, &session.info);
    bool closed = std::fclose(session.file) == 0;
    if (!written) {
        *error = session.message;
        return false;
    }
    if (!closed) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace pcxtool
