// pcxtool add: PNG images saved as pages, run as a program.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "tool_support.h"

namespace {

using namespace tooltest;
using fixture::Bytes;

// Spreads the colours by index (i * 7 + i / 3) % count, so that rows are not a plain repeat: two
// colours give 0, 1, 0, 0, 1, 0 for the first six pixels. The list must not be empty, and a colour
// may be missed; manyColours makes up for that.
PngSpec rgbImage(int32_t width, int32_t height, const std::vector<std::vector<uint8_t>>& colours)
{
    PngSpec fields;
    fields.width = width;
    fields.height = height;
    fields.colorType = PNG_COLOR_TYPE_RGB;
    for (int32_t i = 0; i < width * height; ++i) {
        const std::vector<uint8_t>& c = colours[static_cast<size_t>(i * 7 + i / 3) % colours.size()];
        fields.samples.insert(fields.samples.end(), c.begin(), c.end());
    }
    return fields;
}

// count distinct colours spread over the image.
PngSpec manyColours(int32_t width, int32_t height, int count)
{
    // Red repeats after 256 colours, 37 being odd, but by then i / 3 has moved blue: colour 0 is
    // (0, 3, 100) and colour 256 is (0, 3, 185). The first pixels are then overwritten with the
    // colours in order, so an image with fewer pixels than count holds just the first width *
    // height of them.
    std::vector<std::vector<uint8_t>> colours;
    for (int i = 0; i < count; ++i)
        colours.push_back({static_cast<uint8_t>(i * 37), static_cast<uint8_t>(i * 11 + 3),
                           static_cast<uint8_t>(i / 3 + 100)});
    PngSpec fields = rgbImage(width, height, colours);
    // Make sure every colour appears at least once.
    for (int i = 0; i < count && i < width * height; ++i)
        for (int k = 0; k < 3; ++k)
            fields.samples[static_cast<size_t>(3 * i + k)] = colours[static_cast<size_t>(i)][static_cast<size_t>(k)];
    return fields;
}

// entries must fit the bit depth, at most 1 << bitDepth. Stepping by 13 reaches each index when
// entries is no multiple of 13 and there are enough pixels: with 8 entries the indices run 0, 5,
// 2, 7, 4, 1, 6, 3. Tests rely on this to know which entries are in use.
PngSpec paletteImage(int32_t width, int32_t height, int bitDepth, int entries)
{
    PngSpec fields;
    fields.width = width;
    fields.height = height;
    fields.colorType = PNG_COLOR_TYPE_PALETTE;
    fields.bitDepth = bitDepth;
    for (int i = 0; i < entries; ++i)
        fields.palette.insert(fields.palette.end(), {static_cast<uint8_t>(i * 3 + 7),
                                                 static_cast<uint8_t>(255 - i),
                                                 static_cast<uint8_t>(i * 5)});
    for (int32_t i = 0; i < width * height; ++i)
        fields.samples.push_back(static_cast<uint16_t>((i * 13) % entries));
    return fields;
}

PngSpec greyImage(int32_t width, int32_t height, int bitDepth, int levels, bool alpha = false)
{
    PngSpec fields;
    fields.width = width;
    fields.height = height;
    fields.colorType = alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
    fields.bitDepth = bitDepth;
    // 16-bit samples are first worked out as 8-bit values and widened below, so their top is 255
    // too.
    const int top = bitDepth == 16 ? 255 : (1 << bitDepth) - 1;
    for (int32_t i = 0; i < width * height; ++i) {
        // Stepping by 5 visits all levels unless their number is a multiple of 5: 256 levels over
        // 300 pixels all appear, while 200 levels give 40 greys, still too many for a 4-bit page.
        int level = (i * 5) % levels;
        // Stretches the levels over the full range: of 16 levels at 8 bits, level 5 becomes 5 *
        // 255 / 15 = 85. A single level would divide by zero, hence the 1.
        int value = level * top / (levels > 1 ? levels - 1 : 1);
        // 16-bit samples a little off the exact multiples of 257, still rounding to them.
        int offset = (i % 3) * 40;
        // Offsets are 0, 40 or 80, less than half of 257, so rounding gives the value back: 6 with
        // offset 40 is 1582, and 1582 / 257 is about 6.2. At 255 the offset is taken away, because
        // 65535 is already the largest sample.
        int wide = value < 255 ? value * 257 + offset : value * 257 - offset;
        fields.samples.push_back(static_cast<uint16_t>(bitDepth == 16 ? wide : value));
        // PNG has grey with alpha at 8 and 16 bits only, so these two maxima are enough. The alpha
        // is opaque throughout; tests of transparency set their own.
        if (alpha)
            fields.samples.push_back(bitDepth == 16 ? 65535 : 255);
    }
    return fields;
}

std::string pngFile(const PngSpec& fields)
{
    std::string path = scratch(".png");
    writePng(path, fields);
    return path;
}

// Asks the tool itself, pages counting from 1. The -1 for a failed run or a missing field equals
// no real depth, so the caller's comparison fails instead of std::stoi throwing. The 16 added
// below is the length of the searched key with its colon and space.
int32_t pageDepth(const std::string& file, int page)
{
    ToolRun run = runTool("info --json " + q(file) + " --page " + std::to_string(page));
    size_t at = run.out.find("\"bitsPerPixel\": ");
    if (run.exitCode != 0 || at == std::string::npos)
        return -1;
    return std::stoi(run.out.substr(at + 16));
}

// Works like pageDepth, with a key of 9 characters, and takes the first match in the output.
int32_t pageCount(const std::string& file)
{
    ToolRun run = runTool("info --json " + q(file));
    size_t at = run.out.find("\"pages\": ");
    if (run.exitCode != 0 || at == std::string::npos)
        return -1;
    return std::stoi(run.out.substr(at + 9));
}

// Goes through the tool's extract, so a comparison with the source image covers the whole way
// there and back. A failed extract is recorded but does not stop the calling test.
std::vector<uint8_t> pageRgb(const std::string& file, int page)
{
    std::string png = scratch(".png");
    ToolRun run = runTool("extract " + q(file) + " " + q(png) + " --page " + std::to_string(page));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return readPng(png).rgb;
}

// Judges by the first four bytes, not by the name; a shorter file counts as no container.
bool isContainer(const std::string& file)
{
    Bytes bytes = fixture::readRealFile(file);
    return bytes.size() >= 4 && fixture::getLe32(bytes, 0) == DCX_MAGIC;
}

// A container of count one-pixel pages.
std::string containerOf(int count)
{
    // The pages are copies of one another and tiny, so even a container of 1023 is quick to make.
    fixture::HeaderFields fields = fixture::headerFor(1, 1, 1, 1);
    std::vector<Bytes> pages(static_cast<size_t>(count), fixture::page(fields, {Bytes{0x80, 0}}));
    std::string path = scratch(".dcx");
    fixture::writeRealFile(path, fixture::dcx(pages));
    return path;
}

// Without --depth the tool picks the depth. The table fixes the choice: two colours normally give
// 1 bit and up to 16 give 4; above that grey and palette images get 8 bits but RGB ones 24, even
// with just twenty colours. PNG depths of 2 bits become 4.
TEST(ToolAdd, DefaultDepthKeepsEveryColour)
{
    PngSpec twoRgb = rgbImage(9, 4, {{255, 255, 255}, {200, 0, 0}});
    // White comes first in this palette, so the page is right only if the colours follow the
    // indices, whichever of the two is index 0.
    PngSpec whiteBlack = paletteImage(11, 3, 1, 2);
    whiteBlack.palette = {255, 255, 255, 0, 0, 0};
    // This image and the next have two colours but are expected at 4 bits. Here the cause is the
    // component of 1, which a 1-bit page would read back as 255, as the refusals below show; in
    // the next the two colours lie very close together.
    PngSpec withOne = rgbImage(5, 5, {{1, 0, 0}, {200, 200, 200}});
    PngSpec alike = rgbImage(5, 5, {{10, 10, 10}, {12, 13, 14}});
    PngSpec single = rgbImage(3, 3, {{128, 128, 128}});
    PngSpec opaque = manyColours(7, 7, 30);
    PngSpec rgba;
    rgba.width = 7;
    rgba.height = 7;
    rgba.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    // The same colours as opaque, each triple followed by a full alpha, so an alpha channel alone
    // must not count as transparency.
    for (size_t i = 0; i < opaque.samples.size(); i += 3)
        rgba.samples.insert(rgba.samples.end(), {opaque.samples[i], opaque.samples[i + 1],
                                                 opaque.samples[i + 2], 255});
    // Samples lie 60 off the multiples of 257 and must round back: 37 becomes 9569, and 9569 / 257
    // is about 37.2. As in greyImage, 255 moves downwards to stay within 16 bits.
    PngSpec rgb16 = manyColours(6, 6, 36);
    rgb16.bitDepth = 16;
    for (uint16_t& s : rgb16.samples)
        s = static_cast<uint16_t>(s < 255 ? s * 257 + 60 : s * 257 - 60);
    // A tRNS chunk is present but all its entries are 255, so the image has to pass without
    // --drop-alpha.
    PngSpec trnsOpaque = paletteImage(10, 10, 8, 100);
    trnsOpaque.paletteAlpha = std::vector<uint8_t>(100, 255);
    PngSpec greyAlpha16 = greyImage(9, 9, 16, 61, true);
    PngSpec rgba16 = rgba;
    rgba16.bitDepth = 16;
    for (size_t i = 0; i < rgba16.samples.size(); ++i)
        rgba16.samples[i] = static_cast<uint16_t>(i % 4 == 3 ? 65535 : rgba.samples[i] * 257);
    // Neither side of the two interlaced images is a multiple of 8, so the last Adam7 blocks are
    // cut short in both directions.
    PngSpec interlaced = manyColours(23, 19, 300);
    interlaced.interlaced = true;
    PngSpec interlacedPalette = paletteImage(17, 11, 2, 4);
    interlacedPalette.interlaced = true;

    struct Case {
        const char* name;
        PngSpec fields;
        int32_t depth;
    };
    const Case cases[] = {
        {"two RGB colours", twoRgb, 1},
        {"white then black palette", whiteBlack, 1},
        {"grey 1 bit", greyImage(13, 2, 1, 2), 1},
        {"one colour", single, 1},
        {"a component of 1", withOne, 4},
        {"near-identical colours", alike, 4},
        {"ten RGB colours", manyColours(8, 8, 10), 4},
        {"grey 2 bits", greyImage(6, 6, 2, 4), 4},
        {"palette of 4 bits", paletteImage(9, 9, 4, 16), 4},
        {"palette of 2 bits", paletteImage(9, 9, 2, 4), 4},
        {"grey 4 bits", greyImage(9, 9, 4, 16), 4},
        {"interlaced palette of 2 bits", interlacedPalette, 4},
        {"palette of 200", paletteImage(20, 20, 8, 200), 8},
        {"grey 8 bits", greyImage(30, 10, 8, 256), 8},
        {"grey 16 bits", greyImage(30, 10, 16, 200), 8},
        {"grey and opaque alpha", greyImage(10, 10, 8, 41, true), 8},
        {"palette with opaque tRNS", trnsOpaque, 8},
        {"twenty RGB colours", manyColours(8, 8, 20), 24},
        {"300 RGB colours", manyColours(20, 20, 300), 24},
        {"RGB 16 bits", rgb16, 24},
        {"RGBA opaque", rgba, 24},
        {"RGBA 16 bits opaque", rgba16, 24},
        {"grey and opaque alpha, 16 bits", greyAlpha16, 8},
        {"interlaced RGB", interlaced, 24},
    };
    // Each case writes to a new path, so add creates the file, and as a plain PCX. Stderr has to
    // stay empty too: a warning would fail the case.
    for (const Case& c : cases) {
        std::string png = pngFile(c.fields);
        std::string pcx = scratch(".pcx");
        ToolRun run = runTool("add " + q(pcx) + " " + q(png));
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.name;
        EXPECT_FALSE(isContainer(pcx)) << c.name;
        EXPECT_EQ(pageDepth(pcx, 1), c.depth) << c.name;
        EXPECT_EQ(pageRgb(pcx, 1), expectedRgb(c.fields)) << c.name;
    }
}

// A requested depth is never met by dropping colours. The message gives the exact number up to 256
// and "more than 256" beyond. The last case has just two colours, so there it is the component of
// 1 that rules out 1 bit.
TEST(ToolAdd, RequestedDepthsThatLoseColoursAreRefused)
{
    struct Case {
        const char* name;
        PngSpec fields;
        const char* depth;
        const char* piece;
    };
    const Case cases[] = {
        {"ten colours at 1", manyColours(8, 8, 10), "1", "10 colours; a 1-bit page holds 2"},
        {"seventeen at 4", manyColours(8, 8, 17), "4", "17 colours; a 4-bit page holds 16"},
        {"300 at 8", manyColours(20, 20, 300), "8", "more than 256 colours"},
        {"grey 8 bits at 4", greyImage(30, 10, 8, 256), "4", "a 4-bit page holds 16"},
        {"component of 1 at 1", rgbImage(5, 5, {{1, 0, 0}, {200, 200, 200}}), "1",
         "reads a colour component of 1 as 255"},
    };
    for (const Case& c : cases) {
        std::string png = pngFile(c.fields);
        std::string pcx = scratch(".pcx");
        ToolRun run = runTool("add " + q(pcx) + " " + q(png) + " --depth " + c.depth);
        EXPECT_EQ(run.exitCode, 1) << c.name;
        EXPECT_TRUE(oneErrorLine(run, {png, "would lose colours", c.piece})) << c.name;
        // The refusal has to come before the target is created.
        EXPECT_FALSE(fixture::fileExists(pcx)) << c.name;
    }
    // Neither file needs to exist: a bad option ends with exit code 2, for the command line, where
    // an image that cannot be added ends with 1.
    ToolRun two = runTool("add x.pcx y.png --depth 2");
    EXPECT_EQ(two.exitCode, 2);
    EXPECT_NE(two.err.find("--depth must be 1, 4, 8 or 24"), std::string::npos);
}

// Covers depths above what the image needs, and 8 bits for RGB images, which the default rule
// would give 4 or 24. With 8 x 8 pixels the last image holds 64 of its 200 colours, and the 9 x 9
// palette image uses 81 of its 256 entries.
TEST(ToolAdd, RequestedDepthsThatKeepColoursAreWritten)
{
    struct Case {
        PngSpec fields;
        const char* depth;
    };
    const Case cases[] = {
        {manyColours(8, 8, 10), "8"},
        {manyColours(8, 8, 10), "24"},
        {paletteImage(9, 9, 8, 256), "24"},
        {greyImage(13, 2, 1, 2), "4"},
        {manyColours(8, 8, 200), "8"},
    };
    for (const Case& c : cases) {
        std::string png = pngFile(c.fields);
        std::string pcx = scratch(".pcx");
        ToolRun run = runTool("add " + q(pcx) + " " + q(png) + " --depth " + c.depth);
        ASSERT_EQ(run.exitCode, 0) << c.depth << ": " << run.err;
        EXPECT_EQ(pageDepth(pcx, 1), std::stoi(c.depth));
        EXPECT_EQ(pageRgb(pcx, 1), expectedRgb(c.fields)) << c.depth;
    }
}

TEST(ToolAdd, TransparencyIsRefusedUnlessDropped)
{
    PngSpec rgba;
    rgba.width = 3;
    rgba.height = 2;
    rgba.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    // The first row has an opaque, a half transparent and a fully transparent pixel; the second
    // row is opaque.
    rgba.samples = {10, 20, 30, 255, 40, 50, 60, 128, 70, 80, 90, 0,
                    1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255};
    // Entry 3 is the transparent one, and pixel 7 uses it, since 7 * 13 % 8 is 3. PNG treats
    // entries beyond the end of the tRNS list as opaque.
    PngSpec usedTransparent = paletteImage(4, 4, 8, 8);
    usedTransparent.paletteAlpha = {255, 255, 255, 0};
    // Adds a ninth entry, transparent, after the pixels were made from indices 0 to 7, so no pixel
    // uses it.
    PngSpec unusedTransparent = paletteImage(4, 4, 8, 8);
    unusedTransparent.palette.insert(unusedTransparent.palette.end(), {1, 2, 3});
    unusedTransparent.paletteAlpha = {255, 255, 255, 255, 255, 255, 255, 255, 0};
    // Sample 3 is level 15 of 16, the value 255, and no other of the 16 pixels has it: one keyed
    // pixel must be enough for a refusal.
    PngSpec greyKey = greyImage(4, 4, 8, 16);
    greyKey.greyTransparent = true;
    greyKey.transparentGrey = greyKey.samples[3];

    for (const PngSpec* fields : {&rgba, &usedTransparent, &greyKey}) {
        std::string png = pngFile(*fields);
        std::string pcx = scratch(".pcx");
        ToolRun refused = runTool("add " + q(pcx) + " " + q(png));
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_TRUE(oneErrorLine(refused, {png, "transparent pixels", "--drop-alpha"}));
        EXPECT_FALSE(fixture::fileExists(pcx));
        ToolRun dropped = runTool("add " + q(pcx) + " " + q(png) + " --drop-alpha");
        ASSERT_EQ(dropped.exitCode, 0) << dropped.err;
        EXPECT_EQ(pageRgb(pcx, 1), expectedRgb(*fields));
    }
    // Transparency is judged by the pixels and not by the palette, so this image is accepted
    // without --drop-alpha.
    std::string png = pngFile(unusedTransparent);
    std::string pcx = scratch(".pcx");
    EXPECT_EQ(runTool("add " + q(pcx) + " " + q(png)).exitCode, 0);
}

// PNG counts pixels per metre and the page dots per inch. 11811 * 0.0254 is 299.9994, which must
// round to 300, and 300 / 0.0254 is 11811.02, which must round back to 11811 on the way out.
TEST(ToolAdd, ResolutionComesFromPhys)
{
    PngSpec fields = manyColours(4, 4, 3);
    fields.pixelsPerMetre = 11811;  // 300 dpi
    std::string png = pngFile(fields);
    std::string pcx = scratch(".pcx");
    ASSERT_EQ(runTool("add " + q(pcx) + " " + q(png)).exitCode, 0);
    ToolRun info = runTool("info " + q(pcx));
    EXPECT_NE(info.out.find("300 x 300 dpi"), std::string::npos) << info.out;
    std::string back = scratch(".png");
    ASSERT_EQ(runTool("extract " + q(pcx) + " " + q(back)).exitCode, 0);
    EXPECT_EQ(readPng(back).xPixelsPerUnit, 11811u);
}

TEST(ToolAdd, AppendInsertAndReplaceEditContainers)
{
    PngSpec a = manyColours(5, 3, 3);
    PngSpec b = paletteImage(7, 2, 8, 50);
    PngSpec c = greyImage(4, 4, 8, 256);
    PngSpec d = manyColours(20, 20, 300);
    std::string pa = pngFile(a), pb = pngFile(b), pc = pngFile(c), pd = pngFile(d);
    std::string file = scratch(".pcx");
    ASSERT_EQ(runTool("add " + q(file) + " " + q(pa)).exitCode, 0);
    EXPECT_FALSE(isContainer(file));
    // An existing plain file gets the page appended and becomes a container.
    ASSERT_EQ(runTool("add " + q(file) + " " + q(pb)).exitCode, 0);
    EXPECT_TRUE(isContainer(file));
    EXPECT_EQ(pageCount(file), 2);
    // The file goes from a, b to c, a, b with this insert, to c, a, d with the replacement and to
    // c, a, d, a with the last insert. That one names page 4 of a file of 3, one past the end,
    // which is allowed and appends.
    ASSERT_EQ(runTool("add " + q(file) + " " + q(pc) + " --page 1 --insert").exitCode, 0);
    ASSERT_EQ(runTool("add " + q(file) + " " + q(pd) + " --page 3 --replace").exitCode, 0);
    ASSERT_EQ(runTool("add " + q(file) + " " + q(pa) + " --page 4 --insert").exitCode, 0);
    ASSERT_EQ(pageCount(file), 4);
    EXPECT_EQ(pageRgb(file, 1), expectedRgb(c));
    EXPECT_EQ(pageRgb(file, 2), expectedRgb(a));
    EXPECT_EQ(pageRgb(file, 3), expectedRgb(d));
    EXPECT_EQ(pageRgb(file, 4), expectedRgb(a));

    // Taken before a run of edits that must all fail. With 4 pages an insert may name 1 to 5 but a
    // replacement only 1 to 4, so 6 and 5 are the first numbers out of range.
    Bytes before = fixture::readRealFile(file);
    ToolRun insertFar = runTool("add " + q(file) + " " + q(pa) + " --page 6 --insert");
    EXPECT_EQ(insertFar.exitCode, 1);
    EXPECT_TRUE(oneErrorLine(insertFar, {file, "page 6 is out of range", "the file has 4 pages",
                                         "insert as page 1 to 5"}));
    ToolRun replaceFar = runTool("add " + q(file) + " " + q(pa) + " --page 5 --replace");
    EXPECT_EQ(replaceFar.exitCode, 1);
    EXPECT_TRUE(oneErrorLine(replaceFar, {file, "page 5 is out of range", "has 4 pages"}));
    ToolRun lossy = runTool("add " + q(file) + " " + q(pd) + " --depth 8");
    EXPECT_EQ(lossy.exitCode, 1);
    // "last" names a page that exists: one to replace, not a place to insert at.
    ToolRun insertLast = runTool("add " + q(file) + " " + q(pa) + " --page last --insert");
    EXPECT_EQ(insertLast.exitCode, 2);
    EXPECT_NE(insertLast.err.find("--page last: not a page number"), std::string::npos)
        << insertLast.err;
    EXPECT_EQ(fixture::readRealFile(file), before) << "failed edits leave the file as it was";

    // Here last stands for page 4, the second copy of a, which becomes b while the other pages
    // keep their places.
    ASSERT_EQ(runTool("add " + q(file) + " " + q(pb) + " --page last --replace").exitCode, 0);
    ASSERT_EQ(pageCount(file), 4);
    EXPECT_EQ(pageRgb(file, 1), expectedRgb(c));
    EXPECT_EQ(pageRgb(file, 2), expectedRgb(a));
    EXPECT_EQ(pageRgb(file, 3), expectedRgb(d));
    EXPECT_EQ(pageRgb(file, 4), expectedRgb(b));
}

// The extension decides the kind of a new file, and the capitals in .DCX show that case does not
// matter. The container has a single page, with the same pixels as the plain file, whose first
// byte is the PCX mark 0x0A.
TEST(ToolAdd, NewFilesArePlainUnlessNamedDcx)
{
    std::string png = pngFile(manyColours(4, 4, 5));
    std::string pcx = scratch(".pcx");
    std::string dcx = scratch(".DCX");
    ASSERT_EQ(runTool("add " + q(pcx) + " " + q(png)).exitCode, 0);
    ASSERT_EQ(runTool("add " + q(dcx) + " " + q(png)).exitCode, 0);
    EXPECT_FALSE(isContainer(pcx));
    EXPECT_EQ(fixture::readRealFile(pcx).at(0), 0x0A);
    EXPECT_TRUE(isContainer(dcx));
    EXPECT_EQ(pageCount(dcx), 1);
    EXPECT_EQ(pageRgb(dcx, 1), pageRgb(pcx, 1));
}

// The file written with --plain to a new path serves as the reference: the same command over a
// much larger container must give identical bytes. Adding the big image twice is what turns the
// second file into a container.
TEST(ToolAdd, PlainReplacesTheWholeFile)
{
    std::string small = pngFile(manyColours(3, 3, 2));
    std::string big = pngFile(manyColours(40, 40, 300));
    std::string fresh = scratch(".pcx");
    ASSERT_EQ(runTool("add " + q(fresh) + " " + q(small) + " --plain").exitCode, 0);
    std::string file = scratch(".pcx");
    ASSERT_EQ(runTool("add " + q(file) + " " + q(big)).exitCode, 0);
    ASSERT_EQ(runTool("add " + q(file) + " " + q(big)).exitCode, 0);
    ASSERT_TRUE(isContainer(file));
    // Replacing the file, whole or edited, keeps its permissions.
    chmod(file.c_str(), 0640);
    ToolRun run = runTool("add " + q(file) + " " + q(small) + " --plain");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(fixture::readRealFile(file), fixture::readRealFile(fresh)) << "no stale tail";
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    // A second, different mode, because files newly created under one umask would share a mode and
    // could not match both. This add appends to the plain file, so the edit path is checked as
    // well as the replacing one.
    chmod(file.c_str(), 0604);
    ASSERT_EQ(runTool("add " + q(file) + " " + q(small)).exitCode, 0);
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0604u);
}

// If the edit put its new file in place of the link, lstat, which does not follow links, would no
// longer report one, and the named file would still have one page.
TEST(ToolAdd, EditsThroughALinkChangeTheFileItNames)
{
    std::string png = pngFile(manyColours(4, 4, 5));
    std::string file = scratch(".pcx");
    ASSERT_EQ(runTool("add " + q(file) + " " + q(png)).exitCode, 0);
    std::string link = scratch("-link.pcx");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    ASSERT_EQ(runTool("add " + q(link) + " " + q(png)).exitCode, 0);
    struct stat status {};
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(pageCount(file), 2);
}

// The name ends in .pcx, so it is the content that must be recognised as foreign, both when
// appending and when inserting. A missing file is created by a plain add but not by --replace,
// which needs a page to be there.
TEST(ToolAdd, FilesOfAnotherKindAreNotTouched)
{
    std::string png = pngFile(manyColours(4, 4, 5));
    std::string text = scratch(".pcx");
    Bytes words = {'n', 'o', 't', ' ', 'p', 'c', 'x'};
    fixture::writeRealFile(text, words);
    ToolRun run = runTool("add " + q(text) + " " + q(png));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(oneErrorLine(run, {text, "not a PCX or DCX file", "--plain"}));
    EXPECT_EQ(fixture::readRealFile(text), words);
    ToolRun insert = runTool("add " + q(text) + " " + q(png) + " --page 1 --insert");
    EXPECT_EQ(insert.exitCode, 1);
    EXPECT_EQ(fixture::readRealFile(text), words);
    ToolRun missing = runTool("add " + q(text + ".none") + " " + q(png) + " --page 1 --replace");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(oneErrorLine(missing, {text + ".none", "no such file"}));
}

// A DCX page list has room for 1023 offsets and the zero that ends it. Appending and inserting
// would need one more and are refused; a replacement keeps the number and still works.
TEST(ToolAdd, FullContainerTakesOnlyReplacements)
{
    std::string file = containerOf(1023);
    std::string png = pngFile(manyColours(6, 5, 3));
    Bytes before = fixture::readRealFile(file);
    for (const char* extra : {"", " --page 3 --insert"}) {
        ToolRun run = runTool("add " + q(file) + " " + q(png) + extra);
        EXPECT_EQ(run.exitCode, 1) << extra;
        EXPECT_TRUE(oneErrorLine(run, {file, "full (1023 pages)", "--replace"})) << extra;
        EXPECT_EQ(fixture::readRealFile(file), before);
    }
    ToolRun replace = runTool("add " + q(file) + " " + q(png) + " --page 5 --replace");
    ASSERT_EQ(replace.exitCode, 0) << replace.err;
    EXPECT_EQ(pageCount(file), 1023);
    EXPECT_EQ(pageRgb(file, 5), expectedRgb(manyColours(6, 5, 3)));
}

// A DCX file of 2 GiB or more lies past the kernel's signed positions: an add
// is refused in one line before the file is copied, and the file stays as it
// was (a sparse file, so the test costs no disk space).
TEST(ToolAdd, ContainersPastTheKernelsPositionsAreRefused)
{
    std::string file = containerOf(2);
    std::string png = pngFile(manyColours(6, 5, 3));
    Bytes start = fixture::readRealFile(file);
    // Above 2^31 (2147483648) but below 2^32, so the size still fits the unsigned 32-bit offsets
    // of a DCX file and only signed positions are exceeded.
    constexpr off_t LARGE = 2600000000;
    ASSERT_EQ(truncate(file.c_str(), LARGE), 0);
    for (const char* extra : {"", " --page 1 --insert", " --page 2 --replace"}) {
        ToolRun run = runTool("add " + q(file) + " " + q(png) + extra);
        EXPECT_EQ(run.exitCode, 1) << extra;
        EXPECT_TRUE(oneErrorLine(run, {file, "2 GiB", "no page can be added"})) << extra;
        struct stat status {};
        ASSERT_EQ(stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_size, LARGE) << extra;
        // Reads just as many bytes as the file had before it was extended, as loading all 2.6 GB
        // would be slow and costly.
        FILE* stream = std::fopen(file.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        Bytes head(start.size());
        EXPECT_EQ(std::fread(head.data(), 1, head.size(), stream), head.size());
        std::fclose(stream);
        EXPECT_EQ(head, start) << extra;
        // A working copy left beside the file would show here.
        EXPECT_EQ(leftovers(file), 0u) << extra;
    }
    // Reading is not subject to the limit: info still lists both pages.
    EXPECT_EQ(pageCount(file), 2);
    std::remove(file.c_str());
}

TEST(ToolAdd, BadImagesAndCommandLines)
{
    std::string pcx = scratch(".pcx");
    std::string notPng = scratch(".png");
    fixture::writeRealFile(notPng, Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0});
    std::string truncated = scratch(".png");
    // The first 100 bytes keep the PNG signature, so the file is recognised as PNG and must be
    // reported as damaged, unlike the one that starts with GIF bytes.
    Bytes good = fixture::readRealFile(pngFile(manyColours(30, 30, 300)));
    fixture::writeRealFile(truncated, Bytes(good.begin(), good.begin() + 100));
    // This image has 40000 pixels in all, so its width is what makes it too large. The next one
    // has 10000, one more than the limit of 9999 given with it below.
    std::string wide = pngFile(manyColours(40000, 1, 3));
    std::string large = pngFile(manyColours(100, 100, 3));

    struct Case {
        std::string args;
        int exitCode;
        std::vector<std::string> pieces;
    };
    // Exit code 1 stands for an image that cannot be used and 2 for a bad command line. The option
    // cases name a sound image, so that nothing but the options can be the cause.
    const Case cases[] = {
        {"add " + q(pcx) + " " + q(notPng + ".none"), 1, {notPng + ".none", "No such file"}},
        {"add " + q(pcx) + " " + q(notPng), 1, {notPng, "not a PNG file"}},
        {"add " + q(pcx) + " " + q(truncated), 1, {truncated, "damaged PNG"}},
        {"add " + q(pcx) + " " + q(wide), 1, {wide, "too large for a PCX page"}},
        {"add " + q(pcx) + " " + q(large) + " --max-pixels 9999", 1,
         {large, "100 x 100 pixels is over the limit of 9999"}},
        {"add " + q(pcx) + " " + q(large) + " --insert", 2, {"need --page N"}},
        {"add " + q(pcx) + " " + q(large) + " --page 1", 2, {"needs --insert or --replace"}},
        {"add " + q(pcx) + " " + q(large) + " --page 1 --insert --replace", 2,
         {"exclude each other"}},
        {"add " + q(pcx) + " " + q(large) + " --plain --page 1 --insert", 2, {"--plain"}},
        {"add " + q(pcx), 2, {"expects FILE and IMAGE..."}},
    };
    for (const Case& c : cases) {
        ToolRun run = runTool(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args;
        // Failures with code 1 must be a single error line; for code 2 the pieces are just
        // searched for, so further text around them is accepted.
        if (c.exitCode == 1) {
            EXPECT_TRUE(oneErrorLine(run, c.pieces)) << c.args;
        } else {
            for (const std::string& piece : c.pieces)
                EXPECT_NE(run.err.find(piece), std::string::npos) << c.args << ": " << run.err;
        }
        // The cases share one target path, so a file made by one of them would make the later ones
        // fail as well.
        EXPECT_FALSE(fixture::fileExists(pcx)) << c.args;
    }
}

}  // namespace
