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

// An image read from a PNG: palette indices (one byte per pixel) with their
// palette, or red, green, blue bytes.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    bool indexed = false;
    std::vector<Rgb> palette;       // indexed only; at most 256 entries
    std::vector<uint8_t> pixels;    // width x height bytes, or x 3 for RGB
    int32_t xDpi = 0;               // 0 when the PNG states no resolution in metres
    int32_t yDpi = 0;
};

struct PngReadOptions {
    bool dropAlpha = false;   // discard transparency instead of refusing it
    int64_t maxPixels = 0;    // width x height above this is refused
};

// Reads any PNG: grey, grey + alpha, RGB, RGBA, palette (with or without
// tRNS), bit depths 1 to 16. Grey and palette images become indexed (grey
// with a ramp palette); 16-bit samples are scaled to 8 bits. An image with
// a pixel that is not fully opaque is refused unless dropAlpha is set, which
// keeps the colour values as stored.
bool readPng(const std::string& path, const PngReadOptions& options, Image* image,
             std::string* error);

// Writes a reference bitmap as PNG: a palette PNG at the bitmap's depth for
// 1, 2, 4 and 8 bits (with the bitmap's palette), RGB for 24 bits; a
// resolution above 0 is kept in pHYs as pixels per metre.
bool writePng(const std::string& path, BitmapDescriptor* bitmap, std::string* error);

// Dots per inch to pixels per metre and back, rounded to nearest.
uint32_t dpiToPixelsPerMetre(int32_t dpi);
int32_t pixelsPerMetreToDpi(uint32_t pixelsPerMetre);

}  // namespace pcxtool

#endif
