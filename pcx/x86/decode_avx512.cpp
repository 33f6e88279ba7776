// The decoder's AVX-512 way (VBMI2): where what a block writes fits in 128
// bytes, the block's bytes other than markers are compressed into one list
// and each output byte is looked up in it at once; other blocks go code by
// code as in the SSE2 way, built for these instructions.
#include "pcx/x86/decode_sse2.h"

#if PCX_X86_64
#include <immintrin.h>

namespace {

using namespace pcx_blocks;

// The later pieces of the code-by-code blocks, built for this way.
PCX_TARGET_AVX512_COMPRESS __attribute__((noinline)) void copyLaterPiecesWide(uint8_t* out, const uint8_t* in,
                                                                              uintptr_t count)
{
    copyPieces(out, in, count);
}

// A block decoded at once writes at most this much; more goes code by code.
constexpr uint32_t WIDE_MOST_OUTPUT = 2 * BLOCK;
constexpr uint32_t SHIFT_STEPS = 6;  // 1, 2, 4 ... 32 lanes

// Lane numbers, and for each step of 2^s lanes the lane each lane takes
// when the vector moves up by that many.
struct WideTables {
    alignas(64) uint8_t lanes[BLOCK];
    alignas(64) uint8_t up[SHIFT_STEPS][BLOCK];
};

constexpr WideTables makeWideTables()
{
    WideTables tables{};
    for (uint32_t i = 0; i < BLOCK; ++i) {
        tables.lanes[i] = static_cast<uint8_t>(i);
        for (uint32_t s = 0; s < SHIFT_STEPS; ++s) {
            const uint32_t by = 1u << s;
            tables.up[s][i] = static_cast<uint8_t>(i >= by ? i - by : 0);
        }
    }
    return tables;
}

constexpr WideTables WIDE_TABLES = makeWideTables();

PCX_TARGET_AVX512_COMPRESS inline __m512i loadWide(const uint8_t* bytes)
{
    return _mm512_loadu_si512(bytes);
}

// Lane i takes lanes[places[i]]. (The zero-masking form with every lane
// kept: the plain one leaves the compiler seeing an unset vector.)
PCX_TARGET_AVX512_COMPRESS inline __m512i picked(__m512i places, __m512i lanes)
{
    return _mm512_maskz_permutexvar_epi8(~uint64_t{0}, places, lanes);
}

// The vector moved up by 2^s lanes, zeros coming in.
PCX_TARGET_AVX512_COMPRESS inline __m512i movedUp(__m512i lanes, uint32_t s)
{
    return _mm512_maskz_permutexvar_epi8(~uint64_t{0} << (1u << s), loadWide(WIDE_TABLES.up[s]), lanes);
}

// The sum of the 64 bytes.
PCX_TARGET_AVX512_COMPRESS inline uint32_t byteSum(__m512i bytes)
{
    const __m512i sums = _mm512_sad_epu8(bytes, _mm512_set1_epi64(0));
    const __m256i halves = _mm256_add_epi64(_mm512_maskz_extracti64x4_epi64(0xF, sums, 0),
                                            _mm512_maskz_extracti64x4_epi64(0xF, sums, 1));
    __m128i sum = _mm_add_epi64(_mm256_castsi256_si128(halves), _mm256_extracti128_si256(halves, 1));
    sum = _mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}

// For output lanes first to first + 63: the source each one copies, the
// last whose start is at or before it (starts rise; lanes past the last
// source start at 255), found by halving.
PCX_TARGET_AVX512_COMPRESS inline __m512i sourceOfEach(__m512i starts, uint32_t first)
{
    const __m512i wanted = _mm512_add_epi8(loadWide(WIDE_TABLES.lanes), _mm512_set1_epi8(static_cast<char>(first)));
    __m512i source = _mm512_set1_epi8(0);
    for (uint32_t step = BLOCK / 2; step != 0; step /= 2) {
        const __m512i candidate = _mm512_add_epi8(source, _mm512_set1_epi8(static_cast<char>(step)));
        const uint64_t reached = _mm512_cmple_epu8_mask(picked(candidate, starts), wanted);
        source = _mm512_mask_mov_epi8(source, reached, candidate);
    }
    return source;
}

// Decodes the block's codes at once when what they write fits in 128 bytes
// and the line has room for 128 and for what decodeCodes<false> needs.
// False when the block must go code by code.
PCX_TARGET_AVX512_COMPRESS bool decodeBlockWide(BlockCursor* cursor, uint64_t markers, const uint8_t* outEnd)
{
    const __m512i bytes = loadWide(cursor->in);
    // The bytes other than markers, each a literal or a marker's value; a
    // marker in the last byte, whose value lies past the block, is left for
    // the next block. A literal writes itself once, a value its marker's
    // count of times.
    const uint64_t lastMarker = markers >> 63;
    const uint64_t sources = ~markers;
    const __m512i counts = _mm512_and_si512(movedUp(bytes, 0), _mm512_set1_epi8(PCX_RUN_COUNT_MASK));
    const __m512i writes =
        _mm512_maskz_compress_epi8(sources, _mm512_mask_mov_epi8(_mm512_set1_epi8(1), markers << 1, counts));
    const uint32_t output = byteSum(writes);
    const uintptr_t room = static_cast<uintptr_t>(outEnd - cursor->out);
    if (output > WIDE_MOST_OUTPUT || room < WIDE_MOST_OUTPUT || room < output + PIECE_SPARE)
        return false;
    // Where each source's bytes start: the sum of the writes before it.
    __m512i ends = writes;
    for (uint32_t s = 0; s < SHIFT_STEPS; ++s)
        ends = _mm512_add_epi8(ends, movedUp(ends, s));
    const uint64_t listed = _bzhi_u64(~uint64_t{0}, static_cast<uint32_t>(__builtin_popcountll(sources)));
    const __m512i starts = _mm512_mask_sub_epi8(_mm512_set1_epi8(-1), listed, ends, writes);
    const __m512i values = _mm512_maskz_compress_epi8(sources, bytes);
    // Whole stores: what lies past the output is written over by the codes
    // after it or the line's end.
    _mm512_storeu_si512(cursor->out, picked(sourceOfEach(starts, 0), values));
    if (output > BLOCK)
        _mm512_storeu_si512(cursor->out + BLOCK, picked(sourceOfEach(starts, BLOCK), values));
    cursor->in += BLOCK - lastMarker;
    cursor->out += output;
    return true;
}

}  // namespace

// The blocks way, each block at once where it can be.
PCX_TARGET_AVX512_COMPRESS int32_t pcxDecodeBlocksAvx512(uint8_t* out, int32_t index, int32_t length, PcxReadState* state)
{
    const uint8_t* const lastBlock = state->inputBuffer + state->fillCount - BLOCK_INPUT;
    const uint8_t* const outEnd = out + length;
    BlockCursor cursor = {state->inputBuffer + state->readPos, out + index};
    const __m512i top = _mm512_set1_epi8(static_cast<char>(PCX_RUN_MARKER));
    for (;;) {
        uint64_t highBytes = _mm512_cmpge_epu8_mask(loadWide(cursor.in), top);
        // Plain integer work from here on: kept out of the mask registers, which are slower at it.
        asm("" : "+r"(highBytes));
        const uint64_t markers = pcxRunMarkers(highBytes);
        if (!decodeBlockWide(&cursor, markers, outEnd)) {
            const BlockScan scan = scanBlockSse2(cursor.in);
            if (static_cast<uintptr_t>(outEnd - cursor.out) >= scan.mostOutput + PIECE_SPARE)
                decodeCodes<false, copyLaterPiecesWide>(&cursor, markers, outEnd);
            else if (!decodeCodes<true, copyLaterPiecesWide>(&cursor, markers, outEnd))
                break;
        }
        if (cursor.in > lastBlock)
            break;
    }
    state->readPos = static_cast<uint32_t>(cursor.in - state->inputBuffer);
    return static_cast<int32_t>(cursor.out - out);
}

#endif
