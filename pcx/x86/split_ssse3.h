// The split's SSSE3 way.
#ifndef PCXFILTER_PCX_X86_SPLIT_SSSE3_H
#define PCXFILTER_PCX_X86_SPLIT_SSSE3_H

#include <cstdint>

#include "pcx/pcx_cpu.h"

#if PCX_X86_64
// Splits whole blocks of 16 pixels as pcxSplitPlane does; returns the pixels done.
int32_t pcxSplitBlocksSsse3(const uint8_t* row, int32_t plane, int32_t width, uint8_t* out);
#endif

#endif
