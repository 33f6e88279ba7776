// The palette search's SSE2 way: the output of each block of 64 bytes of
// run-length data counted 16 bytes at a time.
#include "pcx/x86/scan.h"

#if PCX_X86_SSE2
#include <emmintrin.h>

#include "filter/pcx_format.h"
#include "pcx/pcx_blocks.h"

namespace {

// Bytes of a 16-byte piece picked by bits: byte i is 0xFF when bit i is set.
inline __m128i bytesOfBits(uint32_t bits)
{
    __m128i spread = _mm_cvtsi32_si128(static_cast<int32_t>(bits));
    spread = _mm_unpacklo_epi8(spread, spread);
    spread = _mm_unpacklo_epi16(spread, spread);
    spread = _mm_unpacklo_epi32(spread, spread);  // bits 0-7 in bytes 0-7, bits 8-15 in bytes 8-15
    const __m128i each = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    return _mm_cmpeq_epi8(_mm_and_si128(spread, each), each);
}

// The output of a block of 64 bytes that begins with a code, and the bytes it
// takes: 64, or 65 when its last byte is a marker whose value follows.
struct BlockCount {
    uint32_t output;
    uint32_t taken;
};

BlockCount countBlock(const uint8_t* block)
{
    const __m128i top = _mm_set1_epi8(static_cast<char>(PCX_RUN_MARKER));
    __m128i pieces[4];
    uint64_t high = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        pieces[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        const __m128i set = _mm_cmpeq_epi8(_mm_max_epu8(pieces[i], top), pieces[i]);  // byte >= 0xC0
        high |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(set))) << (16 * i);
    }
    const uint64_t markers = pcxRunMarkers(high);
    // A marker stands for its count and takes two bytes; a literal for one.
    const __m128i countBits = _mm_set1_epi8(PCX_RUN_COUNT_MASK);
    const __m128i one = _mm_set1_epi8(1);
    __m128i counts = _mm_setzero_si128();
    __m128i markerBytes = _mm_setzero_si128();
    for (uint32_t i = 0; i < 4; ++i) {
        const __m128i picked = bytesOfBits(static_cast<uint32_t>(markers >> (16 * i)) & 0xFFFFu);
        counts = _mm_add_epi64(counts, _mm_sad_epu8(_mm_and_si128(_mm_and_si128(pieces[i], countBits), picked),
                                                    _mm_setzero_si128()));
        markerBytes = _mm_add_epi64(markerBytes, _mm_sad_epu8(_mm_and_si128(picked, one), _mm_setzero_si128()));
    }
    counts = _mm_add_epi64(counts, _mm_unpackhi_epi64(counts, counts));
    markerBytes = _mm_add_epi64(markerBytes, _mm_unpackhi_epi64(markerBytes, markerBytes));
    const uint32_t taken = PCX_BLOCK + static_cast<uint32_t>(markers >> 63);
    const uint32_t codeBytes = 2 * static_cast<uint32_t>(_mm_cvtsi128_si32(markerBytes));
    return {taken - codeBytes + static_cast<uint32_t>(_mm_cvtsi128_si32(counts)), taken};
}

}  // namespace

uint32_t pcxSkipBlocksSse2(const uint8_t* chunk, uint32_t at, uint32_t size, uint64_t* remaining)
{
    while (at + PCX_BLOCK + 1 <= size) {
        const BlockCount block = countBlock(chunk + at);
        if (block.output >= *remaining)
            break;
        *remaining -= block.output;
        at += block.taken;
    }
    return at;
}

#endif
