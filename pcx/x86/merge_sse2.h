// The merge's SSE2 way of putting three planes side by side.
#ifndef PCXFILTER_PCX_X86_MERGE_SSE2_H
#define PCXFILTER_PCX_X86_MERGE_SSE2_H

#include <cstdint>

#include "pcx/pcx_cpu.h"

#if PCX_X86_SSE2
// Byte x of three plane lines of lineLength bytes side by side, sixteen
// positions at a time while two more follow (the stores reach four bytes
// past the positions done); returns the positions done.
int32_t pcxCopyThreePlanesSse2(const uint8_t* lineBuffer, int32_t lineLength, uint8_t* out);
#endif

#endif
