// The reference bitmap behind a BitmapDescriptor pointer. Internal to the library.
#ifndef PCXFILTER_RK_BITMAP_H
#define PCXFILTER_RK_BITMAP_H

#include <cstddef>
#include <cstdint>

#include "refkernel/rk_state.h"

namespace rk {

// The descriptor comes first, so the pointer the kernel hands out is the
// address of the whole record.
struct RkBitmap {
    BitmapDescriptor descriptor;
    uint8_t* pixels;   // rows x rowBytes bytes; null once released
    size_t mappedBytes;  // the length of the pixels' own mapping, 0 when from calloc
    int32_t rows;      // the geometry allocated, which a caller's edits of
    int32_t rowBytes;  // the descriptor's height or bytesPerLine cannot widen
    int32_t paletteCount;
    uint8_t palette[PALETTE_MAX_ENTRIES][4];
    int32_t releaseCount;
    int32_t rowsDelivered;
};

// The live reference bitmap at this address, or null. The caller holds the lock.
RkBitmap* findBitmap(KernelState& s, const BitmapDescriptor* descriptor);

// Row `row` of the pixels, or null outside them or once they were released.
uint8_t* bitmapRow(RkBitmap* bitmap, int32_t row);

// Bytes in one row of width pixels at bitsPerPixel, padded to 4 bytes.
inline int64_t paddedRowBytes(int64_t width, int64_t bitsPerPixel)
{
    return (width * bitsPerPixel + 31) / 32 * 4;
}

}  // namespace rk

#endif
