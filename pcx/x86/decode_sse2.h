// The SSE2 scan of a block of run-length codes, shared by the decoder's SSE2
// and AVX-512 ways (inlined into each, built for its instructions).
#ifndef PCXFILTER_PCX_X86_DECODE_SSE2_H
#define PCXFILTER_PCX_X86_DECODE_SSE2_H

#include "pcx/pcx_decode_blocks.h"

#if PCX_X86_SSE2
#include <emmintrin.h>

namespace pcx_blocks {

// The block's high bytes, 16 at a time, and the sum of their counts.
__attribute__((always_inline)) inline BlockScan scanBlockSse2(const uint8_t* in)
{
    const __m128i top = _mm_set1_epi8(static_cast<char>(PCX_RUN_MARKER));
    const __m128i countBits = _mm_set1_epi8(PCX_RUN_COUNT_MASK);
    uint64_t mask = 0;
    __m128i counts = _mm_setzero_si128();
    for (uint32_t i = 0; i < BLOCK; i += PIECE) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i high = _mm_cmpeq_epi8(_mm_max_epu8(bytes, top), bytes);  // byte >= 0xC0
        mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(high))) << i;
        const __m128i highCounts = _mm_and_si128(_mm_and_si128(bytes, countBits), high);
        counts = _mm_add_epi64(counts, _mm_sad_epu8(highCounts, _mm_setzero_si128()));
    }
    const uint32_t sum = static_cast<uint32_t>(_mm_cvtsi128_si32(counts)) +
                         static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(counts, counts)));
    return {mask, sum + BLOCK};
}

}  // namespace pcx_blocks

#endif
#endif
