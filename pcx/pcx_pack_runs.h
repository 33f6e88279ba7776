// Writing runs by the packing rule, shared by the packer's ways.
#ifndef PCXFILTER_PCX_PACK_RUNS_H
#define PCXFILTER_PCX_PACK_RUNS_H

#include <cstdint>

#include "filter/pcx_format.h"

namespace pcx_pack {

// The longest run one marker holds.
constexpr int32_t MAX_RUN = PCX_RUN_COUNT_MASK;

// Writes a run of count (1 to 63) bytes of value; returns the byte after it.
// A lone byte is written bare unless it would read back as a marker.
inline uint8_t* writeRun(uint8_t* out, uint8_t value, int32_t count)
{
    if (count > 1 || value >= PCX_RUN_MARKER)
        *out++ = static_cast<uint8_t>(PCX_RUN_MARKER + count);
    *out++ = value;
    return out;
}

}  // namespace pcx_pack

#endif
