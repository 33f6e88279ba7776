/*
 * Turns one row of pixels into the filter type byte and filtered bytes that PNG stores. The
 * adaptive path writes the unfiltered form to the output first, then builds each other filter in a
 * scratch row, and copies it over the output when its cost is lower. No state is kept between
 * calls, so rows can be filtered in any order, given the unfiltered row above.
 */
#include "image/png_filter.h"

#include <cstdlib>
#include <cstring>

namespace pcxtool {

namespace {

enum : uint8_t { FILTER_NONE, FILTER_SUB, FILTER_UP, FILTER_AVERAGE, FILTER_PAETH };

// Picks the neighbour nearest to a + b - c, with ties going to a, then b, as PNG's decoders
// expect. For a = 10, b = 20, c = 12 the estimate is 18, the distances are 8, 2 and 6, and b is
// taken.
uint8_t paethPredictor(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// The bytes of one filter after its type byte; above all zeros for the
// first row, as the format defines.
void applyFilter(uint8_t type, const PngRowFilter& filter, const uint8_t* __restrict row,
                 const uint8_t* __restrict above, uint8_t* __restrict out)
{
    const size_t n = filter.rowBytes;
    // Kept within the row, so that the first-pixel loops cannot run past a row shorter than a
    // pixel.
    const size_t bpp = filter.pixelBytes < n ? filter.pixelBytes : n;
    out[0] = type;
    out += 1;
    switch (type) {
    case FILTER_NONE:
        std::memcpy(out, row, n);
        return;
    case FILTER_SUB:
        std::memcpy(out, row, bpp);
        for (size_t i = bpp; i < n; ++i)
            out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
        return;
    case FILTER_UP:
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(row[i] - above[i]);
        return;
    case FILTER_AVERAGE:
        for (size_t i = 0; i < bpp; ++i)
            out[i] = static_cast<uint8_t>(row[i] - (above[i] >> 1));
        for (size_t i = bpp; i < n; ++i)
            out[i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + above[i]) >> 1));
        return;
    default:
        for (size_t i = 0; i < bpp; ++i)
            out[i] = static_cast<uint8_t>(row[i] - above[i]);
        for (size_t i = bpp; i < n; ++i)
            out[i] = static_cast<uint8_t>(
                row[i] - paethPredictor(row[i - bpp], above[i], above[i - bpp]));
        return;
    }
}

// The sum of the filtered bytes' magnitudes as signed bytes.
uint64_t filteredCost(const uint8_t* bytes, size_t n)
{
    // A byte of 255 counts as -1 and adds 1; 128 counts as -128 and adds 128.
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += static_cast<uint64_t>(std::abs(static_cast<int>(static_cast<int8_t>(bytes[i]))));
    return sum;
}

}  // namespace

void filterPngRow(const PngRowFilter& filter, const uint8_t* row, const uint8_t* above,
                  uint8_t* scratch, uint8_t* out)
{
    if (!filter.adaptive) {
        // Filter none reads no row above, so null will do here.
        applyFilter(FILTER_NONE, filter, row, nullptr, out);
        return;
    }
    const size_t length = 1 + filter.rowBytes;
    // A first row's up is none, its average and Paeth a sub.
    if (above == nullptr) {
        // The first half of scratch becomes the zero row above, and the candidate moves to the
        // second half.
        std::memset(scratch, 0, length);
        above = scratch;
        scratch += length;
    }
    applyFilter(FILTER_NONE, filter, row, above, out);
    uint64_t best = filteredCost(out + 1, filter.rowBytes);
    uint8_t* candidate = scratch;
    for (uint8_t type = FILTER_SUB; type <= FILTER_PAETH; ++type) {
        applyFilter(type, filter, row, above, candidate);
        const uint64_t cost = filteredCost(candidate + 1, filter.rowBytes);
        if (cost < best) {
            best = cost;
            std::memcpy(out, candidate, length);
        }
    }
}

}  // namespace pcxtool
