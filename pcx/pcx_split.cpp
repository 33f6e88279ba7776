// Taking one colour plane out of a row of 24-bit pixels: byte by byte,
// after the pixels the page's way has done (x86/split_ssse3.cpp).
#include "pcx/pcx_split.h"

#include "pcx/x86/split_ssse3.h"

namespace {

constexpr int32_t PIXEL_BYTES = 3;

}  // namespace

PcxSplitWay pcxSplitWayOfProcessor()
{
    return static_cast<PcxSplitWay>(pcxFastestWay(PCX_SPLIT_NEEDS, PCX_SPLIT_WAYS));
}

void pcxSplitPlane(const uint8_t* row, int32_t plane, int32_t width, uint8_t* out)
{
    pcxSplitPlaneWith(row, plane, width, pcxSplitWayOfProcessor(), out);
}

void pcxSplitPlaneWith(const uint8_t* row, int32_t plane, int32_t width, PcxSplitWay way, uint8_t* out)
{
    int32_t x = 0;
#if PCX_X86_64
    if (way == PCX_SPLIT_SSSE3)
        x = pcxSplitBlocksSsse3(row, plane, width, out);
#else
    (void)way;
#endif
    for (; x < width; ++x)
        out[x] = row[PIXEL_BYTES * x + plane];
}
