// pcxtool delete and convert, and reading the sample files of other
// writers, run as a program.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>

#include "tool_support.h"

namespace {

using namespace tooltest;
using fixture::Bytes;
using fixture::HeaderFields;

// A page of width x 1 pixels at 8 bits whose pixels are all `value`, with a
// trailer in which colour value is (value, 2 value, 3 value).
Bytes markedPage(int32_t width, uint8_t value)
{
    Bytes trailer(769, 0);
    trailer[0] = 0x0C;
    trailer[1 + 3 * value] = value;
    trailer[2 + 3 * value] = static_cast<uint8_t>(2 * value);
    trailer[3 + 3 * value] = static_cast<uint8_t>(3 * value);
    return packedPage(fixture::headerFor(width, 1, 8, 1),
                      std::vector<uint8_t>(static_cast<size_t>(width), value), trailer);
}

std::vector<uint8_t> markedRgb(int32_t width, uint8_t value)
{
    std::vector<uint8_t> rgb;
    for (int32_t x = 0; x < width; ++x)
        rgb.insert(rgb.end(), {value, static_cast<uint8_t>(2 * value), static_cast<uint8_t>(3 * value)});
    return rgb;
}

// Width of each page as info reports it, in page order.
std::vector<int32_t> pageWidths(const std::string& file)
{
    std::vector<int32_t> widths;
    ToolRun run = runTool("info --json " + q(file));
    for (size_t at = run.out.find("\"width\": "); at != std::string::npos;
         at = run.out.find("\"width\": ", at + 1))
        widths.push_back(std::stoi(run.out.substr(at + 9)));
    return widths;
}

std::string threePageFile()
{
    std::string path = scratch(".dcx");
    fixture::writeRealFile(path, fixture::dcx({markedPage(3, 10), markedPage(5, 20), markedPage(7, 30)}));
    return path;
}

PngSpec smallRgb(int32_t width, int32_t height, uint8_t seed)
{
    PngSpec fields;
    fields.width = width;
    fields.height = height;
    fields.colorType = PNG_COLOR_TYPE_RGB;
    for (int32_t i = 0; i < width * height * 3; ++i)
        fields.samples.push_back(static_cast<uint16_t>((i * 41 + seed * 7) % 256));
    return fields;
}

TEST(ToolDelete, RemovesOnePageAndKeepsTheOthers)
{
    std::string file = threePageFile();
    const size_t length = fixture::readRealFile(file).size();
    ToolRun run = runTool("delete " + q(file) + " --page 2");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(pageWidths(file), (std::vector<int32_t>{3, 7}));
    EXPECT_EQ(fixture::readRealFile(file).size(), length);
    std::string png = scratch(".png");
    ASSERT_EQ(runTool("extract " + q(file) + " " + q(png) + " --page 2").exitCode, 0);
    EXPECT_EQ(readPng(png).rgb, markedRgb(7, 30));
    ASSERT_EQ(runTool("delete " + q(file) + " --page last").exitCode, 0);
    EXPECT_EQ(pageWidths(file), (std::vector<int32_t>{3}));
}

TEST(ToolDelete, RefusalsNameTheFileAndLeaveItAlone)
{
    std::string three = threePageFile();
    std::string single = scratch(".dcx");
    fixture::writeRealFile(single, fixture::dcx({markedPage(3, 1)}));
    std::string plain = scratch(".pcx");
    fixture::writeRealFile(plain, markedPage(3, 1));
    std::string full = scratch(".dcx");
    fixture::writeRealFile(full, fixture::dcx(std::vector<Bytes>(1023, markedPage(1, 2))));
    std::string missing = scratch(".dcx");

    struct Case {
        std::string file;
        const char* page;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {three, "4", {"page 4 is out of range", "has 3 pages"}},
        {three, "0", {"page 0 is out of range"}},
        {three, "-1", {"page -1 is out of range"}},
        {single, "1", {"page 1", "holds only one page"}},
        {plain, "1", {"page 1", "a plain PCX file holds one page"}},
        {full, "5", {"page 5", "directory is full (1023 pages)"}},
        {missing, "1", {"no such file"}},
    };
    for (const Case& c : cases) {
        Bytes before = fixture::readRealFile(c.file);
        ToolRun run = runTool("delete " + q(c.file) + " --page " + c.page);
        EXPECT_EQ(run.exitCode, 1) << c.file << " " << c.page;
        std::vector<std::string> pieces = c.pieces;
        pieces.push_back(c.file);
        EXPECT_TRUE(oneErrorLine(run, pieces)) << c.page;
        EXPECT_EQ(fixture::readRealFile(c.file), before);
    }
    EXPECT_FALSE(fixture::fileExists(missing));
    ToolRun notNumber = runTool("delete " + q(three) + " --page two");
    EXPECT_EQ(notNumber.exitCode, 2);
    EXPECT_NE(notNumber.err.find("--page two: not a page number or 'last'"), std::string::npos);
    ToolRun noPage = runTool("delete " + q(three));
    EXPECT_EQ(noPage.exitCode, 2);
    EXPECT_NE(noPage.err.find("needs --page"), std::string::npos);
}

TEST(ToolConvert, PngsBecomePcxAndDcxFiles)
{
    PngSpec a = smallRgb(5, 4, 1), b = smallRgb(3, 7, 2), c = smallRgb(9, 1, 3);
    std::string pa = scratch(".png"), pb = scratch(".png"), pc = scratch(".png");
    writePng(pa, a);
    writePng(pb, b);
    writePng(pc, c);
    std::string pcx = scratch(".pcx");
    ASSERT_EQ(runTool("convert " + q(pa) + " " + q(pcx)).exitCode, 0);
    EXPECT_EQ(fixture::readRealFile(pcx).at(0), 0x0A);
    std::string dcx = scratch(".dcx");
    fixture::writeRealFile(dcx, Bytes(100000, 0xEE));  // replaced whole
    ToolRun run = runTool("convert " + q(pa) + " " + q(pb) + " " + q(pc) + " " + q(dcx));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(pageWidths(dcx), (std::vector<int32_t>{5, 3, 9}));
    EXPECT_LT(fixture::readRealFile(dcx).size(), 100000u);

    std::string stem = fixture::scratchPath("tool-convert");
    for (int page = 1; page <= 3; ++page)
        std::remove((stem + "-" + std::to_string(page) + ".png").c_str());
    ASSERT_EQ(runTool("convert " + q(dcx) + " " + q(stem + "-%d.png")).exitCode, 0);
    const PngSpec* specs[] = {&a, &b, &c};
    for (int page = 1; page <= 3; ++page)
        EXPECT_EQ(readPng(stem + "-" + std::to_string(page) + ".png").rgb,
                  expectedRgb(*specs[page - 1]))
            << page;
    std::string first = scratch(".png");
    ASSERT_EQ(runTool("convert " + q(dcx) + " " + q(first)).exitCode, 0);
    EXPECT_EQ(readPng(first).rgb, expectedRgb(a));
}

TEST(ToolConvert, RefusesWhatItCannotConvert)
{
    std::string png = scratch(".png");
    writePng(png, smallRgb(2, 2, 4));
    std::string pcx = scratch(".pcx");
    ASSERT_EQ(runTool("convert " + q(png) + " " + q(pcx)).exitCode, 0);
    std::string out = scratch(".dcx");

    struct Case {
        std::string args;
        int exitCode;
        std::string piece;
    };
    const Case cases[] = {
        {"convert " + q(png) + " " + q(png + ".gif"), 2, "OUT must end in .pcx, .dcx or .png"},
        {"convert " + q(png) + " " + q(png) + " " + q(pcx + ".pcx"), 2, "name OUT .dcx"},
        {"convert " + q(pcx) + " " + q(pcx) + " " + q(png + "2.png"), 2, "from one PCX or DCX"},
        {"convert " + q(png), 2, "expects IN... OUT"},
        {"convert " + q(png) + " " + q(pcx) + " " + q(out), 1, "not a PNG file"},
        {"convert " + q(png) + " " + q(png + ".none") + " " + q(out), 1, "no such file"},
        {"convert " + q(png) + " " + q(png + "3.png"), 1, "a PNG file, not a PCX or DCX file"},
        {"convert " + q(pcx) + " " + q(png + "-%s.png"), 2, "not a page pattern"},
    };
    for (const Case& c : cases) {
        ToolRun run = runTool(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args;
        EXPECT_NE(run.err.find(c.piece), std::string::npos) << c.args << ": " << run.err;
        if (c.exitCode == 1) {
            EXPECT_TRUE(oneErrorLine(run, {}));
        }
    }
    EXPECT_FALSE(fixture::fileExists(out));
}

// Every sample file of another writer either extracts or is refused in one
// line; the refused ones are the four-plane 8-bit pages (32 bits per pixel).
TEST(ToolCorpus, SampleFilesExtractOrAreRefusedClearly)
{
    const char* refused[] = {"kimageformats/read/dice_rgba.pcx", "kimageformats/write_basic/rgba.pcx",
                             "kimageformats/write_format/Format_ARGB32.pcx"};
    const char* read[] = {
        "ascheepe-show/sample.pcx", "debian-allegro5-doc/mask.pcx",
        "debian-heroes-data/erase.pcx", "debian-libsdl2-image-tests/sample.pcx",
        "image-rs/24bit.pcx", "kimageformats/read/16color.pcx", "kimageformats/read/ICONDOC.pcx",
        "kimageformats/read/mono.pcx", "netpbm-written/netpbm_16col_4planes_offset.pcx",
        "netpbm-written/netpbm_4col_2planes.pcx", "onyx_image/multipage.dcx",
        "pillow/01r_00.pcx", "pillow/ossfuzz-4836216264589312.pcx", "pillow/pcx_overrun.bin",
        "pillow/pcx_overrun2.bin", "twelvemonkeys/CGA_FSD.PCX", "twelvemonkeys/animals.pcx",
        "twelvemonkeys/input.dcx", "twelvemonkeys/rose.pcx",
    };
    for (const char* name : refused) {
        std::string png = scratch(".png");
        ToolRun run = runTool("extract " + q(fixture::corpusPath(name)) + " " + q(png));
        EXPECT_EQ(run.exitCode, 1) << name;
        EXPECT_TRUE(oneErrorLine(run, {name, "page 1", "32 bits per pixel"})) << name;
    }
    for (const char* name : read) {
        std::string stem = fixture::scratchPath("tool-corpus");
        ToolRun run = runTool("extract " + q(fixture::corpusPath(name)) + " " + q(stem + "-%d.png") +
                              " --all");
        EXPECT_EQ(run.exitCode, 0) << name << ": " << run.err;
        PngFacts facts = readPng(stem + "-1.png");
        EXPECT_TRUE(facts.valid) << name;
        ToolRun info = runTool("info --json " + q(fixture::corpusPath(name)) + " --page 1");
        EXPECT_NE(info.out.find("\"width\": " + std::to_string(facts.width) + ","),
                  std::string::npos)
            << name;
    }
}

}  // namespace
