// The 128-byte header at the start of every PCX page.
#ifndef PCXFILTER_PCX_HEADER_H
#define PCXFILTER_PCX_HEADER_H

#include <cstddef>
#include <cstdint>

constexpr uint32_t PCX_HEADER_SIZE = 128;
constexpr uint8_t PCX_MANUFACTURER = 0x0A;
constexpr uint8_t PCX_PALETTE_MARKER = 0x0C;
constexpr uint32_t PCX_PALETTE_TRAILER_SIZE = 769;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the header is read in place");

struct PcxHeader {
    uint8_t manufacturer;
    uint8_t version;
    uint8_t encoding;
    uint8_t bitsPerPixel;
    int16_t xMin;
    int16_t yMin;
    int16_t xMax;
    int16_t yMax;
    int16_t hDpi;
    int16_t vDpi;
    uint8_t colorMap[48];
    uint8_t reserved;
    uint8_t planeCount;
    int16_t bytesPerLine;
    uint16_t paletteInfo;
    uint16_t hScreenSize;
    uint16_t vScreenSize;
    uint8_t filler[54];
};
static_assert(sizeof(PcxHeader) == PCX_HEADER_SIZE, "PcxHeader is 128 bytes");
static_assert(offsetof(PcxHeader, colorMap) == 16, "colorMap offset");
static_assert(offsetof(PcxHeader, planeCount) == 65, "planeCount offset");
static_assert(offsetof(PcxHeader, bytesPerLine) == 66, "bytesPerLine offset");
static_assert(offsetof(PcxHeader, paletteInfo) == 68, "paletteInfo offset");
static_assert(offsetof(PcxHeader, filler) == 74, "filler offset");

// How a page's plane lines are stored: as they stand when the header's
// encoding is 0, run-length coded for every other value.
enum PcxLineCoding { PCX_LINES_RUN_LENGTH, PCX_LINES_STORED };

PcxLineCoding pcxLineCoding(const PcxHeader* header);

// Seeks to pageStart and reads the header. SUCCESS (file at pageStart + 128)
// or ERROR_FORMAT for a short read or a first byte other than 0x0A.
int32_t pcxReadHeader(int32_t handle, uint32_t pageStart, PcxHeader* header);

// Fills a header for a page being written at 1, 4, 8 or 24 bits per pixel.
void pcxComposeHeader(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t xResolution,
                      int32_t yResolution, PcxHeader* header);

// Bytes of one plane line for width pixels at the given depth, rounded up to even.
int32_t pcxLineLength(int32_t width, int32_t bitsPerPixel);

// planeCount x bitsPerPixel, both unsigned bytes.
int32_t pcxTotalBits(const PcxHeader* header);
int32_t pcxWidth(const PcxHeader* header);
int32_t pcxHeight(const PcxHeader* header);

#endif
