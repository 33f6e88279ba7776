// Taking one colour plane out of a row of 24-bit pixels for a page being saved.
#ifndef PCXFILTER_PCX_SPLIT_H
#define PCXFILTER_PCX_SPLIT_H

#include <cstdint>

#include "pcx/pcx_cpu.h"

// Byte plane (0, 1 or 2) of each of the width three-byte pixels in row
// goes to out[0 .. width). Reads row[0 .. 3 x width) and nothing past it.
// Takes the processor's way.
void pcxSplitPlane(const uint8_t* row, int32_t plane, int32_t width, uint8_t* out);

// The ways, slowest first: byte by byte, or sixteen pixels at once with
// byte shuffles (SSSE3).
enum PcxSplitWay { PCX_SPLIT_BYTES, PCX_SPLIT_SSSE3, PCX_SPLIT_WAYS };

// What each way needs.
constexpr PcxInstructions PCX_SPLIT_NEEDS[PCX_SPLIT_WAYS] = {PCX_PORTABLE, PCX_SSSE3};

// The fastest way this build and processor have, for a page to keep.
PcxSplitWay pcxSplitWayOfProcessor();

// pcxSplitPlane the given way, which must be one that runs here (pcxCpuRuns
// of its needs); a way the build lacks splits byte by byte.
void pcxSplitPlaneWith(const uint8_t* row, int32_t plane, int32_t width, PcxSplitWay way, uint8_t* out);

#endif
