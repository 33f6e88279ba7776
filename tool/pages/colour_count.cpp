#include "pages/colour_count.h"

#include <algorithm>
#include <memory>

#include "pages/rgb_blocks.h"

namespace pcxtool {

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

void countStart(ColourCount* count, const Image& shape, int32_t limit)
{
    *count = ColourCount{};
    count->use.limit = limit;
    if (!shape.indexed)
        count->memo.assign(MEMO_SLOTS, MEMO_EMPTY);
}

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

int64_t distinctColours(const Image& image)
{
    std::vector<uint64_t> seen(size_t{1} << 18, 0);
    int64_t count = 0;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = imageRow(image, y);
        for (size_t x = 0; x < static_cast<size_t>(image.width); ++x) {
            const Rgb c = image.indexed ? entryColour(image, entryAt(row, x, image.bitsPerPixel))
                                        : Rgb{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
            const uint32_t key = colourKey(c);
            const uint64_t bit = uint64_t{1} << (key % 64);
            if ((seen[key / 64] & bit) == 0) {
                seen[key / 64] |= bit;
                ++count;
            }
        }
    }
    return count;
}

namespace {

// A count reads a small first piece, since a picture of many colours passes
// the limit within its first rows, and larger ones after it.
constexpr size_t FIRST_COUNT_PIECE = size_t{64} << 10;
constexpr size_t LARGEST_COUNT_PIECE = size_t{1} << 20;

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

}  // namespace pcxtool
