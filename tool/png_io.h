// PNG in and out through libpng.
#ifndef PCXTOOL_PNG_IO_H
#define PCXTOOL_PNG_IO_H

#include <cstdint>
#include <string>
#include <vector>

#include "refkernel/imgkernel.h"

namespace pcxtool {

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
};

inline bool operator==(const Rgb& a, const Rgb& b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

// An image read from a PNG: palette indices packed at bitsPerPixel (1, 2, 4
// or 8, most significant bits first, the bits past the last pixel of a row
// zero) with their palette, or red, green, blue bytes at 24 bits. The rows
// live in a reference bitmap at that depth when the kernel can make one, so
// a page at the same depth takes the bitmap over instead of copying it;
// otherwise in buffer.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    bool indexed = false;
    int32_t bitsPerPixel = 0;
    std::vector<Rgb> palette;       // indexed only; at most 256 entries
    BitmapDescriptor* bitmap = nullptr;  // owned; see releaseImage
    std::vector<uint8_t> buffer;    // the rows when there is no bitmap
    uint8_t* rows = nullptr;        // row y starts at rows + stride * y
    size_t stride = 0;
    int32_t xDpi = 0;               // 0 when the PNG states no resolution in metres
    int32_t yDpi = 0;
};

inline const uint8_t* imageRow(const Image& image, int32_t y)
{
    return image.rows + image.stride * static_cast<size_t>(y);
}

// Calls visit(entry) for the pixels of an indexed image in order, skipping
// those in a byte whose value an earlier byte held: every entry's first use
// is among the visited pixels, in order. Stops when visit returns false.
template <typename Visit>
void visitFirstUses(const Image& image, Visit visit)
{
    const int depth = image.bitsPerPixel;
    const unsigned mask = (1u << depth) - 1;
    const int perByte = 8 / depth;
    const size_t bits = static_cast<size_t>(image.width) * static_cast<size_t>(depth);
    const size_t fullBytes = bits / 8;
    bool byteSeen[256] = {};
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = imageRow(image, y);
        for (size_t i = 0; i < fullBytes; ++i) {
            const uint8_t value = row[i];
            if (byteSeen[value])
                continue;
            byteSeen[value] = true;
            for (int k = perByte - 1; k >= 0; --k)
                if (!visit(static_cast<uint8_t>(value >> (k * depth) & mask)))
                    return;
        }
        // A partly filled last byte: its pixels one by one.
        for (size_t bit = fullBytes * 8; bit < bits; bit += static_cast<size_t>(depth)) {
            const int shift = 8 - depth - static_cast<int>(bit % 8);
            if (!visit(static_cast<uint8_t>(row[fullBytes] >> shift & mask)))
                return;
        }
    }
}

// Room for the image's rows at its size and depth: a reference bitmap, or
// buffer when the kernel cannot make one. Both start zeroed.
void allocateImageRows(Image* image);

// Frees the image's bitmap, if it still holds one.
void releaseImage(Image* image);

struct PngReadOptions {
    bool dropAlpha = false;   // discard transparency instead of refusing it
    int64_t maxPixels = 0;    // width x height above this is refused
};

// Reads any PNG: grey, grey + alpha, RGB, RGBA, palette (with or without
// tRNS), bit depths 1 to 16. Grey and palette images become indexed (grey
// with a ramp palette of their depth); 16-bit samples are scaled to 8 bits.
// An image with a pixel that is not fully opaque is refused unless dropAlpha
// is set, which keeps the colour values as stored. The caller releases the
// image, also after a failure.
bool readPng(const std::string& path, const PngReadOptions& options, Image* image,
             std::string* error);

struct RowSource;

// Opens a PNG for a page read row by row: when readPng would read it and its
// rows, as libpng gives them in order, are all it needs (grey, palette or
// RGB, not interlaced, without tRNS), describes its shape, palette and
// resolution (no rows) and makes source read the rows with libpng's checks:
// the rows of the first pass are held (up to 16 MiB) for a second pass
// over them, and a row before the last one read past those starts the file
// again.
// Otherwise false, leaving readPng to read or refuse it.
bool openPngRows(const std::string& path, const PngReadOptions& options, Image* shape,
                 RowSource* source);

// Writes a reference bitmap as PNG: a palette PNG at the bitmap's depth for
// 1, 2, 4 and 8 bits (with the bitmap's palette), RGB for 24 bits; a
// resolution above 0 is kept in pHYs as pixels per metre.
bool writePng(const std::string& path, BitmapDescriptor* bitmap, std::string* error);

// Dots per inch to pixels per metre and back, rounded to nearest.
uint32_t dpiToPixelsPerMetre(int32_t dpi);
int32_t pixelsPerMetreToDpi(uint32_t pixelsPerMetre);

}  // namespace pcxtool

#endif
