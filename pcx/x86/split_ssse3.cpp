// The split's SSSE3 way: picking every third byte is a shuffle of each 16
// bytes, so sixteen pixels go at once.
#include "pcx/x86/split_ssse3.h"

#if PCX_X86_64
#include <tmmintrin.h>

namespace {

constexpr int32_t PIXEL_BYTES = 3;
constexpr int32_t BLOCK_PIXELS = 16;
constexpr int32_t PIECE = 16;
constexpr int32_t PIECES = PIXEL_BYTES;  // 48 bytes of 16 pixels
constexpr uint8_t NO_BYTE = 0x80;        // a shuffle index that stores 0

// For plane p and piece k of a block, output byte i takes piece byte
// 3i + p - 16k when that lies inside the piece.
struct SplitShuffles {
    alignas(16) uint8_t bytes[PIXEL_BYTES][PIECES][PIECE];
};

constexpr SplitShuffles makeSplitShuffles()
{
    SplitShuffles shuffles{};
    for (int32_t plane = 0; plane < PIXEL_BYTES; ++plane)
        for (int32_t piece = 0; piece < PIECES; ++piece)
            for (int32_t i = 0; i < PIECE; ++i) {
                const int32_t at = PIXEL_BYTES * i + plane - PIECE * piece;
                shuffles.bytes[plane][piece][i] =
                    at >= 0 && at < PIECE ? static_cast<uint8_t>(at) : NO_BYTE;
            }
    return shuffles;
}

constexpr SplitShuffles SPLIT_SHUFFLES = makeSplitShuffles();

inline __m128i loadPiece(const uint8_t* bytes)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

}  // namespace

PCX_TARGET_SSSE3 int32_t pcxSplitBlocksSsse3(const uint8_t* row, int32_t plane, int32_t width, uint8_t* out)
{
    const uint8_t(*shuffle)[PIECE] = SPLIT_SHUFFLES.bytes[plane];
    const __m128i first = _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle[0]));
    const __m128i second = _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle[1]));
    const __m128i third = _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle[2]));
    int32_t x = 0;
    for (; x + BLOCK_PIXELS <= width; x += BLOCK_PIXELS) {
        const uint8_t* pixels = row + PIXEL_BYTES * x;
        const __m128i picked = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(loadPiece(pixels), first),
                         _mm_shuffle_epi8(loadPiece(pixels + PIECE), second)),
            _mm_shuffle_epi8(loadPiece(pixels + 2 * PIECE), third));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), picked);
    }
    return x;
}

#endif
