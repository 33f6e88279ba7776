// Line decoder of a page's image data: one call fills one line of one plane,
// run-length coded or stored as it stands.
#ifndef PCXFILTER_PCX_DECODE_H
#define PCXFILTER_PCX_DECODE_H

#include <cstdint>

#include "pcx/pcx_cpu.h"
#include "pcx/pcx_header.h"

// The ways of decoding run-length codes, slowest first: one byte at a time
// only; whole blocks of 64 input bytes code by code in 16-byte pieces,
// found 8 bytes at a time (portable) or 16 at a time (SSE2); each 16-byte
// quarter of a block at once where each writes at most 32 bytes (AVX2); or
// each block at once where what it writes fits in 128 bytes (AVX-512 with
// VBMI2).
enum PcxDecodeWay {
    PCX_DECODE_BYTES,
    PCX_DECODE_BLOCKS,
    PCX_DECODE_SSE2,
    PCX_DECODE_AVX2,
    PCX_DECODE_AVX512,
    PCX_DECODE_WAYS
};

// What each way needs.
constexpr PcxInstructions PCX_DECODE_NEEDS[PCX_DECODE_WAYS] = {PCX_PORTABLE, PCX_PORTABLE, PCX_SSE2, PCX_AVX2,
                                                               PCX_AVX512_COMPRESS};

// The fastest way this build and processor have.
PcxDecodeWay pcxDecodeWayOfProcessor();

struct PcxReadState {
    uint8_t* inputBuffer;
    uint32_t fillCount;  // bytes the last refill delivered; the next refill asks for as many
    uint32_t readPos;    // next byte to take from inputBuffer
    uint8_t runByte;
    int32_t runCount;    // bytes of the current run still to write, 0 to 63
    PcxDecodeWay way;    // the processor's own unless a test sets it to another that runs here
    PcxLineCoding coding;
    uint64_t dataLeft;   // bytes of the page's data not yet read from the file
};

// Data that runs on to the end of the file.
constexpr uint64_t PCX_DATA_TO_FILE_END = UINT64_MAX;

// Sets a state up for a page whose data starts at the file's position and
// holds dataBytes bytes: no refill asks for more, so nothing past the page's
// end is ever taken.
void pcxInitReadState(PcxReadState* state, uint8_t* inputBuffer, uint32_t bufferSize,
                      PcxLineCoding coding = PCX_LINES_RUN_LENGTH,
                      uint64_t dataBytes = PCX_DATA_TO_FILE_END);

// Decodes length bytes into out; returns how many were decoded before the
// data ended, so a result below length means the data ended in this line.
// out[result .. length) is zero.
int32_t pcxReadLine(int32_t handle, uint8_t* out, int32_t length, PcxReadState* state);

#endif
