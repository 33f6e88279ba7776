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
    RkRowReader reader;   // a streamed bitmap's rows come from here; null otherwise
    void* readerContext;
    uint8_t* streamRow;   // a streamed bitmap's one row of storage (rowBytes bytes)
};

// Zeroed pixel memory of bytes bytes for the bitmap; false without memory.
bool allocatePixels(RkBitmap* bitmap, size_t bytes);
// Frees the pixels, if any, and nulls them.
void freePixels(RkBitmap* bitmap);

// The live reference bitmap at this address, or null. The caller holds the lock.
RkBitmap* findBitmap(KernelState& s, const BitmapDescriptor* descriptor);

// Row `row` of the pixels, or null outside them or once they were released.
uint8_t* bitmapRow(RkBitmap* bitmap, int32_t row);

// Whether the bitmap's rows come from a reader rather than its pixels.
inline bool isStreamed(const RkBitmap& bitmap)
{
    return bitmap.reader != nullptr;
}

// Whether a save can read the bitmap's rows: it holds pixels or a reader.
inline bool hasRows(const RkBitmap& bitmap)
{
    return bitmap.pixels != nullptr || isStreamed(bitmap);
}

// Row `row` as a save reads it: a stored row, or for a streamed bitmap the
// row its reader gives, in the bitmap's one row of storage (good until the
// next call). Null outside the bitmap, once its pixels were released or when
// the reader fails. Called without the lock: the source belongs to the
// saving thread for the whole save.
const uint8_t* sourceRow(RkBitmap* bitmap, int32_t row);

// Bytes in one row of width pixels at bitsPerPixel, padded to 4 bytes.
inline int64_t paddedRowBytes(int64_t width, int64_t bitsPerPixel)
{
    return (width * bitsPerPixel + 31) / 32 * 4;
}

}  // namespace rk

#endif
