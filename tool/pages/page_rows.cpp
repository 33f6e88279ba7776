#include "pages/page_rows.h"

#include <cstring>
#include <string>

#include "pages/two_colour.h"

namespace pcxtool {

namespace {

// Where a page that keeps the image's palette shows black for the pixels
// past the palette (black, as PNG readers show them): an entry of the depth
// the palette leaves free, which the page fills with black, or the
// palette's own first black. False when the palette fills the depth
// without black.
bool blackEntryFor(const std::vector<Rgb>& palette, size_t capacity, uint8_t* entry)
{
    if (palette.size() < capacity) {
        *entry = static_cast<uint8_t>(palette.size());
        return true;
    }
    for (size_t i = 0; i < palette.size(); ++i)
        if (palette[i] == Rgb{}) {
            *entry = static_cast<uint8_t>(i);
            return true;
        }
    return false;
}

// The page index of an RGB colour the memo lacks, which it then holds.
uint8_t lookUpIndex(const PageColours& page, ColourMemo* memo, uint32_t key, size_t slot)
{
    auto found = page.indexOfColour.find(key);
    memo->keys[slot] = key;
    memo->indices[slot] = found == page.indexOfColour.end() ? 0 : found->second;
    return memo->indices[slot];
}

// The page indices of RGB pixels from up to to, one by one.
void mapRgbPixels(const PageColours& page, ColourMemo* memo, const uint8_t* source, size_t from,
                  size_t to, uint8_t* indices)
{
    for (size_t x = from; x < to; ++x) {
        const uint32_t key = keyAt(source, x);
        const size_t slot = memoSlot(key);
        indices[x] = memo->keys[slot] == key ? memo->indices[slot]
                                             : lookUpIndex(page, memo, key, slot);
    }
}

// The page index of every pixel of an RGB row; above is the row mapped
// before it, with its indices, or null.
void mapRgbRow(const PageColours& page, ColourMemo* memo, const uint8_t* source,
               const uint8_t* above, size_t width, uint8_t* indices)
{
    size_t x = 0;
    for (; x + BLOCK <= width; x += BLOCK) {
        const uint8_t* block = source + 3 * x;
        const size_t back = x == 0 ? 0 : repeatDistance(block);
        if (back != 0) {
            // A run repeats the last index, turns the last two.
            fillTurns(indices + x, indices[x - back], indices[x - 1]);
        } else if (above != nullptr && sameBlock(block, above + 3 * x)) {
            std::memcpy(indices + x, memo->aboveIndices.data() + x, BLOCK);
        } else {
            mapRgbPixels(page, memo, source, x, x + BLOCK, indices);
        }
    }
    mapRgbPixels(page, memo, source, x, width, indices);
}

// The page index of every pixel of an indexed row.
void mapIndexedRow(const Image& image, const PageColours& page, const uint8_t* source,
                   size_t width, uint8_t* indices)
{
    const uint8_t* indexOf = page.indexOfEntry.data();
    if (image.bitsPerPixel == 8) {
        for (size_t x = 0; x < width; ++x)
            indices[x] = indexOf[source[x]];
        return;
    }
    for (size_t x = 0; x < width; ++x)
        indices[x] = indexOf[entryAt(source, x, image.bitsPerPixel)];
}

// Indices packed most significant bits first, as in a PCX scan line, a
// whole byte at a time; the depth is a constant so that the packing takes
// no division. The row's bytes past the last pixel's stay as they are.
template <int Depth>
void packIndices(const uint8_t* indices, size_t width, uint8_t* row)
{
    constexpr size_t perByte = 8 / Depth;
    const size_t whole = width / perByte;
    for (size_t i = 0; i < whole; ++i) {
        const uint8_t* in = indices + perByte * i;
        unsigned byte = 0;
        for (size_t k = 0; k < perByte; ++k)
            byte = byte << Depth | in[k];
        row[i] = static_cast<uint8_t>(byte);
    }
    const size_t rest = width - perByte * whole;
    if (rest == 0)
        return;
    unsigned byte = 0;
    for (size_t k = 0; k < rest; ++k)
        byte |= static_cast<unsigned>(indices[perByte * whole + k]) << (8 - Depth * (k + 1));
    row[whole] = static_cast<uint8_t>(byte);
}

void packIndicesAt(int32_t depth, const uint8_t* indices, size_t width, uint8_t* row)
{
    if (depth == 1)
        packIndices<1>(indices, width, row);
    else if (depth == 4)
        packIndices<4>(indices, width, row);
    else
        std::memcpy(row, indices, width);
}

}  // namespace

PageColours pageColours(const Image& image, const ColourUse& use, int32_t depth)
{
    PageColours page;
    const size_t capacity = size_t{1} << depth;
    std::string why;
    uint8_t black = 0;
    bool keepSourcePalette =
        image.indexed && image.palette.size() <= capacity &&
        (depth != 1 || (image.palette.size() == 2 &&
                        pairSurvivesOneBit(image.palette[0], image.palette[1], &why))) &&
        (!use.beyondPalette || blackEntryFor(image.palette, capacity, &black));
    if (keepSourcePalette) {
        // Palette indices stay as they are: the entries of the depth past
        // the palette are black (see describePage).
        page.palette = image.palette;
        page.indexOfEntry.resize(256);
        for (size_t i = 0; i < 256; ++i)
            page.indexOfEntry[i] = static_cast<uint8_t>(i < capacity ? i : black);
        page.sameIndices = !use.beyondPalette;
        return page;
    }
    page.palette = use.colours;
    if (depth == 1 && page.palette.size() == 1)
        page.palette.push_back(partnerOf(page.palette[0]));
    std::unordered_map<uint32_t, uint8_t> byColour;
    for (size_t i = 0; i < page.palette.size(); ++i)
        byColour.emplace(colourKey(page.palette[i]), static_cast<uint8_t>(i));
    if (image.indexed) {
        // Entries past the palette are black, which the count met as such.
        page.indexOfEntry.assign(256, 0);
        for (size_t i = 0; i < 256; ++i) {
            auto found = byColour.find(colourKey(entryColour(image, static_cast<uint8_t>(i))));
            if (found != byColour.end())
                page.indexOfEntry[i] = found->second;
        }
    } else {
        page.indexOfColour = std::move(byColour);
    }
    return page;
}

void startMemo(ColourMemo* memo, const Image& shape)
{
    for (uint32_t& key : memo->keys)
        key = MEMO_EMPTY;
    memo->rowIndices.assign(static_cast<size_t>(shape.width), 0);
    memo->aboveIndices.assign(static_cast<size_t>(shape.width), 0);
}

void fillPaletteRow(const Image& image, const PageColours& page, int32_t depth,
                    const uint8_t* source, const uint8_t* above, ColourMemo* memo, uint8_t* row)
{
    const size_t width = static_cast<size_t>(image.width);
    uint8_t* indices = memo->rowIndices.data();
    if (image.indexed)
        mapIndexedRow(image, page, source, width, indices);
    else
        mapRgbRow(page, memo, source, above, width, indices);
    packIndicesAt(depth, indices, width, row);
    memo->rowIndices.swap(memo->aboveIndices);
}

void fillRgbRow(const Image& image, const uint8_t* source, uint8_t* row)
{
    const size_t width = static_cast<size_t>(image.width);
    if (!image.indexed) {
        std::memcpy(row, source, 3 * width);
        return;
    }
    for (size_t x = 0; x < width; ++x) {
        Rgb c = entryColour(image, entryAt(source, x, image.bitsPerPixel));
        row[3 * x] = c.r;
        row[3 * x + 1] = c.g;
        row[3 * x + 2] = c.b;
    }
}

}  // namespace pcxtool
