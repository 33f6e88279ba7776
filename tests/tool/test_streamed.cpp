// pcxtool reads the rows of a Netpbm file, and of a grey, palette or RGB PNG
// that is not interlaced, as the save asks for them: the pages are byte for byte those
// of an interlaced PNG of the same picture, which is read whole, at every
// depth and with the same refusals; a file that is damaged, cut short or
// unreadable past the rows read first fails in one line, leaving nothing
// behind.
#include <glob.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tool_support.h"

namespace {

using namespace tooltest;
using fixture::Bytes;

// The samples with their last values replaced by extra: colours that only
// the end of a large file holds.
Bytes endingWith(Bytes samples, const Bytes& extra)
{
    std::copy(extra.begin(), extra.end(), samples.end() - static_cast<std::ptrdiff_t>(extra.size()));
    return samples;
}

// A PBM of the bits (1 black) and the grey PNG of the same picture.
struct Picture {
    std::string name;
    Bytes netpbm;
    PngSpec png;
};

Picture pbm(const std::string& name, int32_t width, int32_t height, const Bytes& bits,
            uint8_t tail = 0)
{
    Bytes whiteOnes;
    for (uint8_t bit : bits)
        whiteOnes.push_back(static_cast<uint8_t>(1 - bit));
    return {name,
            netpbmFile("P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n",
                       pbmRows(width, height, bits, tail)),
            samePicture(PNG_COLOR_TYPE_GRAY, 1, width, height, whiteOnes)};
}

Picture pgm(const std::string& name, int32_t width, int32_t height, const Bytes& greys)
{
    return {name,
            netpbmFile("P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n",
                       greys),
            samePicture(PNG_COLOR_TYPE_GRAY, 8, width, height, greys)};
}

Picture ppm(const std::string& name, int32_t width, int32_t height, const Bytes& rgb)
{
    return {name,
            netpbmFile("P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n",
                       rgb),
            samePicture(PNG_COLOR_TYPE_RGB, 8, width, height, rgb)};
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// add gives the same page (or the same refusal, the file's name aside) from
// either file at every depth, and convert the same DCX file from each twice.
void expectSamePages(const std::string& name, const std::string& first, const std::string& second)
{
    for (const char* depth : {"", " --depth 1", " --depth 4", " --depth 8", " --depth 24"}) {
        const std::string what = name + depth;
        const std::string fromFirst = scratch(".pcx");
        const std::string fromSecond = scratch(".pcx");
        ToolRun a = runTool("add " + q(fromFirst) + " " + q(first) + depth);
        ToolRun b = runTool("add " + q(fromSecond) + " " + q(second) + depth);
        EXPECT_EQ(a.exitCode, b.exitCode) << what << ": " << a.err << b.err;
        EXPECT_EQ(replaced(a.err, first, "IMAGE"), replaced(b.err, second, "IMAGE")) << what;
        if (a.exitCode == 0 && b.exitCode == 0) {
            EXPECT_EQ(fixture::readRealFile(fromFirst), fixture::readRealFile(fromSecond)) << what;
        }
    }
    const std::string a = scratch(".dcx"), b = scratch(".dcx");
    ToolRun fromFirst = runTool("convert " + q(first) + " " + q(first) + " " + q(a));
    ToolRun fromSecond = runTool("convert " + q(second) + " " + q(second) + " " + q(b));
    ASSERT_EQ(fromFirst.exitCode, 0) << name << ": " << fromFirst.err;
    ASSERT_EQ(fromSecond.exitCode, 0) << name << ": " << fromSecond.err;
    EXPECT_EQ(fixture::readRealFile(a), fixture::readRealFile(b)) << name;
}

const Bytes TWENTY = {0,   13,  26,  39,  52,  65,  78,  91,  104, 117,
                      130, 143, 156, 169, 182, 195, 208, 221, 234, 255};
const Bytes FOUR = {9, 200, 77, 140};
const Bytes FAX_BITS = {1, 0, 0, 1, 1, 1, 0};

// Values 0 to count - 1 spread over the bytes, for many distinct colours.
Bytes ramp(size_t count, uint8_t step)
{
    Bytes values;
    for (size_t i = 0; i < count; ++i)
        values.push_back(static_cast<uint8_t>(i * step));
    return values;
}

TEST(ToolStreamed, NetpbmPagesEqualThoseOfThePngAtEveryDepth)
{
    // Large pictures pass the colour count's first pieces of the file: the
    // colours that decide the depth lie in their last row.
    const Bytes twelveMore = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13};
    const Bytes thirteenMore = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14};
    const Picture pictures[] = {
        pbm("PBM", 21, 5, cycled(21, 5, FAX_BITS)),
        pbm("PBM with bits set past each row", 21, 5, cycled(21, 5, FAX_BITS), 0xFF),
        pbm("PBM of one colour", 9, 3, Bytes(27, 1)),
        pgm("PGM of twenty greys", 10, 6, cycled(10, 6, TWENTY)),
        pgm("PGM of four greys", 10, 6, cycled(10, 6, FOUR)),
        pgm("PGM of black and white", 5, 2, cycled(5, 2, {0, 255})),
        pgm("PGM of many greys", 256, 3, cycled(256, 3, ramp(256, 1))),
        pgm("large PGM of 16 greys", 1000, 300, endingWith(cycled(1000, 300, FOUR), twelveMore)),
        pgm("large PGM of 17 greys", 1000, 300,
            endingWith(cycled(1000, 300, FOUR), thirteenMore)),
        ppm("PPM of twenty colours", 6, 4, cycled(6, 4, TWENTY, 3)),
        ppm("PPM of three colours", 5, 3, cycled(5, 3, {10, 20, 30, 40, 50, 60, 70, 80, 90}, 3)),
        ppm("PPM of black and white", 4, 2, cycled(4, 2, {0, 0, 0, 255, 255, 255}, 3)),
        ppm("PPM of 257 colours", 300, 2, cycled(300, 2, ramp(257, 1), 3)),
        ppm("large PPM of few colours", 500, 200,
            endingWith(cycled(500, 200, {10, 20, 30, 40, 50, 60}, 3), ramp(60, 3))),
    };
    for (const Picture& p : pictures) {
        const std::string netpbm = written(p.netpbm, ".pnm");
        // Interlaced, the PNG is read whole.
        PngSpec whole = p.png;
        whole.interlaced = true;
        const std::string png = scratch(".png");
        writePng(png, whole);
        expectSamePages(p.name, netpbm, png);
    }
}

// A palette PNG of the entries (r, g, b triplets) with tails set past each
// row's last pixel.
PngSpec paletted(int bitDepth, int32_t width, int32_t height, const Bytes& indices,
                 const Bytes& entries)
{
    PngSpec png = samePicture(PNG_COLOR_TYPE_PALETTE, bitDepth, width, height, indices);
    png.palette = entries;
    png.rowTail = 0xFF;
    return png;
}

// A 16-bit PNG whose samples are the bytes times 257, less a step that
// scaling to 8 bits rounds away in two of every three.
PngSpec sixteenBits(int colorType, int32_t width, int32_t height, const Bytes& samples)
{
    PngSpec png = samePicture(colorType, 16, width, height, samples);
    for (size_t i = 0; i < png.samples.size(); ++i) {
        const int step = png.samples[i] > 0 && i % 3 != 0 ? 127 : 0;
        png.samples[i] = static_cast<uint16_t>(png.samples[i] * 257 - step);
    }
    return png;
}

TEST(ToolStreamed, PngPagesRowByRowEqualThoseOfTheInterlacedPngAtEveryDepth)
{
    // An interlaced PNG is read whole; the same picture not interlaced, of
    // grey, palette or RGB at every bit depth, row by row.
    const Bytes twelveMore = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13};
    PngSpec greyTails = samePicture(PNG_COLOR_TYPE_GRAY, 4, 13, 5, cycled(13, 5, ramp(11, 1)));
    greyTails.rowTail = 0xFF;
    struct Case {
        std::string name;
        PngSpec png;
    };
    PngSpec withTails = samePicture(PNG_COLOR_TYPE_GRAY, 1, 21, 5, cycled(21, 5, FAX_BITS));
    withTails.rowTail = 0xFF;
    PngSpec withResolution = samePicture(PNG_COLOR_TYPE_GRAY, 8, 10, 6, cycled(10, 6, TWENTY));
    withResolution.pixelsPerMetre = 11811;
    const Case cases[] = {
        {"1-bit grey", samePicture(PNG_COLOR_TYPE_GRAY, 1, 21, 5, cycled(21, 5, FAX_BITS))},
        {"1-bit grey with bits set past each row", withTails},
        {"1-bit grey of one colour", samePicture(PNG_COLOR_TYPE_GRAY, 1, 9, 3, Bytes(27, 0))},
        {"8-bit grey of twenty greys", samePicture(PNG_COLOR_TYPE_GRAY, 8, 10, 6,
                                                   cycled(10, 6, TWENTY))},
        {"8-bit grey with a resolution", withResolution},
        {"8-bit grey of four greys", samePicture(PNG_COLOR_TYPE_GRAY, 8, 10, 6,
                                                 cycled(10, 6, FOUR))},
        {"large 8-bit grey of 16 greys",
         samePicture(PNG_COLOR_TYPE_GRAY, 8, 1000, 300,
                     endingWith(cycled(1000, 300, FOUR), twelveMore))},
        {"large 8-bit grey of many greys",
         samePicture(PNG_COLOR_TYPE_GRAY, 8, 1000, 300, cycled(1000, 300, ramp(256, 1)))},
        {"2-bit grey", samePicture(PNG_COLOR_TYPE_GRAY, 2, 13, 5, cycled(13, 5, {0, 1, 2, 3}))},
        {"4-bit grey of 11 levels with bits set past each row", greyTails},
        {"16-bit grey", sixteenBits(PNG_COLOR_TYPE_GRAY, 11, 4, cycled(11, 4, TWENTY))},
        {"1-bit palette", paletted(1, 21, 5, cycled(21, 5, FAX_BITS), {10, 20, 30, 200, 210, 220})},
        {"1-bit palette of black and white",
         paletted(1, 21, 5, cycled(21, 5, FAX_BITS), {0, 0, 0, 255, 255, 255})},
        {"1-bit palette of one entry used", paletted(1, 9, 3, Bytes(27, 0xFF), {10, 20, 30, 200, 210, 220})},
        {"1-bit palette of near-identical entries",
         paletted(1, 21, 5, cycled(21, 5, FAX_BITS), {200, 30, 30, 201, 31, 31})},
        {"1-bit palette with a component of 1",
         paletted(1, 21, 5, cycled(21, 5, FAX_BITS), {1, 30, 30, 20, 20, 180})},
        {"2-bit palette of three entries", paletted(2, 13, 5, cycled(13, 5, {0, 1, 2}),
                                                    {0, 0, 0, 90, 90, 90, 255, 0, 0})},
        {"4-bit palette of 11 entries", paletted(4, 13, 5, cycled(13, 5, ramp(11, 1)), ramp(33, 7))},
        {"8-bit palette of twenty entries",
         paletted(8, 10, 6, cycled(10, 6, ramp(20, 1)), ramp(60, 4))},
        {"8-bit palette of 256 entries",
         paletted(8, 300, 4, cycled(300, 4, ramp(256, 1)), ramp(768, 1))},
        {"large 8-bit palette of 16 entries used last",
         paletted(8, 1000, 300, endingWith(cycled(1000, 300, FOUR), twelveMore), ramp(768, 1))},
        {"RGB of three colours",
         samePicture(PNG_COLOR_TYPE_RGB, 8, 13, 5, cycled(13, 5, {10, 20, 30, 40, 50, 60, 70, 80, 90}, 3))},
        {"RGB of black and white",
         samePicture(PNG_COLOR_TYPE_RGB, 8, 11, 3, cycled(11, 3, {0, 0, 0, 255, 255, 255}, 3))},
        {"RGB of twenty colours", samePicture(PNG_COLOR_TYPE_RGB, 8, 13, 5, cycled(13, 5, TWENTY, 3))},
        {"RGB of 257 colours", samePicture(PNG_COLOR_TYPE_RGB, 8, 300, 2, cycled(300, 2, ramp(257, 1), 3))},
        {"large RGB of few colours until its last row",
         samePicture(PNG_COLOR_TYPE_RGB, 8, 500, 200,
                     endingWith(cycled(500, 200, {10, 20, 30, 40, 50, 60}, 3), ramp(60, 3)))},
        {"large RGB of many colours",
         samePicture(PNG_COLOR_TYPE_RGB, 8, 1000, 300, cycled(1000, 300, ramp(256, 1), 3))},
        {"16-bit RGB", sixteenBits(PNG_COLOR_TYPE_RGB, 7, 3, cycled(7, 3, TWENTY, 3))},
    };
    for (const Case& c : cases) {
        const std::string rows = scratch(".png");
        writePng(rows, c.png);
        PngSpec interlaced = c.png;
        interlaced.interlaced = true;
        interlaced.rowTail = 0;
        const std::string whole = scratch(".png");
        writePng(whole, interlaced);
        expectSamePages(c.name, rows, whole);
    }
}

TEST(ToolStreamed, PngRowsOfEveryFilterEqualThoseOfTheInterlacedPng)
{
    // Each filter alone, looking back one byte (grey, palette, fewer bits
    // a pixel) or three (RGB), over rows of a width that ends inside a
    // byte; stored as well as compressed, so that the rows cross the reads
    // and the chunks in every way.
    const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                           PNG_FILTER_PAETH, PNG_ALL_FILTERS};
    struct Shape {
        const char* name;
        PngSpec png;
    };
    const Shape shapes[] = {
        {"8-bit grey", samePicture(PNG_COLOR_TYPE_GRAY, 8, 37, 23, cycled(37, 23, ramp(256, 7)))},
        {"RGB", samePicture(PNG_COLOR_TYPE_RGB, 8, 37, 23, cycled(37, 23, ramp(256, 5), 3))},
        {"8-bit palette", paletted(8, 37, 23, cycled(37, 23, ramp(200, 1)), ramp(600, 3))},
        {"4-bit palette", paletted(4, 37, 23, cycled(37, 23, ramp(16, 1)), ramp(48, 5))},
        {"2-bit grey", samePicture(PNG_COLOR_TYPE_GRAY, 2, 37, 23, cycled(37, 23, {0, 1, 2, 3}))},
        {"1-bit grey", samePicture(PNG_COLOR_TYPE_GRAY, 1, 37, 23, cycled(37, 23, FAX_BITS))},
        {"large RGB", samePicture(PNG_COLOR_TYPE_RGB, 8, 3000, 40, cycled(3000, 40, ramp(256, 3), 3))},
    };
    for (const Shape& shape : shapes) {
        for (int filter : filters) {
            for (int level : {0, 6}) {
                PngSpec png = shape.png;
                png.filters = filter;
                png.compressionLevel = level;
                const std::string rows = scratch(".png");
                writePng(rows, png);
                png.interlaced = true;
                const std::string whole = scratch(".png");
                writePng(whole, png);
                expectSamePages(std::string(shape.name) + ", filters " + std::to_string(filter) +
                                    ", level " + std::to_string(level),
                                rows, whole);
            }
        }
    }
}

TEST(ToolStreamed, APngDamagedPastItsFirstRowsIsRefusedAsDamagedLeavingFilesAlone)
{
    // Many greys: the depth is chosen from the first rows, so the damage is
    // met while the page is saved, or checked for when a depth is refused.
    const std::string whole = scratch(".png");
    writePng(whole, samePicture(PNG_COLOR_TYPE_GRAY, 8, 1000, 300,
                                cycled(1000, 300, ramp(256, 1))));
    Bytes bytes = fixture::readRealFile(whole);
    bytes.resize(bytes.size() / 2);
    const std::string damaged = written(bytes, ".png");
    const std::string existing = scratch(".pcx");
    ASSERT_EQ(runTool("add " + q(existing) + " " + q(whole) + " --depth 8").exitCode, 0);
    const Bytes before = fixture::readRealFile(existing);
    for (const char* depth : {"", " --depth 4", " --depth 8", " --depth 24"}) {
        const std::string pcx = scratch(".pcx");
        std::vector<ToolRun> runs = {
            runTool("add " + q(pcx) + " " + q(damaged) + depth),
            runTool("add " + q(existing) + " " + q(damaged) + depth)};
        // convert takes no depth: it saves at the default one.
        if (std::string(depth).empty())
            runs.push_back(runTool("convert " + q(damaged) + " " + q(pcx)));
        for (const ToolRun& run : runs) {
            EXPECT_EQ(run.exitCode, 1) << depth;
            EXPECT_TRUE(oneErrorLine(run, {damaged + ": damaged PNG: "})) << depth;
        }
        EXPECT_FALSE(fixture::fileExists(pcx)) << depth;
        EXPECT_EQ(leftovers(pcx), 0u) << depth;
        EXPECT_EQ(fixture::readRealFile(existing), before) << depth;
        EXPECT_EQ(leftovers(existing), 0u) << depth;
    }
}

// The tool run under strace. A traced process cannot check itself for
// leaks, so the sanitizer builds run it with leak checking off.
const std::string TRACED = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -qq -o /dev/null";

// Whether strace can run the tool here, to make its pread calls fail.
bool straceWorks()
{
    return std::system("strace -qq -o /dev/null true >/dev/null 2>&1") == 0;
}

TEST(ToolStreamed, AFileCutShortOrUnreadableWhileItsRowsAreReadFailsInOneLine)
{
    if (!straceWorks())
        GTEST_SKIP() << "strace cannot trace processes here";
    // 600 rows of 16384 greys, read ahead four rows a pread: the 60th pread
    // on lies among the rows, past those the loader, the header, the colour
    // count's first piece and the module make.
    const Bytes greys = cycled(16384, 600, ramp(256, 1));
    const std::string input = written(netpbmFile("P5\n16384 600\n255\n", greys), ".pgm");
    struct Case {
        const char* what;
        const char* inject;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"cut short", "retval=0", {input, ": truncated while being read: the file ends in row "}},
        {"unreadable", "error=EIO", {input, ": reading failed: Input/output error"}},
    };
    for (const Case& c : cases) {
        for (const char* command : {"convert", "add"}) {
            const std::string pcx = scratch(".pcx");
            const std::string args = std::string(command) == "convert"
                                         ? "convert " + q(input) + " " + q(pcx)
                                         : "add " + q(pcx) + " " + q(input) + " --depth 8";
            ToolRun run = runTool(args, TRACED + " -e trace=pread64 -e inject=pread64:" +
                                            std::string(c.inject) + ":when=60+");
            EXPECT_EQ(run.exitCode, 1) << c.what << " " << command;
            EXPECT_TRUE(oneErrorLine(run, c.pieces)) << c.what << " " << command;
            EXPECT_FALSE(fixture::fileExists(pcx)) << c.what << " " << command;
            EXPECT_EQ(leftovers(pcx), 0u) << c.what << " " << command;
        }
    }
    // Without the fault the same runs succeed.
    const std::string pcx = scratch(".pcx");
    ToolRun run = runTool("convert " + q(input) + " " + q(pcx), TRACED);
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

}  // namespace
