// Running the built pcxtool and checking what it did: its exit code and
// stderr line, and PNG files written and read here with libpng directly.
#ifndef PCXFILTER_TESTS_TOOL_SUPPORT_H
#define PCXFILTER_TESTS_TOOL_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace tooltest {

using fixture::Bytes;

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs "pcxtool ARGS" through the shell; environment assignments go first.
ToolRun runTool(const std::string& args, const std::string& environment = std::string());

// Runs a command line through the shell, stdin from /dev/null.
ToolRun runCommand(const std::string& commandLine);

// A shell-quoted word.
std::string q(const std::string& word);

// A scratch path of the tool tests with the given file name ending.
std::string scratch(const std::string& ending);

// True when stderr is exactly one line starting with "pcxtool" that holds
// every piece; otherwise gtest explains.
::testing::AssertionResult oneErrorLine(const ToolRun& run, const std::vector<std::string>& pieces);

// A PNG to write: samples hold width x height x channels values at the bit
// depth (palette indices for palette images).
struct PngSpec {
    int32_t width = 1;
    int32_t height = 1;
    int colorType = 2;  // PNG_COLOR_TYPE_*
    int bitDepth = 8;
    std::vector<uint16_t> samples;
    std::vector<uint8_t> palette;  // r, g, b triplets
    std::vector<uint8_t> paletteAlpha;
    bool greyTransparent = false;
    uint16_t transparentGrey = 0;
    uint32_t pixelsPerMetre = 0;  // 0: no pHYs
    bool interlaced = false;
    // Rows of less than 8 bits a sample: bits set in the unused end of each
    // row's last byte, which a reader must ignore (written as given when not
    // interlaced).
    uint8_t rowTail = 0;
    int filters = 0;            // PNG_FILTER_* bits for libpng to choose among; 0: its default
    int compressionLevel = -1;  // zlib's; -1: libpng's default
};

void writePng(const std::string& path, const PngSpec& fields);

// A Netpbm file: its header text, then its raster.
Bytes netpbmFile(const std::string& header, const Bytes& raster);

// bytes written to a scratch file with the given ending; returns its path.
std::string written(const Bytes& bytes, const char* ending);

// width x height pixels of perPixel samples cycling through values, shifted
// a step each row.
Bytes cycled(int32_t width, int32_t height, const Bytes& values, int perPixel = 1);

// PBM rows from one 0 or 1 per pixel (1 black), the bits past each row's
// last pixel set to tail.
Bytes pbmRows(int32_t width, int32_t height, const Bytes& bits, uint8_t tail = 0);

// Files the tool's working copies for this output left behind.
size_t leftovers(const std::string& output);

// What writePng takes for a width x height picture of the colour type and
// bit depth holding samples, as the Netpbm file of the same picture holds them.
PngSpec samePicture(int colorType, int bitDepth, int32_t width, int32_t height, const Bytes& samples);

// What a PNG written by the tool holds.
struct PngFacts {
    bool valid = false;
    int32_t width = 0;
    int32_t height = 0;
    int colorType = -1;
    int bitDepth = 0;
    std::vector<uint8_t> palette;  // PLTE triplets
    bool hasPhys = false;
    uint32_t xPixelsPerUnit = 0;
    uint32_t yPixelsPerUnit = 0;
    int physUnit = -1;
    std::vector<uint8_t> rgb;  // every pixel as r, g, b
};

PngFacts readPng(const std::string& path);

// The r, g, b bytes of each pixel a fields describes (alpha ignored; 16-bit
// samples scaled to 8 bits with rounding).
std::vector<uint8_t> expectedRgb(const PngSpec& fields);

// Pages built over fixture::page from pixel values, width and height taken
// from the fields's window and lines of its bytesPerLine:
// one plane of 1, 2, 4 or 8 bits, one value per pixel;
Bytes packedPage(const fixture::HeaderFields& fields, const std::vector<uint8_t>& pixels,
                 const Bytes& trailer = {});
// planeCount planes of 1 bit, bit p of each pixel's value in plane p;
Bytes bitPlanePage(const fixture::HeaderFields& fields, const std::vector<uint8_t>& pixels);
// three planes of 8 bits from r, g, b bytes per pixel.
Bytes rgbPage(const fixture::HeaderFields& fields, const std::vector<uint8_t>& rgb);

}  // namespace tooltest

#endif
