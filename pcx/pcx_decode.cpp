// Decoding of a page's image data, one plane line per call. Run-length data
// is one stream that runs on across plane lines and rows, so a run may end in
// a later call; stored data (a header encoding of 0) is copied as it stands.
// Neither takes more of the file than the page's data holds.
//
// Codes are decoded in blocks of 64 input bytes where the input buffer and
// the line leave room: one pass finds every byte of the block with both top
// bits set, a little arithmetic on that mask tells the run markers from the
// marker-valued bytes that follow them, and literal stretches and runs are
// then copied and filled in 16-byte pieces (or, where the processor has
// AVX-512 with VBMI2, the block's bytes other than markers are compressed
// into one list and each output byte is looked up in it at once). Near the end of the line or of
// the buffer the codes are taken one byte at a time, as the format defines
// them; both ways take the same bytes, refill at the same points and leave
// the same state.
#include "pcx/pcx_decode.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pcx/pcx_cpu.h"

#if PCX_CPU_COMPRESSES
#define PCX_DECODE_COMPRESSES 1
#define PCX_DECODE_WIDE_TARGET PCX_COMPRESS_TARGET
#include <immintrin.h>
#endif

#include "filter/pcx_format.h"
#include "kernel/kernel_api.h"
#include "pcx/pcx_blocks.h"

namespace {

bool isRunMarker(uint8_t byte)
{
    return (byte & PCX_RUN_MARKER) == PCX_RUN_MARKER;
}

// Refills the input buffer, asking for as many bytes as the last refill
// delivered, or for the rest of the page's data when less is left. A failed
// read counts as none; a kernel that answers more than was asked is held to
// the count asked, so no byte past the buffer or the page is taken.
void refill(int32_t handle, PcxReadState* state)
{
    uint32_t asked = state->fillCount;
    if (state->dataLeft < asked)
        asked = static_cast<uint32_t>(state->dataLeft);
    const int32_t delivered = kernelRead(handle, state->inputBuffer, asked);
    uint32_t count = delivered < 0 ? 0 : static_cast<uint32_t>(delivered);
    if (count > asked)
        count = asked;
    state->fillCount = count;
    state->dataLeft -= count;
}

// Takes the next byte of the stream; false once the data has ended.
bool fetchByte(int32_t handle, PcxReadState* state, uint8_t* byte)
{
    if (state->readPos < state->fillCount) {
        *byte = state->inputBuffer[state->readPos++];
        return true;
    }
    refill(handle, state);
    if (state->fillCount == 0)
        return false;
    *byte = state->inputBuffer[0];
    state->readPos = 1;
    return true;
}

// Writes up to the rest of the pending run at out[index ..); returns the new index.
int32_t writeRun(uint8_t* out, int32_t index, int32_t length, PcxReadState* state)
{
    int32_t count = length - index;
    if (state->runCount < count)
        count = state->runCount;
    if (count <= 0)
        return index;
    std::memset(out + index, state->runByte, static_cast<size_t>(count));
    state->runCount -= count;
    return index + count;
}

// ---- Whole blocks.

constexpr uint32_t BLOCK = PCX_BLOCK;
constexpr uint32_t PIECE = 16;
// Bytes of its literals, and of its run, that every code stores in the main
// loop, in whole pieces, whatever their lengths.
constexpr uint32_t FIRST_PIECES_BYTES = 2 * PIECE;
// Input a block needs ahead: its 64 bytes, the value of a marker in its last
// byte, and the whole pieces its literal copies load.
constexpr uint32_t BLOCK_INPUT = BLOCK + FIRST_PIECES_BYTES;
// Line a code needs beyond its own bytes: pieces are stored whole.
constexpr uintptr_t PIECE_SPARE = FIRST_PIECES_BYTES;
// Less room than this left in the line is decoded byte by byte.
constexpr int32_t BLOCK_MIN_ROOM = 2 * FIRST_PIECES_BYTES;

// What one pass over a block finds: bit i set when byte i has both top bits
// set, and the most the block can write (each such byte's count, as if all
// were markers, plus one per byte).
struct BlockScan {
    uint64_t highBytes;
    uint32_t mostOutput;
};

BlockScan scanBlock(const uint8_t* in)
{
#if defined(__SSE2__)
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
#else
    uint64_t mask = 0;
    for (uint32_t i = 0; i < BLOCK; i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, in + i, 8);
        // Bit 7 of each byte where bits 7 and 6 are set, gathered into 8 bits.
        const uint64_t both = word & (word << 1) & 0x8080808080808080u;
        mask |= ((both >> 7) * 0x0102040810204080u >> 56) << i;
    }
    return {mask, static_cast<uint32_t>(__builtin_popcountll(mask)) * PCX_RUN_COUNT_MASK + BLOCK};
#endif
}

// Sixteen copies of each byte value, so that a run's first piece is one load.
struct RunPieces {
    alignas(16) uint8_t bytes[256][PIECE];
};

constexpr RunPieces makeRunPieces()
{
    RunPieces pieces{};
    for (uint32_t value = 0; value < 256; ++value)
        for (uint32_t i = 0; i < PIECE; ++i)
            pieces.bytes[value][i] = static_cast<uint8_t>(value);
    return pieces;
}

constexpr RunPieces RUN_PIECES = makeRunPieces();

// Every code stores its first pieces of literals and of run whatever their
// lengths; longer stretches are rare on every kind of page, so the pieces
// beyond those are stored out of the main loop.
void copyFirstPieces(uint8_t* out, const uint8_t* in)
{
    std::memcpy(out, in, PIECE);
    std::memcpy(out + PIECE, in + PIECE, PIECE);
}

void fillFirstPieces(uint8_t* out, const uint8_t* piece)
{
    std::memcpy(out, piece, PIECE);
    std::memcpy(out + PIECE, piece, PIECE);
}

__attribute__((always_inline)) inline void copyPieces(uint8_t* out, const uint8_t* in, uintptr_t count)
{
    for (uintptr_t i = FIRST_PIECES_BYTES; i < count; i += PIECE)
        std::memcpy(out + i, in + i, PIECE);
}

__attribute__((always_inline)) inline void fillPieces(uint8_t* out, const uint8_t* piece, uintptr_t count)
{
    for (uintptr_t i = FIRST_PIECES_BYTES; i < count; i += PIECE)
        std::memcpy(out + i, piece, PIECE);
}

// The later pieces go out of the main loop, in a copy for each way: the wide
// way's must be built for its processor too (see decodeCodes).
__attribute__((noinline)) void copyLaterPieces(uint8_t* out, const uint8_t* in, uintptr_t count)
{
    copyPieces(out, in, count);
}

__attribute__((noinline)) void fillLaterPieces(uint8_t* out, const uint8_t* piece, uintptr_t count)
{
    fillPieces(out, piece, count);
}

#if PCX_DECODE_COMPRESSES
PCX_DECODE_WIDE_TARGET __attribute__((noinline)) void copyLaterPiecesWide(uint8_t* out, const uint8_t* in,
                                                                          uintptr_t count)
{
    copyPieces(out, in, count);
}

PCX_DECODE_WIDE_TARGET __attribute__((noinline)) void fillLaterPiecesWide(uint8_t* out, const uint8_t* piece,
                                                                          uintptr_t count)
{
    fillPieces(out, piece, count);
}
#endif

template <bool wide>
__attribute__((always_inline)) inline void copyLater(uint8_t* out, const uint8_t* in, uintptr_t count)
{
#if PCX_DECODE_COMPRESSES
    if constexpr (wide) {
        copyLaterPiecesWide(out, in, count);
        return;
    }
#endif
    copyLaterPieces(out, in, count);
}

template <bool wide>
__attribute__((always_inline)) inline void fillLater(uint8_t* out, const uint8_t* piece, uintptr_t count)
{
#if PCX_DECODE_COMPRESSES
    if constexpr (wide) {
        fillLaterPiecesWide(out, piece, count);
        return;
    }
#endif
    fillLaterPieces(out, piece, count);
}

// Where a run of blocks stands: the next code and the next output byte.
struct BlockCursor {
    const uint8_t* in;
    uint8_t* out;
};

// Decodes every code of a block that the line has room for; true when the
// whole block was decoded. checkRoom is false when the block's largest
// possible output fits, so no code needs testing.
// Kept inline, and calling the wide way's own copies when wide: code built
// for SSE2 alone, run from the wide way with the upper halves of its vector
// registers still in use, is several times slower at every vector step.
template <bool checkRoom, bool wide = false>
__attribute__((always_inline)) inline bool decodeCodes(BlockCursor* cursor, uint64_t markers, const uint8_t* outEnd)
{
    const uint8_t* const block = cursor->in;
    const uint8_t* literal = block;
    uint8_t* out = cursor->out;
    while (markers != 0) {
        const uint8_t* marker = block + static_cast<uint32_t>(__builtin_ctzll(markers));
        const uintptr_t literals = static_cast<uintptr_t>(marker - literal);
        const uintptr_t count = marker[0] & PCX_RUN_COUNT_MASK;
        if (checkRoom && static_cast<uintptr_t>(outEnd - out) < literals + count + PIECE_SPARE) {
            cursor->in = literal;
            cursor->out = out;
            return false;
        }
        copyFirstPieces(out, literal);
        if (__builtin_expect(literals > FIRST_PIECES_BYTES, 0))
            copyLater<wide>(out, literal, literals);
        uint8_t* run = out + literals;
        const uint8_t* piece = RUN_PIECES.bytes[marker[1]];
        fillFirstPieces(run, piece);
        if (__builtin_expect(count > FIRST_PIECES_BYTES, 0))
            fillLater<wide>(run, piece, count);
        out = run + count;
        literal = marker + 2;
        markers &= markers - 1;
    }
    const uint8_t* const blockEnd = block + BLOCK;
    bool whole = true;
    if (literal < blockEnd) {
        const uintptr_t literals = static_cast<uintptr_t>(blockEnd - literal);
        if (checkRoom && static_cast<uintptr_t>(outEnd - out) < literals + PIECE_SPARE) {
            whole = false;
        } else {
            copyFirstPieces(out, literal);
            if (literals > FIRST_PIECES_BYTES)
                copyLater<wide>(out, literal, literals);
            out += literals;
            literal = blockEnd;
        }
    }
    cursor->in = literal;
    cursor->out = out;
    return whole;
}

#if PCX_DECODE_COMPRESSES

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

PCX_DECODE_WIDE_TARGET inline __m512i loadWide(const uint8_t* bytes)
{
    return _mm512_loadu_si512(bytes);
}

// Lane i takes lanes[places[i]]. (The zero-masking form with every lane
// kept: the plain one leaves the compiler seeing an unset vector.)
PCX_DECODE_WIDE_TARGET inline __m512i picked(__m512i places, __m512i lanes)
{
    return _mm512_maskz_permutexvar_epi8(~uint64_t{0}, places, lanes);
}

// The vector moved up by 2^s lanes, zeros coming in.
PCX_DECODE_WIDE_TARGET inline __m512i movedUp(__m512i lanes, uint32_t s)
{
    return _mm512_maskz_permutexvar_epi8(~uint64_t{0} << (1u << s), loadWide(WIDE_TABLES.up[s]), lanes);
}

// The sum of the 64 bytes.
PCX_DECODE_WIDE_TARGET inline uint32_t byteSum(__m512i bytes)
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
PCX_DECODE_WIDE_TARGET inline __m512i sourceOfEach(__m512i starts, uint32_t first)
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
PCX_DECODE_WIDE_TARGET bool decodeBlockWide(BlockCursor* cursor, uint64_t markers, const uint8_t* outEnd)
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

// decodeBlocks, each block at once where it can be.
PCX_DECODE_WIDE_TARGET int32_t decodeBlocksWide(uint8_t* out, int32_t index, int32_t length, PcxReadState* state)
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
            const BlockScan scan = scanBlock(cursor.in);
            if (static_cast<uintptr_t>(outEnd - cursor.out) >= scan.mostOutput + PIECE_SPARE)
                decodeCodes<false, true>(&cursor, markers, outEnd);
            else if (!decodeCodes<true, true>(&cursor, markers, outEnd))
                break;
        }
        if (cursor.in > lastBlock)
            break;
    }
    state->readPos = static_cast<uint32_t>(cursor.in - state->inputBuffer);
    return static_cast<int32_t>(cursor.out - out);
}

#endif

bool blocksPossible(int32_t index, int32_t length, const PcxReadState* state)
{
    return state->readPos < state->fillCount && state->fillCount - state->readPos >= BLOCK_INPUT &&
           length - index >= BLOCK_MIN_ROOM;
}

// Decodes whole blocks from the input buffer into out[index .. length) while
// input and room last; returns the new index. No run is left pending, and the
// line is never filled: its last codes, and the end of the data, are always
// found byte by byte, which also leaves runByte as the format's steps do.
// Each block's successor is scanned before the block's codes are decoded, so
// the scan is not left waiting behind the codes' last branch.
int32_t decodeBlocks(uint8_t* out, int32_t index, int32_t length, PcxReadState* state)
{
    const uint8_t* const lastBlock = state->inputBuffer + state->fillCount - BLOCK_INPUT;
    const uint8_t* const outEnd = out + length;
    BlockCursor cursor = {state->inputBuffer + state->readPos, out + index};
    BlockScan scan = scanBlock(cursor.in);
    for (;;) {
        const uint64_t markers = pcxRunMarkers(scan.highBytes);
        const bool fits = static_cast<uintptr_t>(outEnd - cursor.out) >= scan.mostOutput + PIECE_SPARE;
        const uint8_t* const next = cursor.in + BLOCK + (markers >> 63);
        const bool more = next <= lastBlock;
        if (more)
            scan = scanBlock(next);
        if (fits)
            decodeCodes<false>(&cursor, markers, outEnd);
        else if (!decodeCodes<true>(&cursor, markers, outEnd))
            break;
        if (!more)
            break;
    }
    state->readPos = static_cast<uint32_t>(cursor.in - state->inputBuffer);
    return static_cast<int32_t>(cursor.out - out);
}

// A stored line: the data's next length bytes as they stand, copied out of
// the input buffer with a refill whenever it runs dry.
int32_t readStoredLine(int32_t handle, uint8_t* out, int32_t length, PcxReadState* state)
{
    int32_t index = 0;
    while (index < length) {
        if (state->readPos >= state->fillCount) {
            refill(handle, state);
            if (state->fillCount == 0)
                break;
            state->readPos = 0;
        }
        uint32_t count = state->fillCount - state->readPos;
        if (count > static_cast<uint32_t>(length - index))
            count = static_cast<uint32_t>(length - index);
        std::memcpy(out + index, state->inputBuffer + state->readPos, count);
        state->readPos += count;
        index += static_cast<int32_t>(count);
    }
    std::memset(out + index, 0, static_cast<size_t>(length - index));
    return index;
}

}  // namespace

void pcxInitReadState(PcxReadState* state, uint8_t* inputBuffer, uint32_t bufferSize,
                      PcxLineCoding coding, uint64_t dataBytes)
{
    state->inputBuffer = inputBuffer;
    state->fillCount = bufferSize;
    // One past the end of the buffer, so the first byte wanted refills; at the
    // largest size it saturates rather than wrap round to index 0.
    state->readPos = bufferSize == UINT32_MAX ? UINT32_MAX : bufferSize + 1;
    state->runByte = 0;
    state->runCount = 0;
    state->way = pcxDecodeWayOfProcessor();
    state->coding = coding;
    state->dataLeft = dataBytes;
}

PcxDecodeWay pcxDecodeWayOfProcessor()
{
#if PCX_DECODE_COMPRESSES
    if (pcxCpuCompresses())
        return PCX_DECODE_WIDE;
#endif
    return PCX_DECODE_PIECES;
}

int32_t pcxReadLine(int32_t handle, uint8_t* out, int32_t length, PcxReadState* state)
{
    if (length <= 0)
        return 0;
    if (state->coding == PCX_LINES_STORED)
        return readStoredLine(handle, out, length, state);
    int32_t index = writeRun(out, 0, length, state);
    while (index < length) {
        if (blocksPossible(index, length, state)) {
            const uint32_t from = state->readPos;
#if PCX_DECODE_COMPRESSES
            index = state->way == PCX_DECODE_WIDE ? decodeBlocksWide(out, index, length, state)
                                                  : decodeBlocks(out, index, length, state);
#else
            index = decodeBlocks(out, index, length, state);
#endif
            if (state->readPos != from)
                continue;
        }
        uint8_t byte = 0;
        if (!fetchByte(handle, state, &byte))
            break;
        if (!isRunMarker(byte)) {
            out[index++] = byte;
            state->runByte = 0;
            state->runCount = 0;
            continue;
        }
        if (!fetchByte(handle, state, &state->runByte)) {
            // The data ended between a marker and its value: the count is
            // dropped, so later lines find the end at once and stay zero.
            state->runCount = 0;
            break;
        }
        state->runCount = byte & PCX_RUN_COUNT_MASK;
        index = writeRun(out, index, length, state);
    }
    // The rest of a line the data did not reach is zero.
    std::memset(out + index, 0, static_cast<size_t>(length - index));
    return index;
}
