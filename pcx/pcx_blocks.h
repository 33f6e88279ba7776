// Telling run markers from other bytes in 64-byte blocks of run-length data,
// shared by the line decoder and the search for a page's palette trailer.
#ifndef PCXFILTER_PCX_BLOCKS_H
#define PCXFILTER_PCX_BLOCKS_H

#include <cstdint>

constexpr uint32_t PCX_BLOCK = 64;

// The run markers among a block's bytes with both top bits set (bit i for
// byte i), given that the block begins with a code. In each stretch of such
// bytes the first is a marker, the second its value, the third a marker
// again and so on: the markers lie at even distances from the stretch's
// start. Adding the starts that lie at even offsets carries through (and so
// clears) exactly the stretches that begin there. A marker in bit 63 has its
// value in the byte after the block.
inline uint64_t pcxRunMarkers(uint64_t highBytes)
{
    constexpr uint64_t EVEN = 0x5555555555555555u;
    const uint64_t starts = highBytes & ~(highBytes << 1);
    const uint64_t evenStretches = highBytes & ~(highBytes + (starts & EVEN));
    return (evenStretches & EVEN) | (highBytes & ~evenStretches & ~EVEN);
}

#endif
