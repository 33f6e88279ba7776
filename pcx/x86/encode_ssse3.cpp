// The packer's SSSE3 way: a block's bytes drawn together with byte
// shuffles and stored in four pieces.
#include "pcx/x86/encode_sse2.h"

#if PCX_X86_64
#include <tmmintrin.h>

namespace {

using namespace pcx_pack;

constexpr int32_t GROUP = 8;       // candidate bytes drawn together by one shuffle
constexpr uint8_t NO_BYTE = 0x80;  // a shuffle index that stores 0

// For each choice of bytes out of a group of 8 (bit i for byte i): the
// chosen bytes' places, first to last, and how many there are.
struct GroupShuffles {
    alignas(GROUP) uint8_t places[256][GROUP];
    uint8_t counts[256];
};

constexpr GroupShuffles makeGroupShuffles()
{
    GroupShuffles shuffles{};
    for (int32_t keep = 0; keep < 256; ++keep) {
        int32_t count = 0;
        for (int32_t i = 0; i < GROUP; ++i)
            if (keep >> i & 1)
                shuffles.places[keep][count++] = static_cast<uint8_t>(i);
        for (int32_t i = count; i < GROUP; ++i)
            shuffles.places[keep][i] = NO_BYTE;
        shuffles.counts[keep] = static_cast<uint8_t>(count);
    }
    return shuffles;
}

constexpr GroupShuffles GROUP_SHUFFLES = makeGroupShuffles();

// The bytes of a 64-bit word below byte n, for n from 0 to 8.
constexpr uint64_t BYTES_BELOW_8[GROUP + 1] = {0,
                                               0xFF,
                                               0xFFFF,
                                               0xFFFFFF,
                                               0xFFFFFFFF,
                                               0xFFFFFFFFFF,
                                               0xFFFFFFFFFFFF,
                                               0xFFFFFFFFFFFFFF,
                                               0xFFFFFFFFFFFFFFFF};

// The shuffle that draws together the chosen bytes of each half of 16.
PCX_TARGET_SSSE3 __attribute__((always_inline)) inline __m128i drawTogether(__m128i bytes, uint32_t lowKeep,
                                                                           uint32_t highKeep)
{
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(GROUP_SHUFFLES.places[lowKeep]));
    const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(GROUP_SHUFFLES.places[highKeep]));
    const __m128i upperHalf = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8);
    const __m128i places = _mm_add_epi8(_mm_unpacklo_epi64(low, high), upperHalf);
    return _mm_shuffle_epi8(bytes, places);
}

// Writes the block's output: the 32 bytes its lanes might write (each
// lane's first byte and value) are drawn together in groups of 8, each
// group stored as 8 bytes after the one before. What is stored past a
// group's output is overwritten by the next store, and the last store keeps
// the bytes past the block's output as they were, so that nothing past the
// packed line is ever written. Stores reach at most 32 bytes past out.
PCX_TARGET_SSSE3 __attribute__((always_inline)) inline uint8_t* storeShuffled(const BlockCodes& codes, uint8_t* out)
{
    // Bit 2k is set when lane k writes its first byte, bit 2k + 1 when it writes its value too.
    const uint32_t keep =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_unpacklo_epi8(codes.ends, codes.marked))) |
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_unpackhi_epi8(codes.ends, codes.marked))) << 16;
    const uint32_t keeps[4] = {keep & 0xFF, keep >> 8 & 0xFF, keep >> 16 & 0xFF, keep >> 24};
    const uint32_t second = GROUP_SHUFFLES.counts[keeps[0]];
    const uint32_t third = second + GROUP_SHUFFLES.counts[keeps[1]];
    const uint32_t fourth = third + GROUP_SHUFFLES.counts[keeps[2]];
    const uint32_t own = GROUP_SHUFFLES.counts[keeps[3]];
    uint64_t kept = 0;
    std::memcpy(&kept, out + fourth, 8);

    const __m128i low = drawTogether(_mm_unpacklo_epi8(codes.first, codes.value), keeps[0], keeps[1]);
    const __m128i high = drawTogether(_mm_unpackhi_epi8(codes.first, codes.value), keeps[2], keeps[3]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + second), _mm_unpackhi_epi64(low, low));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + third), high);
    const uint64_t mask = BYTES_BELOW_8[own];
    const uint64_t last = (static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(high, high))) & mask) |
                          (kept & ~mask);
    std::memcpy(out + fourth, &last, 8);
    return out + fourth + own;
}

// Codes a block and stores what it writes with byte shuffles.
PCX_TARGET_SSSE3 __attribute__((always_inline)) inline uint8_t* packBlockShuffled(const uint8_t* block,
                                                                                 bool readsBefore,
                                                                                 const uint8_t** runStart,
                                                                                 uint8_t* out)
{
    BlockCodes codes;
    if (!codeBlock(block, bytesOf(0xFF), readsBefore, runStart, &out, &codes))
        return out;
    return storeShuffled(codes, out);
}

}  // namespace

// As the SSE2 way's whole blocks, storing with byte shuffles. Before a block, at most
// twice the bytes before it have been written, and a byte follows it, so
// its stores stay inside twice the line's length.
PCX_TARGET_SSSE3 LineCursor pcx_pack::packWholeBlocksSsse3(const uint8_t* source, int32_t length, LineCursor from)
{
    uint8_t* next = from.next;
    const uint8_t* runStart = from.runStart;
    int32_t at = from.at;
    while (at + BLOCK < length) {
        uint8_t* written = packBlockShuffled(source + at, at > 0, &runStart, next);
        at += BLOCK;
        if (written == next)
            while (at + WINDOW < length && insideOneRun(source + at))
                at += WINDOW;
        next = written;
    }
    return LineCursor{at, runStart, next};
}

int32_t pcxPackBlocksSsse3(const uint8_t* source, int32_t length, uint8_t* out)
{
    return finishLine(source, length, out, packWholeBlocksSsse3(source, length, LineCursor{0, source, out}));
}

#endif
