// The pieces RGB rows are looked at in, shared by the colour count and the
// page mapping: a direct-mapped memo slot for a colour, and blocks of BLOCK
// pixels that repeat pixels before them. An RGB row is looked at in blocks:
// a block each of whose pixels repeats the one before it (a run), or the one
// two before it (two colours taking turns, as in a dither), or the one above
// it, holds only colours met before it. Blocks start at multiples of BLOCK,
// so that a block's indices fill whole bytes at every depth.
//
// The comparisons and fills are written byte by byte here; a wider way
// (rgb_blocks_sse2.h) serves in their place where the build allows it,
// chosen once at the end of this file.
#ifndef PCXTOOL_PAGES_RGB_BLOCKS_H
#define PCXTOOL_PAGES_RGB_BLOCKS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/image.h"

namespace pcxtool {

constexpr size_t BLOCK = 16;
constexpr size_t BLOCK_BYTES = 3 * BLOCK;

// A direct-mapped memo over RGB colours (24-bit keys, so the empty mark
// matches none): what a slot holds was looked up before, which spares the
// hash lookup for nearly every pixel that the blocks leave.
constexpr int MEMO_BITS = 12;
constexpr size_t MEMO_SLOTS = size_t{1} << MEMO_BITS;
constexpr uint32_t MEMO_EMPTY = 0xFFFFFFFFu;

inline size_t memoSlot(uint32_t key)
{
    return static_cast<size_t>((key * 2654435761u) >> (32 - MEMO_BITS));
}

inline uint32_t colourKey(const Rgb& c)
{
    return static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | c.b;
}

inline Rgb colourOfKey(uint32_t key)
{
    return Rgb{static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8),
               static_cast<uint8_t>(key)};
}

// The RGB key of pixel x of a row.
inline uint32_t keyAt(const uint8_t* row, size_t x)
{
    const uint8_t* p = row + 3 * x;
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

namespace bytewise {

// Whether the BLOCK_BYTES bytes at p are those at q.
inline bool sameBlock(const uint8_t* p, const uint8_t* q)
{
    return std::memcmp(p, q, BLOCK_BYTES) == 0;
}

// BLOCK indices taking turns, first first.
inline void fillTurns(uint8_t* indices, uint8_t first, uint8_t second)
{
    for (size_t i = 0; i < BLOCK; i += 2) {
        indices[i] = first;
        indices[i + 1] = second;
    }
}

}  // namespace bytewise

}  // namespace pcxtool

// The one choice of way: PCXTOOL_WIDE_WAYS 0 (the build with
// PCXFILTER_WIDE_WAYS off) keeps the bytewise one.
#if defined(__SSE2__) && PCXTOOL_WIDE_WAYS
#include "pages/rgb_blocks_sse2.h"
namespace pcxtool {
namespace blockWay = sse2;
}
#else
namespace pcxtool {
namespace blockWay = bytewise;
}
#endif

namespace pcxtool {

inline bool sameBlock(const uint8_t* p, const uint8_t* q)
{
    return blockWay::sameBlock(p, q);
}

inline void fillTurns(uint8_t* indices, uint8_t first, uint8_t second)
{
    blockWay::fillTurns(indices, first, second);
}

// How many pixels back the block of RGB pixels at p, which has two pixels
// before it, repeats its pixels: 1 for a run, 2 for two colours taking
// turns, 0 when it does neither.
inline size_t repeatDistance(const uint8_t* p)
{
    if (sameBlock(p, p - 3))
        return 1;
    return sameBlock(p, p - 6) ? 2 : 0;
}

}  // namespace pcxtool

#endif
