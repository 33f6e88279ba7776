// Deterministic benchmark inputs: the images, their PCX and DCX files, and a
// plain reference coding of them that is independent of the module's code.
#ifndef PCXFILTER_BENCH_INPUTS_H
#define PCXFILTER_BENCH_INPUTS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

enum class InputKind {
    Fax,      // 1-bit text page, mostly white
    Photo8,   // 8-bit grey photo: short runs, many bytes >= 0xC0
    Runs8,    // 8-bit grey graphic of long runs
    Photo24,  // three 8-bit colour planes, photo-like
    Ega,      // four 1-bit planes, sixteen colours
    FaxDcx    // eight fax pages in one DCX file
};

constexpr InputKind ALL_INPUTS[] = {InputKind::Fax,     InputKind::Photo8, InputKind::Runs8,
                                    InputKind::Photo24, InputKind::Ega,    InputKind::FaxDcx};
constexpr int32_t DCX_PAGES = 8;

// One page as the file stores it.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    uint8_t bitsPerPixel = 0;  // per plane
    uint8_t planeCount = 0;
    int32_t lineLength = 0;    // bytes per plane line, even
    int16_t dpi = 72;
    Bytes planes;              // height rows, each planeCount lines of lineLength bytes
    std::array<uint8_t, 768> palette{};  // red, green, blue; the 16-entry header map or the trailer
};

const char* inputName(InputKind kind);
// Full size of an input's page(s); a 1 x 1 variant is used to measure start-up.
int32_t defaultWidth(InputKind kind);
int32_t defaultHeight(InputKind kind);
// Depth of the kernel bitmap a page of this kind is loaded into: 1, 4, 8 or 24.
int32_t kernelDepth(InputKind kind);

// The page (page is the DCX page index, 0-based; other kinds ignore it).
Image makeImage(InputKind kind, int32_t width, int32_t height, int32_t page = 0);

// Bytes of one row as the load hands it to the kernel: the line itself for
// one plane, the merged row for several.
int32_t deliveredRowBytes(const Image& image);
// Row y as delivered, made with a plain per-pixel loop.
void deliveredRow(const Image& image, int32_t y, uint8_t* out);
// All rows as delivered, one after the other.
Bytes deliveredRaster(const Image& image);
// Colour index (or, for 24 bits, 0xRRGGBB) of pixel (x, y).
uint32_t pixelValue(const Image& image, int32_t x, int32_t y);

// Byte-at-a-time run-length coding of one line, appended to out.
void rleEncodeLine(const uint8_t* line, int32_t length, Bytes& out);
// Header, every plane line coded, and the 256-colour trailer for 8-bit pages.
Bytes pcxFile(const Image& image);
// The image data of pcxFile alone.
Bytes pcxImageData(const Image& image);
// Directory of page offsets, then the pages.
Bytes dcxFile(const std::vector<Bytes>& pages);
// The input's file: a PCX page, or for FaxDcx the eight pages in a DCX file.
Bytes inputFile(InputKind kind, int32_t width, int32_t height);

}  // namespace bench

#endif
