// The decoder's AVX2 way: a block's 16-byte quarters that each write at
// most 32 bytes are decoded at once, each output byte finding the code it
// belongs to by halving over where the quarter's codes start, and written
// in one 32-byte store; a block whose first quarter writes more goes code
// by code as in the SSE2 way, built for these instructions.
#include "pcx/x86/decode_sse2.h"

#if PCX_X86_64
#include <immintrin.h>

namespace {

using namespace pcx_blocks;

// The later pieces of the code-by-code blocks, built for this way.
PCX_TARGET_AVX2 __attribute__((noinline)) void copyLaterPiecesAvx2(uint8_t* out, const uint8_t* in, uintptr_t count)
{
    copyPieces(out, in, count);
}

constexpr uint32_t QUARTER = 16;
constexpr uint32_t HALF = 2 * QUARTER;
// A quarter decoded at once writes at most this much: one store.
constexpr uint32_t QUARTER_MOST_OUTPUT = 32;

PCX_TARGET_AVX2 inline __m256i loadHalf(const uint8_t* bytes)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

// 0xFF in byte i where bit i of the 32 bits is set.
PCX_TARGET_AVX2 inline __m256i bytesOfBits(uint32_t bits)
{
    const __m256i whichByte = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                               2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i eachBit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201u));
    const __m256i spread = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)), whichByte);
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, eachBit), eachBit);
}

// A half of the block (two quarters, one a lane) ready to be written. Every
// code is taken at its first byte: a literal writes itself once, a marker
// its count of the byte after it (perhaps in the next quarter, or the byte
// after the block), a marker's value nothing.
struct HalfCodes {
    __m256i sources;  // the byte each position writes
    __m256i starts;   // where in its quarter's output each position's bytes start
    uint32_t output[2];
};

PCX_TARGET_AVX2 inline HalfCodes halfCodes(const uint8_t* half, uint32_t markers, uint32_t values)
{
    const __m256i bytes = loadHalf(half);
    const __m256i isMarker = bytesOfBits(markers);
    const __m256i isValue = bytesOfBits(values);
    const __m256i literalWrites = _mm256_andnot_si256(isValue, _mm256_set1_epi8(1));
    const __m256i counts = _mm256_and_si256(bytes, _mm256_set1_epi8(PCX_RUN_COUNT_MASK));
    const __m256i writes = _mm256_blendv_epi8(literalWrites, counts, isMarker);
    // Each quarter's total, wide; the byte sums below wrap past 255, but
    // only quarters writing at most 32 use them.
    const __m256i totals = _mm256_sad_epu8(writes, _mm256_setzero_si256());
    __m256i ends = writes;
    ends = _mm256_add_epi8(ends, _mm256_slli_si256(ends, 1));
    ends = _mm256_add_epi8(ends, _mm256_slli_si256(ends, 2));
    ends = _mm256_add_epi8(ends, _mm256_slli_si256(ends, 4));
    ends = _mm256_add_epi8(ends, _mm256_slli_si256(ends, 8));
    HalfCodes codes;
    codes.sources = _mm256_blendv_epi8(bytes, loadHalf(half + 1), isMarker);
    codes.starts = _mm256_sub_epi8(ends, writes);
    codes.output[0] = static_cast<uint32_t>(_mm256_extract_epi64(totals, 0) + _mm256_extract_epi64(totals, 1));
    codes.output[1] = static_cast<uint32_t>(_mm256_extract_epi64(totals, 2) + _mm256_extract_epi64(totals, 3));
    return codes;
}

// The 32 output bytes of one quarter (lane 0 or 1 of the half): output byte
// j takes the byte of the last position whose start is at or before j. The
// starts rise, and a position that writes nothing starts where the next
// one does, so that position is the one writing byte j.
template <int lane>
PCX_TARGET_AVX2 inline __m256i quarterOutput(const HalfCodes& codes)
{
    constexpr int bothLanes = lane == 0 ? 0x00 : 0x11;
    const __m256i starts = _mm256_permute2x128_si256(codes.starts, codes.starts, bothLanes);
    const __m256i sources = _mm256_permute2x128_si256(codes.sources, codes.sources, bothLanes);
    const __m256i wanted = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,  //
                                            16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    __m256i position = _mm256_setzero_si256();
    for (int step = static_cast<int>(QUARTER) / 2; step != 0; step /= 2) {
        const __m256i steps = _mm256_set1_epi8(static_cast<char>(step));
        const __m256i candidate = _mm256_add_epi8(position, steps);
        // Starts and wanted bytes are at most 32 here: signed compares do.
        const __m256i beyond = _mm256_cmpgt_epi8(_mm256_shuffle_epi8(starts, candidate), wanted);
        position = _mm256_add_epi8(position, _mm256_andnot_si256(beyond, steps));
    }
    return _mm256_shuffle_epi8(sources, position);
}

// Whether a quarter writing output bytes is written at once at out: at
// most 32, and room left for what decodeCodes<false> needs after it.
inline bool quarterFits(uint32_t output, const uint8_t* out, const uint8_t* outEnd)
{
    return output <= QUARTER_MOST_OUTPUT && static_cast<uintptr_t>(outEnd - out) >= output + PIECE_SPARE;
}

// Decodes the block's quarters one after another while each writes at most
// 32 bytes and the line has room; the cursor then stands at the first code
// of the quarter that did not fit (a marker ending the quarter before took
// its value from it), or after the block. False when not even the first
// quarter fits, and the block must go code by code.
PCX_TARGET_AVX2 bool decodeBlockQuarters(BlockCursor* cursor, uint64_t markers, const uint8_t* outEnd)
{
    const uint64_t values = markers << 1;  // the block begins with a code
    const HalfCodes first = halfCodes(cursor->in, static_cast<uint32_t>(markers), static_cast<uint32_t>(values));
    uint8_t* out = cursor->out;
    if (!quarterFits(first.output[0], out, outEnd))
        return false;
    // Each store is whole: what lies past a quarter's output is written over
    // by the next quarter, the codes after it or the line's end.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), quarterOutput<0>(first));
    out += first.output[0];
    uint32_t quarters = 1;
    if (quarterFits(first.output[1], out, outEnd)) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), quarterOutput<1>(first));
        out += first.output[1];
        ++quarters;
        const HalfCodes second = halfCodes(cursor->in + HALF, static_cast<uint32_t>(markers >> HALF),
                                           static_cast<uint32_t>(values >> HALF));
        if (quarterFits(second.output[0], out, outEnd)) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), quarterOutput<0>(second));
            out += second.output[0];
            ++quarters;
            if (quarterFits(second.output[1], out, outEnd)) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), quarterOutput<1>(second));
                out += second.output[1];
                ++quarters;
            }
        }
    }
    cursor->out = out;
    // A marker in the last byte taken took its value from the byte after.
    const uint32_t taken = quarters * QUARTER;
    cursor->in += taken + ((markers >> (taken - 1)) & 1);
    return true;
}

// The block's high bytes, 32 at a time.
PCX_TARGET_AVX2 inline uint64_t highBytesAvx2(const uint8_t* in)
{
    const __m256i top = _mm256_set1_epi8(static_cast<char>(PCX_RUN_MARKER));
    const __m256i low = loadHalf(in);
    const __m256i high = loadHalf(in + HALF);
    const uint32_t lowMask =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(low, top), low)));
    const uint32_t highMask =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(high, top), high)));
    return lowMask | static_cast<uint64_t>(highMask) << HALF;
}

}  // namespace

// The blocks way, a quarter at a time where it can be.
PCX_TARGET_AVX2 int32_t pcxDecodeBlocksAvx2(uint8_t* out, int32_t index, int32_t length, PcxReadState* state)
{
    const uint8_t* const lastBlock = state->inputBuffer + state->fillCount - BLOCK_INPUT;
    const uint8_t* const outEnd = out + length;
    BlockCursor cursor = {state->inputBuffer + state->readPos, out + index};
    for (;;) {
        const uint64_t markers = pcxRunMarkers(highBytesAvx2(cursor.in));
        if (!decodeBlockQuarters(&cursor, markers, outEnd)) {
            const BlockScan scan = scanBlockSse2(cursor.in);
            if (static_cast<uintptr_t>(outEnd - cursor.out) >= scan.mostOutput + PIECE_SPARE)
                decodeCodes<false, copyLaterPiecesAvx2>(&cursor, markers, outEnd);
            else if (!decodeCodes<true, copyLaterPiecesAvx2>(&cursor, markers, outEnd))
                break;
        }
        if (cursor.in > lastBlock)
            break;
    }
    state->readPos = static_cast<uint32_t>(cursor.in - state->inputBuffer);
    return static_cast<int32_t>(cursor.out - out);
}

#endif
