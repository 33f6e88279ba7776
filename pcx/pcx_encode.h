// Run-length row encoder: packs one plane line; no run crosses the line's end.
#ifndef PCXFILTER_PCX_ENCODE_H
#define PCXFILTER_PCX_ENCODE_H

#include <cstdint>

// Packs source[0 .. length) into out (room for 2 x length bytes); returns
// the packed length. A length of 0 or less writes nothing and returns 0.
int32_t pcxPackRow(const uint8_t* source, int32_t length, uint8_t* out);

// The ways the packer can take on x86-64 processors: 16 bytes at a time
// stored two lanes at a time (SSE2), the same drawn together with byte
// shuffles (SSSE3), or 64 bytes at a time compressed in one vector
// (AVX-512 with VBMI2), the 16-byte way finishing the line.
enum PcxPackWay { PCX_PACK_PAIRS, PCX_PACK_SHUFFLED, PCX_PACK_WIDE };

// The fastest way this processor has; PCX_PACK_PAIRS where there is no choice.
PcxPackWay pcxPackWayOfProcessor();

// pcxPackRow the given way, whatever the processor has, so that every way
// this processor has is tested on it (a way it lacks must not be asked).
// Where the build has one way only (no SSE2, or not x86-64), way is ignored.
int32_t pcxPackRowWith(const uint8_t* source, int32_t length, uint8_t* out, PcxPackWay way);

#endif
