// Run-length coding of one plane line for a page being saved.
//
// The byte-by-byte coding below is the rule; lines of 17 bytes or more are
// coded by the page's way where it has one (x86/encode_*.cpp: 16 bytes at a
// time with SSE2, their bytes drawn together with SSSE3's shuffles, 64 at a
// time with AVX-512), each writing exactly the same bytes.
#include "pcx/pcx_encode.h"

#include "pcx/pcx_pack_runs.h"
#include "pcx/x86/encode_sse2.h"

namespace {

using namespace pcx_pack;

// The byte-by-byte coding, for short lines and the portable way.
int32_t packBytes(const uint8_t* source, int32_t length, uint8_t* out)
{
    uint8_t* next = out;
    uint8_t value = source[0];
    int32_t count = 1;
    for (int32_t i = 1; i < length; ++i) {
        const uint8_t byte = source[i];
        if (byte == value) {
            // A full run is written as soon as it is counted, whatever follows.
            if (++count == MAX_RUN) {
                next = writeRun(next, value, count);
                count = 0;
            }
            continue;
        }
        if (count > 0)
            next = writeRun(next, value, count);
        value = byte;
        count = 1;
    }
    if (count > 0)
        next = writeRun(next, value, count);
    return static_cast<int32_t>(next - out);
}

}  // namespace

PcxPackWay pcxPackWayOfProcessor()
{
    return static_cast<PcxPackWay>(pcxFastestWay(PCX_PACK_NEEDS, PCX_PACK_WAYS));
}

int32_t pcxPackRowWith(const uint8_t* source, int32_t length, uint8_t* out, PcxPackWay way)
{
    // The wide ways start from a block of 16 bytes and a byte after it.
    constexpr int32_t SHORT_LINE = 16;
    if (length <= 0)
        return 0;
    if (length <= SHORT_LINE)
        return packBytes(source, length, out);
    switch (way) {
#if PCX_X86_64
    case PCX_PACK_AVX512:
        return pcxPackBlocksAvx512(source, length, out);
    case PCX_PACK_SSSE3:
        return pcxPackBlocksSsse3(source, length, out);
#endif
#if PCX_X86_SSE2
    case PCX_PACK_SSE2:
        return pcxPackBlocksSse2(source, length, out);
#endif
    default:
        return packBytes(source, length, out);
    }
}

int32_t pcxPackRow(const uint8_t* source, int32_t length, uint8_t* out)
{
    return pcxPackRowWith(source, length, out, pcxPackWayOfProcessor());
}
