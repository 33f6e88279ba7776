// pcxtool and binary Netpbm files (PBM, PGM, PPM): read as pages, written
// from pages, and refused in one line, run as a program.
#include <glob.h>
#include <gtest/gtest.h>
#include <png.h>

#include <string>

#include "tool_support.h"

namespace {

using namespace tooltest;
using fixture::Bytes;

// Every pixel as r, g, b from grey samples, or from PBM bits (1 black).
Bytes greyRgb(const Bytes& greys)
{
    Bytes rgb;
    for (uint8_t v : greys)
        rgb.insert(rgb.end(), {v, v, v});
    return rgb;
}

Bytes bitRgb(const Bytes& bits)
{
    Bytes greys;
    // A PBM bit of 1 is black and so becomes sample 0: bits 1, 0 end up as 0, 0, 0, 255, 255, 255.
    for (uint8_t bit : bits)
        greys.push_back(bit != 0 ? 0 : 255);
    return greyRgb(greys);
}

// Bits per pixel from the tool's JSON listing, or -1 when the run fails or the field is absent. No
// case expects -1, so either shows up as a wrong depth. The first match is used, which suits files
// of one page.
int32_t pageDepth(const std::string& file)
{
    ToolRun run = runTool("info --json " + q(file));
    size_t at = run.out.find("\"bitsPerPixel\": ");
    // 16 is the length of the searched text, quotes, colon and space included; stoi then stops at
    // the first character that is no digit.
    return run.exitCode != 0 || at == std::string::npos ? -1 : std::stoi(run.out.substr(at + 16));
}

const Bytes TWENTY_GREYS = {0,   13,  26,  39,  52,  65,  78,  91,  104, 117,
                            130, 143, 156, 169, 182, 195, 208, 221, 234, 255};
// Too many values for 1 bit, few enough for 4. The leading 9 is also the code of a tab: a reader
// that skipped more than one white space after the maxval would swallow the first pixel.
const Bytes FOUR_GREYS = {9, 200, 77, 140};
const Bytes FAX_BITS = {1, 0, 0, 1, 1, 1, 0};

TEST(ToolNetpbm, BinaryFilesBecomePagesOfTheirDefaultDepth)
{
    Bytes bits = cycled(13, 3, FAX_BITS);
    Bytes twoGreys = cycled(6, 2, {0, 255});
    Bytes fewColours = cycled(5, 3, {10, 20, 30, 200, 100, 0, 7, 7, 7}, 3);
    // Twenty samples taken three at a time: as 20 and 3 share no factor, the triples start at each
    // sample in turn and give twenty different colours, past the sixteen a 4-bit page holds.
    Bytes manyColours = cycled(20, 2, TWENTY_GREYS, 3);

    struct Case {
        const char* name;
        Bytes file;
        int32_t depth;
        Bytes rgb;
    };
    // The depth follows the pixels, not the kind of file: black and white give 1 bit, up to
    // sixteen colours 4, more greys 8 and more colours 24. A PBM row of 13 pixels takes two bytes
    // with 3 bits over; the first case sets those bits, and they must not reach the pixels.
    const Case cases[] = {
        {"PBM, comments and tabs, set tail bits",
         netpbmFile("P4\n# a fax page\n13\t# width\n 3\n", pbmRows(13, 3, bits, 0xFF)), 1,
         bitRgb(bits)},
        {"PBM, comment closing the header", netpbmFile("P4 13 3#\n", pbmRows(13, 3, bits)), 1,
         bitRgb(bits)},
        {"PGM of nineteen greys", netpbmFile("P5\n10 4\n255\n", cycled(10, 4, TWENTY_GREYS)),
         8, greyRgb(cycled(10, 4, TWENTY_GREYS))},
        {"PGM of four greys, CR LF", netpbmFile("P5\r\n5 2\r\n255\r", cycled(5, 2, FOUR_GREYS)), 4,
         greyRgb(cycled(5, 2, FOUR_GREYS))},
        {"PGM of black and white", netpbmFile("P5 6 2 255 ", twoGreys), 1, greyRgb(twoGreys)},
        {"PPM of three colours", netpbmFile("P6\n5 3\n255\n", fewColours), 4, fewColours},
        {"PPM of more than sixteen colours, comment after maxval",
         netpbmFile("P6 20 2 255# made here\n", manyColours), 24, manyColours},
    };
    for (const Case& c : cases) {
        // All the kinds get the same ending, so the reader has to tell them apart by the P4, P5 or
        // P6 in the file.
        std::string input = written(c.file, ".pnm");
        std::string pcx = scratch(".pcx");
        ToolRun run = runTool("convert " + q(input) + " " + q(pcx));
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
        EXPECT_EQ(pageDepth(pcx), c.depth) << c.name;
        std::string png = scratch(".png");
        ASSERT_EQ(runTool("extract " + q(pcx) + " " + q(png)).exitCode, 0) << c.name;
        EXPECT_EQ(readPng(png).rgb, c.rgb) << c.name;
    }
}

// Equal bytes mean that header, palette order and run coding agree, which a comparison of decoded
// pixels would not show.
TEST(ToolNetpbm, NetpbmAndPngOfOnePictureGiveTheSamePcxBytes)
{
    Bytes bits = cycled(21, 5, FAX_BITS);
    Bytes whiteOnes;
    for (uint8_t bit : bits)
        whiteOnes.push_back(static_cast<uint8_t>(1 - bit));  // PNG's grey 1 is white
    Bytes greys = cycled(10, 6, TWENTY_GREYS);
    Bytes fewGreys = cycled(10, 6, FOUR_GREYS);
    // 24 pixels hold at most 24 colours, so at --depth 8 each can have a palette entry of its own.
    Bytes colours = cycled(6, 4, TWENTY_GREYS, 3);

    struct Case {
        const char* name;
        Bytes netpbm;
        PngSpec png;
        // Appended to both command lines as it is, hence the space it starts with.
        const char* addOptions;
    };
    const Case cases[] = {
        {"PBM", netpbmFile("P4\n21 5\n", pbmRows(21, 5, bits)),
         samePicture(PNG_COLOR_TYPE_GRAY, 1, 21, 5, whiteOnes), ""},
        {"PBM at 8 bits", netpbmFile("P4\n21 5\n", pbmRows(21, 5, bits)),
         samePicture(PNG_COLOR_TYPE_GRAY, 1, 21, 5, whiteOnes), " --depth 8"},
        {"PGM", netpbmFile("P5\n10 6\n255\n", greys),
         samePicture(PNG_COLOR_TYPE_GRAY, 8, 10, 6, greys), ""},
        {"PGM of four greys", netpbmFile("P5\n10 6\n255\n", fewGreys),
         samePicture(PNG_COLOR_TYPE_GRAY, 8, 10, 6, fewGreys), ""},
        {"PGM of four greys at 8 bits", netpbmFile("P5\n10 6\n255\n", fewGreys),
         samePicture(PNG_COLOR_TYPE_GRAY, 8, 10, 6, fewGreys), " --depth 8"},
        {"PPM", netpbmFile("P6\n6 4\n255\n", colours),
         samePicture(PNG_COLOR_TYPE_RGB, 8, 6, 4, colours), ""},
        {"PPM at 8 bits", netpbmFile("P6\n6 4\n255\n", colours),
         samePicture(PNG_COLOR_TYPE_RGB, 8, 6, 4, colours), " --depth 8"},
    };
    for (const Case& c : cases) {
        std::string netpbm = written(c.netpbm, ".pnm");
        std::string png = scratch(".png");
        writePng(png, c.png);
        std::string fromNetpbm = scratch(".pcx");
        std::string fromPng = scratch(".pcx");
        ToolRun a = runTool("add " + q(fromNetpbm) + " " + q(netpbm) + c.addOptions);
        ToolRun b = runTool("add " + q(fromPng) + " " + q(png) + c.addOptions);
        ASSERT_EQ(a.exitCode, 0) << c.name << ": " << a.err;
        ASSERT_EQ(b.exitCode, 0) << c.name << ": " << b.err;
        EXPECT_EQ(fixture::readRealFile(fromNetpbm), fixture::readRealFile(fromPng)) << c.name;
    }
}

// A page at 8 bits whose pixels cycle through count entries, with a
// trailer palette given by colourOf.
template <typename ColourOf>
Bytes palettePage(int32_t width, int32_t height, int count, ColourOf colourOf)
{
    // The trailer is the marker 0x0C and 256 entries of three bytes, 1 + 768 = 769. Entry i starts
    // at 1 + 3 * i, so the last fills bytes 766 to 768, and colourOf must not return more than
    // three bytes.
    Bytes trailer(769, 0);
    trailer[0] = 0x0C;
    for (int i = 0; i < 256; ++i) {
        Bytes c = colourOf(i);
        std::copy(c.begin(), c.end(), trailer.begin() + 1 + 3 * i);
    }
    std::vector<uint8_t> pixels;
    // Steps of 7 mix the order of the entries: a count of 5 gives 0, 2, 4, 1, 3 and over again.
    // count must not exceed 256, or the cast would drop bits, and a multiple of 7 would leave
    // entries unused.
    for (int32_t i = 0; i < width * height; ++i)
        pixels.push_back(static_cast<uint8_t>((i * 7) % count));
    return packedPage(fixture::headerFor(width, height, 8, 1), pixels, trailer);
}

TEST(ToolNetpbm, PagesBecomeTheNetpbmKindThatHoldsThem)
{
    // Netpbm files as the tool writes them read back to the same bytes.
    Bytes bits = cycled(19, 4, FAX_BITS);
    const Bytes pbm = netpbmFile("P4\n19 4\n", pbmRows(19, 4, bits));
    // The widths 19, 9 and 7 are odd, while a PCX row is stored in an even number of bytes, so a
    // row of 9 has one byte over that must not appear in the file written back.
    const Bytes pgm = netpbmFile("P5\n9 5\n255\n", cycled(9, 5, TWENTY_GREYS));
    const Bytes ppm = netpbmFile("P6\n7 3\n255\n", cycled(7, 3, TWENTY_GREYS, 3));
    for (const Bytes* original : {&pbm, &pgm, &ppm}) {
        std::string input = written(*original, ".pnm");
        std::string pcx = scratch(".pcx");
        ASSERT_EQ(runTool("convert " + q(input) + " " + q(pcx)).exitCode, 0);
        std::string back = scratch(".pnm");
        ToolRun run = runTool("convert " + q(pcx) + " " + q(back));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(fixture::readRealFile(back), *original) << original->at(1);
    }

    // Pages of other writers: the palette decides the kind.
    auto grey = [](int i) { return Bytes(3, static_cast<uint8_t>(255 - i)); };
    auto colour = [](int i) {
        return Bytes{static_cast<uint8_t>(i), static_cast<uint8_t>(2 * i), 40};
    };
    fixture::HeaderFields whiteBlack = fixture::headerFor(10, 2, 1, 1);
    for (int k = 0; k < 3; ++k)
        whiteBlack.colorMap[k] = 255;  // entry 0 white, entry 1 black
    // Pixel 1 is black under this palette, as in PBM, so the same values serve for the page and
    // for the expected rows.
    std::vector<uint8_t> whiteBlackPixels = cycled(10, 2, {1, 0, 0, 1});
    struct Case {
        const char* name;
        Bytes page;
        const char* output;
        Bytes expected;
    };
    // The grey page uses entries 0, 2, 4, 1, 3, 0, 2, 4, and its ramp maps entry i to 255 - i,
    // which gives 255, 253, 251, 254, 252 and so on. In the first case a reader that took entry 0
    // for black would write the picture inverted.
    const Case cases[] = {
        {"white and black at 1 bit", packedPage(whiteBlack, whiteBlackPixels), ".pbm",
         netpbmFile("P4\n10 2\n", pbmRows(10, 2, whiteBlackPixels))},
        {"a reversed grey ramp", palettePage(4, 2, 5, grey), ".pgm",
         netpbmFile("P5\n4 2\n255\n", {255, 253, 251, 254, 252, 255, 253, 251})},
        {"colours at 8 bits", palettePage(3, 1, 3, colour), ".pnm",
         netpbmFile("P6\n3 1\n255\n", {0, 0, 40, 1, 2, 40, 2, 4, 40})},
    };
    for (const Case& c : cases) {
        std::string pcx = written(c.page, ".pcx");
        std::string out = scratch(c.output);
        ToolRun run = runTool("extract " + q(pcx) + " " + q(out));
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
        EXPECT_EQ(fixture::readRealFile(out), c.expected) << c.name;
    }

    // Every page of a DCX file through a pattern.
    std::string dcx = scratch(".dcx");
    std::string one = written(pbm, ".pbm"), two = written(ppm, ".ppm");
    ASSERT_EQ(runTool("convert " + q(one) + " " + q(two) + " " + q(dcx)).exitCode, 0);
    std::string stem = fixture::scratchPath("tool-netpbm");
    // Pages are numbered from 1 in the order convert was given the images, and each gets the kind
    // its own pixels need.
    ASSERT_EQ(runTool("extract " + q(dcx) + " " + q(stem + "-%d.pnm") + " --all").exitCode, 0);
    EXPECT_EQ(fixture::readRealFile(stem + "-1.pnm"), pbm);
    EXPECT_EQ(fixture::readRealFile(stem + "-2.pnm"), ppm);
}

TEST(ToolNetpbm, FilesItCannotReadAreRefusedInOneLine)
{
    // More bytes than a 2 x 2 picture here takes, so those cases fail for their header and not for
    // missing pixels.
    const Bytes pixels(64, 0x80);
    struct Case {
        const char* name;
        Bytes file;
        std::string piece;
        const char* options;
    };
    // The truncated cases are one byte short: 4 x 4 x 3 = 48 with 47 given, and 9 bits to a row
    // take 2 bytes, so 3 rows are 6 with 5 given. The files over a limit hold just 64 bytes, so
    // their size has to be refused before missing pixels are reported. The product of 300000 x
    // 300000 does not fit in 32 bits.
    const Case cases[] = {
        {"plain PBM", netpbmFile("P1\n2 2\n1 0 0 1\n", {}), "plain (text) PBM file (P1)", ""},
        {"plain PGM", netpbmFile("P2 2 1 255 7 9\n", {}), "plain (text) PGM file (P2)", ""},
        {"plain PPM", netpbmFile("P3 1 1 255 7 9 8\n", {}), "plain (text) PPM file (P3)", ""},
        {"PAM", netpbmFile("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", {7}),
         "a PAM file (P7)", ""},
        {"16-bit samples", netpbmFile("P5 2 2 65535\n", pixels), "maxval of 65535", ""},
        {"4-bit samples", netpbmFile("P6 2 2 15\n", pixels), "maxval of 15", ""},
        {"maxval 0", netpbmFile("P5 2 2 0\n", pixels), "the maxval is 0", ""},
        {"truncated pixels", netpbmFile("P6 4 4 255\n", Bytes(47, 1)),
         "truncated: 4 x 4 pixels take 48 bytes, the file holds 47", ""},
        {"truncated PBM", netpbmFile("P4 9 3\n", Bytes(5, 1)), "take 6 bytes, the file holds 5",
         ""},
        {"no pixels", netpbmFile("P5 2 2 255", {}), "ends inside the Netpbm header", ""},
        {"header cut short", netpbmFile("P5 2", {}), "ends inside the Netpbm header", ""},
        {"width 0", netpbmFile("P5 0 2 255\n", pixels), "the width is 0", ""},
        {"width not a number", netpbmFile("P5 x2 2 255\n", pixels), "width is not a number", ""},
        {"height overflowing", netpbmFile("P5 2 99999999999999999999 255\n", pixels),
         "the height is above 2147483647", ""},
        {"over the pixel limit", netpbmFile("P5 300000 300000 255\n", pixels),
         "300000 x 300000 pixels is over the limit of 268435456", ""},
        {"over a lowered limit", netpbmFile("P5 100 100 255\n", pixels),
         "100 x 100 pixels is over the limit of 9999", "--max-pixels 9999 "},
        {"wider than a page", netpbmFile("P5 40000 1 255\n", pixels),
         "too large for a PCX page", ""},
        {"no separator after the header", netpbmFile("P5 2 2 255x", pixels),
         "no white space after its last field", ""},
    };
    for (const Case& c : cases) {
        // Named .pgm whatever it holds, so a message about a PBM, PPM or PAM file has to come from
        // the content.
        std::string input = written(c.file, ".pgm");
        for (const char* command : {"convert", "add"}) {
            std::string pcx = scratch(".pcx");
            // convert takes the image first and the PCX last, add the other way round.
            const std::string args = std::string(command) == "convert"
                                         ? "convert " + q(input) + " " + q(pcx)
                                         : "add " + q(pcx) + " " + q(input);
            ToolRun run = runTool(c.options + args);
            EXPECT_EQ(run.exitCode, 1) << c.name << " " << command;
            EXPECT_TRUE(oneErrorLine(run, {input, c.piece})) << c.name << " " << command;
            EXPECT_FALSE(fixture::fileExists(pcx)) << c.name << " " << command;
            EXPECT_EQ(leftovers(pcx), 0u) << c.name << " " << command;
        }
    }
}

}  // namespace
