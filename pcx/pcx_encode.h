// Run-length row encoder: packs one plane line; no run crosses the line's end.
#ifndef PCXFILTER_PCX_ENCODE_H
#define PCXFILTER_PCX_ENCODE_H

#include <cstdint>

#include "pcx/pcx_cpu.h"

// Packs source[0 .. length) into out (room for 2 x length bytes); returns
// the packed length. A length of 0 or less writes nothing and returns 0.
// Takes the processor's way (see pcxPackRowWith).
int32_t pcxPackRow(const uint8_t* source, int32_t length, uint8_t* out);

// The ways of packing, slowest first: byte by byte; 16 bytes at a time
// stored two lanes at a time (SSE2); the same drawn together with byte
// shuffles (SSSE3); or 64 bytes at a time compressed in one vector (AVX-512
// with VBMI2), the SSSE3 way finishing the line.
enum PcxPackWay { PCX_PACK_BYTES, PCX_PACK_SSE2, PCX_PACK_SSSE3, PCX_PACK_AVX512, PCX_PACK_WAYS };

// What each way needs.
constexpr PcxInstructions PCX_PACK_NEEDS[PCX_PACK_WAYS] = {PCX_PORTABLE, PCX_SSE2, PCX_SSSE3,
                                                           PCX_AVX512_COMPRESS};

// The fastest way this build and processor have, for a page to keep.
PcxPackWay pcxPackWayOfProcessor();

// pcxPackRow the given way, which must be one that runs here (pcxCpuRuns of
// its needs); a way the build lacks packs byte by byte. Lines of 16 bytes or
// less are always packed byte by byte.
int32_t pcxPackRowWith(const uint8_t* source, int32_t length, uint8_t* out, PcxPackWay way);

#endif
