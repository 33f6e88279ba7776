// Taking one colour plane out of a row of 24-bit pixels for a page being saved.
#ifndef PCXFILTER_PCX_SPLIT_H
#define PCXFILTER_PCX_SPLIT_H

#include <cstdint>

// Byte plane (0, 1 or 2) of each of the width three-byte pixels in row
// goes to out[0 .. width). Reads row[0 .. 3 x width) and nothing past it.
void pcxSplitPlane(const uint8_t* row, int32_t plane, int32_t width, uint8_t* out);

#endif
