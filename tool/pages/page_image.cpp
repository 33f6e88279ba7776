#include "pages/page_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "filter/pcx_format.h"

namespace pcxtool {

namespace {

constexpr int32_t MAX_LINE_BYTES = 32767;

uint32_t colourKey(const Rgb& c)
{
    return static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | c.b;
}

std::string describe(const Rgb& c)
{
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ")";
}

bool hasComponentOne(const Rgb& c)
{
    return c.r == 1 || c.g == 1 || c.b == 1;
}

// A reader of a two-colour page shows two colours that differ by at most the
// tolerance in every component as plain black and white.
bool nearlyAlike(const Rgb& a, const Rgb& b)
{
    return std::abs(a.r - b.r) <= PCX_TWO_COLOUR_TOLERANCE &&
           std::abs(a.g - b.g) <= PCX_TWO_COLOUR_TOLERANCE &&
           std::abs(a.b - b.b) <= PCX_TWO_COLOUR_TOLERANCE;
}

// Whether a two-colour page keeps this pair of colours: readers take a
// component stored as 1 for 255, and near-identical colours for black and
// white. (White then black is stored as black then white with the bits
// complemented, which reads back exactly.)
bool pairSurvivesOneBit(const Rgb& a, const Rgb& b, std::string* why)
{
    if (hasComponentOne(a) || hasComponentOne(b)) {
        *why = "a two-colour page reads a colour component of 1 as 255";
        return false;
    }
    if (nearlyAlike(a, b)) {
        *why = "a two-colour page shows the near-identical colours " + describe(a) + " and " +
               describe(b) + " as black and white";
        return false;
    }
    return true;
}

// The second colour of a one-colour image on a two-colour page.
Rgb partnerOf(const Rgb& c)
{
    if (c.r + c.g + c.b < 384)
        return Rgb{255, 255, 255};
    return Rgb{0, 0, 0};
}

// The two colours a one-bit page of this image would hold.
bool oneBitPair(const ColourUse& use, Rgb* a, Rgb* b)
{
    if (use.overLimit || use.colours.empty() || use.colours.size() > 2)
        return false;
    *a = use.colours[0];
    *b = use.colours.size() == 2 ? use.colours[1] : partnerOf(use.colours[0]);
    return true;
}

int32_t lineLength(int32_t width, int32_t depth)
{
    int64_t bits = depth == 24 ? 8 : depth;
    int64_t bytes = (static_cast<int64_t>(width) * bits + 7) / 8;
    return static_cast<int32_t>((bytes + 1) & ~int64_t{1});
}

Rgb entryColour(const Image& image, uint8_t entry)
{
    return entry < image.palette.size() ? image.palette[entry] : Rgb{};
}

// A direct-mapped memo over RGB colours (24-bit keys, so the empty mark
// matches none): what a slot holds was looked up before, which spares the
// hash lookup for nearly every pixel that the blocks below leave.
constexpr int MEMO_BITS = 12;
constexpr size_t MEMO_SLOTS = size_t{1} << MEMO_BITS;
constexpr uint32_t MEMO_EMPTY = 0xFFFFFFFFu;

struct ColourMemo {
    uint32_t keys[MEMO_SLOTS];
    uint8_t indices[MEMO_SLOTS];
    std::vector<uint8_t> rowIndices;    // one row's page indices, one a pixel, before packing
    std::vector<uint8_t> aboveIndices;  // those of the row mapped before it
};

size_t memoSlot(uint32_t key)
{
    return static_cast<size_t>((key * 2654435761u) >> (32 - MEMO_BITS));
}

// An empty memo, with room for the indices of a row of the image.
void startMemo(ColourMemo* memo, const Image& shape)
{
    for (uint32_t& key : memo->keys)
        key = MEMO_EMPTY;
    memo->rowIndices.assign(static_cast<size_t>(shape.width), 0);
    memo->aboveIndices.assign(static_cast<size_t>(shape.width), 0);
}

// An RGB row is looked at in blocks of BLOCK pixels. A block each of whose
// pixels repeats the one before it (a run), or the one two before it (two
// colours taking turns, as in a dither), or the one above it, holds only
// colours met before it, and takes the indices of the pixels it repeats;
// other blocks, and the pixels after the last whole block, are looked at
// pixel by pixel. Blocks start at multiples of BLOCK, so that a block's
// indices fill whole bytes at every depth.
constexpr size_t BLOCK = 16;
constexpr size_t BLOCK_BYTES = 3 * BLOCK;

// Whether the BLOCK_BYTES bytes at p are those at q.
bool sameBlock(const uint8_t* p, const uint8_t* q)
{
#if defined(__SSE2__)
    __m128i same = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
    for (size_t at = 16; at < BLOCK_BYTES; at += 16)
        same = _mm_and_si128(
            same, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + at))));
    return _mm_movemask_epi8(same) == 0xFFFF;
#else
    return std::memcmp(p, q, BLOCK_BYTES) == 0;
#endif
}

// How many pixels back the block of RGB pixels at p, which has two pixels
// before it, repeats its pixels: 1 for a run, 2 for two colours taking
// turns, 0 when it does neither.
size_t repeatDistance(const uint8_t* p)
{
    if (sameBlock(p, p - 3))
        return 1;
    return sameBlock(p, p - 6) ? 2 : 0;
}

// The RGB key of pixel x of a row.
uint32_t keyAt(const uint8_t* row, size_t x)
{
    const uint8_t* p = row + 3 * x;
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

Rgb colourOfKey(uint32_t key)
{
    return Rgb{static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8),
               static_cast<uint8_t>(key)};
}

// The palette of the page and, for every pixel, its index in it.
struct PageColours {
    std::vector<Rgb> palette;
    bool sameIndices = false;  // every pixel keeps its index
    std::vector<uint8_t> indexOfEntry;  // indexed images: source entry -> page index
    std::unordered_map<uint32_t, uint8_t> indexOfColour;  // RGB images
};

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

// BLOCK indices taking turns, first first.
void fillTurns(uint8_t* indices, uint8_t first, uint8_t second)
{
#if defined(__SSE2__)
    static_assert(BLOCK == 16, "one store fills a block's indices");
    const auto pair = static_cast<short>(first | second << 8);  // x86 stores lanes low byte first
    _mm_storeu_si128(reinterpret_cast<__m128i*>(indices), _mm_set1_epi16(pair));
#else
    for (size_t i = 0; i < BLOCK; i += 2) {
        indices[i] = first;
        indices[i + 1] = second;
    }
#endif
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

// Row source (in the image's layout) as a page row at a palette depth,
// into a row that starts zeroed. above is the source row filled last, when
// it is the row above this one, else null.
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

// The image's own bitmap when it holds the page's pixels as they are (the
// image gives it up), else a new bitmap of the depth filled by fill(y, row).
template <typename Fill>
BitmapDescriptor* pageBitmap(Image* image, int32_t depth, bool asStored, Fill fill)
{
    if (asStored && image->bitmap != nullptr && image->bitsPerPixel == depth) {
        BitmapDescriptor* bitmap = image->bitmap;
        image->bitmap = nullptr;
        return bitmap;
    }
    BitmapDescriptor* bitmap = rkBitmapCreate(image->width, image->height, depth);
    if (bitmap == nullptr)
        return nullptr;
    for (int32_t y = 0; y < image->height; ++y)
        fill(y, rkBitmapRow(bitmap, y));
    return bitmap;
}

}  // namespace

void countStart(ColourCount* count, const Image& shape, int32_t limit)
{
    *count = ColourCount{};
    count->use.limit = limit;
    if (!shape.indexed)
        count->memo.assign(MEMO_SLOTS, MEMO_EMPTY);
}

namespace {

// Notes a colour; false once it is one past the limit.
bool noteColour(ColourCount* count, const Rgb& c)
{
    if (!count->seen.insert(colourKey(c)).second)
        return true;
    if (count->use.colours.size() == static_cast<size_t>(count->use.limit)) {
        count->use.overLimit = true;
        return false;
    }
    count->use.colours.push_back(c);
    return true;
}

// Notes one palette entry in use; false once the rest adds nothing: every
// entry the depth has was met, or the limit is passed and no pixel can lie
// past the palette.
bool noteEntry(ColourCount* count, const Image& shape, uint8_t entry)
{
    if (count->entrySeen[entry])
        return true;
    count->entrySeen[entry] = true;
    ++count->entriesSeen;
    if (entry >= shape.palette.size())
        count->use.beyondPalette = true;
    const bool within = noteColour(count, entryColour(shape, entry));
    const size_t entries = size_t{1} << shape.bitsPerPixel;
    if (count->entriesSeen == entries)
        return false;
    return within || shape.palette.size() < entries;
}

// The entries of an indexed row in order, skipping those in a byte whose
// value an earlier byte held (of any row counted): every entry's first use
// is among those noted.
bool countIndexedRow(ColourCount* count, const Image& shape, const uint8_t* row)
{
    const int depth = shape.bitsPerPixel;
    const unsigned mask = (1u << depth) - 1;
    const int perByte = 8 / depth;
    const size_t bits = static_cast<size_t>(shape.width) * static_cast<size_t>(depth);
    const size_t fullBytes = bits / 8;
    for (size_t i = 0; i < fullBytes; ++i) {
        const uint8_t value = row[i];
        if (count->byteSeen[value])
            continue;
        count->byteSeen[value] = true;
        for (int k = perByte - 1; k >= 0; --k)
            if (!noteEntry(count, shape, static_cast<uint8_t>(value >> (k * depth) & mask)))
                return false;
    }
    // A partly filled last byte: its pixels one by one.
    for (size_t bit = fullBytes * 8; bit < bits; bit += static_cast<size_t>(depth)) {
        const int shift = 8 - depth - static_cast<int>(bit % 8);
        if (!noteEntry(count, shape, static_cast<uint8_t>(row[fullBytes] >> shift & mask)))
            return false;
    }
    return true;
}

// Notes a colour the memo lacks, which it then holds; false once it is one
// past the limit.
bool noteMissed(ColourCount* count, uint32_t key, size_t slot)
{
    if (!noteColour(count, colourOfKey(key)))
        return false;
    count->memo[slot] = key;
    return true;
}

// The colours of RGB pixels from up to to, one by one; the memo holds only
// colours already noted.
bool countRgbPixels(ColourCount* count, const uint8_t* row, size_t from, size_t to)
{
    const uint32_t* memo = count->memo.data();
    for (size_t x = from; x < to; ++x) {
        const uint32_t key = keyAt(row, x);
        const size_t slot = memoSlot(key);
        if (memo[slot] != key && !noteMissed(count, key, slot))
            return false;
    }
    return true;
}

// The colours of an RGB row, in order of first use: the blocks that repeat
// earlier pixels hold no first use. above is the row counted before it, or
// null.
bool countRgbRow(ColourCount* count, const Image& shape, const uint8_t* row, const uint8_t* above)
{
    const size_t width = static_cast<size_t>(shape.width);
    size_t x = 0;
    for (; x + BLOCK <= width; x += BLOCK) {
        const uint8_t* block = row + 3 * x;
        if (x != 0 && repeatDistance(block) != 0)
            continue;
        if (above != nullptr && sameBlock(block, above + 3 * x))
            continue;
        if (!countRgbPixels(count, row, x, x + BLOCK))
            return false;
    }
    return countRgbPixels(count, row, x, width);
}

}  // namespace

bool countRows(ColourCount* count, const Image& shape, const uint8_t* rows, size_t stride,
               int32_t rowCount)
{
    for (int32_t y = 0; y < rowCount && !count->finished; ++y) {
        const uint8_t* row = rows + stride * static_cast<size_t>(y);
        const uint8_t* above = y > 0 ? row - stride : nullptr;
        count->finished = shape.indexed ? !countIndexedRow(count, shape, row)
                                        : !countRgbRow(count, shape, row, above);
    }
    return !count->finished;
}

ColourUse countColours(const Image& image, int32_t limit)
{
    ColourCount count;
    countStart(&count, image, limit);
    countRows(&count, image, image.rows, image.stride, image.height);
    return count.use;
}

int32_t defaultDepth(const Image& image, const ColourUse& use)
{
    std::string why;
    if (depthKeepsColours(image, use, 1, &why))
        return 1;
    if (depthKeepsColours(image, use, 4, &why))
        return 4;
    if (image.indexed)
        return 8;
    return 24;
}

bool depthKeepsColours(const Image& image, const ColourUse& use, int32_t depth,
                       std::string* why)
{
    const std::string colours =
        use.overLimit ? "more than " + std::to_string(use.limit) + " colours"
                      : std::to_string(use.colours.size()) + " colours";
    switch (depth) {
    case 24:
        return true;
    case 8:
        // An indexed image has at most 256 colours.
        if (image.indexed || !use.overLimit)
            return true;
        *why = "it has " + colours + "; an 8-bit page holds 256 (use --depth 24)";
        return false;
    case 4:
        if (!use.overLimit && use.colours.size() <= 16)
            return true;
        *why = "it has " + colours + "; a 4-bit page holds 16 (use --depth " +
               (use.overLimit ? "24" : "8 or 24") + ")";
        return false;
    case 1: {
        Rgb a, b;
        if (!oneBitPair(use, &a, &b)) {
            *why = "it has " + colours + "; a 1-bit page holds 2";
            return false;
        }
        std::string reason;
        if (pairSurvivesOneBit(a, b, &reason))
            return true;
        *why = reason + " (use --depth 4)";
        return false;
    }
    default:
        *why = "depth " + std::to_string(depth) + " is not one of 1, 4, 8 and 24";
        return false;
    }
}

bool bothEntriesSuffice(const Image& image, int32_t depth, int32_t limit, ColourUse* use)
{
    std::string why;
    if ((depth != 0 && depth != 1) || !image.indexed || image.bitsPerPixel != 1 || image.palette.size() != 2 ||
        !pairSurvivesOneBit(image.palette[0], image.palette[1], &why))
        return false;
    *use = ColourUse{};
    use->limit = limit;
    use->colours = image.palette;
    return true;
}

bool fitsPage(const Image& image, int32_t depth, std::string* why)
{
    if (image.width >= 1 && image.height >= 1 && image.width <= MAX_PAGE_SIDE &&
        image.height <= MAX_PAGE_SIDE && lineLength(image.width, depth) <= MAX_LINE_BYTES)
        return true;
    *why = std::to_string(image.width) + " x " + std::to_string(image.height) +
           " pixels is too large for a PCX page at " + std::to_string(depth) +
           " bits (at most 32768 pixels a side, and 32766 wide at 8 and 24 bits)";
    return false;
}

namespace {

// The page's resolution and, at a palette depth, every entry of the depth
// (those the image lacks black).
void describePage(BitmapDescriptor* bitmap, const Image& image, const PageColours* page,
                  int32_t depth)
{
    bitmap->xResolution = image.xDpi;
    bitmap->yResolution = image.yDpi;
    if (page == nullptr)
        return;
    const size_t entries = size_t{1} << depth;
    std::vector<uint8_t> palette(entries * 4, 0);
    for (size_t i = 0; i < page->palette.size() && i < entries; ++i) {
        palette[4 * i] = page->palette[i].b;
        palette[4 * i + 1] = page->palette[i].g;
        palette[4 * i + 2] = page->palette[i].r;
    }
    rkBitmapSetPalette(bitmap, palette.data(), static_cast<int32_t>(entries));
}

}  // namespace

BitmapDescriptor* makeSourceBitmap(Image* image, const ColourUse& use, int32_t depth)
{
    BitmapDescriptor* bitmap = nullptr;
    if (depth == 24) {
        bitmap = pageBitmap(image, depth, !image->indexed, [&](int32_t y, uint8_t* row) {
            fillRgbRow(*image, imageRow(*image, y), row);
        });
        if (bitmap != nullptr)
            describePage(bitmap, *image, nullptr, depth);
        return bitmap;
    }
    PageColours page = pageColours(*image, use, depth);
    std::unique_ptr<ColourMemo> memo(new ColourMemo);
    startMemo(memo.get(), *image);
    bitmap = pageBitmap(image, depth, image->indexed && page.sameIndices,
                        [&](int32_t y, uint8_t* row) {
                            fillPaletteRow(*image, page, depth, imageRow(*image, y),
                                           y > 0 ? imageRow(*image, y - 1) : nullptr,
                                           memo.get(), row);
                        });
    if (bitmap != nullptr)
        describePage(bitmap, *image, &page, depth);
    return bitmap;
}

namespace {

// A count reads a small first piece, since a picture of many colours passes
// the limit within its first rows, and larger ones after it.
constexpr size_t FIRST_COUNT_PIECE = size_t{64} << 10;
constexpr size_t LARGEST_COUNT_PIECE = size_t{1} << 20;

// What the reader of a streamed page needs: the page's colours as
// makeSourceBitmap works them out, and the source it reads rows from.
struct PageStream {
    Image shape;              // size, depth and palette; no rows
    int32_t depth = 0;
    size_t pageRowBytes = 0;  // the streamed bitmap's bytesPerLine
    bool direct = false;      // the source's rows are the page's rows as they are
    PageColours page;
    std::unique_ptr<ColourMemo> memo;
    std::vector<uint8_t> sourceRow;
    std::vector<uint8_t> aboveRow;  // the source row filled last
    int32_t aboveY = -1;            // its place, or -1 before the first
    RowSource source;
    std::string problem;      // why a row could not be read
};

void releaseStream(PageStream* stream)
{
    releaseRowSource(&stream->source);
    delete stream;
}

// The streamed bitmap's reader: row y of the page, as makeSourceBitmap
// would have stored it.
int32_t readPageRow(void* context, int32_t y, uint8_t* out)
{
    auto* stream = static_cast<PageStream*>(context);
    RowSource& source = stream->source;
    if (stream->direct)
        return source.read(source.context, y, 1, out, &stream->problem) ? 1 : 0;
    if (!source.read(source.context, y, 1, stream->sourceRow.data(), &stream->problem))
        return 0;
    std::memset(out, 0, stream->pageRowBytes);
    if (stream->depth == 24) {
        fillRgbRow(stream->shape, stream->sourceRow.data(), out);
        return 1;
    }
    const bool afterAbove = stream->aboveY >= 0 && y == stream->aboveY + 1;
    fillPaletteRow(stream->shape, stream->page, stream->depth, stream->sourceRow.data(),
                   afterAbove ? stream->aboveRow.data() : nullptr, stream->memo.get(), out);
    stream->sourceRow.swap(stream->aboveRow);
    stream->aboveY = y;
    return 1;
}

}  // namespace

namespace {

// Reads the source's rows in order in pieces that grow to the largest, and
// hands each piece to visit(rows, count) until it returns false. False with
// why when a read fails.
template <typename Visit>
bool readPieces(const Image& shape, const RowSource& source, std::string* error, Visit visit)
{
    const size_t rowBytes = imageRowBytes(shape);
    std::vector<uint8_t> rows;
    size_t pieceBytes = FIRST_COUNT_PIECE;
    for (int32_t first = 0; first < shape.height;) {
        const int64_t fit = static_cast<int64_t>(pieceBytes / rowBytes);
        const auto n = static_cast<int32_t>(
            std::max<int64_t>(1, std::min<int64_t>(fit, shape.height - first)));
        rows.resize(static_cast<size_t>(n) * rowBytes);
        if (!source.read(source.context, first, n, rows.data(), error))
            return false;
        if (!visit(rows.data(), n))
            break;
        first += n;
        pieceBytes = std::min(pieceBytes * 2, LARGEST_COUNT_PIECE);
    }
    return true;
}

}  // namespace

bool countSourceColours(const Image& shape, const RowSource& source, int32_t limit,
                        ColourUse* use, std::string* error)
{
    const size_t rowBytes = imageRowBytes(shape);
    std::unique_ptr<ColourCount> count(new ColourCount);
    countStart(count.get(), shape, limit);
    if (!readPieces(shape, source, error, [&](const uint8_t* rows, int32_t n) {
            return countRows(count.get(), shape, rows, rowBytes, n);
        }))
        return false;
    *use = std::move(count->use);
    return true;
}

bool sourceReadsWhole(const Image& shape, const RowSource& source, std::string* error)
{
    return readPieces(shape, source, error, [](const uint8_t*, int32_t) { return true; });
}

BitmapDescriptor* makeStreamedSourceBitmap(const Image& shape, const ColourUse& use,
                                           int32_t depth, RowSource source)
{
    auto* stream = new PageStream;
    stream->source = source;
    stream->shape = shape;
    stream->shape.bitmap = nullptr;
    stream->shape.rows = nullptr;
    stream->shape.buffer.clear();
    stream->depth = depth;
    if (depth == 24) {
        stream->direct = !shape.indexed;
    } else {
        stream->page = pageColours(shape, use, depth);
        stream->direct = shape.indexed && stream->page.sameIndices && shape.bitsPerPixel == depth;
        stream->memo.reset(new ColourMemo);
        startMemo(stream->memo.get(), shape);
    }
    stream->sourceRow.resize(imageRowBytes(shape));
    stream->aboveRow.resize(imageRowBytes(shape));
    BitmapDescriptor* bitmap = rkBitmapCreateStreamed(shape.width, shape.height, depth,
                                                      ROW_ORDER_TOP_DOWN, readPageRow, stream);
    if (bitmap == nullptr) {
        releaseStream(stream);
        return nullptr;
    }
    stream->pageRowBytes = static_cast<size_t>(bitmap->bytesPerLine);
    describePage(bitmap, shape, depth == 24 ? nullptr : &stream->page, depth);
    return bitmap;
}

std::string sourceProblem(const BitmapDescriptor* bitmap)
{
    const auto* stream = static_cast<const PageStream*>(rkBitmapStreamContext(bitmap));
    return stream != nullptr ? stream->problem : std::string();
}

void releaseSourceBitmap(BitmapDescriptor* bitmap)
{
    auto* stream = static_cast<PageStream*>(rkBitmapStreamContext(bitmap));
    rkBitmapDestroy(bitmap);
    if (stream != nullptr)
        releaseStream(stream);
}

}  // namespace pcxtool
