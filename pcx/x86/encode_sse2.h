// The run-length packer's x86 ways, 16 bytes at a time with SSE2 (and
// from there 64 at a time with AVX-512): what they share. For the 16 bytes
// at once a block finds where runs end, which of those runs need a marker
// and how long each is, and puts together the bytes each pair of neighbours
// writes; these are then stored one after the other without a test per
// byte. A block where a run of 63 or more ends is written run by run, by the
// same rule as the byte-by-byte coding, and stretches of 64 bytes inside one
// run are passed over whole.
#ifndef PCXFILTER_PCX_X86_ENCODE_SSE2_H
#define PCXFILTER_PCX_X86_ENCODE_SSE2_H

#include <cstdint>
#include <cstring>

#include "filter/pcx_format.h"
#include "pcx/pcx_cpu.h"
#include "pcx/pcx_pack_runs.h"

#if PCX_X86_SSE2
#include <emmintrin.h>

// Each packs a line of more than 16 bytes as pcxPackRow does.
int32_t pcxPackBlocksSse2(const uint8_t* source, int32_t length, uint8_t* out);
#if PCX_X86_64
int32_t pcxPackBlocksSsse3(const uint8_t* source, int32_t length, uint8_t* out);
int32_t pcxPackBlocksAvx512(const uint8_t* source, int32_t length, uint8_t* out);
#endif

namespace pcx_pack {

constexpr int32_t BLOCK = 16;
constexpr int32_t WINDOW = 4 * BLOCK;

// A run of any length: pieces of 63, each as 0xFF and the value (the
// byte-by-byte coding writes a piece as soon as it has counted 63), then
// what is left by the rule of writeRun.
inline uint8_t* writeLongRun(uint8_t* out, uint32_t value, uint32_t count)
{
    const uint16_t piece = static_cast<uint16_t>(0xFF | value << 8);
    for (; count >= MAX_RUN; count -= MAX_RUN, out += 2)
        std::memcpy(out, &piece, 2);
    if (count == 0)
        return out;
    return writeRun(out, static_cast<uint8_t>(value), static_cast<int32_t>(count));
}

// Writes the runs ending at the set bits of ends (bit k for block[k]) one
// at a time; *runStart is the first byte of the first of them, and becomes
// the byte after the last. Bit k of marked is set when a run ending at k
// needs a marker if it is shorter than 63: such a run takes no branch, its
// marker being written and then overwritten by the value when it needs none.
// Kept inline: called from the 64-byte way, code built for SSE2 alone would
// run with the upper halves of the wide vector registers in use, several
// times slower at every vector step.
__attribute__((always_inline)) inline uint8_t* writeRunsEnding(const uint8_t* block, uint32_t ends, uint32_t marked,
                                                               const uint8_t** runStart, uint8_t* out)
{
    const uint8_t* start = *runStart;
    while (ends != 0) {
        const uint32_t at = static_cast<uint32_t>(__builtin_ctz(ends));
        const uint8_t* end = block + at;
        const uint32_t count = static_cast<uint32_t>(end + 1 - start);
        if (count >= MAX_RUN) {
            out = writeLongRun(out, *end, count);
        } else {
            const uint32_t needsMarker = marked >> at & 1u;
            out[0] = static_cast<uint8_t>(PCX_RUN_MARKER + count);
            out[needsMarker] = *end;
            out += 1 + needsMarker;
        }
        start = end + 1;
        ends &= ends - 1;
    }
    *runStart = start;
    return out;
}

inline __m128i load16(const uint8_t* source)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
}

inline __m128i bytesOf(int32_t value)
{
    return _mm_set1_epi8(static_cast<char>(value));
}

// Lane k set when source[k] equals source[k + 1].
inline __m128i sameAsNext(const uint8_t* source)
{
    return _mm_cmpeq_epi8(load16(source), load16(source + 1));
}

// Whether source[0 .. 65) are all one byte.
inline bool insideOneRun(const uint8_t* source)
{
    const __m128i same = _mm_and_si128(_mm_and_si128(sameAsNext(source), sameAsNext(source + BLOCK)),
                                       _mm_and_si128(sameAsNext(source + 2 * BLOCK), sameAsNext(source + 3 * BLOCK)));
    return _mm_movemask_epi8(same) == 0xFFFF;
}

// Each lane's maximum with every lane below it.
inline __m128i prefixMax(__m128i lanes)
{
    lanes = _mm_max_epu8(lanes, _mm_slli_si128(lanes, 1));
    lanes = _mm_max_epu8(lanes, _mm_slli_si128(lanes, 2));
    lanes = _mm_max_epu8(lanes, _mm_slli_si128(lanes, 4));
    return _mm_max_epu8(lanes, _mm_slli_si128(lanes, 8));
}

// What a block writes, two lanes at a time: for lanes 2i and 2i + 1, four
// bytes of which the first lengths[2i] are theirs.
struct Stage {
    alignas(16) uint8_t quads[4 * BLOCK / 2];
    alignas(16) uint8_t lengths[BLOCK];
};

// For the lanes paired in each 32-bit lane of pairs (the first byte and the
// value of lane 2i, then of lane 2i + 1) and of flags (whether lane 2i
// writes anything, whether it writes a marker, then the same for 2i + 1):
// the bytes the two write, first to last.
inline __m128i joinPairs(__m128i pairs, __m128i flags)
{
    const __m128i writesTwo = _mm_srai_epi32(_mm_slli_epi32(flags, 16), 31);
    const __m128i writesOne = _mm_srai_epi32(_mm_slli_epi32(flags, 24), 31);
    const __m128i afterNone = _mm_srli_epi32(pairs, 16);
    const __m128i afterOne = _mm_or_si128(_mm_and_si128(pairs, _mm_set1_epi32(0xFF)),
                                          _mm_and_si128(_mm_srli_epi32(pairs, 8), _mm_set1_epi32(0xFFFF00)));
    const __m128i joined = _mm_or_si128(_mm_and_si128(writesOne, afterOne), _mm_andnot_si128(writesOne, afterNone));
    return _mm_or_si128(_mm_and_si128(writesTwo, pairs), _mm_andnot_si128(writesTwo, joined));
}

// The bytes of a 32-bit word below byte n, for n from 0 to 4.
inline constexpr uint32_t BYTES_BELOW[5] = {0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF};

// Writes each lane's output after the one before; returns the byte after
// the last. Four bytes are stored for every two lanes: what is stored past
// their output is overwritten by the next store, and the last store keeps
// the bytes past the block's output as they were, so that nothing past
// the packed line is ever written. lastAt is where the last store goes.
// Kept inline, as packBlock: called apart, the block's vectors and the run
// start go through memory.
__attribute__((always_inline)) inline uint8_t* storePairs(__m128i first, __m128i value, __m128i ends,
                                                          __m128i marked, __m128i lengths, uint32_t lastAt,
                                                          uint8_t* out)
{
    Stage stage;
    _mm_store_si128(reinterpret_cast<__m128i*>(stage.quads),
                    joinPairs(_mm_unpacklo_epi8(first, value), _mm_unpacklo_epi8(ends, marked)));
    _mm_store_si128(reinterpret_cast<__m128i*>(stage.quads + BLOCK),
                    joinPairs(_mm_unpackhi_epi8(first, value), _mm_unpackhi_epi8(ends, marked)));
    _mm_store_si128(reinterpret_cast<__m128i*>(stage.lengths), _mm_add_epi8(lengths, _mm_srli_epi16(lengths, 8)));
    // The stage is read back from memory: the compiler would otherwise take
    // each byte out of the vector registers, which costs several times more.
    __asm__("" : "+m"(stage));
    uint32_t kept = 0;
    std::memcpy(&kept, out + lastAt, 4);
    constexpr int32_t LAST = BLOCK / 2 - 1;
    for (int32_t i = 0; i < LAST; ++i) {
        std::memcpy(out, stage.quads + 4 * i, 4);
        out += stage.lengths[2 * i];
    }
    uint32_t last = 0;
    std::memcpy(&last, stage.quads + 4 * LAST, 4);
    const uint32_t own = BYTES_BELOW[stage.lengths[2 * LAST]];
    last = (last & own) | (kept & ~own);
    std::memcpy(out, &last, 4);
    return out + stage.lengths[2 * LAST];
}

// The sum of lanes 0 to 13.
inline uint32_t sumBeforeLastTwo(__m128i lanes)
{
    const __m128i firstFourteen = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0);
    const __m128i sums = _mm_sad_epu8(_mm_and_si128(lanes, firstFourteen), _mm_setzero_si128());
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
}

// Lane k's run length, for a run ending there: its position less that of
// the last run start at or before it. Lane k stands for position k + 64,
// so that a run begun up to 64 bytes before the block starts at 0 or more;
// runSoFar is how many bytes of the run going on at lane 0 lie before the
// block (0 or less when it starts in the block).
inline __m128i runLengths(__m128i before, int64_t runSoFar)
{
    constexpr int64_t BIAS = 64;
    const int64_t unclamped = BIAS - runSoFar;
    const int64_t carried = unclamped < 0 ? 0 : unclamped > BIAS ? BIAS : unclamped;
    const __m128i position = _mm_setr_epi8(64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79);
    // Lane 0 also holds the start of the run going on there; its maximum reaches every lane.
    const __m128i starts =
        _mm_max_epu8(_mm_andnot_si128(before, position), _mm_cvtsi32_si128(static_cast<int32_t>(carried)));
    return _mm_sub_epi8(_mm_add_epi8(position, bytesOf(1)), prefixMax(starts));
}

// What the lanes of a block write when every run ending there is shorter
// than 63: the marker or bare byte, the value, whether a run ends there,
// whether it takes a marker (0xFF for true), and how many bytes it writes.
struct BlockCodes {
    __m128i first;
    __m128i value;
    __m128i ends;
    __m128i marked;
    __m128i lengths;
};

// Finds the runs ending in block[0 .. 16) (block[16] is read too), in the
// lanes set in coded; the lanes below them belong to the block before.
// *runStart is the first byte of the run going on at the first coded lane,
// and becomes the byte after the last run ended here. Lanes hold 0xFF for
// true. Returns whether *codes holds what the block writes; if not, the
// block is done: no run ends in it, or its runs were written to *out one
// at a time.
__attribute__((always_inline)) inline bool codeBlock(const uint8_t* block, __m128i coded, bool readsBefore,
                                                     const uint8_t** runStart, uint8_t** out, BlockCodes* codes)
{
    const __m128i here = load16(block);
    const __m128i same = _mm_cmpeq_epi8(here, load16(block + 1));
    const __m128i ends = _mm_andnot_si128(same, coded);
    const uint32_t endBits = static_cast<uint32_t>(_mm_movemask_epi8(ends));
    if (endBits == 0)
        return false;

    // A run ending at a lane needs a marker when the byte before it is the
    // same (it is longer than one) or when its value is 0xC0 or more.
    const bool sameBefore = readsBefore && block[-1] == block[0];
    const __m128i before = _mm_or_si128(_mm_slli_si128(same, 1), _mm_cvtsi32_si128(sameBefore ? 0xFF : 0));
    const __m128i high = _mm_cmpeq_epi8(_mm_max_epu8(here, bytesOf(PCX_RUN_MARKER)), here);
    const __m128i marked = _mm_and_si128(ends, _mm_or_si128(before, high));
    const uint32_t markedBits = static_cast<uint32_t>(_mm_movemask_epi8(marked));
    const __m128i count = runLengths(before, block - *runStart);
    if (_mm_movemask_epi8(_mm_and_si128(ends, _mm_cmpgt_epi8(count, bytesOf(MAX_RUN - 1)))) != 0) {
        *out = writeRunsEnding(block, endBits, markedBits, runStart, *out);
        return false;
    }

    codes->first = _mm_or_si128(_mm_and_si128(marked, _mm_add_epi8(count, bytesOf(PCX_RUN_MARKER))),
                                _mm_andnot_si128(marked, here));
    codes->value = here;
    codes->ends = ends;
    codes->marked = marked;
    // Each lane writes 0 bytes (its run goes on), 1 (a bare byte) or 2.
    codes->lengths = _mm_add_epi8(_mm_and_si128(ends, bytesOf(1)), _mm_and_si128(marked, bytesOf(1)));
    *runStart = block + BLOCK - __builtin_clz(endBits << 16);
    return true;
}

// Codes a block and stores what it writes two lanes at a time.
__attribute__((always_inline)) inline uint8_t* packBlock(const uint8_t* block, __m128i coded, bool readsBefore,
                                                         const uint8_t** runStart, uint8_t* out)
{
    BlockCodes codes;
    if (!codeBlock(block, coded, readsBefore, runStart, &out, &codes))
        return out;
    return storePairs(codes.first, codes.value, codes.ends, codes.marked, codes.lengths,
                      sumBeforeLastTwo(codes.lengths), out);
}

// Where the coding of a line has got to: the next block, the first byte of
// the run going on there, and the next byte out.
struct LineCursor {
    int32_t at;
    const uint8_t* runStart;
    uint8_t* next;
};

#if PCX_X86_64
// The SSSE3 way's blocks of 16 bytes from where the cursor stands
// (x86/encode_ssse3.cpp), which also finishes the AVX-512 way's lines.
LineCursor packWholeBlocksSsse3(const uint8_t* source, int32_t length, LineCursor from);
#endif

// Finishes a line whose whole blocks are coded up to the cursor: a last
// block ending at the line's last byte but one, overlapping the one before,
// stored two lanes at a time as it may write only a few bytes; the last
// byte always ends a run. Returns the packed length.
inline int32_t finishLine(const uint8_t* source, int32_t length, uint8_t* out, LineCursor cursor)
{
    static constexpr uint8_t FROM_LANE[2 * BLOCK] = {0,    0,    0,    0,    0,    0,    0,    0,
                                                     0,    0,    0,    0,    0,    0,    0,    0,
                                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t* runStart = cursor.runStart;
    uint8_t* next = cursor.next;
    if (cursor.at < length - 1) {
        const int32_t last = length - BLOCK - 1;
        next = packBlock(source + last, load16(FROM_LANE + BLOCK - (cursor.at - last)), true, &runStart, next);
    }
    const uint8_t* end = source + length - 1;
    next = writeLongRun(next, *end, static_cast<uint32_t>(end + 1 - runStart));
    return static_cast<int32_t>(next - out);
}

}  // namespace pcx_pack

#endif
#endif
