// The x86 ways of the palette search's count of run-length output.
#ifndef PCXFILTER_PCX_X86_SCAN_H
#define PCXFILTER_PCX_X86_SCAN_H

#include <cstdint>

#include "pcx/pcx_cpu.h"

#if PCX_X86_SSE2
// Skips whole blocks of 64 bytes (each beginning with a code) from chunk[at]
// on while the output they hold stays below *remaining, taking it off;
// returns where the skipping stopped.
uint32_t pcxSkipBlocksSse2(const uint8_t* chunk, uint32_t at, uint32_t size, uint64_t* remaining);
#endif

#if PCX_X86_64
// Skips whole blocks at fixed steps of 64 bytes from the chunk's start;
// *valueFirst tells whether the first block begins with the value byte of a
// marker that ended the block before, and on return whether the block where
// the skipping stopped does. Returns that block's start, or the chunk's
// size when every block was skipped.
uint32_t pcxSkipBlocksAvx512(const uint8_t* chunk, uint32_t size, uint64_t* remaining, bool* valueFirst);
#endif

#endif
