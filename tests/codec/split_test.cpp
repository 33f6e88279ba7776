// Taking a colour plane out of 24-bit rows, against the plain definition,
// for every plane and for widths around the sixteen-pixel blocks, with the
// row fenced so that no byte past its pixels is read.
#include <gtest/gtest.h>

#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "codec_support.h"
#include "pcx/pcx_split.h"

namespace {

using codec::Bytes;

Bytes rowOfPixels(int32_t width, uint32_t seed)
{
    Bytes row(static_cast<size_t>(3 * width));
    for (size_t i = 0; i < row.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        row[i] = static_cast<uint8_t>(seed >> 16);
    }
    return row;
}

// Every way of splitting, each a test of its own, skipped where it cannot run.
constexpr codec::WayCase<PcxSplitWay> SPLIT_WAYS[] = {
    {PCX_SPLIT_BYTES, "Bytes", PCX_SPLIT_NEEDS[PCX_SPLIT_BYTES]},
    {PCX_SPLIT_SSSE3, "Ssse3", PCX_SPLIT_NEEDS[PCX_SPLIT_SSSE3]},
};
static_assert(sizeof SPLIT_WAYS / sizeof SPLIT_WAYS[0] == PCX_SPLIT_WAYS, "every way is tested");

using SplitPlane = codec::WayTest<PcxSplitWay>;

Bytes plainPlane(const Bytes& row, int32_t plane, int32_t width)
{
    Bytes out(static_cast<size_t>(width));
    for (int32_t x = 0; x < width; ++x)
        out[static_cast<size_t>(x)] = row[static_cast<size_t>(3 * x + plane)];
    return out;
}

TEST_P(SplitPlane, EveryPlaneOfEveryWidthIsTheBytesAtItsOffset)
{
    std::vector<int32_t> widths;
    for (int32_t w = 0; w <= 70; ++w)
        widths.push_back(w);
    for (int32_t w : {255, 256, 257, 6000, 6007})
        widths.push_back(w);
    for (int32_t width : widths) {
        const Bytes row = rowOfPixels(width, static_cast<uint32_t>(width) + 7u);
        for (int32_t plane = 0; plane < 3; ++plane) {
            // One byte more than the plane, which must stay as it was.
            Bytes out(static_cast<size_t>(width) + 1, 0xA5);
            pcxSplitPlaneWith(row.data(), plane, width, GetParam().way, out.data());
            EXPECT_EQ(Bytes(out.begin(), out.end() - 1), plainPlane(row, plane, width))
                << "width " << width << " plane " << plane;
            EXPECT_EQ(out.back(), 0xA5) << "width " << width << " plane " << plane;
        }
    }
}

TEST_P(SplitPlane, WidthZeroOrLessWritesNothing)
{
    const Bytes row = rowOfPixels(4, 1);
    for (int32_t width : {0, -1, -16}) {
        Bytes out(4, 0x5A);
        pcxSplitPlaneWith(row.data(), 1, width, GetParam().way, out.data());
        EXPECT_EQ(out, Bytes(4, 0x5A)) << "width " << width;
    }
}

#if defined(__linux__)
TEST_P(SplitPlane, ReadsNothingPastTheRow)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (int32_t width : {1, 15, 16, 17, 32, 33, 1000}) {
        const size_t bytes = static_cast<size_t>(3 * width);
        const size_t pages = (bytes + page - 1) / page + 1;
        void* mapped = mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        uint8_t* base = static_cast<uint8_t*>(mapped);
        // The row ends right before a page that faults on any access.
        mprotect(base + (pages - 1) * page, page, PROT_NONE);
        uint8_t* fenced = base + (pages - 1) * page - bytes;
        const Bytes row = rowOfPixels(width, 99);
        std::copy(row.begin(), row.end(), fenced);
        for (int32_t plane = 0; plane < 3; ++plane) {
            Bytes out(static_cast<size_t>(width));
            pcxSplitPlaneWith(fenced, plane, width, GetParam().way, out.data());
            EXPECT_EQ(out, plainPlane(row, plane, width)) << "width " << width << " plane " << plane;
        }
        munmap(mapped, pages * page);
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(Ways, SplitPlane, testing::ValuesIn(SPLIT_WAYS), codec::WayName<PcxSplitWay>);

// The processor's own way, as a page takes it.
TEST(SplitPlaneOfProcessor, IsTheBytesAtItsOffset)
{
    const Bytes row = rowOfPixels(1000, 3);
    Bytes out(1000);
    pcxSplitPlane(row.data(), 2, 1000, out.data());
    EXPECT_EQ(out, plainPlane(row, 2, 1000));
}

}  // namespace
