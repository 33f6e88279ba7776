// Run-length row encoder: packs one plane line; no run crosses the line's end.
#ifndef PCXFILTER_PCX_ENCODE_H
#define PCXFILTER_PCX_ENCODE_H

#include <cstdint>

// Packs source[0 .. length) into out (room for 2 x length bytes); returns
// the packed length. A length of 0 or less writes nothing and returns 0.
int32_t pcxPackRow(const uint8_t* source, int32_t length, uint8_t* out);

// pcxPackRow with the byte shuffles of SSSE3 used or not, whatever the
// processor has; not using them takes the way of a processor without them,
// so that both are tested on any machine. Use them only where the
// processor has them.
int32_t pcxPackRowWith(const uint8_t* source, int32_t length, uint8_t* out, bool shuffles);

#endif
