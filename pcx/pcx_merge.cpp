// Merging the bit planes of one row into a line of packed pixels.
#include "pcx/pcx_merge.h"

#include <cstring>

#include "pcx/x86/merge_sse2.h"

namespace {

constexpr int64_t CONVERSION_SPARE = 20;

// Bit j of byte at bit 2j + 1, every other bit clear.
constexpr uint32_t spreadBits(uint32_t byte)
{
    uint32_t spread = 0;
    for (uint32_t j = 0; j < 8; ++j)
        spread |= ((byte >> j) & 1u) << (2 * j + 1);
    return spread;
}

}  // namespace

#define PCX_SPREAD4(b) spreadBits(b), spreadBits((b) + 1), spreadBits((b) + 2), spreadBits((b) + 3)
#define PCX_SPREAD16(b) PCX_SPREAD4(b), PCX_SPREAD4((b) + 4), PCX_SPREAD4((b) + 8), PCX_SPREAD4((b) + 12)
#define PCX_SPREAD64(b) \
    PCX_SPREAD16(b), PCX_SPREAD16((b) + 16), PCX_SPREAD16((b) + 32), PCX_SPREAD16((b) + 48)

constexpr uint32_t bitSpreadTable[256] = {PCX_SPREAD64(0u), PCX_SPREAD64(64u), PCX_SPREAD64(128u),
                                          PCX_SPREAD64(192u)};

#undef PCX_SPREAD64
#undef PCX_SPREAD16
#undef PCX_SPREAD4

static_assert(bitSpreadTable[1] == 2 && bitSpreadTable[0x80] == 0x8000 &&
                  bitSpreadTable[0xFF] == 0xAAAA,
              "entry b holds bit j of b at bit 2j + 1");

namespace {

constexpr int32_t MAX_BIT_PLANES = 4;
constexpr int32_t COPIED_PLANES = 3;

// Planes the row has, of the wanted ones; a plane it lacks reads as 0.
int32_t presentPlanes(int32_t wanted, int32_t planeCount)
{
    return planeCount < wanted ? planeCount : wanted;
}

// Two planes of 1 bit: eight 2-bit pixels in two bytes, plane 1 the high bit.
void mergeTwoBitPlanes(const uint8_t* lineBuffer, int32_t lineLength, uint8_t* out)
{
    const uint8_t* plane0 = lineBuffer;
    const uint8_t* plane1 = lineBuffer + lineLength;
    for (int32_t x = 0; x < lineLength; ++x) {
        const uint32_t pixels = bitSpreadTable[plane1[x]] + (bitSpreadTable[plane0[x]] >> 1);
        out[2 * x] = static_cast<uint8_t>(pixels >> 8);
        out[2 * x + 1] = static_cast<uint8_t>(pixels);
    }
}

// Bit 7 - k of a byte (pixel k) moved to the lowest bit of pixel k's half
// byte in a 4-byte little-endian word of eight 4-bit pixels: byte k / 2, the
// high half for even k. Shifted left by p it places plane p's bits.
constexpr uint32_t spreadNibbles(uint32_t byte)
{
    uint32_t spread = 0;
    for (uint32_t k = 0; k < 8; ++k)
        spread |= ((byte >> (7 - k)) & 1u) << (8 * (k / 2) + ((k & 1u) ? 0 : 4));
    return spread;
}

struct NibbleTable {
    uint32_t entries[256];
};

constexpr NibbleTable makeNibbleTable()
{
    NibbleTable table{};
    for (uint32_t b = 0; b < 256; ++b)
        table.entries[b] = spreadNibbles(b);
    return table;
}

constexpr NibbleTable NIBBLE_SPREAD = makeNibbleTable();

static_assert(NIBBLE_SPREAD.entries[0x80] == 0x10 && NIBBLE_SPREAD.entries[0x01] == 0x01000000,
              "pixel 0 in the high half of byte 0, pixel 7 in the low half of byte 3");

void storeWord(uint8_t* out, uint32_t word)
{
    std::memcpy(out, &word, sizeof word);
}

// Three or four planes of 1 bit: eight 4-bit pixels in four bytes, two per
// byte with the left one in the high half; plane p gives bit p of a pixel.
void mergeNibblePlanes(const uint8_t* lineBuffer, int32_t lineLength, int32_t planes,
                       uint8_t* out)
{
    const uint32_t* spread = NIBBLE_SPREAD.entries;
    const size_t length = static_cast<size_t>(lineLength);
    const uint8_t* plane0 = lineBuffer;
    const uint8_t* plane1 = lineBuffer + length;
    const uint8_t* plane2 = lineBuffer + 2 * length;
    const uint8_t* plane3 = lineBuffer + 3 * length;
    if (planes == 4) {
        for (size_t x = 0; x < length; ++x)
            storeWord(out + 4 * x, spread[plane0[x]] | spread[plane1[x]] << 1 | spread[plane2[x]] << 2 |
                                       spread[plane3[x]] << 3);
    } else if (planes == 3) {
        for (size_t x = 0; x < length; ++x)
            storeWord(out + 4 * x, spread[plane0[x]] | spread[plane1[x]] << 1 | spread[plane2[x]] << 2);
    } else {
        // Fewer planes than the layout wants: the missing ones read as 0.
        for (size_t x = 0; x < length; ++x)
            storeWord(out + 4 * x, spread[plane0[x]] | (planes > 1 ? spread[plane1[x]] << 1 : 0u));
    }
}

// Any other layout: byte x of planes 0, 1 and 2 side by side; further planes are left out.
// Byte by byte, after the positions the way has done.
void copyThreePlanes(const uint8_t* lineBuffer, int32_t lineLength, int32_t planeCount,
                     PcxMergeWay way, uint8_t* out)
{
    const int32_t planes = presentPlanes(COPIED_PLANES, planeCount);
    int32_t x = 0;
#if PCX_X86_SSE2
    if (planes == COPIED_PLANES && way == PCX_MERGE_SSE2)
        x = pcxCopyThreePlanesSse2(lineBuffer, lineLength, out);
#else
    (void)way;
#endif
    for (; x < lineLength; ++x) {
        for (int32_t p = 0; p < COPIED_PLANES; ++p)
            out[3 * x + p] =
                p < planes ? lineBuffer[static_cast<int64_t>(p) * lineLength + x] : 0;
    }
}

}  // namespace

PcxMergeWay pcxMergeWayOfProcessor()
{
    return static_cast<PcxMergeWay>(pcxFastestWay(PCX_MERGE_NEEDS, PCX_MERGE_WAYS));
}

void pcxMergePlanes(const uint8_t* lineBuffer, int32_t lineLength, int32_t planeCount,
                    int32_t totalBits, uint8_t* out)
{
    pcxMergePlanesWith(lineBuffer, lineLength, planeCount, totalBits, pcxMergeWayOfProcessor(), out);
}

void pcxMergePlanesWith(const uint8_t* lineBuffer, int32_t lineLength, int32_t planeCount,
                        int32_t totalBits, PcxMergeWay way, uint8_t* out)
{
    switch (totalBits) {
    case 2:
        mergeTwoBitPlanes(lineBuffer, lineLength, out);
        break;
    case 3:
        mergeNibblePlanes(lineBuffer, lineLength, presentPlanes(3, planeCount), out);
        break;
    case 4:
        mergeNibblePlanes(lineBuffer, lineLength, presentPlanes(MAX_BIT_PLANES, planeCount), out);
        break;
    default:
        copyThreePlanes(lineBuffer, lineLength, planeCount, way, out);
        break;
    }
}

int64_t pcxConversionBufferSize(int32_t planeCount, int32_t lineLength, int32_t totalBits)
{
    const int64_t length = lineLength;
    int64_t extra = 0;
    if (totalBits == 3)
        extra = length;
    else if (totalBits == 2)
        extra = 2 * length;
    return static_cast<int64_t>(planeCount) * length + extra + CONVERSION_SPARE;
}

int64_t pcxMergedRowSize(int32_t lineLength, int32_t totalBits)
{
    const int64_t length = lineLength;
    if (totalBits == 2)
        return 2 * length;
    if (totalBits == 3 || totalBits == 4)
        return 4 * length;
    return 3 * length;
}
