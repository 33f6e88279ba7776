// The save hooks: prepareSave picks how the source bitmap's rows become
// rows of the requested depth and makes the work bitmap, row buffer and
// palette; fetchRow converts one stored row; finishSave frees what
// prepareSave made. The blocks come from malloc: they are the kernel's,
// not the module's, and stay out of the kernelAlloc accounting.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "refkernel/rk_save_convert.h"

using rk::KernelState;
using rk::RkBitmap;
using rk::SaveBlock;
using rk::state;
using rk::WorkBitmap;

namespace {

// What prepareSave makes, empty until made; released together on failure.
struct SaveParts {
    WorkBitmap* work = nullptr;
    uint8_t* rowBuffer = nullptr;
    PaletteRecord* palette = nullptr;
};

// Frees the parts; the caller has taken them out of the registry, if they were in it.
void freeParts(SaveParts* parts)
{
    std::free(parts->work);
    std::free(parts->rowBuffer);
    std::free(parts->palette);
    *parts = SaveParts{};
}

// Makes the three parts for a save of source at bitsPerPixel. Runs without
// the lock: the source belongs to the calling thread for the whole save.
int32_t makeParts(RkBitmap& source, int32_t bitsPerPixel, SaveParts* parts)
{
    const BitmapDescriptor& from = source.descriptor;
    if (!rk::hasRows(source) || from.width <= 0 || from.height < 0 ||
        from.height > source.rows ||
        rk::pixelBytes(from.width, from.bitsPerPixel) > source.rowBytes ||
        !rk::savableDepth(from.bitsPerPixel))
        return ERROR_INVALID_ARGUMENT;
    int64_t rowBytes = rk::paddedRowBytes(from.width, bitsPerPixel);
    int64_t bufferBytes = std::max(rowBytes, rk::pcxLineLength(from.width, bitsPerPixel)) + 4;
    if (bufferBytes > INT32_MAX)
        return ERROR_NO_MEMORY;
    parts->work = static_cast<WorkBitmap*>(std::calloc(1, sizeof(WorkBitmap)));
    parts->rowBuffer = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(bufferBytes)));
    parts->palette = static_cast<PaletteRecord*>(std::calloc(1, sizeof(PaletteRecord)));
    if (parts->work == nullptr || parts->rowBuffer == nullptr || parts->palette == nullptr)
        return ERROR_NO_MEMORY;
    WorkBitmap* work = parts->work;
    work->source = &source.descriptor;
    work->sourceDepth = from.bitsPerPixel;
    work->width = from.width;
    work->rowBufferBytes = static_cast<int32_t>(bufferBytes);
    std::memcpy(work->sourcePalette, source.palette, sizeof work->sourcePalette);
    BitmapDescriptor& d = work->descriptor;
    d.width = from.width;
    d.height = from.height;
    d.bitsPerPixel = bitsPerPixel;
    d.bytesPerLine = static_cast<int32_t>(rowBytes);
    d.rowOrder = from.rowOrder;
    d.order = from.order;
    d.xResolution = from.xResolution;
    d.yResolution = from.yResolution;
    return rk::planConversion(source, bitsPerPixel, work, parts->palette);
}

void registerParts(KernelState& s, const SaveParts& parts)
{
    s.saveBlocks.emplace(parts.work, SaveBlock::WORK_BITMAP);
    s.saveBlocks.emplace(parts.rowBuffer, SaveBlock::ROW_BUFFER);
    s.saveBlocks.emplace(parts.palette, SaveBlock::PALETTE);
}

// Takes a block out of the registry when it is one of the given kind;
// returns it then, else null.
void* unregister(KernelState& s, const void* block, SaveBlock kind)
{
    auto found = s.saveBlocks.find(block);
    if (found == s.saveBlocks.end() || found->second != kind)
        return nullptr;
    s.saveBlocks.erase(found);
    return const_cast<void*>(block);
}

WorkBitmap* findWork(KernelState& s, const BitmapDescriptor* descriptor)
{
    auto found = s.saveBlocks.find(descriptor);
    if (found == s.saveBlocks.end() || found->second != SaveBlock::WORK_BITMAP)
        return nullptr;
    return reinterpret_cast<WorkBitmap*>(const_cast<BitmapDescriptor*>(descriptor));
}

}  // namespace

extern "C" {

RK_API int32_t KERNEL_CALL rkPrepareSave(BitmapDescriptor* bitmap, BitmapDescriptor** workBitmap,
                                         int32_t bitsPerPixel, uint32_t* flags, uint8_t** rowBuffer,
                                         int32_t rowCount, void* hookArgA, void* hookArgB,
                                         PaletteRecord** palette)
{
    (void)rowCount;
    (void)hookArgA;
    (void)hookArgB;
    KernelState& s = state();
    RkBitmap* source;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        RkFaultKind how;
        rk::countCall(s, RK_CALL_PREPARE_SAVE, &how);
        source = rk::findBitmap(s, bitmap);
    }
    SaveParts parts;
    int32_t result = ERROR_INVALID_ARGUMENT;
    if (workBitmap == nullptr || rowBuffer == nullptr || palette == nullptr)
        result = ERROR_INVALID_ARGUMENT;
    else if (!rk::savableDepth(bitsPerPixel))
        result = ERROR_BITS_PER_PIXEL;
    else if (source != nullptr)
        result = makeParts(*source, bitsPerPixel, &parts);
    if (result != SUCCESS)
        freeParts(&parts);
    if (workBitmap != nullptr)
        *workBitmap = parts.work != nullptr ? &parts.work->descriptor : nullptr;
    if (rowBuffer != nullptr)
        *rowBuffer = parts.rowBuffer;
    if (palette != nullptr)
        *palette = parts.palette;
    std::lock_guard<std::mutex> guard(s.lock);
    if (result == SUCCESS)
        registerParts(s, parts);
    rk::logCall(s, RK_CALL_PREPARE_SAVE, -1, flags != nullptr ? *flags : 0, bitsPerPixel, result);
    return result;
}

RK_API int32_t KERNEL_CALL rkFetchRow(BitmapDescriptor* bitmap, BitmapDescriptor* workBitmap,
                                      uint8_t* rowBuffer, int32_t rowIndex, int32_t rowCount,
                                      uint32_t flags, void* hookArgA, void* hookArgB,
                                      PaletteRecord* palette)
{
    (void)rowCount;
    (void)hookArgA;
    (void)hookArgB;
    (void)palette;
    KernelState& s = state();
    const WorkBitmap* work;
    RkBitmap* source;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        RkFaultKind how;
        rk::countCall(s, RK_CALL_FETCH_ROW, &how);
        source = rk::findBitmap(s, bitmap);
        work = findWork(s, workBitmap);
    }
    int32_t result = ERROR_INVALID_ARGUMENT;
    // The row is read and converted without the lock: the bitmaps and the
    // row buffer belong to the calling thread for the whole save.
    if (source != nullptr && work != nullptr && work->source == bitmap && rowBuffer != nullptr &&
        rowIndex < work->descriptor.height) {
        if (const uint8_t* row = rk::sourceRow(source, rowIndex); row != nullptr) {
            rk::convertRow(*work, row, rowBuffer);
            result = SUCCESS;
        }
    }
    std::lock_guard<std::mutex> guard(s.lock);
    rk::logCall(s, RK_CALL_FETCH_ROW, -1, flags, rowIndex, result);
    return result;
}

RK_API int32_t KERNEL_CALL rkFinishSave(BitmapDescriptor* bitmap, BitmapDescriptor** workBitmap,
                                        uint32_t* flags, uint8_t** rowBuffer,
                                        PaletteRecord** palette)
{
    (void)bitmap;
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    RkFaultKind how;
    rk::countCall(s, RK_CALL_FINISH_SAVE, &how);
    SaveParts parts;
    if (workBitmap != nullptr) {
        parts.work = static_cast<WorkBitmap*>(unregister(s, *workBitmap, SaveBlock::WORK_BITMAP));
        *workBitmap = nullptr;
    }
    if (rowBuffer != nullptr) {
        parts.rowBuffer = static_cast<uint8_t*>(unregister(s, *rowBuffer, SaveBlock::ROW_BUFFER));
        *rowBuffer = nullptr;
    }
    if (palette != nullptr) {
        parts.palette = static_cast<PaletteRecord*>(unregister(s, *palette, SaveBlock::PALETTE));
        *palette = nullptr;
    }
    freeParts(&parts);
    rk::logCall(s, RK_CALL_FINISH_SAVE, -1, flags != nullptr ? *flags : 0, 0, SUCCESS);
    return SUCCESS;
}

}  // extern "C"
