// extract --raw of pages far larger than the rooms its rows gather in, and
// of pages whose rows cannot be written.
#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "tool_support.h"

namespace tooltest {
namespace {

struct RawCase {
    const char* name;
    int32_t width;
    int32_t height;
};

// Rows of 8 bits padded to 4 bytes: one row in all, a few rooms of short
// rows, and rows so wide that few fit a room and none ends on its end.
constexpr RawCase RAW_CASES[] = {
    {"one row", 7, 1},
    {"short rows", 301, 9000},
    {"wide rows", 30001, 140},
};

// A page of 8 bits whose every pixel is a function of where it is.
std::vector<uint8_t> pixelsOf(int32_t width, int32_t height)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7 + i / 253);
    return pixels;
}

Bytes paddedRows(const std::vector<uint8_t>& pixels, int32_t width, int32_t height)
{
    const size_t rowBytes = (static_cast<size_t>(width) + 3) / 4 * 4;
    Bytes rows(rowBytes * static_cast<size_t>(height), 0);
    for (int32_t y = 0; y < height; ++y)
        std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(y) * width, width,
                    rows.begin() + static_cast<std::ptrdiff_t>(rowBytes * y));
    return rows;
}

std::string pageFile(const RawCase& c, const std::vector<uint8_t>& pixels)
{
    return written(packedPage(fixture::headerFor(c.width, c.height, 8, 1), pixels,
                              fixture::trailer(3)),
                   ".pcx");
}

TEST(ToolRawRows, EveryRowLandsInOrder)
{
    for (const RawCase& c : RAW_CASES) {
        const std::vector<uint8_t> pixels = pixelsOf(c.width, c.height);
        const std::string pcx = pageFile(c, pixels);
        const std::string raw = scratch(".raw");
        std::remove(raw.c_str());
        ToolRun run = runTool("extract " + q(pcx) + " " + q(raw) + " --raw");
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
        EXPECT_EQ(fixture::readRealFile(raw), paddedRows(pixels, c.width, c.height)) << c.name;
    }
}

// A device that takes no byte fails the extract in one line, whether the
// rows fail in the last room, written at the end, or in a room written
// while the page is still being decoded.
TEST(ToolRawRows, RowsThatCannotBeWrittenFailInOneLine)
{
    if (!fixture::fileExists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    for (const RawCase& c : RAW_CASES) {
        const std::string pcx = pageFile(c, pixelsOf(c.width, c.height));
        ToolRun run = runTool("extract " + q(pcx) + " /dev/full --raw");
        EXPECT_EQ(run.exitCode, 1) << c.name;
        EXPECT_TRUE(oneErrorLine(run, {pcx, "page 1", "writing the rows failed"})) << c.name;
    }
}

}  // namespace
}  // namespace tooltest
