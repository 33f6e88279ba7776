// Merging a row's bit planes into packed pixels, and the buffer sizes around it.
#include <gtest/gtest.h>

#include <vector>

#include "codec_support.h"
#include "pcx/pcx_merge.h"

namespace {

using codec::Bytes;

// Lays out planes of equal length as the decoder leaves them, one after another.
Bytes planeLines(const std::vector<Bytes>& planes)
{
    Bytes lines;
    for (const Bytes& plane : planes)
        lines = codec::concat(lines, plane);
    return lines;
}

// Merges into a buffer of canaries and checks nothing past rowSize was written.
Bytes merge(const std::vector<Bytes>& planes, int32_t totalBits, size_t rowSize)
{
    // The line length comes from the first plane alone, so the list must not be empty and the
    // planes must share one length. The plane count is passed separately from the total bits,
    // which lets a case give fewer planes than its total bits would suggest.
    const Bytes lines = planeLines(planes);
    const int32_t length = static_cast<int32_t>(planes[0].size());
    // The row is followed by 16 bytes of 0xEE, and a merge that writes a different value into them
    // is caught below.
    Bytes out(rowSize + 16, 0xEE);
    pcxMergePlanes(lines.data(), length, static_cast<int32_t>(planes.size()), totalBits, out.data());
    for (size_t i = rowSize; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xEE) << "byte " << i << " past the merged row";
    // Dropping the canaries leaves exactly rowSize bytes, so callers can compare the whole vector
    // with the expected row.
    out.resize(rowSize);
    return out;
}

// Spreading leaves a gap below each source bit, where a second plane's bit can fit. Bit 0 goes to
// bit 1, giving 2 for entry 1, and bit 7 goes to bit 15, giving 0x8000 for entry 0x80. With eight
// bits set the result is 0xAAAA.
TEST(BitSpreadTable, HoldsBitJAtBit2JPlus1)
{
    EXPECT_EQ(bitSpreadTable[0], 0u);
    EXPECT_EQ(bitSpreadTable[1], 2u);
    EXPECT_EQ(bitSpreadTable[0x80], 0x8000u);
    EXPECT_EQ(bitSpreadTable[0xFF], 0xAAAAu);
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t j = 0; j < 8; ++j) {
            EXPECT_EQ((bitSpreadTable[b] >> (2 * j + 1)) & 1u, (b >> j) & 1u) << b;
            EXPECT_EQ((bitSpreadTable[b] >> (2 * j)) & 1u, 0u) << b;
        }
    EXPECT_EQ(bitSpreadTable[0xFF] & ~0xAAAAu, 0u);
}

// The size of row is also the rowSize handed to merge(), so an expected row that is too short
// shows up as an overwritten canary.
struct MergeCase {
    int32_t totalBits;
    std::vector<Bytes> planes;
    Bytes row;
};

// Plane 0 supplies the lowest bit of a pixel, and the leftmost pixel lands in the highest bits.
// For planes 0xF0 and 0xCC the pixels are 3, 3, 1, 1, 2, 2, 0, 0, which pack to 0xF5, 0xA0. Three
// planes use four bits per pixel with the top bit clear, so full planes give 0x77. The 24, 32 and
// 9 bit rows interleave whole bytes from three planes; the fourth plane's 0x99 is dropped.
TEST(MergePlanes, EveryLayoutGivesTheExampleBytes)
{
    const std::vector<MergeCase> cases = {
        {2, {{0xFF}, {0x00}}, {0x55, 0x55}},
        {2, {{0x00}, {0xFF}}, {0xAA, 0xAA}},
        {2, {{0x80}, {0x00}}, {0x40, 0x00}},
        {2, {{0x00}, {0x01}}, {0x00, 0x02}},
        {2, {{0xF0}, {0xCC}}, {0xF5, 0xA0}},
        {2, {{0xFF, 0x80, 0xF0}, {0x00, 0x00, 0xCC}}, {0x55, 0x55, 0x40, 0x00, 0xF5, 0xA0}},
        {3, {{0x80}, {0x00}, {0x00}}, {0x10, 0x00, 0x00, 0x00}},
        {3, {{0x00}, {0x00}, {0x01}}, {0x00, 0x00, 0x00, 0x04}},
        {3, {{0xFF}, {0xFF}, {0xFF}}, {0x77, 0x77, 0x77, 0x77}},
        {3, {{0x00}, {0x40}, {0x00}}, {0x02, 0x00, 0x00, 0x00}},
        {4, {{0x00}, {0x00}, {0x00}, {0x80}}, {0x80, 0x00, 0x00, 0x00}},
        {4, {{0xA5}, {0x0F}, {0x00}, {0xFF}}, {0x98, 0x98, 0xAB, 0xAB}},
        {4, {{0xFF}, {0xFF}, {0xFF}, {0xFF}}, {0xFF, 0xFF, 0xFF, 0xFF}},
        {4, {{0x01, 0x00}, {0x00, 0x02}, {0x00, 0x00}, {0x00, 0x00}},
         {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x20}},
        {24, {{0x11, 0x44}, {0x22, 0x55}, {0x33, 0x66}}, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
        {32, {{0x11}, {0x22}, {0x33}, {0x99}}, {0x11, 0x22, 0x33}},
        {9, {{0x01}, {0x02}, {0x03}}, {0x01, 0x02, 0x03}},
    };
    for (const MergeCase& c : cases)
        EXPECT_EQ(merge(c.planes, c.totalBits, c.row.size()), c.row)
            << "total bits " << c.totalBits << ", " << c.planes.size() << " planes";
}

// Pixel value of pixel k of byte x, assembled bit by bit from the planes.
uint8_t pixelFromPlanes(const std::vector<Bytes>& planes, size_t x, int k)
{
    // Bit 7 - k of plane p becomes bit p of the value, so pixel 0 is the high bit of the byte.
    uint8_t value = 0;
    for (size_t p = 0; p < planes.size(); ++p)
        value = static_cast<uint8_t>(value | ((planes[p][x] >> (7 - k)) & 1) << p);
    return value;
}

TEST(MergePlanes, NibbleLayoutsMatchPixelByPixelAssembly)
{
    for (size_t planeCount : {3u, 4u}) {
        std::vector<Bytes> planes(planeCount, Bytes(256));
        // The multipliers 1, 3, 5 and 7 are odd, so each plane runs through all 256 byte values in
        // its own order, which varies the bit combinations across planes.
        for (size_t p = 0; p < planeCount; ++p)
            for (size_t x = 0; x < 256; ++x)
                planes[p][x] = static_cast<uint8_t>((x * (p * 2 + 1) + p * 37) & 0xFF);
        Bytes row = merge(planes, static_cast<int32_t>(planeCount), 4 * 256);
        for (size_t x = 0; x < 256; ++x)
            for (int k = 0; k < 8; ++k) {
                // Two pixels share a byte, the even one in the high nibble: pixel 5 of byte x is
                // the low nibble of row[4 * x + 2].
                const uint8_t packed = row[4 * x + static_cast<size_t>(k / 2)];
                const uint8_t pixel = k % 2 == 0 ? packed >> 4 : packed & 0x0F;
                ASSERT_EQ(pixel, pixelFromPlanes(planes, x, k))
                    << planeCount << " planes, byte " << x << ", pixel " << k;
            }
    }
}

TEST(MergePlanes, ZeroPlanesAfterTheDataEndedLeavePlaneZeroBits)
{
    // Plane 1 decoded one byte of three, plane 2 nothing: the decoder left zeros.
    const std::vector<Bytes> planes = {{0xFF, 0x80, 0x01}, {0xFF, 0x00, 0x00}, {0x00, 0x00, 0x00}};
    EXPECT_EQ(merge(planes, 3, 12), (Bytes{0x33, 0x33, 0x33, 0x33, 0x10, 0x00, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x01}));
    const std::vector<Bytes> empty(4, Bytes(5, 0));
    EXPECT_EQ(merge(empty, 4, 20), Bytes(20, 0));
}

TEST(MergePlanes, TwoPlanesOfWiderPixelsReadTheMissingPlanesAsZero)
{
    // Two planes of 2 bits (total 4) and of 8 bits (total 16): only planes 0 and 1 exist.
    EXPECT_EQ(merge({{0xA5}, {0x0F}}, 4, 4), (Bytes{0x10, 0x10, 0x23, 0x23}));
    EXPECT_EQ(merge({{0x11, 0x44}, {0x22, 0x55}}, 16, 6), (Bytes{0x11, 0x22, 0x00, 0x44, 0x55, 0x00}));
}

TEST(MergePlanes, RowSizeCoversEveryLayout)
{
    // One plane byte holds eight pixels, so it grows to 2 bytes at two bits per pixel and to 4 at
    // three or four bits. The 24 and 32 bit layouts both keep three bytes per position.
    EXPECT_EQ(pcxMergedRowSize(40, 2), 80);
    EXPECT_EQ(pcxMergedRowSize(40, 3), 160);
    EXPECT_EQ(pcxMergedRowSize(40, 4), 160);
    EXPECT_EQ(pcxMergedRowSize(40, 24), 120);
    EXPECT_EQ(pcxMergedRowSize(40, 32), 120);
    // The conversion buffer holds the merged row with 20 bytes to spare for
    // every sound layout (the plane count the total bits asks for).
    struct Layout {
        int32_t planes, totalBits;
    };
    for (Layout layout : {Layout{2, 2}, Layout{3, 3}, Layout{4, 4}, Layout{3, 24}, Layout{4, 32},
                          Layout{3, 6}})
        for (int32_t length : {1, 2, 25, 32767})
            EXPECT_GE(pcxConversionBufferSize(layout.planes, length, layout.totalBits),
                      pcxMergedRowSize(length, layout.totalBits) + 20);
}

// Two planes at two bits add twice the length and three planes at three bits add it once; the
// other cases add nothing. A negative length is carried through the arithmetic unchanged: 2 planes
// of -4 give -8 - 8 + 20 = 4.
TEST(ConversionBufferSize, AddsTheLayoutsExtraAndTwentyBytes)
{
    struct Case {
        int32_t planes, length, totalBits;
        int64_t size;
    };
    constexpr Case cases[] = {
        {2, 40, 2, 2 * 40 + 80 + 20},
        {3, 40, 3, 3 * 40 + 40 + 20},
        {4, 40, 4, 4 * 40 + 20},
        {3, 642, 24, 3 * 642 + 20},
        {255, 32767, 2040, 255LL * 32767 + 20},
        {2, -4, 2, -8 - 8 + 20},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pcxConversionBufferSize(c.planes, c.length, c.totalBits), c.size)
            << c.planes << " planes of " << c.length << ", total bits " << c.totalBits;
}

}  // namespace
