// The merge's SSE2 way: sixteen positions of three planes at once.
#include "pcx/x86/merge_sse2.h"

#if PCX_X86_SSE2
#include <emmintrin.h>

#include <cstddef>

namespace {

// Pixels of four bytes (the fourth 0) packed to three bytes each: twelve
// bytes at the start of the result, the other four 0.
__m128i packPixels(__m128i pixels)
{
    const __m128i low = _mm_set1_epi64x(0x0000000000FFFFFF);
    const __m128i middle = _mm_set1_epi64x(0x0000FFFFFF000000);
    const __m128i halves = _mm_or_si128(_mm_and_si128(pixels, low),
                                        _mm_and_si128(_mm_srli_epi64(pixels, 8), middle));
    return _mm_or_si128(_mm_move_epi64(halves), _mm_slli_si128(_mm_srli_si128(halves, 8), 6));
}

// Sixteen positions of three planes side by side: 48 bytes, stored as four
// 16-byte pieces that each overlap the next by four bytes, so 52 are written.
void copyThreePlanesBlock(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2, uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane0));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane1));
    const __m128i p2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane2));
    const __m128i pairsLow = _mm_unpacklo_epi8(p0, p1);
    const __m128i pairsHigh = _mm_unpackhi_epi8(p0, p1);
    const __m128i thirdLow = _mm_unpacklo_epi8(p2, zero);
    const __m128i thirdHigh = _mm_unpackhi_epi8(p2, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packPixels(_mm_unpacklo_epi16(pairsLow, thirdLow)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), packPixels(_mm_unpackhi_epi16(pairsLow, thirdLow)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), packPixels(_mm_unpacklo_epi16(pairsHigh, thirdHigh)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 36), packPixels(_mm_unpackhi_epi16(pairsHigh, thirdHigh)));
}

}  // namespace

int32_t pcxCopyThreePlanesSse2(const uint8_t* lineBuffer, int32_t lineLength, uint8_t* out)
{
    const size_t length = static_cast<size_t>(lineLength);
    int32_t x = 0;
    // A block writes four bytes past its 48, into the next positions' bytes.
    for (; x + 18 <= lineLength; x += 16)
        copyThreePlanesBlock(lineBuffer + x, lineBuffer + length + x, lineBuffer + 2 * length + x, out + 3 * x);
    return x;
}

#endif
