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

// Bytes pcxMergePlanes writes for a row: 2 x L for total bits 2, 4 x L for
// total bits 3 and 4, 3 x L otherwise. Planes a row lacks (two planes whose
// total bits is not 2) are read as 0, but the row is still this long, which
// is more than pcxConversionBufferSize gives such a page.
int64_t pcxMergedRowSize(int32_t lineLength, int32_t totalBits);

// Bytes of conversion buffer a page needs: planeCount x L + extra + 20,
// where extra is L for total bits 3, 2 x L for total bits 2.
int64_t pcxConversionBufferSize(int32_t planeCount, int32_t lineLength, int32_t totalBits);

#endif
