// Reference bitmaps, the two bitmap services and the line callback that
// stores a load's rows.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "refkernel/rk_bitmap.h"

using rk::KernelState;
using rk::RkBitmap;
using rk::state;

namespace {

// Whether a bitmap of rowBytes a row and height rows stays within the
// limit on one bitmap's pixels (rkSetBitmapLimit), which keeps a row index
// times bytesPerLine in range and stops a test from exhausting memory by
// accident.
bool withinLimit(int64_t rowBytes, int32_t height)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Dividing the limit, not multiplying the row size, keeps the test free of overflow; height
    // must be above zero, which both creators check first. With a limit of 1000 and 3 rows, the
    // quotient is 333: rows of 332 bytes pass and rows of 336 do not.
    return rowBytes <= s.bitmapLimit / height;
}

bool supportedDepth(int32_t bitsPerPixel)
{
    switch (bitsPerPixel) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 24:
        return true;
    default:
        return false;
    }
}

// A negative count becomes 0 and one past PALETTE_MAX_ENTRIES is cut to it, so the copy in
// storePalette stays inside the palette array.
int32_t clampedCount(int32_t count)
{
    return count < 0 ? 0 : (count > PALETTE_MAX_ENTRIES ? PALETTE_MAX_ENTRIES : count);
}

// Replaces the whole palette. The count must already be clamped, and entries may be null only when
// it is 0.
void storePalette(RkBitmap* bitmap, const uint8_t* entries, int32_t count)
{
    // Clearing the full array first leaves nothing of a longer earlier palette: after four entries
    // and then two, entries 2 and 3 read as zero.
    std::memset(bitmap->palette, 0, sizeof bitmap->palette);
    bitmap->paletteCount = count;
    if (count > 0)
        std::memcpy(bitmap->palette, entries, static_cast<size_t>(count) * 4);
}

// The descriptor of a new bitmap and the geometry it was made with.
void describe(RkBitmap* bitmap, int32_t width, int32_t height, int32_t bitsPerPixel,
              int64_t rowBytes, int32_t rowOrder)
{
    bitmap->rows = height;
    bitmap->rowBytes = static_cast<int32_t>(rowBytes);
    BitmapDescriptor& d = bitmap->descriptor;
    d.width = width;
    d.height = height;
    d.bitsPerPixel = bitsPerPixel;
    d.bytesPerLine = static_cast<int32_t>(rowBytes);
    d.rowOrder = rowOrder;
}

// Makes a new bitmap known to the kernel.
void enter(RkBitmap* bitmap)
{
    // Called last by both creators, so that another thread can find the bitmap only once its
    // geometry and storage are complete.
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.bitmaps.insert(&bitmap->descriptor);
}

}  // namespace

namespace rk {

// The pointer is looked up by its address before anything is read through it, so an address that
// was not entered, or was erased since, gives null.
RkBitmap* findBitmap(KernelState& s, const BitmapDescriptor* descriptor)
{
    if (descriptor == nullptr || s.bitmaps.count(descriptor) == 0)
        return nullptr;
    return reinterpret_cast<RkBitmap*>(const_cast<BitmapDescriptor*>(descriptor));
}

const uint8_t* sourceRow(RkBitmap* bitmap, int32_t row)
{
    if (!isStreamed(*bitmap))
        return bitmapRow(bitmap, row);
    // Once released, a streamed bitmap gives no rows, as stored pixels go.
    if (row < 0 || row >= bitmap->rows || bitmap->releaseCount > 0)
        return nullptr;
    // Any answer but 1 counts as failure. Each call overwrites streamRow, so a caller that needs
    // two rows at once must copy the first.
    if (bitmap->reader(bitmap->readerContext, row, bitmap->streamRow) != 1)
        return nullptr;
    return bitmap->streamRow;
}

uint8_t* bitmapRow(RkBitmap* bitmap, int32_t row)
{
    if (bitmap->pixels == nullptr || row < 0 || row >= bitmap->rows)
        return nullptr;
    // Both factors are widened before multiplying, since the offset can pass the int32_t range:
    // row 49999 of 60000 bytes a row starts at 2999940000.
    return bitmap->pixels + static_cast<size_t>(row) * static_cast<size_t>(bitmap->rowBytes);
}

}  // namespace rk

extern "C" {

RK_API void rkSetBitmapLimit(int64_t bytes)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const int64_t largest = static_cast<int64_t>(PTRDIFF_MAX);
    // Zero or a negative value restores the default. The cap matters where pointers are 32 bits
    // wide and a larger limit could not be addressed. Bitmaps already made are not checked again.
    s.bitmapLimit = bytes <= 0 ? rk::DEFAULT_BITMAP_LIMIT : std::min(bytes, largest);
}

RK_API int64_t rkBitmapLimit(void)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.bitmapLimit;
}

RK_API BitmapDescriptor* rkBitmapCreate(int32_t width, int32_t height, int32_t bitsPerPixel)
{
    if (width <= 0 || height <= 0 || !supportedDepth(bitsPerPixel))
        return nullptr;
    // Ten pixels of 24 bits are 240 bits; (240 + 31) / 32 gives 8 words, so the row takes 32
    // bytes, of which 30 hold pixels.
    int64_t rowBytes = rk::paddedRowBytes(width, bitsPerPixel);
    if (!withinLimit(rowBytes, height))
        return nullptr;
    // The zeroed record is its starting state: a null reader marks the bitmap as stored, and the
    // palette and counters start empty.
    RkBitmap* bitmap = static_cast<RkBitmap*>(std::calloc(1, sizeof(RkBitmap)));
    if (bitmap == nullptr)
        return nullptr;
    // The record has not been entered yet, so freeing it is all the cleanup a failure needs.
    if (!rk::allocatePixels(bitmap, static_cast<size_t>(height) * static_cast<size_t>(rowBytes))) {
        std::free(bitmap);
        return nullptr;
    }
    describe(bitmap, width, height, bitsPerPixel, rowBytes, ROW_ORDER_TOP_DOWN);
    enter(bitmap);
    return &bitmap->descriptor;
}

// Holds one row of storage, however tall the bitmap is. The row order is only recorded in the
// descriptor; sourceRow passes its row index to the reader unchanged.
RK_API BitmapDescriptor* rkBitmapCreateStreamed(int32_t width, int32_t height,
                                                int32_t bitsPerPixel, int32_t rowOrder,
                                                RkRowReader reader, void* context)
{
    if (width <= 0 || height <= 0 || !supportedDepth(bitsPerPixel) || reader == nullptr ||
        (rowOrder != ROW_ORDER_TOP_DOWN && rowOrder != ROW_ORDER_BOTTOM_UP))
        return nullptr;
    // The same limit as stored pixels, so row arithmetic stays as safe.
    int64_t rowBytes = rk::paddedRowBytes(width, bitsPerPixel);
    if (!withinLimit(rowBytes, height))
        return nullptr;
    RkBitmap* bitmap = static_cast<RkBitmap*>(std::calloc(1, sizeof(RkBitmap)));
    if (bitmap == nullptr)
        return nullptr;
    bitmap->streamRow = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(rowBytes)));
    if (bitmap->streamRow == nullptr) {
        std::free(bitmap);
        return nullptr;
    }
    bitmap->reader = reader;
    bitmap->readerContext = context;
    describe(bitmap, width, height, bitsPerPixel, rowBytes, rowOrder);
    enter(bitmap);
    return &bitmap->descriptor;
}

// Null can mean an unknown bitmap, a stored one, or a streamed one that was made with a null
// context.
RK_API void* rkBitmapStreamContext(const BitmapDescriptor* descriptor)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    RkBitmap* bitmap = rk::findBitmap(s, descriptor);
    return bitmap != nullptr && rk::isStreamed(*bitmap) ? bitmap->readerContext : nullptr;
}

RK_API void rkBitmapDestroy(BitmapDescriptor* descriptor)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    RkBitmap* bitmap = rk::findBitmap(s, descriptor);
    if (bitmap == nullptr)
        return;
    // The address leaves the set before its memory is freed, all under one lock, so no lookup can
    // return a record being torn down. The reader's context is not freed here and stays the
    // caller's concern.
    s.bitmaps.erase(descriptor);
    rk::freePixels(bitmap);
    std::free(bitmap->streamRow);
    std::free(bitmap);
}

// The lock covers the lookup only. The returned pointer is used without it and holds until the
// bitmap is released or destroyed.
RK_API uint8_t* rkBitmapRow(BitmapDescriptor* descriptor, int32_t row)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    RkBitmap* bitmap = rk::findBitmap(s, descriptor);
    return bitmap != nullptr ? rk::bitmapRow(bitmap, row) : nullptr;
}

// The pointer leads into the record itself, four bytes an entry, so later palette changes show
// through it and it ends with rkBitmapDestroy. An unknown bitmap sets the count to 0.
RK_API const uint8_t* rkBitmapPalette(const BitmapDescriptor* descriptor, int32_t* count)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    RkBitmap* bitmap = rk::findBitmap(s, descriptor);
    if (count != nullptr)
        *count = bitmap != nullptr ? bitmap->paletteCount : 0;
    return bitmap != nullptr ? &bitmap->palette[0][0] : nullptr;
}

// Null entries are accepted only with a count of 0 or less, which empties the palette. Unlike
// kernelSetPalette, this is neither counted nor logged.
RK_API void rkBitmapSetPalette(BitmapDescriptor* descriptor, const uint8_t* entries, int32_t count)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    RkBitmap* bitmap = rk::findBitmap(s, descriptor);
    if (bitmap != nullptr && (entries != nullptr || count <= 0))
        storePalette(bitmap, entries, clampedCount(count));
}

RK_API int32_t rkBitmapReleaseCount(const BitmapDescriptor* descriptor)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    RkBitmap* bitmap = rk::findBitmap(s, descriptor);
    return bitmap != nullptr ? bitmap->releaseCount : 0;
}

RK_API int32_t rkBitmapRowsDelivered(const BitmapDescriptor* descriptor)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    RkBitmap* bitmap = rk::findBitmap(s, descriptor);
    return bitmap != nullptr ? bitmap->rowsDelivered : 0;
}

KERNEL_SERVICE int32_t KERNEL_CALL kernelSetPalette(BitmapDescriptor* descriptor,
                                                    const void* entries, int32_t count)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    RkFaultKind how;
    // Called for the count alone: this service is not among those countCall can fail, so its
    // answer and how go unused.
    rk::countCall(s, RK_CALL_SET_PALETTE, &how);
    RkBitmap* bitmap = rk::findBitmap(s, descriptor);
    int32_t kept = clampedCount(count);
    int32_t result = ERROR_INVALID_ARGUMENT;
    if (bitmap != nullptr && (entries != nullptr || kept == 0)) {
        storePalette(bitmap, static_cast<const uint8_t*>(entries), kept);
        result = SUCCESS;
    }
    // Logs the count as the caller passed it, not the clamped one, so a test can see an
    // out-of-range request.
    rk::logCall(s, RK_CALL_SET_PALETTE, -1, 0, count, result);
    return result;
}

// Gives up the pixels and palette but keeps the record entered, so the descriptor can still be
// looked up and its release count read until rkBitmapDestroy.
KERNEL_SERVICE int32_t KERNEL_CALL kernelReleaseBitmap(BitmapDescriptor* descriptor)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    RkFaultKind how;
    rk::countCall(s, RK_CALL_RELEASE_BITMAP, &how);
    RkBitmap* bitmap = rk::findBitmap(s, descriptor);
    int32_t result = ERROR_INVALID_ARGUMENT;
    if (bitmap != nullptr) {
        rk::freePixels(bitmap);
        storePalette(bitmap, nullptr, 0);
        // Goes up on a repeated release too, so releasing twice reads as 2. For a streamed bitmap,
        // a count above 0 is what makes sourceRow refuse further rows.
        ++bitmap->releaseCount;
        result = SUCCESS;
    }
    rk::logCall(s, RK_CALL_RELEASE_BITMAP, -1, 0, 0, result);
    return result;
}

RK_API int32_t KERNEL_CALL rkLineCallback(void* userData, BitmapDescriptor* descriptor,
                                          const uint8_t* rowData, int32_t rowFlags,
                                          int32_t rowIndex, int32_t rowCount, void* callbackArg)
{
    (void)userData;
    (void)rowCount;
    (void)callbackArg;
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    RkFaultKind how;
    rk::countCall(s, RK_CALL_LINE_CALLBACK, &how);
    RkBitmap* bitmap = rk::findBitmap(s, descriptor);
    if (bitmap != nullptr && rk::isStreamed(*bitmap)) {
        // A streamed bitmap has no room for a load's rows.
        rk::logCall(s, RK_CALL_LINE_CALLBACK, -1, rowFlags, rowIndex, ERROR_INVALID_ARGUMENT);
        return ERROR_INVALID_ARGUMENT;
    }
    if (bitmap != nullptr && rowData != nullptr) {
        // Counted before the index is checked, so repeated and out-of-range rows are included.
        ++bitmap->rowsDelivered;
        // Two bounds apply: the descriptor's height, which the caller may have edited, and the
        // rows allocated. With 10 rows allocated, a height cut to 4 drops row 5, and a height
        // raised to 20 still gets null for row 15 from bitmapRow.
        uint8_t* row = rowIndex < descriptor->height ? rk::bitmapRow(bitmap, rowIndex) : nullptr;
        // The smaller size keeps the copy within the allocated row: with 32 bytes allocated and
        // bytesPerLine edited to 64, 32 are copied. An edit to zero or below copies nothing.
        int32_t rowBytes = std::min(descriptor->bytesPerLine, bitmap->rowBytes);
        if (row != nullptr && rowBytes > 0)
            std::memcpy(row, rowData, static_cast<size_t>(rowBytes));
    }
    // The record's offset field carries the row flags and its count field the row index. An
    // unknown bitmap or null row data is also logged as SUCCESS.
    rk::logCall(s, RK_CALL_LINE_CALLBACK, -1, rowFlags, rowIndex, SUCCESS);
    return SUCCESS;
}

}  // extern "C"
