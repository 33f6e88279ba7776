// What the TIFF and JPEG tests share: pictures read with the tool's format
// library, the pixels ImageMagick sees in a file, reference bitmaps made
// from pixel values, and a builder of small TIFF files byte by byte.
#ifndef PCXFILTER_TESTS_PICTURE_SUPPORT_H
#define PCXFILTER_TESTS_PICTURE_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "image/format.h"
#include "support/fixtures.h"

namespace picturetest {

using fixture::Bytes;
using pcxtool::Rgb;

// A picture read whole, picture index of the file, released when it goes.
struct Picture {
    bool read = false;
    std::string error;
    pcxtool::Image image;
    Picture() = default;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture() { pcxtool::releaseImage(&image); }
};

void readPicture(const std::string& path, int32_t index, Picture* picture,
                 bool dropAlpha = false, int64_t maxPixels = int64_t{1} << 26);

// Every pixel of an image as r, g, b (an indexed one through its palette).
Bytes imageRgb(const pcxtool::Image& image);

// The palette index of each pixel of an indexed image.
Bytes imageIndices(const pcxtool::Image& image);

// Every pixel of picture index of the file as ImageMagick reads it, r, g, b
// at 8 bits: 16-bit samples asked for and rounded as the tool scales them.
Bytes magickRgb(const std::string& path, int32_t index = 0);

// Runs a command line, failing the test when it does not exit 0.
void mustRun(const std::string& commandLine);

// A reference bitmap of depth 1, 2, 4, 8 (values one index a pixel, and the
// palette) or 24 (values r, g, b a pixel), at a resolution. Destroyed with
// rkBitmapDestroy.
BitmapDescriptor* makeBitmap(int32_t width, int32_t height, int32_t depth, const Bytes& values,
                             const std::vector<Rgb>& palette, int32_t xDpi = 0,
                             int32_t yDpi = 0);

// The bitmap's rows, without padding, back to back.
Bytes bitmapRows(BitmapDescriptor* bitmap);

// count values below levels: each of them first, then a spread of them.
Bytes varied(size_t count, uint32_t levels, uint32_t seed = 12345);

// A small classic little-endian TIFF: the header, data from offset 8 on,
// then one directory of these entries (sorted by tag here) with no next
// directory, or nextDirectory.
struct TiffEntry {
    uint16_t tag;
    uint16_t type;      // 3 SHORT, 4 LONG, 5 RATIONAL (value: offset of the pair)
    uint32_t count;
    uint32_t value;     // the value, or the offset of the values
};
constexpr uint32_t TIFF_DATA = 8;  // where the data starts
Bytes tiffFile(std::vector<TiffEntry> entries, const Bytes& data, uint32_t nextDirectory = 0);
// Where tiffFile puts the directory for data of this size.
uint32_t tiffDirectoryOffset(const Bytes& data);

}  // namespace picturetest

#endif
