// pcxtool on pages cut short and on containers with a damaged page, run as a
// program on files built byte by byte: a page whose data ends before its
// last row is refused by every command that decodes it, leaving no file,
// unless --keep-truncated writes it with the missing rows black; info and
// extract --all go on past a damaged page and exit 1 naming it.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>

#include "tool_support.h"

namespace {

using namespace tooltest;
using fixture::Bytes;
using fixture::HeaderFields;

// A 24-bit page of 4 x 3 pixels, each plane line one run of 4 bytes
// (0xC4, value): 2 bytes a plane line, 6 a row, 18 in all after the header.
// Every pixel of row r is (value(r, 0), value(r, 1), value(r, 2)).
constexpr int32_t RGB_WIDTH = 4;
constexpr int32_t RGB_HEIGHT = 3;
constexpr size_t RGB_ROW_BYTES = 6;

uint8_t planeValue(int32_t row, int32_t plane)
{
    return static_cast<uint8_t>(10 * row + 50 * plane + 5);
}

Bytes rgbRunsPage()
{
    Bytes page = fixture::header(fixture::headerFor(RGB_WIDTH, RGB_HEIGHT, 8, 3));
    for (int32_t row = 0; row < RGB_HEIGHT; ++row)
        for (int32_t plane = 0; plane < 3; ++plane)
            page.insert(page.end(), {0xC4, planeValue(row, plane)});
    return page;
}

// The pixels of the 24-bit page with the rows from firstBlack on black.
std::vector<uint8_t> rgbPixels(int32_t firstBlack)
{
    std::vector<uint8_t> rgb;
    for (int32_t row = 0; row < RGB_HEIGHT; ++row)
        for (int32_t x = 0; x < RGB_WIDTH; ++x)
            for (int32_t plane = 0; plane < 3; ++plane)
                rgb.push_back(row < firstBlack ? planeValue(row, plane) : 0);
    return rgb;
}

// A 4-bit page of 3 x 3 pixels whose sixteen header colours hold no black;
// the darkest is entry 9. Each row is two literal bytes: entries 0, 1, 2,
// then 3, 4, 5, then 6, 7, 8.
constexpr int32_t DARKEST_ENTRY = 9;

HeaderFields sixteenColours()
{
    HeaderFields fields = fixture::headerFor(3, 3, 4, 1);
    for (int i = 0; i < 16; ++i) {
        const int away = i > DARKEST_ENTRY ? i - DARKEST_ENTRY : DARKEST_ENTRY - i;
        fields.colorMap[3 * i] = static_cast<uint8_t>(120 + 8 * away);
        fields.colorMap[3 * i + 1] = static_cast<uint8_t>(90 + 8 * away);
        fields.colorMap[3 * i + 2] = 200;
    }
    return fields;
}

Bytes sixteenColourPage()
{
    Bytes page = fixture::header(sixteenColours());
    page.insert(page.end(), {0x01, 0x20, 0x34, 0x50, 0x67, 0x80});
    return page;
}

Bytes prefix(const Bytes& bytes, size_t length)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(length));
}

struct CutCase {
    const char* name;
    size_t dataBytes;  // of the 24-bit page's 18
    int32_t endRow;    // the row, counted from 1, in which the data ends
    const char* blackRows;
};

const CutCase CUTS[] = {
    {"no data after the header", 0, 1, "rows 1 to 3"},
    {"cut inside a run of the second row's green plane", RGB_ROW_BYTES + 3, 2, "rows 2 to 3"},
    {"cut between the second and third rows", 2 * RGB_ROW_BYTES, 3, "row 3"},
    {"cut before the last row's last byte", 3 * RGB_ROW_BYTES - 1, 3, "row 3"},
};

std::string cutShort(const CutCase& c)
{
    return "the page is cut short: its data ends in row " + std::to_string(c.endRow) + " of 3";
}

TEST(ToolCutPages, EveryCommandThatDecodesAPageCutShortRefusesItLeavingNoFile)
{
    for (const CutCase& c : CUTS) {
        const std::string pcx = written(prefix(rgbRunsPage(), 128 + c.dataBytes), ".pcx");
        const std::vector<std::string> pieces = {
            pcx, "page 1", cutShort(c),
            std::string("(--keep-truncated writes it with ") + c.blackRows + " black)"};
        struct Command {
            const char* what;
            std::string ending;
            std::string words;  // after the input and output
            bool throughConvert;
        };
        const Command commands[] = {
            {"extract to PNG", ".png", "", false},
            {"extract to Netpbm", ".ppm", "", false},
            {"extract raw rows", ".raw", " --raw", false},
            {"convert to PNG", ".png", "", true},
        };
        for (const Command& command : commands) {
            const std::string out = scratch(command.ending);
            const std::string verb = command.throughConvert ? "convert " : "extract ";
            ToolRun run = runTool(verb + q(pcx) + " " + q(out) + command.words);
            const std::string what = std::string(c.name) + ", " + command.what;
            EXPECT_EQ(run.exitCode, 1) << what;
            EXPECT_TRUE(oneErrorLine(run, pieces)) << what;
            EXPECT_FALSE(fixture::fileExists(out)) << what;
            EXPECT_EQ(leftovers(out), 0u) << what;
        }
        // An existing output stays as it was.
        const std::string kept = written(Bytes{1, 2, 3}, ".png");
        EXPECT_EQ(runTool("extract " + q(pcx) + " " + q(kept)).exitCode, 1) << c.name;
        EXPECT_EQ(fixture::readRealFile(kept), (Bytes{1, 2, 3})) << c.name;
        // info decodes nothing: the header is whole.
        ToolRun info = runTool("info " + q(pcx));
        EXPECT_EQ(info.exitCode, 0) << c.name << ": " << info.err;
    }
}

TEST(ToolCutPages, KeepTruncatedWritesTheRowsBeforeTheCutAndTheRestBlack)
{
    for (const CutCase& c : CUTS) {
        const std::string pcx = written(prefix(rgbRunsPage(), 128 + c.dataBytes), ".pcx");
        const std::vector<std::string> pieces = {pcx, "page 1", cutShort(c) + "; " + c.blackRows +
                                                                    " written black"};
        const std::string png = scratch(".png");
        ToolRun run = runTool("extract " + q(pcx) + " " + q(png) + " --keep-truncated");
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
        EXPECT_TRUE(oneErrorLine(run, pieces)) << c.name;
        EXPECT_EQ(run.err.find("palette"), std::string::npos) << c.name;
        PngFacts facts = readPng(png);
        ASSERT_TRUE(facts.valid) << c.name;
        EXPECT_EQ(facts.rgb, rgbPixels(c.endRow - 1)) << c.name;

        const std::string converted = scratch(".png");
        ToolRun convert = runTool("convert " + q(pcx) + " " + q(converted) + " --keep-truncated");
        ASSERT_EQ(convert.exitCode, 0) << c.name << ": " << convert.err;
        EXPECT_TRUE(oneErrorLine(convert, pieces)) << c.name;
        EXPECT_EQ(readPng(converted).rgb, rgbPixels(c.endRow - 1)) << c.name;

        // Raw rows: 12 bytes of pixels a row, padded to 12.
        const std::string raw = scratch(".raw");
        ToolRun rows = runTool("extract " + q(pcx) + " " + q(raw) + " --raw --keep-truncated");
        ASSERT_EQ(rows.exitCode, 0) << c.name << ": " << rows.err;
        std::vector<uint8_t> expected = rgbPixels(c.endRow - 1);
        EXPECT_EQ(fixture::readRealFile(raw), Bytes(expected.begin(), expected.end())) << c.name;
    }
    // A whole page says nothing.
    const std::string whole = written(rgbRunsPage(), ".pcx");
    const std::string png = scratch(".png");
    ToolRun run = runTool("extract " + q(whole) + " " + q(png) + " --keep-truncated");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readPng(png).rgb, rgbPixels(RGB_HEIGHT));
}

// Black on a palette page is the darkest entry of its own palette, so that
// the PNG keeps the page's depth and palette; the line names it when the
// palette holds no black.
TEST(ToolCutPages, BlackOnAPalettePageWithoutBlackIsItsDarkestEntry)
{
    const HeaderFields fields = sixteenColours();
    const std::string pcx = written(prefix(sixteenColourPage(), 128 + 2), ".pcx");
    const std::string png = scratch(".png");
    ToolRun run = runTool("extract " + q(pcx) + " " + q(png) + " --keep-truncated");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(oneErrorLine(run, {pcx, "page 1", "its data ends in row 2 of 3",
                                   "rows 2 to 3 written black (palette entry 9, (120, 90, 200), "
                                   "the darkest: the palette holds no black)"}));
    PngFacts facts = readPng(png);
    ASSERT_TRUE(facts.valid);
    EXPECT_EQ(facts.colorType, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(facts.bitDepth, 4);
    EXPECT_EQ(facts.palette, std::vector<uint8_t>(fields.colorMap, fields.colorMap + 48));
    std::vector<uint8_t> expected;
    for (int entry : {0, 1, 2, 9, 9, 9, 9, 9, 9})
        expected.insert(expected.end(), fields.colorMap + 3 * entry,
                        fields.colorMap + 3 * entry + 3);
    EXPECT_EQ(facts.rgb, expected);

    // Raw rows hold the entry packed as the page's pixels, the bits past the
    // last pixel and the padding zero.
    const std::string raw = scratch(".raw");
    ToolRun rows = runTool("extract " + q(pcx) + " " + q(raw) + " --raw --keep-truncated");
    ASSERT_EQ(rows.exitCode, 0) << rows.err;
    EXPECT_EQ(fixture::readRealFile(raw),
              (Bytes{0x01, 0x20, 0, 0, 0x99, 0x90, 0, 0, 0x99, 0x90, 0, 0}));
}

// A page whose header is cut short is no page: refused by info and extract
// alike, and --keep-truncated has nothing to keep.
TEST(ToolCutPages, APageCutInItsHeaderIsRefusedEvenWhenKept)
{
    const std::string pcx = written(prefix(rgbRunsPage(), 60), ".pcx");
    const std::string png = scratch(".png");
    for (const std::string& command :
         {"info " + q(pcx), "extract " + q(pcx) + " " + q(png) + " --keep-truncated"}) {
        ToolRun run = runTool(command);
        EXPECT_EQ(run.exitCode, 1) << command;
        EXPECT_TRUE(oneErrorLine(run, {pcx, "page 1", "header is cut short"})) << command;
    }
    EXPECT_FALSE(fixture::fileExists(png));
}

// A three-page DCX file whose middle page has a header fltInfo refuses.
struct DamagedMiddle {
    std::string path = scratch(".dcx");
    HeaderFields v6 = [] {
        HeaderFields fields = fixture::headerFor(4, 4, 8, 1);
        fields.version = 6;
        return fields;
    }();

    DamagedMiddle()
    {
        fixture::writeRealFile(path, fixture::dcx({rgbRunsPage(),
                                                   packedPage(v6, std::vector<uint8_t>(16)),
                                                   sixteenColourPage()}));
    }
};

const char* const DAMAGE = "not a PCX page of a supported kind: header version 6 is above 5";

TEST(ToolCutPages, InfoListsEveryPageItCanAndALineForTheDamagedOne)
{
    DamagedMiddle file;
    ToolRun run = runTool("info " + q(file.path));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, file.path + ": DCX file, 3 pages\n"
                       "page 1 of 3: 4 x 3, 24 bits per pixel, 72 x 72 dpi, 36 bytes "
                       "uncompressed, compression: Run Length\n"
                       "page 2 of 3: damaged: " + DAMAGE + "\n"
                       "page 3 of 3: 3 x 3, 4 bits per pixel, 72 x 72 dpi, 12 bytes "
                       "uncompressed, compression: Run Length\n");
    EXPECT_TRUE(oneErrorLine(run, {file.path + ": page 2 of 3 is damaged"}));

    ToolRun one = runTool("info " + q(file.path) + " --page 2");
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_EQ(one.out, file.path + ": DCX file, 3 pages\npage 2 of 3: damaged: " + DAMAGE + "\n");
    ToolRun other = runTool("info " + q(file.path) + " --page 3");
    EXPECT_EQ(other.exitCode, 0) << other.err;
}

// The JSON stays one valid object, read here by Python's parser: the damaged
// page an object with its number and an "error" string.
TEST(ToolCutPages, InfoJsonHoldsTheDamagedPageAsAnError)
{
    if (std::system("python3 -c '' 2>/dev/null") != 0)
        GTEST_SKIP() << "no python3 to parse the JSON";
    DamagedMiddle file;
    ToolRun run = runTool("info --json " + q(file.path));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(oneErrorLine(run, {file.path + ": page 2 of 3 is damaged"}));
    const std::string json = written(Bytes(run.out.begin(), run.out.end()), ".json");
    const std::string summary = scratch(".txt");
    const std::string script =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1]))\n"
        "out = [str(d['pages'])]\n"
        "for p in d['page']:\n"
        "    out.append('%d %s' % (p['page'], p['error'] if 'error' in p else\n"
        "               '%dx%d %d %d %s' % (p['width'], p['height'], p['bitsPerPixel'],\n"
        "                                  p['sizeInBytes'], p['compression'])))\n"
        "open(sys.argv[2], 'w').write('\\n'.join(out))\n";
    const std::string command = "python3 -c " + q(script) + " " + q(json) + " " + q(summary);
    ASSERT_EQ(std::system(command.c_str()), 0) << run.out;
    const Bytes parsed = fixture::readRealFile(summary);
    EXPECT_EQ(std::string(parsed.begin(), parsed.end()),
              std::string("3\n1 4x3 24 36 Run Length\n2 ") + DAMAGE + "\n3 3x3 4 12 Run Length");
}

TEST(ToolCutPages, ExtractAllGoesOnPastADamagedPageAndNamesIt)
{
    DamagedMiddle file;
    const std::string stem = fixture::scratchPath("tool-damaged");
    for (int page = 1; page <= 3; ++page)
        std::remove((stem + "-" + std::to_string(page) + ".png").c_str());
    for (const char* verb : {"extract", "convert"}) {
        const std::string all = std::string(verb) == "extract" ? " --all" : "";
        ToolRun run =
            runTool(std::string(verb) + " " + q(file.path) + " " + q(stem + "-%d.png") + all);
        EXPECT_EQ(run.exitCode, 1) << verb;
        EXPECT_EQ(run.err, "pcxtool: " + file.path + ": page 2: " + DAMAGE + "\npcxtool: " +
                               file.path + ": page 2 of 3 not written\n")
            << verb;
        EXPECT_EQ(readPng(stem + "-1.png").rgb, rgbPixels(RGB_HEIGHT)) << verb;
        EXPECT_FALSE(fixture::fileExists(stem + "-2.png")) << verb;
        PngFacts third = readPng(stem + "-3.png");
        ASSERT_TRUE(third.valid) << verb;
        EXPECT_EQ(third.width, 3) << verb;
        std::remove((stem + "-1.png").c_str());
        std::remove((stem + "-3.png").c_str());
    }
}

// A container whose first page is damaged still has its other pages read.
TEST(ToolCutPages, AContainerWhosePageOneIsDamagedKeepsTheOthersReadable)
{
    HeaderFields v6 = fixture::headerFor(4, 4, 8, 1);
    v6.version = 6;
    const std::string dcx = written(
        fixture::dcx({packedPage(v6, std::vector<uint8_t>(16)), rgbRunsPage()}), ".dcx");
    ToolRun info = runTool("info " + q(dcx));
    EXPECT_EQ(info.exitCode, 1);
    EXPECT_NE(info.out.find("page 1 of 2: damaged: " + std::string(DAMAGE)), std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("page 2 of 2: 4 x 3, 24 bits per pixel"), std::string::npos)
        << info.out;
    EXPECT_TRUE(oneErrorLine(info, {dcx + ": page 1 of 2 is damaged"}));
    const std::string png = scratch(".png");
    ToolRun second = runTool("extract " + q(dcx) + " " + q(png) + " --page 2");
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(readPng(png).rgb, rgbPixels(RGB_HEIGHT));
    ToolRun first = runTool("extract " + q(dcx) + " " + q(png) + " --page 1");
    EXPECT_EQ(first.exitCode, 1);
    EXPECT_TRUE(oneErrorLine(first, {dcx, "page 1", DAMAGE}));
}

// A container's middle page cut short ends where the next page starts: its
// rows from the cut on are refused or kept black, and the pages around it
// are written whole.
TEST(ToolCutPages, AContainersPageCutShortEndsAtTheNextPage)
{
    const Bytes cut = prefix(rgbRunsPage(), 128 + RGB_ROW_BYTES);
    const std::string dcx =
        written(fixture::dcx({rgbRunsPage(), cut, sixteenColourPage()}), ".dcx");
    const std::string stem = fixture::scratchPath("tool-cut-middle");
    for (int page = 1; page <= 3; ++page)
        std::remove((stem + "-" + std::to_string(page) + ".png").c_str());
    const std::string pattern = q(stem + "-%d.png");
    ToolRun refused = runTool("extract " + q(dcx) + " " + pattern + " --all");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "pcxtool: " + dcx + ": page 2: the page is cut short: its data ends "
                           "in row 2 of 3 (--keep-truncated writes it with rows 2 to 3 black)\n"
                           "pcxtool: " + dcx + ": page 2 of 3 not written\n");
    EXPECT_FALSE(fixture::fileExists(stem + "-2.png"));
    EXPECT_EQ(readPng(stem + "-1.png").rgb, rgbPixels(RGB_HEIGHT));
    EXPECT_TRUE(readPng(stem + "-3.png").valid);

    ToolRun kept = runTool("extract " + q(dcx) + " " + pattern + " --all --keep-truncated");
    EXPECT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_TRUE(oneErrorLine(kept, {dcx, "page 2", "its data ends in row 2 of 3",
                                    "rows 2 to 3 written black"}));
    EXPECT_EQ(readPng(stem + "-2.png").rgb, rgbPixels(1));
    EXPECT_EQ(readPng(stem + "-1.png").rgb, rgbPixels(RGB_HEIGHT));
}

// The 24-bit page of 4 x 3 pixels with its plane lines stored as they are
// (encoding 0): 4 bytes a plane line, 12 a row.
Bytes rgbStoredPage()
{
    HeaderFields fields = fixture::headerFor(RGB_WIDTH, RGB_HEIGHT, 8, 3);
    fields.encoding = 0;
    Bytes page = fixture::header(fields);
    for (int32_t row = 0; row < RGB_HEIGHT; ++row)
        for (int32_t plane = 0; plane < 3; ++plane)
            page.insert(page.end(), 4, planeValue(row, plane));
    return page;
}

// info names each page's compression as the module does; a stored page is
// extracted as it stands, and refused from the row where its data ends.
TEST(ToolCutPages, InfoNamesEachPagesCompression)
{
    const std::string dcx = written(fixture::dcx({rgbRunsPage(), rgbStoredPage()}), ".dcx");
    ToolRun text = runTool("info " + q(dcx));
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out, dcx + ": DCX file, 2 pages\n"
                        "page 1 of 2: 4 x 3, 24 bits per pixel, 72 x 72 dpi, 36 bytes "
                        "uncompressed, compression: Run Length\n"
                        "page 2 of 2: 4 x 3, 24 bits per pixel, 72 x 72 dpi, 36 bytes "
                        "uncompressed, compression: None\n");
    ToolRun json = runTool("info --json " + q(dcx) + " --page 2");
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find("\"compression\": \"None\"}"), std::string::npos) << json.out;
    const std::string png = scratch(".png");
    ToolRun stored = runTool("extract " + q(dcx) + " " + q(png) + " --page 2");
    ASSERT_EQ(stored.exitCode, 0) << stored.err;
    EXPECT_EQ(readPng(png).rgb, rgbPixels(RGB_HEIGHT));

    const std::string cut = written(prefix(rgbStoredPage(), 128 + 12 + 5), ".pcx");
    ToolRun refused = runTool("extract " + q(cut) + " " + q(png));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(oneErrorLine(refused, {cut, "page 1", "its data ends in row 2 of 3"}));
}

// info gives the uncompressed size in full where the module's 32-bit field
// cannot hold it: 65536 x 65536 pixels at 24 bits.
TEST(ToolCutPages, InfoGivesUncompressedSizesPastFourGigabytes)
{
    HeaderFields huge = fixture::headerFor(4, 4, 8, 3);
    huge.xMin = -32768;
    huge.xMax = 32767;
    huge.yMin = -32768;
    huge.yMax = 32767;
    const std::string pcx = written(fixture::header(huge), ".pcx");
    ToolRun text = runTool("info " + q(pcx));
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("65536 x 65536, 24 bits per pixel, 72 x 72 dpi, 12884901888 bytes "
                            "uncompressed"),
              std::string::npos)
        << text.out;
    ToolRun json = runTool("info --json " + q(pcx));
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find("\"sizeInBytes\": 12884901888,"), std::string::npos) << json.out;
}

}  // namespace
