// Plane merging against a pixel-by-pixel merge written out in the test, for
// every plane layout and line length, with the merged row fenced so that no
// byte past it is written and the plane lines fenced so that none is read
// past the planes the row has.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "codec_support.h"
#include "pcx/pcx_merge.h"

namespace {

using codec::Bytes;

// Bit (7 - k) of byte x of plane p, or 0 for a plane the row lacks.
uint32_t planeBit(const uint8_t* lines, int32_t length, int32_t planes, int32_t p, int32_t x, int32_t k)
{
    // A missing plane reads as 0 and its memory is never touched.
    if (p >= planes)
        return 0;
    // Planes lie one after another, length bytes each: with a length of 10, byte 3 of plane 2 is
    // at index 23. The leftmost pixel is in the top bit.
    return (lines[static_cast<size_t>(p) * static_cast<size_t>(length) + static_cast<size_t>(x)] >> (7 - k)) & 1u;
}

// Totals of 2, 3 and 4 bits are packed into pixels of 2 or 4 bits; any other total is treated as
// bytes and interleaved three to a pixel.
Bytes referenceMerge(const uint8_t* lines, int32_t length, int32_t planeCount, int32_t totalBits)
{
    Bytes out;
    if (totalBits == 2 || totalBits == 3 || totalBits == 4) {
        const int32_t wanted = totalBits == 2 ? 2 : totalBits;
        // Two planes of 2 bits also total 4, but only two planes exist, so the upper two bits of
        // each pixel stay 0.
        const int32_t planes = planeCount < wanted ? planeCount : wanted;
        // Three planes still give pixels of 4 bits, with the top bit 0.
        const int32_t pixelBits = totalBits == 2 ? 2 : 4;
        // Each input byte position covers 8 pixels, which take pixelBits output bytes. The zero
        // fill is needed because the pixels are ORed in.
        out.assign(static_cast<size_t>(length) * static_cast<size_t>(pixelBits), 0);
        for (int32_t x = 0; x < length; ++x)
            for (int32_t k = 0; k < 8; ++k) {
                uint32_t value = 0;
                // Plane 0 supplies the lowest bit of the pixel, plane 1 the next, and so on.
                for (int32_t p = 0; p < planes; ++p)
                    value |= planeBit(lines, length, planes, p, x, k) << p;
                // With 4-bit pixels, x = 1 and k = 3 give bit 44: byte 5, shifted by 8 - 4 - 4 = 0
                // into the low half. Pixel sizes of 2 and 4 divide 8, so no pixel straddles two
                // bytes.
                const int32_t bit = (8 * x + k) * pixelBits;
                out[static_cast<size_t>(bit / 8)] |= static_cast<uint8_t>(value << (8 - pixelBits - bit % 8));
            }
        return out;
    }
    // Takes one byte from each of planes 0 to 2 in turn, with 0 for a plane that is absent. A
    // fourth or later plane is ignored.
    for (int32_t x = 0; x < length; ++x)
        for (int32_t p = 0; p < 3; ++p)
            out.push_back(p < planeCount ? lines[static_cast<size_t>(p) * static_cast<size_t>(length) + static_cast<size_t>(x)] : 0);
    return out;
}

struct Layout {
    int32_t planeCount;
    int32_t bitsPerPixel;
};
// The total decides the path: {2, 1}, {3, 1}, {4, 1} and {2, 2} are packed, and all the others are
// interleaved, even {5, 1} with its 1-bit planes.
constexpr Layout LAYOUTS[] = {{2, 1}, {3, 1}, {4, 1}, {3, 8}, {4, 8}, {2, 2}, {2, 8}, {3, 2}, {3, 4}, {5, 1}, {6, 8}};

// Fills all planes of the layout, including those the merge leaves out, so using a wrong plane
// changes the result.
Bytes randomPlanes(const Layout& layout, int32_t length, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes lines(static_cast<size_t>(layout.planeCount) * static_cast<size_t>(length));
    // Successive seeds rotate through random bytes, mostly 0xFF with some 0x00, and a mix of 0xAA
    // and 0x55, whose alternating bits show pixels that were shifted or swapped.
    const uint32_t style = seed % 3;
    for (uint8_t& byte : lines)
        byte = style == 0 ? static_cast<uint8_t>(random()) : style == 1 ? (random() % 4 ? 0xFF : 0x00)
                                                                        : static_cast<uint8_t>(random() % 2 ? 0xAA : 0x55);
    return lines;
}

// Bytes after the merged row that must keep their fill value.
constexpr size_t FENCE = 24;

// Every way of merging, each a test of its own, skipped where it cannot run.
constexpr codec::WayCase<PcxMergeWay> MERGE_WAYS[] = {
    {PCX_MERGE_BYTES, "Bytes", PCX_MERGE_NEEDS[PCX_MERGE_BYTES]},
    {PCX_MERGE_SSE2, "Sse2", PCX_MERGE_NEEDS[PCX_MERGE_SSE2]},
};
// A new way without a row in the table stops the build here.
static_assert(sizeof MERGE_WAYS / sizeof MERGE_WAYS[0] == PCX_MERGE_WAYS, "every way is tested");

using PerfMerge = codec::WayTest<PcxMergeWay>;

TEST_P(PerfMerge, MatchesThePixelByPixelMergeForEveryLength)
{
    uint32_t seed = 1;
    for (const Layout& layout : LAYOUTS) {
        const int32_t totalBits = layout.planeCount * layout.bitsPerPixel;
        std::vector<int32_t> lengths;
        // Every length up to 130 covers each remainder that a loop working in blocks of 16, 32 or
        // 64 bytes can leave.
        for (int32_t length = 1; length <= 130; ++length)
            lengths.push_back(length);
        for (int32_t length : {255, 256, 257, 500, 1000, 6000})
            lengths.push_back(length);
        for (int32_t length : lengths) {
            const Bytes lines = randomPlanes(layout, length, ++seed);
            const Bytes expected = referenceMerge(lines.data(), length, layout.planeCount, totalBits);
            Bytes out(expected.size() + FENCE, 0x5A);
            pcxMergePlanesWith(lines.data(), length, layout.planeCount, totalBits, GetParam().way, out.data());
            SCOPED_TRACE(testing::Message() << layout.planeCount << " planes of " << layout.bitsPerPixel
                                            << " bits, length " << length);
            ASSERT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
            for (size_t i = expected.size(); i < out.size(); ++i)
                ASSERT_EQ(out[i], 0x5A) << "byte " << i << " written past the merged row";
        }
    }
}

#if defined(__linux__)
// Gives the merge only the planes it may use, ending right before a page without access, so
// reading one plane too many ends the process. The output ends at such a page as well.
TEST_P(PerfMerge, ReadsOnlyThePlanesTheLayoutUses)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    uint32_t seed = 400;
    for (const Layout& layout : LAYOUTS)
        for (int32_t length : {1, 15, 16, 17, 18, 33, 64, 500, 6000}) {
            const int32_t totalBits = layout.planeCount * layout.bitsPerPixel;
            // The merge reads planes 0 to 2 for the copied layouts and up to
            // four planes of 1 bit: only those lie before the fault.
            const int32_t used = totalBits == 2 || totalBits == 3 || totalBits == 4
                                     ? (totalBits == 2 ? 2 : totalBits < layout.planeCount ? totalBits : layout.planeCount)
                                     : (layout.planeCount < 3 ? layout.planeCount : 3);
            const size_t size = static_cast<size_t>(used) * static_cast<size_t>(length);
            // All planes are generated for the reference, but only the first size bytes are copied
            // to the fenced input; the used planes come first, so these are exactly them.
            const Bytes lines = randomPlanes(layout, length, ++seed);
            const Bytes expected = referenceMerge(lines.data(), length, layout.planeCount, totalBits);
            // Whole pages for the data plus one guard page, for the input and the output alike.
            const size_t inPages = (size + page - 1) / page + 1;
            const size_t outPages = (expected.size() + page - 1) / page + 1;
            void* mapped = mmap(nullptr, (inPages + outPages) * page, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            ASSERT_NE(mapped, MAP_FAILED);
            uint8_t* base = static_cast<uint8_t*>(mapped);
            mprotect(base + (inPages - 1) * page, page, PROT_NONE);
            mprotect(base + (inPages + outPages - 1) * page, page, PROT_NONE);
            uint8_t* in = base + (inPages - 1) * page - size;
            // The row ends where its guard page begins, so even one byte written past it faults.
            uint8_t* out = base + (inPages + outPages - 1) * page - expected.size();
            std::copy(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(size), in);
            pcxMergePlanesWith(in, length, layout.planeCount, totalBits, GetParam().way, out);
            // A non-fatal check, so the mapping is still released when the rows differ.
            EXPECT_EQ(Bytes(out, out + expected.size()), expected)
                << layout.planeCount << " planes of " << layout.bitsPerPixel << " bits, length " << length;
            munmap(mapped, (inPages + outPages) * page);
        }
}
#endif

INSTANTIATE_TEST_SUITE_P(Ways, PerfMerge, testing::ValuesIn(MERGE_WAYS), codec::WayName<PcxMergeWay>);

}  // namespace
