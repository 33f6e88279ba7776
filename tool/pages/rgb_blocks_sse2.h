// The block comparisons and fills of rgb_blocks.h sixteen bytes at a time;
// included from there only, where the build allows SSE2.
#ifndef PCXTOOL_PAGES_RGB_BLOCKS_SSE2_H
#define PCXTOOL_PAGES_RGB_BLOCKS_SSE2_H

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace pcxtool {
namespace sse2 {

inline __m128i load16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline bool sameBlock(const uint8_t* p, const uint8_t* q)
{
    __m128i same = _mm_cmpeq_epi8(load16(p), load16(q));
    for (size_t at = 16; at < BLOCK_BYTES; at += 16)
        same = _mm_and_si128(same, _mm_cmpeq_epi8(load16(p + at), load16(q + at)));
    return _mm_movemask_epi8(same) == 0xFFFF;
}

inline void fillTurns(uint8_t* indices, uint8_t first, uint8_t second)
{
    static_assert(BLOCK == 16, "one store fills a block's indices");
    const auto pair = static_cast<short>(first | second << 8);  // x86 stores lanes low byte first
    _mm_storeu_si128(reinterpret_cast<__m128i*>(indices), _mm_set1_epi16(pair));
}

}  // namespace sse2
}  // namespace pcxtool

#endif
