// PNG through libpng: the steps of its entry in the table of formats.
#ifndef PCXTOOL_IMAGE_PNG_FORMAT_H
#define PCXTOOL_IMAGE_PNG_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/format.h"

namespace pcxtool {

bool startsPng(const uint8_t* bytes, size_t size);
bool namesPng(const std::string& path);

// Reads any PNG: grey, grey + alpha, RGB, RGBA, palette (with or without
// tRNS), bit depths 1 to 16, interlaced or not, with libpng's checks: a
// critical chunk whose CRC is wrong, or image data whose zlib check is,
// fails; an ancillary chunk whose CRC is wrong is dropped. Streamable when
// grey, palette or RGB without tRNS and not interlaced.
bool openPng(ImageReader* reader, std::string* error);
bool readPngRows(ImageReader* reader, int32_t count, uint8_t* rows, size_t stride,
                 std::string* error);
bool finishPng(ImageReader* reader, std::string* error);
void closePng(ImageReader* reader);

// zlib's level for PNG output when none is asked for.
constexpr int32_t DEFAULT_PNG_COMPRESSION = 6;

// How a PNG is compressed: zlib's level, 0 (stored) to 9 (smallest), and
// the threads its rows may be compressed on.
struct PngWriteOptions {
    int32_t compression = DEFAULT_PNG_COMPRESSION;
    int32_t threads = 1;
};

// Writes a reference bitmap as PNG: a palette PNG at the bitmap's depth for
// 1, 2, 4 and 8 bits (with the bitmap's palette), RGB for 24 bits; a
// resolution above 0 is kept in pHYs as pixels per metre. The rows of RGB
// and of a grey ramp palette are filtered, each row with the filter whose
// bytes sum least; others are not. writePng compresses at the default level
// on this thread alone.
bool writePngWith(const std::string& path, BitmapDescriptor* bitmap,
                  const PngWriteOptions& options, std::string* error);
bool writePng(const std::string& path, BitmapDescriptor* bitmap, std::string* error);

// Dots per inch to pixels per metre and back, rounded to nearest.
uint32_t dpiToPixelsPerMetre(int32_t dpi);
int32_t pixelsPerMetreToDpi(uint32_t pixelsPerMetre);

}  // namespace pcxtool

#endif
