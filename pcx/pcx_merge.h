// Merging a row's bit planes into one line of packed pixels.
#ifndef PCXFILTER_PCX_MERGE_H
#define PCXFILTER_PCX_MERGE_H

#include <cstdint>

#include "pcx/pcx_cpu.h"

// Entry b holds bit j of b at bit 2j + 1.
extern const uint32_t bitSpreadTable[256];

// planeCount plane lines of lineLength bytes each in lineBuffer become the
// packed row in out. planeCount is 2 or more. Takes the processor's way.
void pcxMergePlanes(const uint8_t* lineBuffer, int32_t lineLength, int32_t planeCount,
                    int32_t totalBits, uint8_t* out);

// The ways of putting three planes side by side (8 bits a plane), slowest
// first: byte by byte, or sixteen positions at once (SSE2). Fewer bit planes
// are merged byte by byte through tables either way.
enum PcxMergeWay { PCX_MERGE_BYTES, PCX_MERGE_SSE2, PCX_MERGE_WAYS };

// What each way needs.
constexpr PcxInstructions PCX_MERGE_NEEDS[PCX_MERGE_WAYS] = {PCX_PORTABLE, PCX_SSE2};

// The fastest way this build and processor have, for a page to keep.
PcxMergeWay pcxMergeWayOfProcessor();

// pcxMergePlanes the given way, which must be one that runs here (pcxCpuRuns
// of its needs); a way the build lacks merges byte by byte.
void pcxMergePlanesWith(const uint8_t* lineBuffer, int32_t lineLength, int32_t planeCount,
                        int32_t totalBits, PcxMergeWay way, uint8_t* out);

// Bytes pcxMergePlanes writes for a row: 2 x L for total bits 2, 4 x L for
// total bits 3 and 4, 3 x L otherwise. Planes a row lacks (two planes whose
// total bits is not 2) are read as 0, but the row is still this long, which
// is more than pcxConversionBufferSize gives such a page.
int64_t pcxMergedRowSize(int32_t lineLength, int32_t totalBits);

// Bytes of conversion buffer a page needs: planeCount x L + extra + 20,
// where extra is L for total bits 3, 2 x L for total bits 2.
int64_t pcxConversionBufferSize(int32_t planeCount, int32_t lineLength, int32_t totalBits);

#endif
