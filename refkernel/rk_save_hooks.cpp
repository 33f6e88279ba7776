// The save hooks: prepareSave picks how the source bitmap's rows become
// rows of the requested depth and makes the work bitmap, row buffer and
// palette; fetchRow converts one stored row; finishSave frees what
// prepareSave made. The blocks come from malloc: they are the kernel's,
// not the module's, and stay out of the kernelAlloc accounting.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "refkernel/rk_bitmap.h"

using rk::KernelState;
using rk::RkBitmap;
using rk::SaveBlock;
using rk::state;

namespace {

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

// What prepareSave makes, empty until made; released together on failure.
struct SaveParts {
    WorkBitmap* work = nullptr;
    uint8_t* rowBuffer = nullptr;
    PaletteRecord* palette = nullptr;
};

bool savableDepth(int32_t bitsPerPixel)
{
    return bitsPerPixel == 1 || bitsPerPixel == 2 || bitsPerPixel == 4 || bitsPerPixel == 8 ||
           bitsPerPixel == 24;
}

// Bytes holding the pixels of one row, without padding.
int64_t pixelBytes(int64_t width, int32_t bitsPerPixel)
{
    return (width * bitsPerPixel + 7) / 8;
}

// The scan line length a PCX page gives width pixels at this depth: one
// plane's bytes (a 24-bit page has three planes of 8 bits), rounded up to even.
int64_t pcxLineLength(int64_t width, int32_t bitsPerPixel)
{
    int64_t bytes = pixelBytes(width, bitsPerPixel == 24 ? 8 : bitsPerPixel);
    return (bytes + 1) & ~int64_t{1};
}

uint32_t pixelIndex(const uint8_t* row, int32_t x, int32_t bitsPerPixel)
{
    if (bitsPerPixel == 8)
        return row[x];
    int64_t bit = int64_t{x} * bitsPerPixel;
    int shift = 8 - bitsPerPixel - static_cast<int>(bit % 8);
    return (row[bit / 8] >> shift) & ((1u << bitsPerPixel) - 1);
}

// Stores a pixel MSB-first into a row that starts zeroed.
void putIndex(uint8_t* row, int32_t x, int32_t bitsPerPixel, uint32_t value)
{
    if (bitsPerPixel == 8) {
        row[x] = static_cast<uint8_t>(value);
        return;
    }
    int64_t bit = int64_t{x} * bitsPerPixel;
    int shift = 8 - bitsPerPixel - static_cast<int>(bit % 8);
    row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | (value << shift));
}

uint32_t colourKey(const uint8_t* pixel)
{
    return pixel[0] | (uint32_t{pixel[1]} << 8) | (uint32_t{pixel[2]} << 16);
}

void setEntry(PaletteRecord* palette, int32_t index, uint8_t blue, uint8_t green, uint8_t red)
{
    uint8_t* entry = palette->entries[index];
    entry[0] = blue;
    entry[1] = green;
    entry[2] = red;
    entry[3] = 0;
}

// Perceived brightness of a palette entry (blue, green, red), 0 to 255.
uint32_t luminance(const uint8_t* entry)
{
    return (299u * entry[2] + 587u * entry[1] + 114u * entry[0] + 500u) / 1000u;
}

// Same depth: the palette comes along unchanged.
void planCopy(const RkBitmap& source, WorkBitmap* work, PaletteRecord* palette)
{
    work->conversion = Conversion::COPY;
    std::memcpy(palette->entries, source.palette, sizeof palette->entries);
    work->descriptor.colorCount = source.paletteCount;
}

void planExpand(WorkBitmap* work)
{
    work->conversion = Conversion::EXPAND;
    work->descriptor.colorCount = 0;
}

// Palette depth to a smaller or larger palette depth: the indices stay when
// they all fit; otherwise the used colours are renumbered in index order when
// few enough; otherwise an 8-bit image becomes 16 grey levels at 4 bits.
int32_t planIndex(RkBitmap& source, int32_t bitsPerPixel, WorkBitmap* work,
                  PaletteRecord* palette)
{
    bool used[PALETTE_MAX_ENTRIES] = {};
    for (int32_t y = 0; y < source.descriptor.height; ++y) {
        const uint8_t* row = rk::sourceRow(&source, y);
        if (row == nullptr)
            return ERROR_INVALID_ARGUMENT;
        for (int32_t x = 0; x < work->width; ++x)
            used[pixelIndex(row, x, work->sourceDepth)] = true;
    }
    uint32_t capacity = 1u << bitsPerPixel;
    uint32_t usedCount = 0;
    uint32_t highest = 0;
    for (uint32_t i = 0; i < PALETTE_MAX_ENTRIES; ++i) {
        if (used[i]) {
            ++usedCount;
            highest = i;
        }
    }
    work->conversion = Conversion::INDEX;
    if (highest < capacity) {
        for (uint32_t i = 0; i < PALETTE_MAX_ENTRIES; ++i)
            work->indexMap[i] = static_cast<uint8_t>(i < capacity ? i : 0);
        std::memcpy(palette->entries, source.palette, capacity * 4);
        work->descriptor.colorCount = static_cast<int32_t>(capacity);
        return SUCCESS;
    }
    if (usedCount <= capacity) {
        uint32_t next = 0;
        for (uint32_t i = 0; i < PALETTE_MAX_ENTRIES; ++i) {
            if (!used[i])
                continue;
            work->indexMap[i] = static_cast<uint8_t>(next);
            std::memcpy(palette->entries[next], source.palette[i], 4);
            ++next;
        }
        work->descriptor.colorCount = static_cast<int32_t>(usedCount);
        return SUCCESS;
    }
    if (work->sourceDepth != 8 || bitsPerPixel != 4)
        return ERROR_BITS_PER_PIXEL;
    for (uint32_t i = 0; i < PALETTE_MAX_ENTRIES; ++i)
        work->indexMap[i] = static_cast<uint8_t>((luminance(source.palette[i]) + 8) / 17);
    for (int32_t level = 0; level < 16; ++level) {
        uint8_t grey = static_cast<uint8_t>(17 * level);
        setEntry(palette, level, grey, grey, grey);
    }
    work->descriptor.colorCount = 16;
    return SUCCESS;
}

// 24 bits to a palette depth: possible when the image uses few enough
// colours; they are numbered in the order first met.
int32_t planReduce(RkBitmap& source, int32_t bitsPerPixel, WorkBitmap* work,
                   PaletteRecord* palette)
{
    uint32_t capacity = 1u << bitsPerPixel;
    std::unordered_map<uint32_t, uint32_t> seen;
    for (int32_t y = 0; y < source.descriptor.height; ++y) {
        const uint8_t* row = rk::sourceRow(&source, y);
        if (row == nullptr)
            return ERROR_INVALID_ARGUMENT;
        for (int32_t x = 0; x < work->width; ++x) {
            uint32_t key = colourKey(row + 3 * static_cast<size_t>(x));
            if (seen.count(key) != 0)
                continue;
            if (seen.size() == capacity)
                return ERROR_BITS_PER_PIXEL;
            uint32_t index = static_cast<uint32_t>(seen.size());
            seen.emplace(key, index);
            setEntry(palette, static_cast<int32_t>(index), static_cast<uint8_t>(key >> 16),
                     static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key));
        }
    }
    int32_t count = 0;
    for (const auto& colour : seen)
        work->colourKeys[count++] = colour.first;
    std::sort(work->colourKeys, work->colourKeys + count);
    for (int32_t i = 0; i < count; ++i)
        work->colourIndex[i] = static_cast<uint8_t>(seen[work->colourKeys[i]]);
    work->colourCount = count;
    work->conversion = Conversion::REDUCE;
    work->descriptor.colorCount = count;
    return SUCCESS;
}

int32_t planConversion(RkBitmap& source, int32_t bitsPerPixel, WorkBitmap* work,
                       PaletteRecord* palette)
{
    if (bitsPerPixel == work->sourceDepth) {
        planCopy(source, work, palette);
        return SUCCESS;
    }
    if (bitsPerPixel == 24) {
        planExpand(work);
        return SUCCESS;
    }
    if (work->sourceDepth == 24)
        return planReduce(source, bitsPerPixel, work, palette);
    return planIndex(source, bitsPerPixel, work, palette);
}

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
        from.height > source.rows || pixelBytes(from.width, from.bitsPerPixel) > source.rowBytes ||
        !savableDepth(from.bitsPerPixel))
        return ERROR_INVALID_ARGUMENT;
    int64_t rowBytes = rk::paddedRowBytes(from.width, bitsPerPixel);
    int64_t bufferBytes = std::max(rowBytes, pcxLineLength(from.width, bitsPerPixel)) + 4;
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
    return planConversion(source, bitsPerPixel, work, parts->palette);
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

uint8_t lookUpColour(const WorkBitmap& work, uint32_t key)
{
    const uint32_t* end = work.colourKeys + work.colourCount;
    const uint32_t* found = std::lower_bound(work.colourKeys, end, key);
    return found != end && *found == key ? work.colourIndex[found - work.colourKeys] : 0;
}

void convertRow(const WorkBitmap& work, const uint8_t* from, uint8_t* to)
{
    int32_t depth = work.descriptor.bitsPerPixel;
    if (work.conversion == Conversion::COPY) {
        // Only the bytes after the pixels need clearing.
        const auto bytes = static_cast<size_t>(pixelBytes(work.width, depth));
        std::memcpy(to, from, bytes);
        std::memset(to + bytes, 0, static_cast<size_t>(work.rowBufferBytes) - bytes);
        return;
    }
    std::memset(to, 0, static_cast<size_t>(work.rowBufferBytes));
    switch (work.conversion) {
    case Conversion::COPY:  // done above
        break;
    case Conversion::INDEX:
        for (int32_t x = 0; x < work.width; ++x)
            putIndex(to, x, depth, work.indexMap[pixelIndex(from, x, work.sourceDepth)]);
        break;
    case Conversion::EXPAND:
        for (int32_t x = 0; x < work.width; ++x) {
            const uint8_t* entry = work.sourcePalette[pixelIndex(from, x, work.sourceDepth)];
            uint8_t* pixel = to + 3 * static_cast<size_t>(x);
            pixel[0] = entry[2];
            pixel[1] = entry[1];
            pixel[2] = entry[0];
        }
        break;
    case Conversion::REDUCE:
        for (int32_t x = 0; x < work.width; ++x)
            putIndex(to, x, depth,
                     lookUpColour(work, colourKey(from + 3 * static_cast<size_t>(x))));
        break;
    }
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
    else if (!savableDepth(bitsPerPixel))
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
            convertRow(*work, row, rowBuffer);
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
