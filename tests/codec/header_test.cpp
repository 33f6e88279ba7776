// Composing and reading the 128-byte page header, and the values derived from it.
#include <gtest/gtest.h>

#include <cstring>

#include "codec_support.h"
#include "filter/result_codes.h"
#include "pcx/pcx_header.h"

namespace {

using codec::Bytes;

// Fills the header with 0xEE first, so a field that pcxComposeHeader leaves unset shows up in the
// returned bytes instead of passing as a zero.
Bytes composed(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t xResolution,
               int32_t yResolution)
{
    PcxHeader header;
    std::memset(&header, 0xEE, sizeof header);
    pcxComposeHeader(width, height, bitsPerPixel, xResolution, yResolution, &header);
    Bytes bytes(PCX_HEADER_SIZE);
    std::memcpy(bytes.data(), &header, PCX_HEADER_SIZE);
    return bytes;
}

struct ComposeCase {
    int32_t width, height, bitsPerPixel, xResolution, yResolution;
    uint8_t planeBits, planes;
    uint16_t xMax, yMax, bytesPerLine, hDpi, vDpi;
};

// The maxima are size minus one, and values too wide for a field keep their low 16 bits: a
// resolution of 70000 is stored as 4464, and a height of 65537 gives yMax 0. At 24 bits the header
// has 3 planes of 8 bits, and bytesPerLine is that of one plane, 642 for a width of 641.
TEST(ComposeHeader, WritesExactlyTheFieldTable)
{
    constexpr ComposeCase cases[] = {
        {1, 1, 1, 72, 72, 1, 1, 0, 0, 2, 72, 72},
        {16, 3, 1, 300, 200, 1, 1, 15, 2, 2, 300, 200},
        {17, 3, 1, 300, 200, 1, 1, 16, 2, 4, 300, 200},
        {7, 1, 4, 96, 96, 4, 1, 6, 0, 4, 96, 96},
        {8, 1, 4, 96, 96, 4, 1, 7, 0, 4, 96, 96},
        {9, 1, 4, 96, 96, 4, 1, 8, 0, 6, 96, 96},
        {3, 5, 8, 0, 0, 8, 1, 2, 4, 4, 0, 0},
        {640, 480, 8, 72, 72, 8, 1, 639, 479, 640, 72, 72},
        {641, 2, 24, 72, 72, 8, 3, 640, 1, 642, 72, 72},
        {640, 2, 24, 72, 72, 8, 3, 639, 1, 640, 72, 72},
        {10, 10, 8, 70000, -1, 8, 1, 9, 9, 10, 4464, 0xFFFF},
        {32768, 32768, 8, 72, 72, 8, 1, 0x7FFF, 0x7FFF, 0x8000, 72, 72},
        {32769, 1, 8, 72, 72, 8, 1, 0x8000, 0, 0x8002, 72, 72},
        {65536, 65537, 1, -32768, 65535, 1, 1, 0xFFFF, 0, 0x2000, 0x8000, 0xFFFF},
    };
    for (const ComposeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.bitsPerPixel);
        Bytes bytes = composed(c.width, c.height, c.bitsPerPixel, c.xResolution, c.yResolution);
        // Starting from zeros makes the comparison cover the bytes not set below as well: they
        // must be 0.
        Bytes expected(PCX_HEADER_SIZE, 0);
        expected[0] = 0x0A;
        expected[1] = 5;
        expected[2] = 1;
        expected[3] = c.planeBits;
        fixture::putLe16(expected, 8, c.xMax);
        fixture::putLe16(expected, 10, c.yMax);
        fixture::putLe16(expected, 12, c.hDpi);
        fixture::putLe16(expected, 14, c.vDpi);
        expected[65] = c.planes;
        fixture::putLe16(expected, 66, c.bytesPerLine);
        fixture::putLe16(expected, 68, 1);
        EXPECT_EQ(bytes, expected);
    }
}

// Bits are rounded up to whole bytes, then bytes to an even number: 17 pixels at 1 bit take 3
// bytes and so 4, and 5 pixels at 4 bits likewise. A depth of 24 counts one plane of 8 bits, so 1
// pixel gives 2.
TEST(LineLength, RoundsUpToEvenAtEachDepth)
{
    struct Case {
        int32_t width, bitsPerPixel, length;
    };
    constexpr Case cases[] = {
        {1, 1, 2},   {8, 1, 2},    {16, 1, 2},   {17, 1, 4},    {24, 1, 4},  {25, 1, 4},
        {1, 4, 2},   {4, 4, 2},    {5, 4, 4},    {7, 4, 4},     {9, 4, 6},   {1, 8, 2},
        {2, 8, 2},   {3, 8, 4},    {640, 8, 640}, {641, 24, 642}, {1, 24, 2}, {99999, 8, 100000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pcxLineLength(c.width, c.bitsPerPixel), c.length)
            << c.width << " pixels at " << c.bitsPerPixel;
}

// Size is maximum minus minimum plus one, with the fields read as signed and the result wider than
// 16 bits. 0xFFFF is -1, so 0 to 0xFFFF gives width 0, and 0x8000 to 0x7FFF gives 32767 + 32768 +
// 1 = 65536. Reversed limits give zero or negative sizes, which are returned as they are.
TEST(HeaderFields, DerivedValuesUseSignedFields)
{
    struct Case {
        uint16_t xMin, xMax, yMin, yMax;
        int32_t width, height;
    };
    constexpr Case cases[] = {
        {10, 19, 0, 0, 10, 1},
        {0, 0xFFFF, 0, 0x7FFF, 0, 32768},
        {5, 3, 7, 7, -1, 1},
        {0x8000, 0x7FFF, 0x7FFF, 0x8000, 65536, -65534},
        {0, 0x8000, 0, 0, -32767, 1},
    };
    for (const Case& c : cases) {
        fixture::HeaderFields fields;
        fields.xMin = static_cast<int16_t>(c.xMin);
        fields.xMax = static_cast<int16_t>(c.xMax);
        fields.yMin = static_cast<int16_t>(c.yMin);
        fields.yMax = static_cast<int16_t>(c.yMax);
        Bytes bytes = fixture::header(fields);
        PcxHeader header;
        std::memcpy(&header, bytes.data(), sizeof header);
        EXPECT_EQ(pcxWidth(&header), c.width) << c.xMin << ".." << c.xMax;
        EXPECT_EQ(pcxHeight(&header), c.height) << c.yMin << ".." << c.yMax;
    }
}

// 255 x 255 must give 65025; read as signed bytes it would be -1 x -1 = 1, and 128 x 2 would be
// -256.
TEST(HeaderFields, TotalBitsMultipliesUnsignedBytes)
{
    struct Case {
        uint8_t planes, bits;
        int32_t total;
    };
    constexpr Case cases[] = {{1, 1, 1}, {3, 1, 3}, {1, 3, 3}, {4, 1, 4}, {3, 8, 24},
                              {0, 8, 0}, {255, 255, 65025}, {128, 2, 256}};
    for (const Case& c : cases) {
        PcxHeader header;
        std::memset(&header, 0, sizeof header);
        header.planeCount = c.planes;
        header.bitsPerPixel = c.bits;
        EXPECT_EQ(pcxTotalBits(&header), c.total) << int{c.planes} << " x " << int{c.bits};
    }
}

// 32768 is the largest width that reads back, as its xMax of 32767 still fits a signed field. The
// line length does not: for 32767 and 32768 it is 32768, which the field returns as -32768, hence
// the cast in the comparison.
TEST(ComposeHeader, ReadsBackThroughTheHeaderReader)
{
    for (int32_t width : {1, 17, 32767, 32768}) {
        Bytes bytes = composed(width, 9, 8, 300, -5);
        codec::OpenFile file(bytes);
        PcxHeader header;
        ASSERT_EQ(pcxReadHeader(file.handle, 0, &header), SUCCESS);
        EXPECT_EQ(pcxWidth(&header), width);
        EXPECT_EQ(pcxHeight(&header), 9);
        EXPECT_EQ(header.hDpi, 300);
        EXPECT_EQ(header.vDpi, -5);
        EXPECT_EQ(header.bytesPerLine, static_cast<int16_t>(pcxLineLength(width, 8)));
    }
}

// A page needs all 128 header bytes from its start and 0x0A as the first. Two headers make 256
// bytes, so a page starting at 129 has 127 left and is refused just like the file of 127 bytes.
TEST(ReadHeader, RefusesShortOrForeignPages)
{
    const Bytes good = fixture::header(fixture::HeaderFields{});
    Bytes foreign = good;
    foreign[0] = 0x0B;
    const Bytes shortFile(good.begin(), good.begin() + 127);
    struct Case {
        const char* what;
        Bytes file;
        uint32_t pageStart;
        int32_t result;
    };
    const Case cases[] = {
        {"good", good, 0, SUCCESS},
        {"first byte 0x0B", foreign, 0, ERROR_FORMAT},
        {"127 bytes", shortFile, 0, ERROR_FORMAT},
        {"empty file", {}, 0, ERROR_FORMAT},
        {"page ends within its header", codec::concat(good, good), 129, ERROR_FORMAT},
        {"page beyond the end", good, 4096, ERROR_FORMAT},
        {"second page", codec::concat(codec::repeated(0, 300), good), 300, SUCCESS},
    };
    for (const Case& c : cases) {
        codec::OpenFile file(c.file);
        PcxHeader header;
        EXPECT_EQ(pcxReadHeader(file.handle, c.pageStart, &header), c.result) << c.what;
        if (c.result == SUCCESS) {
            // Callers can decode right after the header without a seek; for the second page this
            // is 300 + 128 = 428.
            EXPECT_EQ(kernelSeek(file.handle, 0, KERNEL_SEEK_CURRENT),
                      static_cast<int32_t>(c.pageStart + PCX_HEADER_SIZE))
                << c.what << ": left at the first byte of the image data";
            EXPECT_EQ(std::memcmp(&header, good.data(), PCX_HEADER_SIZE), 0) << c.what;
        }
    }
}

// The page is good, so the error can come just from the seek: it fails, the file stays at its end
// and the header read gets no bytes.
TEST(ReadHeader, AFailedSeekShowsAsAShortRead)
{
    const Bytes page = codec::concat(fixture::header(fixture::HeaderFields{}), codec::repeated(0, 10));
    codec::OpenFile file(page);
    // Has to come before the plan, which would otherwise hit this seek. From position 0 the read
    // would find a good header in spite of the failed seek.
    kernelSeek(file.handle, 0, KERNEL_SEEK_END);
    rkFaultClear();
    rkFaultPlan(RK_CALL_SEEK, 1, RK_FAULT_FAIL);
    PcxHeader header;
    EXPECT_EQ(pcxReadHeader(file.handle, 0, &header), ERROR_FORMAT);
    // Confirms that the planned fault was hit, so the error above comes from the seek.
    EXPECT_EQ(rkFaultFired(), 1);
    rkFaultClear();
}

}  // namespace
