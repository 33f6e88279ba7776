// PNG output at every compression level: each page kind, at odd widths, one
// row, and pages tall enough that their rows are compressed in several
// groups, reads back through libpng as the page's picture; a level out of
// 0 to 9 is a usage error.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tool_support.h"

namespace {

using namespace tooltest;
using fixture::Bytes;
using fixture::HeaderFields;

struct PageKind {
    const char* name;
    uint8_t bitsPerPixel;  // per plane
    uint8_t planes;
    int colorType;         // of the PNG written
};

constexpr PageKind KINDS[] = {
    {"1 bit", 1, 1, PNG_COLOR_TYPE_PALETTE},
    {"4 planes", 1, 4, PNG_COLOR_TYPE_PALETTE},
    {"8-bit grey", 8, 1, PNG_COLOR_TYPE_PALETTE},
    {"8-bit palette", 8, 1, PNG_COLOR_TYPE_PALETTE},
    {"24 bits", 8, 3, PNG_COLOR_TYPE_RGB},
};

// A page and the r, g, b bytes of its pixels.
struct Page {
    Bytes file;
    std::vector<uint8_t> rgb;
};

// Values that are smooth across the page with some noise in them, so that
// every filter is the best for some rows.
std::vector<uint8_t> pageValues(int32_t width, int32_t height, int perPixel, unsigned modulus)
{
    std::vector<uint8_t> values;
    uint32_t noise = 12345;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int c = 0; c < perPixel; ++c) {
                noise = noise * 1103515245u + 12345u;
                const unsigned smooth = static_cast<unsigned>(x / 3 + y / 2 + c * 40);
                values.push_back(static_cast<uint8_t>((smooth + (noise >> 28)) % modulus));
            }
    return values;
}

Page makePage(const PageKind& kind, int32_t width, int32_t height)
{
    HeaderFields fields = fixture::headerFor(width, height, kind.bitsPerPixel, kind.planes);
    Page page;
    const bool rgb = kind.planes == 3;
    const unsigned entries = rgb ? 256 : 1u << (kind.bitsPerPixel * kind.planes);
    std::vector<uint8_t> values = pageValues(width, height, rgb ? 3 : 1, entries);
    if (rgb) {
        page.file = rgbPage(fields, values);
        page.rgb = values;
        return page;
    }
    Bytes palette(768);
    for (size_t i = 0; i < 256; ++i) {
        const bool grey = std::string(kind.name) == "8-bit grey";
        palette[3 * i] = static_cast<uint8_t>(i);
        palette[3 * i + 1] = static_cast<uint8_t>(grey ? i : 255 - i);
        palette[3 * i + 2] = static_cast<uint8_t>(grey ? i : i * 7);
    }
    if (kind.bitsPerPixel == 1 && kind.planes == 1) {
        palette = {0, 0, 0, 255, 255, 255};
        palette.resize(768);
    }
    for (size_t i = 0; i < 48; ++i)
        fields.colorMap[i] = palette[i];
    for (uint8_t v : values)
        page.rgb.insert(page.rgb.end(), &palette[3 * v], &palette[3 * v] + 3);
    if (kind.planes == 4) {
        page.file = bitPlanePage(fields, values);
    } else {
        Bytes trailer{0x0C};
        trailer.insert(trailer.end(), palette.begin(), palette.end());
        page.file = packedPage(fields, values, kind.bitsPerPixel == 8 ? trailer : Bytes{});
    }
    return page;
}

off_t fileSize(const std::string& path)
{
    struct stat facts {};
    return stat(path.c_str(), &facts) == 0 ? facts.st_size : -1;
}

Bytes fileBytes(const std::string& path)
{
    Bytes bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(file)) != EOF)
            bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(file);
    }
    return bytes;
}

struct Size {
    int32_t width;
    int32_t height;
};

// 1 row; odd widths; then a page of more rows than one group of compressed
// rows holds (a group is about a megabyte of rows).
std::vector<Size> sizesFor(const PageKind& kind)
{
    std::vector<Size> sizes{{37, 1}, {13, 7}, {1, 5}};
    sizes.push_back(kind.bitsPerPixel * kind.planes < 8 ? Size{3001, 2900} : Size{1201, 2000});
    return sizes;
}

TEST(PngLevels, EveryLevelGivesThePagesPicture)
{
    for (const PageKind& kind : KINDS) {
        for (const Size& size : sizesFor(kind)) {
            const Page page = makePage(kind, size.width, size.height);
            const std::string pcx = written(page.file, ".pcx");
            const std::string label = std::string(kind.name) + " " + std::to_string(size.width) +
                                      " x " + std::to_string(size.height);
            off_t stored = 0;
            for (int level = 0; level <= 9; ++level) {
                const std::string png = scratch(".png");
                const ToolRun run = runTool("extract " + q(pcx) + " " + q(png) +
                                            " --compression " + std::to_string(level));
                ASSERT_EQ(run.exitCode, 0) << label << " level " << level << ": " << run.err;
                const PngFacts facts = readPng(png);
                ASSERT_TRUE(facts.valid) << label << " level " << level;
                EXPECT_EQ(facts.colorType, kind.colorType) << label;
                EXPECT_EQ(facts.width, size.width) << label;
                EXPECT_EQ(facts.height, size.height) << label;
                EXPECT_TRUE(facts.rgb == page.rgb) << label << " level " << level;
                if (level == 0) {
                    stored = fileSize(png);
                } else if (size.height > 1000 && kind.bitsPerPixel == 8) {
                    EXPECT_LT(fileSize(png), stored) << label << " level " << level;
                }
            }
        }
    }
}

TEST(PngLevels, StoredRowsHoldEveryByteAndTheDefaultIsLevelSix)
{
    const Page page = makePage(KINDS[4], 1201, 2000);
    const std::string pcx = written(page.file, ".pcx");
    const std::string stored = scratch(".png");
    const std::string six = scratch(".png");
    const std::string plain = scratch(".png");
    ASSERT_EQ(runTool("extract --compression 0 " + q(pcx) + " " + q(stored)).exitCode, 0);
    ASSERT_EQ(runTool("extract --compression 6 " + q(pcx) + " " + q(six)).exitCode, 0);
    ASSERT_EQ(runTool("extract " + q(pcx) + " " + q(plain)).exitCode, 0);
    // Every row's bytes and its filter byte, with no compression.
    EXPECT_GT(fileSize(stored), off_t{1201 * 3 + 1} * 2000);
    EXPECT_EQ(fileBytes(plain), fileBytes(six));
    EXPECT_TRUE(readPng(six).rgb == page.rgb);
}

TEST(PngLevels, LevelOutsideZeroToNineIsAUsageError)
{
    const std::string pcx = written(makePage(KINDS[2], 5, 3).file, ".pcx");
    for (const char* level : {"10", "-1", "x", "", "6x", "99999999999"}) {
        const std::string png = scratch(".png");
        const ToolRun run =
            runTool("extract " + q(pcx) + " " + q(png) + " --compression " + q(level));
        EXPECT_EQ(run.exitCode, 2) << level;
        EXPECT_TRUE(oneErrorLine(run, {"--compression", "0", "9"})) << level;
        EXPECT_EQ(fileSize(png), -1) << level;
    }
}

}  // namespace

namespace {

// A device that takes no byte: the write fails while the rows' groups are
// being compressed on other threads, and the run ends in one line.
TEST(PngLevels, FailedWriteEndsTheRunInOneLine)
{
    const std::string pcx = written(makePage(KINDS[4], 1201, 2000).file, ".pcx");
    for (const char* format : {"png", "pnm"}) {
        const ToolRun run = runTool("extract " + q(pcx) + " /dev/full --format " + format);
        EXPECT_EQ(run.exitCode, 1) << format << ": " << run.err;
        EXPECT_TRUE(oneErrorLine(run, {pcx, "writing the"})) << format;
    }
}

}  // namespace
