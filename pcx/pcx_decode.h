// Run-length line decoder: one call fills one line of one plane.
#ifndef PCXFILTER_PCX_DECODE_H
#define PCXFILTER_PCX_DECODE_H

#include <cstdint>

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
};

// Sets a state up for a page whose data starts at the file's position.
void pcxInitReadState(PcxReadState* state, uint8_t* inputBuffer, uint32_t bufferSize);

// Decodes length bytes into out; returns how many were decoded before the
// data ended. out[result .. length) is zero.
int32_t pcxReadLine(int32_t handle, uint8_t* out, int32_t length, PcxReadState* state);

#endif
