// How the save hooks turn a stored row into a row of the requested depth:
// the plan prepareSave picks, kept in the work bitmap, and the conversion
// fetchRow applies. Internal to the library.
#ifndef PCXFILTER_RK_SAVE_CONVERT_H
#define PCXFILTER_RK_SAVE_CONVERT_H

#include <cstdint>

#include "refkernel/rk_bitmap.h"

namespace rk {

enum class Conversion {
    COPY,    // same depth: the stored bytes as they are
    INDEX,   // palette depth to palette depth through indexMap
    EXPAND,  // palette depth to 24 bits through the source palette
    REDUCE   // 24 bits to a palette depth through the table of used colours
};

// The work bitmap and what fetchRow needs to convert a row into its layout.
struct WorkBitmap {
    BitmapDescriptor descriptor;  // first, so the descriptor pointer is the record's
    const BitmapDescriptor* source;
    Conversion conversion;
    int32_t sourceDepth;
    int32_t width;
    int32_t rowBufferBytes;
    uint8_t indexMap[PALETTE_MAX_ENTRIES];
    uint8_t sourcePalette[PALETTE_MAX_ENTRIES][4];
    int32_t colourCount;
    uint32_t colourKeys[PALETTE_MAX_ENTRIES];  // ascending, for a binary search
    uint8_t colourIndex[PALETTE_MAX_ENTRIES];
};

bool savableDepth(int32_t bitsPerPixel);
// Bytes holding the pixels of one row, without padding.
int64_t pixelBytes(int64_t width, int32_t bitsPerPixel);
// The scan line length a PCX page gives width pixels at this depth: one
// plane's bytes (a 24-bit page has three planes of 8 bits), rounded up to even.
int64_t pcxLineLength(int64_t width, int32_t bitsPerPixel);
// Picks how source becomes rows at bitsPerPixel and fills the palette;
// ERROR_BITS_PER_PIXEL when it cannot.
int32_t planConversion(RkBitmap& source, int32_t bitsPerPixel, WorkBitmap* work,
                       PaletteRecord* palette);
// Converts a stored row into the work layout, the bytes after the pixels zero.
void convertRow(const WorkBitmap& work, const uint8_t* from, uint8_t* to);

}  // namespace rk

#endif
