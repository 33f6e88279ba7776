// The conversions of the save hooks: which plan a source and a requested
// depth get, and each stored row converted by it.
#include "refkernel/rk_save_convert.h"

#include <algorithm>
#include <cstring>

#include "filter/pcx_format.h"

namespace rk {

// Guards both ends of a save: rkPrepareSave tests the requested depth with it and makeParts the
// source's, so the plans below meet these five depths alone; 16 or 32 bits is refused.
bool savableDepth(int32_t bitsPerPixel)
{
    return bitsPerPixel == 1 || bitsPerPixel == 2 || bitsPerPixel == 4 || bitsPerPixel == 8 ||
           bitsPerPixel == 24;
}

int64_t pixelBytes(int64_t width, int32_t bitsPerPixel)
{
    // Adding 7 rounds a part-filled last byte up: 9 pixels at 4 bits are 36 bits, and 43 / 8 gives
    // 5 bytes.
    return (width * bitsPerPixel + 7) / 8;
}

int64_t pcxLineLength(int64_t width, int32_t bitsPerPixel)
{
    return PCX_LINE_LENGTH(width, bitsPerPixel);
}

namespace {

// Reads one palette index, the leftmost pixel being in a byte's highest bits. At 2 bits, x = 5
// starts at bit 10, so it sits in byte 1 with a shift of 8 - 2 - 2 = 4.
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
    // The value is not masked: it must be below 2 to the power bitsPerPixel, or it would spill
    // into the pixel to its left. The tables the plans build keep to that.
    row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | (value << shift));
}

// Packs a 24-bit pixel, stored red first, into one number with red lowest: red 1, green 2, blue 3
// gives 0x030201. planReduce takes it apart again with the same shifts.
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
    // The weights add up to 1000 and the 500 rounds to nearest, so white stays at 255; pure red
    // gives 76745 / 1000 = 76.
    return (299u * entry[2] + 587u * entry[1] + 114u * entry[0] + 500u) / 1000u;
}

// Same depth: the palette comes along unchanged.
void planCopy(const RkBitmap& source, WorkBitmap* work, PaletteRecord* palette)
{
    work->conversion = Conversion::COPY;
    std::memcpy(palette->entries, source.palette, sizeof palette->entries);
    work->descriptor.colorCount = source.paletteCount;
}

// Leaves the palette record zeroed as makeParts allocated it, because convertRow takes the colours
// from work->sourcePalette.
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
    // Use is judged by the pixels, not by paletteCount, so entries no pixel refers to cannot block
    // a smaller depth.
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
    // An image without rows leaves highest at 0 and ends here too, as does every 8-bit target,
    // since no index exceeds 255.
    if (highest < capacity) {
        for (uint32_t i = 0; i < PALETTE_MAX_ENTRIES; ++i)
            work->indexMap[i] = static_cast<uint8_t>(i < capacity ? i : 0);
        std::memcpy(palette->entries, source.palette, capacity * 4);
        work->descriptor.colorCount = static_cast<int32_t>(capacity);
        return SUCCESS;
    }
    // With indices 3, 77 and 200 used and 2 bits asked for, three colours fit in four places: 3
    // becomes 0, 77 becomes 1, 200 becomes 2, and colorCount is 3.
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
    // Only 8 to 4 bits may lose colours; a 4-bit image using three indices, say, cannot be saved
    // at 1 bit.
    if (work->sourceDepth != 8 || bitsPerPixel != 4)
        return ERROR_BITS_PER_PIXEL;
    // Rounds to the nearest of the levels 17 apart: brightness 8 gives 16 / 17 = 0, 9 gives 1, and
    // 255 gives 263 / 17 = 15, the highest 4-bit index.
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
            // Tested before the insert and only for a new colour, so exactly capacity colours
            // pass; at 4 bits the seventeenth ends the scan.
            if (seen.size() == capacity)
                return ERROR_BITS_PER_PIXEL;
            uint32_t index = static_cast<uint32_t>(seen.size());
            seen.emplace(key, index);
            // Palette entries are stored blue first, the reverse of the pixel, hence blue from the
            // key's top byte.
            setEntry(palette, static_cast<int32_t>(index), static_cast<uint8_t>(key >> 16),
                     static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key));
        }
    }
    int32_t count = 0;
    for (const auto& colour : seen)
        work->colourKeys[count++] = colour.first;
    // The map yields its keys in no fixed order, but lookUpColour needs them ascending.
    // colourIndex is filled after the sort so that both arrays stay in step.
    std::sort(work->colourKeys, work->colourKeys + count);
    for (int32_t i = 0; i < count; ++i)
        work->colourIndex[i] = static_cast<uint8_t>(seen[work->colourKeys[i]]);
    work->colourCount = count;
    work->conversion = Conversion::REDUCE;
    work->descriptor.colorCount = count;
    return SUCCESS;
}

}  // namespace

int32_t planConversion(RkBitmap& source, int32_t bitsPerPixel, WorkBitmap* work,
                       PaletteRecord* palette)
{
    if (bitsPerPixel == work->sourceDepth) {
        planCopy(source, work, palette);
        return SUCCESS;
    }
    // Equal depths are already dealt with, so the source here has a palette; likewise, a 24-bit
    // source further down always has a palette depth as its target.
    if (bitsPerPixel == 24) {
        planExpand(work);
        return SUCCESS;
    }
    if (work->sourceDepth == 24)
        return planReduce(source, bitsPerPixel, work, palette);
    return planIndex(source, bitsPerPixel, work, palette);
}


namespace {

// Binary search in the keys planReduce sorted. A colour missing from them, as when pixels change
// after the plan was made, becomes index 0.
uint8_t lookUpColour(const WorkBitmap& work, uint32_t key)
{
    const uint32_t* end = work.colourKeys + work.colourCount;
    const uint32_t* found = std::lower_bound(work.colourKeys, end, key);
    return found != end && *found == key ? work.colourIndex[found - work.colourKeys] : 0;
}

}  // namespace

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
    // putIndex only sets bits, so without this the previous row would show through in a reused
    // buffer.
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
            // Swaps the palette's blue, green, red into the pixel's red, green, blue.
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


}  // namespace rk
