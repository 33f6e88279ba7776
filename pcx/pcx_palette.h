// The palette of a page being loaded.
#ifndef PCXFILTER_PCX_PALETTE_H
#define PCXFILTER_PCX_PALETTE_H

#include <cstdint>

#include "filter/host_records.h"
#include "pcx/pcx_header.h"

// Colour count for a header's total bits: 2, 4, 16, 256 or 0.
int32_t pcxColorCount(int32_t totalBits);

// Works out the page's colours, sets bitmap->colorCount and hands the table
// to kernelSetPalette. SUCCESS (file at pageStart + 128), or, with nothing
// set, ERROR_SEEK or ERROR_READ when a seek or read within the page fails.
int32_t pcxLoadPalette(int32_t handle, const PcxHeader* header, uint32_t pageStart,
                       uint32_t pageEnd, BitmapDescriptor* bitmap);

// pcxLoadPalette with the search for the data's end done with the 32-byte
// vectors and mask registers of AVX-512 (BW and VL) or not, whatever the
// processor has; not using them takes the way of a processor without them,
// so that both are tested on any machine that has them. Use them only where
// the processor has them; without them in the build, wide is ignored.
int32_t pcxLoadPaletteWith(int32_t handle, const PcxHeader* header, uint32_t pageStart,
                           uint32_t pageEnd, BitmapDescriptor* bitmap, bool wide);

#endif
