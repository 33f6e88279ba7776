// Decoding run-length codes in whole blocks of 64 input bytes, shared by the
// decoder's block ways (pcx_decode_blocks.cpp, x86/decode_*.cpp). One pass
// over a block finds every byte with both top bits set, a little arithmetic
// on that mask (pcxRunMarkers) tells the run markers from the marker-valued
// bytes that follow them, and literal stretches and runs are then copied and
// filled in 16-byte pieces. Every way takes the same bytes and leaves the
// same state as the byte-at-a-time decoding in pcx_decode.cpp.
#ifndef PCXFILTER_PCX_DECODE_BLOCKS_H
#define PCXFILTER_PCX_DECODE_BLOCKS_H

#include <cstdint>
#include <cstring>

#include "filter/pcx_format.h"
#include "pcx/pcx_blocks.h"
#include "pcx/pcx_cpu.h"
#include "pcx/pcx_decode.h"

// Each way decodes whole blocks from the input buffer into out[index ..
// length) while input and room last, and returns the new index. No run is
// left pending, and the line is never filled: its last codes, and the end of
// the data, are always found byte by byte, which also leaves runByte as the
// format's steps do. Called only where pcxDecodeBlocksPossible holds.
int32_t pcxDecodeBlocksPortable(uint8_t* out, int32_t index, int32_t length, PcxReadState* state);
#if PCX_X86_SSE2
int32_t pcxDecodeBlocksSse2(uint8_t* out, int32_t index, int32_t length, PcxReadState* state);
#endif
#if PCX_X86_64
int32_t pcxDecodeBlocksAvx2(uint8_t* out, int32_t index, int32_t length, PcxReadState* state);
int32_t pcxDecodeBlocksAvx512(uint8_t* out, int32_t index, int32_t length, PcxReadState* state);
#endif

namespace pcx_blocks {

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

// Whether the buffer holds a whole block's input and the line has room.
inline bool blocksPossible(int32_t index, int32_t length, const PcxReadState* state)
{
    return state->readPos < state->fillCount && state->fillCount - state->readPos >= BLOCK_INPUT &&
           length - index >= BLOCK_MIN_ROOM;
}

// What one pass over a block finds: bit i set when byte i has both top bits
// set, and the most the block can write (each such byte's count, as if all
// were markers, plus one per byte).
struct BlockScan {
    uint64_t highBytes;
    uint32_t mostOutput;
};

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

inline constexpr RunPieces RUN_PIECES = makeRunPieces();

// Every code stores its first pieces of literals and of run whatever their
// lengths. Longer literal stretches are rare on every kind of page, so the
// pieces beyond those are stored out of the main loop, by functions each way
// builds for its own instructions (see decodeCodes); a run, at most 63
// bytes, has at most two pieces more, stored in the loop: pages of long
// runs are made of such runs.
__attribute__((always_inline)) inline void copyFirstPieces(uint8_t* out, const uint8_t* in)
{
    std::memcpy(out, in, PIECE);
    std::memcpy(out + PIECE, in + PIECE, PIECE);
}

__attribute__((always_inline)) inline void fillFirstPieces(uint8_t* out, const uint8_t* piece)
{
    std::memcpy(out, piece, PIECE);
    std::memcpy(out + PIECE, piece, PIECE);
}

__attribute__((always_inline)) inline void copyPieces(uint8_t* out, const uint8_t* in, uintptr_t count)
{
    for (uintptr_t i = FIRST_PIECES_BYTES; i < count; i += PIECE)
        std::memcpy(out + i, in + i, PIECE);
}

// The pieces of a run of more than 32 bytes past its first two: both stored
// whatever its count, the second within the spare of a run of 33 to 48.
static_assert(PCX_RUN_COUNT_MASK <= FIRST_PIECES_BYTES + 2 * PIECE, "two pieces finish any run");
__attribute__((always_inline)) inline void fillLastPieces(uint8_t* out, const uint8_t* piece)
{
    std::memcpy(out + FIRST_PIECES_BYTES, piece, PIECE);
    std::memcpy(out + FIRST_PIECES_BYTES + PIECE, piece, PIECE);
}

using LaterPieces = void (*)(uint8_t* out, const uint8_t* from, uintptr_t count);

// Where a run of blocks stands: the next code and the next output byte.
struct BlockCursor {
    const uint8_t* in;
    uint8_t* out;
};

// Decodes every code of a block that the line has room for; true when the
// whole block was decoded. checkRoom is false when the block's largest
// possible output fits, so no code needs testing. copyLater stores the
// literal pieces past the first two.
// Kept inline, and given the calling way's own copy of copyLater: code
// built for SSE2 alone, run from a wide way with the upper halves of its
// vector registers still in use, is several times slower at every vector
// step.
template <bool checkRoom, LaterPieces copyLater>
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
            copyLater(out, literal, literals);
        uint8_t* run = out + literals;
        const uint8_t* piece = RUN_PIECES.bytes[marker[1]];
        fillFirstPieces(run, piece);
        if (count > FIRST_PIECES_BYTES)
            fillLastPieces(run, piece);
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
                copyLater(out, literal, literals);
            out += literals;
            literal = blockEnd;
        }
    }
    cursor->in = literal;
    cursor->out = out;
    return whole;
}

// The blocks way code by code, with a way's own scan of a block. Each
// block's successor is scanned before the block's codes are decoded, so the
// scan is not left waiting behind the codes' last branch.
template <BlockScan (*scanBlock)(const uint8_t*), LaterPieces copyLater>
__attribute__((always_inline)) inline int32_t decodeBlocksWith(uint8_t* out, int32_t index, int32_t length,
                                                               PcxReadState* state)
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
            decodeCodes<false, copyLater>(&cursor, markers, outEnd);
        else if (!decodeCodes<true, copyLater>(&cursor, markers, outEnd))
            break;
        if (!more)
            break;
    }
    state->readPos = static_cast<uint32_t>(cursor.in - state->inputBuffer);
    return static_cast<int32_t>(cursor.out - out);
}

}  // namespace pcx_blocks

#endif
