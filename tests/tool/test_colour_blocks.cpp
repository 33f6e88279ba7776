// pcxtool counts an RGB picture's colours and maps its pixels to page
// indices a block of pixels at a time where the block repeats the pixels
// before it: on random pictures mixing runs, colours taking turns, repeated
// rows and lone pixels, of widths that are and are not a multiple of the
// block, the count, the depth chosen or refused, the palette and every
// pixel's index are those of the plain rule, pixel by pixel in order.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tool_support.h"

namespace {

using namespace tooltest;
using fixture::Bytes;

using Colour = uint32_t;  // 0xRRGGBB

// Colour i of a picture of count colours: neighbours differ in one
// component only (blue, or green every sixteenth), so that a block that
// almost repeats its pixels differs from them in a single byte; no
// component is 1 and no two colours are within 4 of each other, so any two
// make a two-colour page.
Colour colourNumber(size_t i)
{
    return 200u << 16 | static_cast<Colour>(16 + (i / 16) * 10) << 8 |
           static_cast<Colour>(16 + (i % 16) * 12);
}

// How a picture is made: rows of runs, colours taking turns and lone
// pixels, some rows repeating the one before; the last colour is met only at
// the place given, so that the first use past a limit falls there.
enum class Last { Anywhere, LastPixel, InsideARun, InsideTurns };

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<Colour> pixels;
};

Picture mixedPicture(int32_t width, int32_t height, size_t count, Last last, uint32_t seed)
{
    std::mt19937 random(seed);
    auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
    // Colours in a shuffled order, so that first use follows no numbering.
    std::vector<Colour> colours;
    for (size_t i = 0; i < count; ++i)
        colours.push_back(colourNumber(i));
    std::shuffle(colours.begin(), colours.end(), random);
    const Colour lastColour = colours.back();
    const size_t common = last == Last::Anywhere ? count : count - 1;
    auto any = [&] { return colours[below(common)]; };

    Picture picture{width, height, {}};
    const size_t w = static_cast<size_t>(width);
    std::vector<Colour>& px = picture.pixels;
    for (int32_t y = 0; y < height; ++y) {
        if (y > 0 && below(4) == 0) {
            px.insert(px.end(), px.end() - static_cast<std::ptrdiff_t>(w), px.end());
            continue;
        }
        for (size_t x = 0; x < w;) {
            const size_t length = std::min(w - x, 1 + below(40));
            const Colour a = any();
            const Colour b = any();
            switch (below(4)) {
            case 0:  // a run, perhaps ending in one other pixel
                for (size_t i = 0; i < length; ++i)
                    px.push_back(i + 1 == length && below(2) == 0 ? b : a);
                break;
            case 1:  // two colours taking turns, perhaps with one slip
                for (size_t i = 0; i < length; ++i)
                    px.push_back(i % 2 == 0 ? a : i + 2 == length ? any() : b);
                break;
            default:  // lone pixels, repeating now and then
                for (size_t i = 0; i < length; ++i)
                    px.push_back(i > 0 && below(3) == 0 ? px.back() : any());
                break;
            }
            x += length;
        }
    }
    // Every common colour used at least once, above the last row, where
    // the last colour goes.
    for (size_t i = 0; i < common; ++i)
        if (std::find(px.begin(), px.end(), colours[i]) == px.end())
            px[below(px.size() - w)] = colours[i];
    const size_t size = px.size();
    switch (last) {
    case Last::Anywhere:
        break;
    case Last::LastPixel:
        px[size - 1] = lastColour;
        break;
    case Last::InsideARun:  // the middle of a run of 40 on the last row
    case Last::InsideTurns: {
        const size_t start = size - w + (w - 40) / 2;
        for (size_t i = 0; i < 40; ++i)
            px[start + i] = last == Last::InsideARun || i % 2 == 0 ? colours[0] : colours[1];
        px[start + 23] = lastColour;
        break;
    }
    }
    return picture;
}

Bytes rgbBytes(const Picture& picture)
{
    Bytes rgb;
    for (Colour c : picture.pixels)
        rgb.insert(rgb.end(), {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                               static_cast<uint8_t>(c)});
    return rgb;
}

// The plain rule: the colours in order of first use.
std::vector<Colour> firstUses(const std::vector<Colour>& pixels)
{
    std::vector<Colour> order;
    for (Colour c : pixels)
        if (std::find(order.begin(), order.end(), c) == order.end())
            order.push_back(c);
    return order;
}

// The file's palette as colours: the 256 after the rows of an 8-bit page,
// else the 16 of the header.
std::vector<Colour> pcxPalette(const Bytes& pcx)
{
    const bool trailer = pcx[3] == 8 && pcx[65] == 1;
    const size_t start = trailer ? pcx.size() - 768 : 16;
    std::vector<Colour> palette;
    for (size_t i = 0; i < (trailer ? 256u : 16u); ++i) {
        const uint8_t* p = &pcx[start + 3 * i];
        palette.push_back(static_cast<Colour>(p[0]) << 16 | static_cast<Colour>(p[1]) << 8 | p[2]);
    }
    return palette;
}

// Each pixel's page index, from the rows the page decodes to.
std::vector<uint32_t> pageIndices(const std::string& pcx, int32_t width, int32_t height,
                                  int32_t depth)
{
    std::string raw = scratch(".raw");
    if (runTool("extract " + q(pcx) + " " + q(raw) + " --raw").exitCode != 0)
        return {};
    const Bytes rows = fixture::readRealFile(raw);
    const size_t rowBytes = ((static_cast<size_t>(width) * static_cast<size_t>(depth) + 7) / 8 + 3) & ~size_t{3};
    if (rows.size() != rowBytes * static_cast<size_t>(height))
        return {};
    std::vector<uint32_t> indices;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const size_t bit = static_cast<size_t>(x) * static_cast<size_t>(depth);
            const uint8_t byte = rows[rowBytes * static_cast<size_t>(y) + bit / 8];
            indices.push_back(byte >> (8 - depth - static_cast<int>(bit % 8)) & ((1u << depth) - 1));
        }
    return indices;
}

// The page of the picture at the depth holds it by the plain rule: at 4
// and 8 bits its palette starts with the colours in order of first use and
// each pixel has its colour's place there; at 1 bit (whose two colours a
// page may store either way round) each pixel's entry is its colour. A
// picture whose palette the page keeps has entries instead: each pixel's
// index is its entry.
void expectPage(const std::string& what, const Picture& picture, const std::string& pcx,
                int32_t depth, const std::vector<uint32_t>* entries = nullptr)
{
    const std::vector<Colour> order = firstUses(picture.pixels);
    const std::vector<Colour> palette = pcxPalette(fixture::readRealFile(pcx));
    const std::vector<uint32_t> indices = pageIndices(pcx, picture.width, picture.height, depth);
    ASSERT_EQ(indices.size(), picture.pixels.size()) << what;
    if (depth != 1 && entries == nullptr) {
        ASSERT_TRUE(std::equal(order.begin(), order.end(), palette.begin())) << what;
    }
    for (size_t i = 0; i < indices.size(); ++i) {
        const Colour c = picture.pixels[i];
        ASSERT_EQ(palette[indices[i]], c) << what << ", pixel " << i;
        uint32_t expected = indices[i];
        if (entries != nullptr)
            expected = (*entries)[i];
        else if (depth != 1)
            expected = static_cast<uint32_t>(std::find(order.begin(), order.end(), c) - order.begin());
        ASSERT_EQ(indices[i], expected) << what << ", pixel " << i;
    }
}

// The refusal of a depth by the plain count: the exact count up to 256
// colours, else "more than 256".
std::string countText(size_t colours)
{
    return colours > 256 ? "more than 256 colours" : std::to_string(colours) + " colours";
}

// The rest of the refusal of a palette depth too small for the colours.
std::string refusal(size_t colours, int32_t depth)
{
    switch (depth) {
    case 1:
        return countText(colours) + "; a 1-bit page holds 2";
    case 4:
        return countText(colours) + "; a 4-bit page holds 16 (use --depth " +
               (colours > 256 ? "24)" : "8 or 24)");
    default:
        return countText(colours) + "; an 8-bit page holds 256 (use --depth 24)";
    }
}

int32_t defaultDepthOf(size_t colours)
{
    return colours <= 2 ? 1 : colours <= 16 ? 4 : 24;
}

int32_t fileDepth(const std::string& pcx)
{
    const Bytes bytes = fixture::readRealFile(pcx);
    return bytes.size() < 128 ? -1 : bytes[3] * bytes[65];
}

struct Case {
    const char* name;
    int32_t width;
    int32_t height;
    size_t colours;
    Last last;
    uint32_t seed;
};

// Widths around the block of 16 pixels and its multiples; 2, 16 and 256
// colours and one more, the extra one met last, in a run or among colours
// taking turns, where the count passes the limit.
constexpr Case CASES[] = {
    {"2 colours, 1 wide", 1, 9, 2, Last::LastPixel, 1},
    {"2 colours, 15 wide", 15, 7, 2, Last::Anywhere, 2},
    {"2 colours, 64 wide", 64, 6, 2, Last::InsideTurns, 3},
    {"3 colours, 17 wide", 17, 8, 3, Last::LastPixel, 4},
    {"3 colours, 50 wide", 50, 5, 3, Last::InsideARun, 5},
    {"16 colours, 16 wide", 16, 20, 16, Last::Anywhere, 6},
    {"16 colours, 77 wide", 77, 9, 16, Last::InsideTurns, 7},
    {"17 colours, 47 wide", 47, 12, 17, Last::LastPixel, 8},
    {"17 colours, 96 wide", 96, 6, 17, Last::InsideARun, 9},
    {"17 colours, 61 wide", 61, 7, 17, Last::InsideTurns, 10},
    {"256 colours, 129 wide", 129, 30, 256, Last::Anywhere, 11},
    {"256 colours, 200 wide", 200, 25, 256, Last::InsideTurns, 12},
    {"257 colours, 255 wide", 255, 24, 257, Last::LastPixel, 13},
    {"257 colours, 112 wide", 112, 40, 257, Last::InsideARun, 14},
};

TEST(ToolColourBlocks, RgbPicturesBecomePagesByThePlainRuleAtEveryDepth)
{
    for (const Case& c : CASES) {
        const Picture picture = mixedPicture(c.width, c.height, c.colours, c.last, c.seed);
        const size_t colours = firstUses(picture.pixels).size();
        ASSERT_EQ(colours, c.colours) << c.name;
        const Bytes rgb = rgbBytes(picture);
        const std::string header =
            "P6\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n255\n";
        const std::string netpbm = written(netpbmFile(header, rgb), ".ppm");
        const std::string png = scratch(".png");
        writePng(png, samePicture(PNG_COLOR_TYPE_RGB, 8, c.width, c.height, rgb));
        for (const std::string& input : {netpbm, png}) {
            const std::string from = std::string(c.name) + (input == png ? ", PNG" : ", PPM");
            // The default depth.
            std::string pcx = scratch(".pcx");
            ToolRun run = runTool("convert " + q(input) + " " + q(pcx));
            ASSERT_EQ(run.exitCode, 0) << from << ": " << run.err;
            const int32_t depth = defaultDepthOf(colours);
            ASSERT_EQ(fileDepth(pcx), depth) << from;
            if (depth != 24)
                expectPage(from + ", default depth", picture, pcx, depth);
            // Each palette depth asked for, kept or refused.
            for (int32_t asked : {1, 4, 8}) {
                const std::string what = from + ", --depth " + std::to_string(asked);
                pcx = scratch(".pcx");
                run = runTool("add " + q(pcx) + " " + q(input) + " --depth " + std::to_string(asked));
                if (colours <= (size_t{1} << asked)) {
                    ASSERT_EQ(run.exitCode, 0) << what << ": " << run.err;
                    expectPage(what, picture, pcx, asked);
                    continue;
                }
                EXPECT_EQ(run.exitCode, 1) << what;
                EXPECT_TRUE(oneErrorLine(run, {"depth " + std::to_string(asked) +
                                               " would lose colours: it has " +
                                               refusal(colours, asked)}))
                    << what;
                EXPECT_EQ(leftovers(pcx), 0u) << what;
            }
        }
    }
}

// Palette and grey pictures of 1, 2, 4 and 8 bits a pixel, at widths that
// fill their last byte and do not: a page of fewer bits than the palette
// needs maps each entry to its colour's place in order of first use, as the
// plain rule does; one that holds the palette keeps the entries.
TEST(ToolColourBlocks, IndexedPicturesMapTheirEntriesByThePlainRule)
{
    struct IndexedCase {
        const char* name;
        int colorType;
        int bitDepth;
        int32_t width;
        int32_t height;
        size_t entries;  // in the palette, of which the picture uses the last used
        size_t used;
        int32_t depth;
        bool keepsEntries;
    };
    const IndexedCase cases[] = {
        {"palette of 40, 12 used, at 4 bits", PNG_COLOR_TYPE_PALETTE, 8, 37, 9, 40, 12, 4, false},
        {"palette of 40, 2 used, at 1 bit", PNG_COLOR_TYPE_PALETTE, 8, 19, 5, 40, 2, 1, false},
        {"palette of 16, 2 used, 4 bits, at 1 bit", PNG_COLOR_TYPE_PALETTE, 4, 11, 6, 16, 2, 1, false},
        {"palette of 16, 5 used, 4 bits, at 1 bit", PNG_COLOR_TYPE_PALETTE, 4, 11, 6, 16, 5, 1, false},
        {"palette of 4, 2 used, 2 bits, at 1 bit", PNG_COLOR_TYPE_PALETTE, 2, 13, 4, 4, 2, 1, false},
        {"palette of 16, 16 used, 4 bits, at 8 bits", PNG_COLOR_TYPE_PALETTE, 4, 13, 6, 16, 16, 8, true},
        {"grey of 2 bits at 4 bits", PNG_COLOR_TYPE_GRAY, 2, 21, 7, 4, 4, 4, true},
        {"grey of 1 bit at 8 bits", PNG_COLOR_TYPE_GRAY, 1, 29, 3, 2, 2, 8, true},
    };
    for (const IndexedCase& c : cases) {
        std::mt19937 random(static_cast<uint32_t>(c.width * 31 + c.depth));
        std::vector<Colour> entryColours;
        PngSpec spec;
        spec.width = c.width;
        spec.height = c.height;
        spec.colorType = c.colorType;
        spec.bitDepth = c.bitDepth;
        for (size_t i = 0; i < c.entries; ++i) {
            if (c.colorType == PNG_COLOR_TYPE_GRAY) {
                const Colour v = static_cast<Colour>(i * 255 / (c.entries - 1));
                entryColours.push_back(v << 16 | v << 8 | v);
                continue;
            }
            // Entries past 20 repeat the colours of the first ones.
            const Colour colour = colourNumber(i % 20 * 7);
            entryColours.push_back(colour);
            spec.palette.insert(spec.palette.end(), {static_cast<uint8_t>(colour >> 16),
                                                     static_cast<uint8_t>(colour >> 8),
                                                     static_cast<uint8_t>(colour)});
        }
        Picture picture{c.width, c.height, {}};
        std::vector<uint32_t> entries;
        for (int32_t i = 0; i < c.width * c.height; ++i) {
            const size_t entry = c.entries - 1 - random() % c.used;
            spec.samples.push_back(static_cast<uint16_t>(entry));
            entries.push_back(static_cast<uint32_t>(entry));
            picture.pixels.push_back(entryColours[entry]);
        }
        const std::string png = scratch(".png");
        writePng(png, spec);
        const size_t colours = firstUses(picture.pixels).size();
        const std::string pcx = scratch(".pcx");
        ToolRun run = runTool("add " + q(pcx) + " " + q(png) + " --depth " + std::to_string(c.depth));
        if (colours > (size_t{1} << c.depth)) {
            EXPECT_EQ(run.exitCode, 1) << c.name;
            EXPECT_TRUE(oneErrorLine(run, {"it has " + refusal(colours, c.depth)})) << c.name;
            continue;
        }
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
        ASSERT_EQ(fileDepth(pcx), c.depth) << c.name;
        expectPage(c.name, picture, pcx, c.depth, c.keepsEntries ? &entries : nullptr);
    }
}

// Pixels naming entries past the end of the PNG's palette show black, as
// PNG readers show them: whether the page keeps the palette (black then in
// an entry the palette leaves free, or the palette's own black) or maps its
// colours anew (the palette fills the depth without black), read row by row
// or whole (interlaced), and at 24 bits.
TEST(ToolColourBlocks, EntriesPastThePaletteAreBlack)
{
    constexpr Colour RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF, WHITE = 0xFFFFFF;
    const std::vector<Colour> sixteen = [] {
        std::vector<Colour> colours;
        for (size_t i = 0; i < 16; ++i)
            colours.push_back(colourNumber(i));
        return colours;
    }();
    struct PastCase {
        const char* name;
        int bitDepth;
        std::vector<Colour> palette;
        std::vector<uint16_t> samples;
        const char* depth;  // asked for; empty for the default
        int32_t expectedDepth;
        bool interlaced;
    };
    std::vector<uint16_t> pastFull;
    for (uint16_t i = 0; i < 15; ++i)
        pastFull.push_back(i);
    pastFull.push_back(100);
    const PastCase cases[] = {
        {"2 bits, 3 entries, entry 3 used", 2, {RED, GREEN, BLUE}, {0, 1, 2, 3}, "", 4, false},
        {"the same at 8 bits", 2, {RED, GREEN, BLUE}, {3, 1, 2, 0}, "8", 8, false},
        {"the same read whole", 2, {RED, GREEN, BLUE}, {0, 3, 2, 1}, "", 4, true},
        {"8 bits, 2 entries, entry 200 used", 8, {WHITE, RED}, {0, 1, 200, 1}, "", 4, false},
        {"the same at 24 bits", 8, {WHITE, RED}, {200, 1, 0, 7}, "24", 24, false},
        {"1-bit page of white and black, entry 2 used", 2, {WHITE, 0}, {0, 2, 1, 2}, "", 1, false},
        {"16 entries without black, entry 100 used", 8, sixteen, pastFull, "", 4, false},
    };
    for (const PastCase& c : cases) {
        PngSpec spec;
        spec.width = static_cast<int32_t>(c.samples.size());
        spec.height = 1;
        spec.colorType = PNG_COLOR_TYPE_PALETTE;
        spec.bitDepth = c.bitDepth;
        spec.interlaced = c.interlaced;
        spec.samples = c.samples;
        for (Colour colour : c.palette)
            spec.palette.insert(spec.palette.end(), {static_cast<uint8_t>(colour >> 16),
                                                     static_cast<uint8_t>(colour >> 8),
                                                     static_cast<uint8_t>(colour)});
        Picture picture{spec.width, 1, {}};
        for (uint16_t entry : c.samples)
            picture.pixels.push_back(entry < c.palette.size() ? c.palette[entry] : 0);
        const std::string png = scratch(".png");
        writePng(png, spec);
        const std::string pcx = scratch(".pcx");
        const std::string depth = *c.depth == 0 ? "" : std::string(" --depth ") + c.depth;
        ToolRun run = runTool("add " + q(pcx) + " " + q(png) + depth);
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
        ASSERT_EQ(fileDepth(pcx), c.expectedDepth) << c.name;
        const std::string back = scratch(".png");
        ToolRun extract = runTool("extract " + q(pcx) + " " + q(back));
        ASSERT_EQ(extract.exitCode, 0) << c.name << ": " << extract.err;
        std::vector<uint8_t> expected;
        for (Colour colour : picture.pixels)
            expected.insert(expected.end(), {static_cast<uint8_t>(colour >> 16),
                                             static_cast<uint8_t>(colour >> 8),
                                             static_cast<uint8_t>(colour)});
        EXPECT_EQ(readPng(back).rgb, expected) << c.name;
    }
}

}  // namespace
