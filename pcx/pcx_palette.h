// The palette of a page being loaded.
#ifndef PCXFILTER_PCX_PALETTE_H
#define PCXFILTER_PCX_PALETTE_H

#include <cstdint>

#include "filter/host_records.h"
#include "pcx/pcx_cpu.h"
#include "pcx/pcx_header.h"

// The ways the search for a page's data end counts run-length output,
// slowest first: code by code; 64 bytes at a time, 16 at once (SSE2); or 64
// bytes at fixed steps with 32-byte vectors and mask registers (AVX-512 BW
// and VL).
enum PcxScanWay { PCX_SCAN_BYTES, PCX_SCAN_SSE2, PCX_SCAN_AVX512, PCX_SCAN_WAYS };

// What each way needs.
constexpr PcxInstructions PCX_SCAN_NEEDS[PCX_SCAN_WAYS] = {PCX_PORTABLE, PCX_SSE2, PCX_AVX512_MASKS};

// The fastest way this build and processor have.
PcxScanWay pcxScanWayOfProcessor();

// Colour count for a header's total bits: 2, 4, 16, 256 or 0.
int32_t pcxColorCount(int32_t totalBits);

// Works out the page's colours, sets bitmap->colorCount and hands the table
// to kernelSetPalette. SUCCESS (file at pageStart + 128), or, with nothing
// set, ERROR_SEEK or ERROR_READ when a seek or read within the page fails.
int32_t pcxLoadPalette(int32_t handle, const PcxHeader* header, uint32_t pageStart,
                       uint32_t pageEnd, BitmapDescriptor* bitmap);

// pcxLoadPalette (which takes the processor's way) with the search for the
// data's end done the given way, which must be one that runs here
// (pcxCpuRuns of its needs); a way the build lacks counts code by code.
int32_t pcxLoadPaletteWith(int32_t handle, const PcxHeader* header, uint32_t pageStart,
                           uint32_t pageEnd, BitmapDescriptor* bitmap, PcxScanWay way);

#endif
