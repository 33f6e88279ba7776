// The palette search's AVX-512 way: blocks of 64 bytes counted with 32-byte
// vectors and mask registers, at fixed steps so that no block waits for the
// one before.
#include "pcx/x86/scan.h"

#if PCX_X86_64
#include <immintrin.h>

#include "filter/pcx_format.h"
#include "pcx/pcx_blocks.h"

namespace {

// The sum of the bytes of two 32-byte halves picked by the bits of mask.
PCX_TARGET_AVX512_MASKS uint32_t pickedSum(__m256i low, __m256i high, uint64_t mask)
{
    const __m256i zero = _mm256_set1_epi64x(0);
    const __m256i sums = _mm256_add_epi64(
        _mm256_sad_epu8(_mm256_maskz_mov_epi8(static_cast<__mmask32>(mask), low), zero),
        _mm256_sad_epu8(_mm256_maskz_mov_epi8(static_cast<__mmask32>(mask >> 32), high), zero));
    __m128i sum = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    sum = _mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}

}  // namespace

// Skips whole blocks as the SSE2 way does, but over the chunk in blocks at
// fixed steps of 64 bytes from its start, so that the next block's place never waits for this one's markers:
// all that passes from block to block is whether the block begins with the
// value byte of a marker that ended the block before (*valueFirst, for the
// first block too). Such a byte is no code: the markers of the rest of the
// block are found as if it were a literal, and both ways are worked out
// before the one that applies is known. A marker's count is its byte less
// 0xC0, counted in the block of the marker. Returns the start of the block
// where the skipping stopped (the chunk's size when every block was
// skipped), *valueFirst telling whether that block begins with a value byte.
PCX_TARGET_AVX512_MASKS uint32_t pcxSkipBlocksAvx512(const uint8_t* chunk, uint32_t size, uint64_t* remaining,
                                                    bool* valueFirst)
{
    const __m256i top = _mm256_set1_epi8(static_cast<char>(PCX_RUN_MARKER));
    uint64_t valueIn = *valueFirst ? 1 : 0;
    uint64_t left = *remaining;
    uint32_t at = 0;
    for (; at + PCX_BLOCK <= size; at += PCX_BLOCK) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk + at));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk + at + 32));
        uint64_t highBytes = static_cast<uint64_t>(_mm256_cmpge_epu8_mask(low, top)) |
                             static_cast<uint64_t>(_mm256_cmpge_epu8_mask(high, top)) << 32;
        // Plain integer work from here on: kept out of the mask registers, which are slower at it.
        asm("" : "+r"(highBytes));
        const uint64_t codeFirst = pcxRunMarkers(highBytes);
        const uint64_t afterValue = pcxRunMarkers(highBytes & ~uint64_t{1});
        // Chosen by arithmetic: a branch would follow the data's own coin tosses.
        const uint64_t markers = codeFirst ^ ((codeFirst ^ afterValue) & (0 - valueIn));
        const uint64_t valueOut = markers >> 63;
        const uint32_t markerCount = static_cast<uint32_t>(__builtin_popcountll(markers));
        const uint64_t output = PCX_BLOCK + valueOut - valueIn + pickedSum(low, high, markers) -
                                (2u + PCX_RUN_MARKER) * markerCount;
        if (output >= left)
            break;
        left -= output;
        valueIn = valueOut;
    }
    *remaining = left;
    *valueFirst = valueIn != 0;
    return at;
}

#endif
