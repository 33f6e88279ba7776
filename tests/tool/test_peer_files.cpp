// Pages that GraphicsMagick and ImageMagick write uncompressed (GraphicsMagick
// always, ImageMagick with -compress none), made by those programs here from
// PNG files this test writes, read by pcxtool: every pixel as in the source.
// The programs are part of the test machine's setup; without them, or with
// another program at ImageMagick's path, the test fails.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tool_support.h"

namespace {

using namespace tooltest;
using fixture::Bytes;

const char* const GRAPHICSMAGICK = "/usr/bin/gm";
const char* const IMAGEMAGICK = "/usr/bin/convert";

const int32_t WIDTH = 13;   // odd: 1-bit lines end in padding
const int32_t HEIGHT = 20;  // 260 pixels: every index of 256, bytes from 0xC0 on among them

// count values below levels: each of them first, then a spread of them.
std::vector<uint16_t> varied(size_t count, uint32_t levels)
{
    std::vector<uint16_t> values;
    uint32_t state = 12345;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        values.push_back(static_cast<uint16_t>(i < levels ? i : (state >> 16) % levels));
    }
    return values;
}

// count distinct colours (their reds differ).
std::vector<uint8_t> distinctColours(int count)
{
    std::vector<uint8_t> palette;
    for (int k = 0; k < count; ++k)
        palette.insert(palette.end(), {static_cast<uint8_t>(53 * k + 17), static_cast<uint8_t>(101 * k + 3),
                                       static_cast<uint8_t>(255 - 29 * k)});
    return palette;
}

PngSpec greyPng(int bitDepth, int32_t width, int32_t height)
{
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colorType = PNG_COLOR_TYPE_GRAY;
    spec.bitDepth = bitDepth;
    spec.samples = varied(static_cast<size_t>(width * height), 1u << bitDepth);
    return spec;
}

PngSpec palettePng(int bitDepth, const std::vector<uint8_t>& palette, int32_t width, int32_t height)
{
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colorType = PNG_COLOR_TYPE_PALETTE;
    spec.bitDepth = bitDepth;
    spec.palette = palette;
    spec.samples = varied(static_cast<size_t>(width * height), static_cast<uint32_t>(palette.size() / 3));
    return spec;
}

PngSpec rgbPng(int32_t width, int32_t height)
{
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colorType = PNG_COLOR_TYPE_RGB;
    spec.samples = varied(static_cast<size_t>(width * height * 3), 256);
    return spec;
}

std::vector<uint8_t> inverse(std::vector<uint8_t> rgb)
{
    for (uint8_t& sample : rgb)
        sample = static_cast<uint8_t>(255 - sample);
    return rgb;
}

enum class Writer { GraphicsMagick, ImageMagickUncompressed };

const char* nameOf(Writer writer)
{
    return writer == Writer::GraphicsMagick ? "gm convert" : "convert -compress none";
}

// The writer's command line making output from the PNG files inputs.
std::string writeCommand(Writer writer, const std::vector<std::string>& inputs, const std::string& output)
{
    std::string command = writer == Writer::GraphicsMagick ? q(GRAPHICSMAGICK) + " convert" : q(IMAGEMAGICK);
    for (const std::string& input : inputs)
        command += " " + q(input);
    if (writer == Writer::ImageMagickUncompressed)
        command += " -compress none";
    return command + " " + q(output);
}

// Fails unless both writers are where the setup puts them, ImageMagick's
// path holding ImageMagick (a compatibility link may put GraphicsMagick
// there).
void requireWriters()
{
    ASSERT_EQ(access(GRAPHICSMAGICK, X_OK), 0) << GRAPHICSMAGICK
                                               << " missing: install graphicsmagick (scripts/setup.sh)";
    ASSERT_EQ(access(IMAGEMAGICK, X_OK), 0) << IMAGEMAGICK
                                            << " missing: install imagemagick (scripts/setup.sh)";
    ToolRun version = runCommand(q(IMAGEMAGICK) + " -version");
    ASSERT_EQ(version.out.compare(0, 20, "Version: ImageMagick"), 0)
        << IMAGEMAGICK << " is not ImageMagick: " << version.out << version.err;
}

uint32_t le32(const Bytes& bytes, size_t at)
{
    return static_cast<uint32_t>(bytes.at(at)) | static_cast<uint32_t>(bytes.at(at + 1)) << 8 |
           static_cast<uint32_t>(bytes.at(at + 2)) << 16 | static_cast<uint32_t>(bytes.at(at + 3)) << 24;
}

// Where each page of a file starts: its listed offsets for a DCX file, 0
// for a PCX file.
std::vector<size_t> pageStarts(const Bytes& file)
{
    if (file.size() < 4 || le32(file, 0) != DCX_MAGIC)
        return {0};
    std::vector<size_t> starts;
    for (size_t slot = 4; slot + 4 <= file.size() && slot < DCX_DIRECTORY_SIZE && le32(file, slot) != 0; slot += 4)
        starts.push_back(le32(file, slot));
    return starts;
}

// How a page is stored, from its header: encoding, bits per pixel, planes.
struct Layout {
    int encoding;
    int bits;
    int planes;
};

Layout layoutAt(const Bytes& file, size_t start)
{
    if (start + 128 > file.size())
        return {-1, -1, -1};
    return {file[start + 2], file[start + 3], file[start + 65]};
}

// The writer stored the page as expected (encoding, bits, planes), and pcxtool
// extracts exactly rgb from it.
void expectPage(const std::string& file, size_t page, const Layout& stored, const std::vector<uint8_t>& rgb,
                const std::string& what)
{
    Bytes bytes = fixture::readRealFile(file);
    std::vector<size_t> starts = pageStarts(bytes);
    ASSERT_LT(page, starts.size()) << what;
    Layout layout = layoutAt(bytes, starts[page]);
    EXPECT_EQ(layout.encoding, stored.encoding) << what << ": not stored as expected";
    EXPECT_EQ(layout.bits, stored.bits) << what;
    EXPECT_EQ(layout.planes, stored.planes) << what;
    std::string png = scratch(".png");
    ToolRun run =
        runTool("extract " + q(file) + " " + q(png) + " --page " + std::to_string(page + 1));
    ASSERT_EQ(run.exitCode, 0) << what << ": " << run.err;
    PngFacts facts = readPng(png);
    ASSERT_TRUE(facts.valid) << what;
    EXPECT_EQ(facts.width * facts.height * 3, static_cast<int32_t>(rgb.size())) << what;
    EXPECT_TRUE(facts.rgb == rgb) << what << ": pixels differ from the source's";
}

TEST(ToolPeerFiles, UncompressedPagesOfEveryDepthLoadToTheirSourcesPixels)
{
    ASSERT_NO_FATAL_FAILURE(requireWriters());
    const PngSpec bilevel = greyPng(1, WIDTH, HEIGHT);
    const PngSpec blackAndWhite = palettePng(1, {0, 0, 0, 255, 255, 255}, WIDTH, HEIGHT);
    const PngSpec fourColours = palettePng(2, distinctColours(4), WIDTH, HEIGHT);
    const PngSpec sixteenColours = palettePng(4, distinctColours(16), WIDTH, HEIGHT);
    const PngSpec manyColours = palettePng(8, distinctColours(256), WIDTH, HEIGHT);
    const PngSpec grey = greyPng(8, WIDTH, HEIGHT);
    const PngSpec trueColour = rgbPng(WIDTH, HEIGHT);

    struct Case {
        const char* name;
        const PngSpec& source;
        Writer writer;
        Layout stored;  // encoding 0 (uncompressed), bits, planes
        bool inverted;  // the writer stores every bit of the page inverted
    };
    const Case cases[] = {
        {"bilevel", bilevel, Writer::GraphicsMagick, {0, 1, 1}, false},
        {"black and white palette", blackAndWhite, Writer::GraphicsMagick, {0, 1, 1}, false},
        {"4 colours", fourColours, Writer::GraphicsMagick, {0, 8, 1}, false},
        {"16 colours", sixteenColours, Writer::GraphicsMagick, {0, 8, 1}, false},
        {"256 colours", manyColours, Writer::GraphicsMagick, {0, 8, 1}, false},
        {"8-bit grey", grey, Writer::GraphicsMagick, {0, 8, 1}, false},
        {"24 bit", trueColour, Writer::GraphicsMagick, {0, 8, 3}, false},
        {"bilevel", bilevel, Writer::ImageMagickUncompressed, {0, 8, 3}, false},
        // ImageMagick 6.9 writes a 1-bit page (from a black and white
        // palette) with each bit the opposite of its black-then-white map,
        // as FFmpeg and GraphicsMagick read it too.
        {"black and white palette", blackAndWhite, Writer::ImageMagickUncompressed, {0, 1, 1}, true},
        {"4 colours", fourColours, Writer::ImageMagickUncompressed, {0, 8, 1}, false},
        {"16 colours", sixteenColours, Writer::ImageMagickUncompressed, {0, 8, 1}, false},
        {"256 colours", manyColours, Writer::ImageMagickUncompressed, {0, 8, 1}, false},
        {"8-bit grey", grey, Writer::ImageMagickUncompressed, {0, 8, 3}, false},
        {"24 bit", trueColour, Writer::ImageMagickUncompressed, {0, 8, 3}, false},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(nameOf(c.writer)) + ", " + c.name;
        std::string source = scratch(".png");
        writePng(source, c.source);
        std::string pcx = scratch(".pcx");
        ToolRun made = runCommand(writeCommand(c.writer, {source}, pcx));
        ASSERT_EQ(made.exitCode, 0) << what << ": " << made.err;
        std::vector<uint8_t> rgb = expectedRgb(c.source);
        expectPage(pcx, 0, c.stored, c.inverted ? inverse(rgb) : rgb, what);
    }
}

TEST(ToolPeerFiles, UncompressedDcxPagesLoadToTheirSourcesPixels)
{
    ASSERT_NO_FATAL_FAILURE(requireWriters());
    const PngSpec pages[] = {palettePng(1, {0, 0, 0, 255, 255, 255}, WIDTH, HEIGHT),
                             palettePng(8, distinctColours(256), 17, 16), rgbPng(6, 5)};
    std::vector<std::string> sources;
    for (const PngSpec& page : pages) {
        sources.push_back(scratch(".png"));
        writePng(sources.back(), page);
    }
    struct Case {
        Writer writer;
        Layout stored[3];
        bool firstInverted;  // the writer stores every bit of page 1 inverted
    };
    // ImageMagick 6.9 inverts the 1-bit page as in its PCX files.
    const Case cases[] = {
        {Writer::GraphicsMagick, {{0, 1, 1}, {0, 8, 1}, {0, 8, 3}}, false},
        {Writer::ImageMagickUncompressed, {{0, 1, 1}, {0, 8, 1}, {0, 8, 3}}, true},
    };
    for (const Case& c : cases) {
        std::string dcx = scratch(".dcx");
        ToolRun made = runCommand(writeCommand(c.writer, sources, dcx));
        ASSERT_EQ(made.exitCode, 0) << nameOf(c.writer) << ": " << made.err;
        ASSERT_EQ(pageStarts(fixture::readRealFile(dcx)).size(), 3u) << nameOf(c.writer);
        for (size_t page = 0; page < 3; ++page) {
            const std::string what = std::string(nameOf(c.writer)) + ", DCX page " + std::to_string(page + 1);
            std::vector<uint8_t> rgb = expectedRgb(pages[page]);
            expectPage(dcx, page, c.stored[page], page == 0 && c.firstInverted ? inverse(rgb) : rgb, what);
        }
    }
}

}  // namespace
