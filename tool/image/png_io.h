// PNG in and out through libpng.
#ifndef PCXTOOL_PNG_IO_H
#define PCXTOOL_PNG_IO_H

#include <cstdint>
#include <string>
#include <vector>

#include "image/image.h"
#include "refkernel/imgkernel.h"

namespace pcxtool {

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
