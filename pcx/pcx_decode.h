// Line decoder of a page's image data: one call fills one line of one plane,
// run-length coded or stored as it stands.
#ifndef PCXFILTER_PCX_DECODE_H
#define PCXFILTER_PCX_DECODE_H

#include <cstdint>

#include "pcx/pcx_header.h"

// The ways whole blocks of codes can be decoded: code by code in 16-byte
// pieces, or on x86-64 processors with AVX-512 (VBMI2) each block at once.
enum PcxDecodeWay { PCX_DECODE_PIECES, PCX_DECODE_WIDE };

// The fastest way this processor has.
PcxDecodeWay pcxDecodeWayOfProcessor();

struct PcxReadState {
    uint8_t* inputBuffer;
    uint32_t fillCount;  // bytes the last refill delivered; the next refill asks for as many
    uint32_t readPos;    // next byte to take from inputBuffer
    uint8_t runByte;
    int32_t runCount;    // bytes of the current run still to write, 0 to 63
    PcxDecodeWay way;    // the processor's own unless a test sets it to a way it has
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
