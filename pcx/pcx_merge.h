// Merging a row's bit planes into one line of packed pixels.
#ifndef PCXFILTER_PCX_MERGE_H
#define PCXFILTER_PCX_MERGE_H

#include <cstdint>

// Entry b holds bit j of b at bit 2j + 1.
extern const uint32_t bitSpreadTable[256];

// planeCount plane lines of lineLength bytes each in lineBuffer become the
// packed row in out. planeCount is 2 or more.
void pcxMergePlanes(const uint8_t* lineBuffer, int32_t lineLength, int32_t planeCount,
                    int32_t totalBits, uint8_t* out);

// Bytes of conversion buffer a page needs: planeCount x L + extra + 20,
// where extra is L for total bits 3, 2 x L for total bits 2.
int64_t pcxConversionBufferSize(int32_t planeCount, int32_t lineLength, int32_t totalBits);

#endif
