// pcxtool help, info and extract, run as a program on files built byte by byte.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>

#include "tool_support.h"

namespace {

using namespace tooltest;
using fixture::Bytes;
using fixture::HeaderFields;

// A small three-page DCX file: 1 bit 17 x 3 at 300 dpi, 8 bits 5 x 2 with
// its trailer, 24 bits 3 x 2.
struct ThreePages {
    // The members are initialised in this order before the constructor body runs, so bits1 already
    // has its 51 entries and the trailer is built when the pages are put together below.
    std::string path = scratch(".dcx");
    // One byte stands for one pixel here, 17 x 3 = 51 in all, although the page has a depth of 1
    // bit.
    std::vector<uint8_t> bits1 = std::vector<uint8_t>(17 * 3);
    std::vector<uint8_t> bits8 = {0, 1, 2, 3, 250, 9, 8, 7, 6, 255};
    // Two rows of three RGB triples. The raw extract test spells out these same 18 bytes with row
    // padding, so a change here has to be made there too.
    std::vector<uint8_t> rgb = {1, 2, 3, 40, 50, 60, 70, 80, 90, 200, 210, 220, 0, 0, 0, 255, 255, 255};
    Bytes trailer = fixture::trailer(5);

    ThreePages()
    {
        // i * 7 / 3 is an integer division, so the values come in runs of three: i = 0, 1, 2 give
        // 0, 2, 4, hence 0, and i = 3, 4, 5 give 7, 9, 11, hence 1. As 17 is no multiple of 3, the
        // second row starts in the middle of a run, at i = 17 with the value 1.
        for (size_t i = 0; i < bits1.size(); ++i)
            bits1[i] = static_cast<uint8_t>((i * 7 / 3) % 2);
        HeaderFields one = fixture::headerFor(17, 3, 1, 1);
        one.hDpi = 300;
        one.vDpi = 300;
        HeaderFields eight = fixture::headerFor(5, 2, 8, 1);
        // The two resolutions differ so that a swap of horizontal and vertical shows up in the
        // text, JSON and pHYs checks.
        eight.hDpi = 72;
        eight.vDpi = 144;
        HeaderFields rgbSpec = fixture::headerFor(3, 2, 8, 3);
        // Zero stands for a page without a resolution: info prints it as 0 x 0 dpi, and extract
        // writes no pHYs for it.
        rgbSpec.hDpi = 0;
        rgbSpec.vDpi = 0;
        // The order of the list sets the page numbers that the tests pass with --page: 1 is the 1
        // bit page, 2 the 8 bit page with its trailer, 3 the RGB page.
        fixture::writeRealFile(path, fixture::dcx({packedPage(one, bits1),
                                                   packedPage(eight, bits8, trailer),
                                                   rgbPage(rgbSpec, rgb)}));
    }
};

// Every help text: shown on stdout with exit 0, and every line within 80
// columns, as a terminal shows it.
TEST(ToolHelp, ToolAndEveryCommandExplainThemselves)
{
    // Returns the lines that are too long instead of a yes or no, so that a failed comparison with
    // "" prints the offending text. Length is counted in bytes.
    const auto longLines = [](const std::string& text) {
        std::string found;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            // The last line may lack a newline; it then ends with the text and is measured like
            // the others.
            if (end == std::string::npos)
                end = text.size();
            // A line of exactly 80 bytes passes, one of 81 is reported.
            if (end - start > 80)
                found += text.substr(start, end - start) + "\n";
            // Steps over the newline. After a last line without one, start becomes size + 1, which
            // also ends the loop.
            start = end + 1;
        }
        return found;
    };
    ToolRun tool = runTool("--help");
    EXPECT_EQ(tool.exitCode, 0);
    EXPECT_NE(tool.out.find("usage: pcxtool"), std::string::npos);
    EXPECT_EQ(longLines(tool.out), "");
    for (const char* command :
         {"info", "extract", "add", "delete", "move", "compact", "convert"}) {
        ToolRun help = runTool(std::string(command) + " --help");
        EXPECT_EQ(help.exitCode, 0) << command;
        EXPECT_NE(help.out.find(std::string("usage: pcxtool ") + command), std::string::npos)
            << command;
        // Help that was asked for is normal output, so nothing may go to stderr.
        EXPECT_EQ(help.err, "") << command;
        EXPECT_EQ(longLines(help.out), "") << command;
    }
}

TEST(ToolHelp, ShortOptionsAsEveryToolHasThem)
{
    ToolRun version = runTool("-V");
    ToolRun longVersion = runTool("--version");
    EXPECT_EQ(version.exitCode, 0);
    // rfind with position 0 can match at the start alone, which makes this a prefix test and
    // leaves the version number itself open.
    EXPECT_EQ(version.out.rfind("pcxtool ", 0), 0u) << version.out;
    EXPECT_EQ(version.out, longVersion.out);
    ToolRun help = runTool("-h");
    EXPECT_EQ(help.exitCode, 0);
    // Comparing the short form with the long one ties them together without fixing the help text
    // here.
    EXPECT_EQ(help.out, runTool("--help").out);
    EXPECT_NE(help.out.find("--version, -V"), std::string::npos);
    ToolRun commandHelp = runTool("extract -h");
    EXPECT_EQ(commandHelp.exitCode, 0);
    EXPECT_EQ(commandHelp.out, runTool("extract --help").out);
    EXPECT_EQ(commandHelp.err, "");
    // After "--" they are names like any other.
    ToolRun named = runTool("info -- -h");
    // Exit 1 is the status for a file that cannot be handled. 0 would mean that help was printed,
    // and 2 that -h was rejected as an option.
    EXPECT_EQ(named.exitCode, 1);
    EXPECT_NE(named.err.find("-h"), std::string::npos) << named.err;
}

TEST(ToolHelp, WrongCommandLinesExitWithTwo)
{
    struct Case {
        const char* args;
        const char* piece;
    };
    // Neither a nor b is created here, so exit 2 also shows that the command line is judged before
    // a file is opened. A near miss such as "exract" gets a suggestion, while "frobnicate"
    // resembles no command and is sent to the help. Both 0 and a word are refused as a pixel
    // limit, and the option is tried before the command as well as after it.
    const Case cases[] = {
        {"", "pcxtool: no command given (see 'pcxtool --help')"},
        {"frobnicate x", "unknown command 'frobnicate' (see"},
        {"infoo a", "unknown command 'infoo' (did you mean 'info'?)"},
        {"exract a b", "unknown command 'exract' (did you mean 'extract'?)"},
        {"ad a b", "unknown command 'ad' (did you mean 'add'?)"},
        {"info a --jsn", "unknown option --jsn (did you mean --json?)"},
        {"add a b --page 2 --replce", "unknown option --replce (did you mean --replace?)"},
        {"info a --max-pixel 9", "unknown option --max-pixel (did you mean --max-pixels?)"},
        {"info", "expects one FILE or more"},
        {"info a --colour", "unknown option --colour"},
        {"info a --page", "--page needs a value"},
        {"extract a", "expects FILE and OUT"},
        {"extract a b --page 1 --all", "exclude each other"},
        {"--max-pixels 0 info a", "--max-pixels"},
        {"info a --max-pixels lots", "--max-pixels"},
    };
    for (const Case& c : cases) {
        ToolRun run = runTool(c.args);
        EXPECT_EQ(run.exitCode, 2) << c.args;
        // The piece is searched for anywhere in stderr, so a case pins just the wording that
        // matters to it.
        EXPECT_NE(run.err.find(c.piece), std::string::npos) << c.args << ": " << run.err;
    }
}

TEST(ToolInfo, TextListsEveryPage)
{
    ThreePages file;
    ToolRun run = runTool("info " + q(file.path));
    // ASSERT stops the test here, so a failed run reports its error message rather than a long
    // mismatch of the listing.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The uncompressed sizes count rows padded to four bytes. 17 pixels of 1 bit need 3 bytes,
    // padded to 4, and three rows make 12. 5 bytes become 8, twice that is 16. 3 RGB pixels are 9
    // bytes, padded to 12, and two rows make 24.
    EXPECT_EQ(run.out, file.path + ": DCX file, 3 pages\n"
                       "page 1 of 3: 17 x 3, 1 bit per pixel, 300 x 300 dpi, 12 bytes "
                       "uncompressed, compression: Run Length\n"
                       "page 2 of 3: 5 x 2, 8 bits per pixel, 72 x 144 dpi, 16 bytes "
                       "uncompressed, compression: Run Length\n"
                       "page 3 of 3: 3 x 2, 24 bits per pixel, 0 x 0 dpi, 24 bytes "
                       "uncompressed, compression: Run Length\n");
    EXPECT_EQ(run.err, "");
}

TEST(ToolInfo, JsonIsOneObject)
{
    ThreePages file;
    // The options stand on both sides of the file name, so this also covers options that follow
    // it.
    ToolRun run = runTool("info --json " + q(file.path) + " --page 2");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // "pages" still gives the 3 pages of the file, while the "page" array holds just the one
    // selected. The whole text is compared, so key order and spacing count too.
    EXPECT_EQ(run.out, "{\"file\": \"" + file.path +
                           "\", \"pages\": 3, \"page\": [{\"page\": 2, \"width\": 5, "
                           "\"height\": 2, \"bitsPerPixel\": 8, \"xResolution\": 72, "
                           "\"yResolution\": 144, \"sizeInBytes\": 16, \"compression\": "
                           "\"Run Length\"}]}\n");
}

TEST(ToolInfo, JsonEscapesTheFileName)
{
    std::string stem = fixture::scratchPath("tool-json");
    // The name holds the characters that JSON cannot take as they are: a quote, a backslash, a tab
    // and the byte 0xFF, which is not valid in UTF-8. The dot after \xff ends the hex escape.
    std::string path = stem + "-a\"b\\c\td\xff.pcx";
    fixture::writeRealFile(path, packedPage(fixture::headerFor(2, 2, 8, 1), {1, 2, 3, 4},
                                            fixture::trailer(1)));
    ToolRun run = runTool("info --json " + q(path));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string escaped = stem + "-a\\\"b\\\\c\\u0009d\\ufffd.pcx";
    EXPECT_EQ(run.out.rfind("{\"file\": \"" + escaped + "\", \"pages\": 1, \"page\": [{", 0), 0u)
        << run.out;
}

TEST(ToolInfo, FilesThatAreNoPcxAreNamedInOneLine)
{
    // Nothing writes to this path, so the case depends on scratch giving a path with no file
    // behind it.
    std::string missing = scratch(".pcx");
    std::string text = scratch(".txt");
    fixture::writeRealFile(text, Bytes{'h', 'e', 'l', 'l', 'o'});
    std::string empty = scratch(".pcx");
    fixture::writeRealFile(empty, Bytes{});
    std::string noPages = scratch(".dcx");
    // A container whose directory is well formed but empty, to tell "lists no pages" apart from a
    // file of an unknown kind.
    fixture::writeRealFile(noPages, fixture::directory({}));
    HeaderFields v6 = fixture::headerFor(4, 4, 8, 1);
    // One above the highest version accepted; the rest of the page is ordinary, so the version
    // alone causes the refusal.
    v6.version = 6;
    std::string version6 = scratch(".pcx");
    fixture::writeRealFile(version6, packedPage(v6, std::vector<uint8_t>(16)));
    HeaderFields rgba = fixture::headerFor(4, 1, 8, 4);
    std::string rgbaPage = scratch(".pcx");
    // One row of four pixels, with four bytes for each of the four planes. 4 planes x 8 bits give
    // the 32 bits per pixel named in the message.
    fixture::writeRealFile(rgbaPage, fixture::page(rgba, {Bytes(4), Bytes(4), Bytes(4), Bytes(4)}));
    std::string cut = scratch(".pcx");
    Bytes v6Header = fixture::header(v6);
    // A PCX header has 128 bytes, and this file stops after 60. It also carries version 6, yet the
    // expected message is about the length, so the length has to be checked before the version.
    fixture::writeRealFile(cut, Bytes(v6Header.begin(), v6Header.begin() + 60));

    struct Case {
        std::string file;
        std::string piece;
    };
    const Case cases[] = {
        {missing, "no such file"},
        {text, "not a PCX or DCX file"},
        {empty, "empty file"},
        {noPages, "lists no pages"},
        {version6, "page 1: not a PCX page of a supported kind: header version 6 is above 5"},
        {rgbaPage, "4 planes of 8 bits (32 bits per pixel) is not a supported depth"},
        {cut, "header is cut short"},
    };
    for (const Case& c : cases) {
        ToolRun run = runTool("info " + q(c.file));
        EXPECT_EQ(run.exitCode, 1) << c.file;
        // The line has to name the file besides the reason, since info accepts several files in
        // one run.
        EXPECT_TRUE(oneErrorLine(run, {c.file, c.piece}));
        EXPECT_EQ(run.out, "") << c.file;
    }
}

TEST(ToolInfo, PageOutOfRangeNamesFileAndPage)
{
    ThreePages file;
    // The values just below and just above the valid range 1 to 3, and a negative one, which has
    // to be read as the value of --page and not as an option. All of them exit with 1, not 2,
    // because the range depends on the file.
    for (const char* page : {"0", "4", "-1"}) {
        ToolRun run = runTool("info " + q(file.path) + " --page " + page);
        EXPECT_EQ(run.exitCode, 1) << page;
        EXPECT_TRUE(oneErrorLine(run, {file.path, std::string("page ") + page,
                                       "out of range: the file has 3 pages"}));
    }
    ToolRun last = runTool("info " + q(file.path) + " --page last");
    EXPECT_EQ(last.exitCode, 0);
    EXPECT_NE(last.out.find("page 3 of 3"), std::string::npos);
}

TEST(ToolExtract, EachDepthBecomesTheRightPng)
{
    // 1 bit: black and white by default; 2 bits from the header's four colours;
    // 4 planes of 1 bit: sixteen header colours; 3 planes of 1 bit at version 4:
    // the eight primary colours; 8 bits: the trailer; 24 bits: RGB.
    HeaderFields mono = fixture::headerFor(9, 2, 1, 1);
    mono.paletteInfo = 0;
    HeaderFields four = fixture::headerFor(5, 2, 2, 1);
    HeaderFields sixteen = fixture::headerFor(7, 3, 1, 4);
    // 48 bytes are sixteen colours of three bytes; the 2 bit page uses the first four colours. The
    // values stay within a byte, 3 to 238 rising and 255 to 20 falling, and none repeats within a
    // map, so a wrong index or channel shows.
    for (int i = 0; i < 48; ++i) {
        four.colorMap[i] = static_cast<uint8_t>(i * 5 + 3);
        sixteen.colorMap[i] = static_cast<uint8_t>(255 - i * 5);
    }
    HeaderFields primaries = fixture::headerFor(8, 1, 1, 3);
    // The version matters here: at version 4 the expected colours are the fixed primaries, not the
    // header's colour map.
    primaries.version = 4;
    HeaderFields eight = fixture::headerFor(3, 3, 8, 1);
    HeaderFields rgb = fixture::headerFor(3, 1, 8, 3);
    Bytes trailer = fixture::trailer(9);

    // Sizes are width x height of the headers above: 9 x 2, 5 x 2, 7 x 3 and 3 x 3.
    std::vector<uint8_t> monoPixels(18), fourPixels(10), sixteenPixels(21), eightPixels(9);
    for (size_t i = 0; i < monoPixels.size(); ++i)
        monoPixels[i] = static_cast<uint8_t>(i % 3 == 0);
    for (size_t i = 0; i < fourPixels.size(); ++i)
        fourPixels[i] = static_cast<uint8_t>(i % 4);
    // 5 and 16 have no common factor, so the 21 pixels reach all sixteen indices.
    for (size_t i = 0; i < sixteenPixels.size(); ++i)
        sixteenPixels[i] = static_cast<uint8_t>((i * 5) % 16);
    // The highest index is 8 * 31 = 248, which still fits a byte and reaches far into the
    // trailer's palette.
    for (size_t i = 0; i < eightPixels.size(); ++i)
        eightPixels[i] = static_cast<uint8_t>(i * 31);
    std::vector<uint8_t> primaryPixels = {0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<uint8_t> rgbBytes = {10, 20, 30, 40, 50, 60, 70, 80, 90};

    // Looks up the expected RGB bytes: pixel p takes the bytes 3p to 3p + 2, so pixel 2 takes 6, 7
    // and 8. The end is formed by adding 3 to a pointer because for p = 15 it lies just past the
    // map.
    auto fromMap = [](const HeaderFields& fields, const std::vector<uint8_t>& pixels) {
        std::vector<uint8_t> out;
        for (uint8_t p : pixels)
            out.insert(out.end(), &fields.colorMap[3 * p], &fields.colorMap[3 * p] + 3);
        return out;
    };
    // As fromMap, but the trailer starts with a marker byte, so the colour of pixel p begins at 1
    // + 3p: pixel 31 starts at byte 94.
    auto fromTrailer = [&](const std::vector<uint8_t>& pixels) {
        std::vector<uint8_t> out;
        for (uint8_t p : pixels)
            out.insert(out.end(), &trailer[1 + 3 * p], &trailer[1 + 3 * p] + 3);
        return out;
    };
    std::vector<uint8_t> monoRgb, primaryRgb;
    for (uint8_t p : monoPixels)
        monoRgb.insert(monoRgb.end(), 3, p ? 255 : 0);
    // Bit 2 of the pixel is red, bit 1 green and bit 0 blue; pixel 6 becomes 255, 255, 0.
    for (uint8_t p : primaryPixels)
        primaryRgb.insert(primaryRgb.end(), {static_cast<uint8_t>(p & 4 ? 255 : 0),
                                             static_cast<uint8_t>(p & 2 ? 255 : 0),
                                             static_cast<uint8_t>(p & 1 ? 255 : 0)});

    struct Case {
        const char* name;
        Bytes page;
        int colorType;
        int bitDepth;
        std::vector<uint8_t> rgb;
    };
    // PNG palettes have depths of 1, 2, 4 or 8 bits, so the page with three planes is expected at
    // 4 bits although it has just eight colours.
    const Case cases[] = {
        {"1 bit", packedPage(mono, monoPixels), PNG_COLOR_TYPE_PALETTE, 1, monoRgb},
        {"2 bits", packedPage(four, fourPixels), PNG_COLOR_TYPE_PALETTE, 2,
         fromMap(four, fourPixels)},
        {"4 planes", bitPlanePage(sixteen, sixteenPixels), PNG_COLOR_TYPE_PALETTE, 4,
         fromMap(sixteen, sixteenPixels)},
        {"3 planes v4", bitPlanePage(primaries, primaryPixels), PNG_COLOR_TYPE_PALETTE, 4,
         primaryRgb},
        {"8 bits", packedPage(eight, eightPixels, trailer), PNG_COLOR_TYPE_PALETTE, 8,
         fromTrailer(eightPixels)},
        {"24 bits", rgbPage(rgb, rgbBytes), PNG_COLOR_TYPE_RGB, 8, rgbBytes},
    };
    // A new pair of files for each case keeps the output of one from passing for that of the next.
    for (const Case& c : cases) {
        std::string pcx = scratch(".pcx");
        std::string png = scratch(".png");
        fixture::writeRealFile(pcx, c.page);
        ToolRun run = runTool("extract " + q(pcx) + " " + q(png));
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.name;
        PngFacts facts = readPng(png);
        ASSERT_TRUE(facts.valid) << c.name;
        EXPECT_EQ(facts.colorType, c.colorType) << c.name;
        EXPECT_EQ(facts.bitDepth, c.bitDepth) << c.name;
        if (c.colorType == PNG_COLOR_TYPE_PALETTE) {
            // The palette is expected at full size for its depth, three bytes times 2 to the
            // depth: 6 bytes at 1 bit, 48 at 4 bits and 768 at 8. The eight primaries thus still
            // come with sixteen entries.
            EXPECT_EQ(facts.palette.size(), 3u << c.bitDepth) << c.name;
        }
        // Comparing resolved colours checks palette and indices together and lets one comparison
        // serve palette and RGB files.
        EXPECT_EQ(facts.rgb, c.rgb) << c.name;
    }
}

TEST(ToolExtract, ResolutionGoesToPhysInPixelsPerMetre)
{
    ThreePages file;
    std::string png = scratch(".png");
    ASSERT_EQ(runTool("extract " + q(file.path) + " " + q(png) + " --page 2").exitCode, 0);
    PngFacts facts = readPng(png);
    ASSERT_TRUE(facts.hasPhys);
    // Unit 1 in pHYs is the metre.
    EXPECT_EQ(facts.physUnit, 1);
    // An inch is 0.0254 m, so 72 / 0.0254 = 2834.6 is rounded up to 2835, and 144 / 0.0254 =
    // 5669.3 down to 5669. Truncation would fail the first.
    EXPECT_EQ(facts.xPixelsPerUnit, 2835u);  // 72 dpi
    EXPECT_EQ(facts.yPixelsPerUnit, 5669u);  // 144 dpi
    // A page without a resolution gets no pHYs.
    ASSERT_EQ(runTool("extract " + q(file.path) + " " + q(png) + " --page 3").exitCode, 0);
    // The same output path is used again, so this also needs the second run to replace the file
    // that has a pHYs.
    EXPECT_FALSE(readPng(png).hasPhys);
}

TEST(ToolExtract, PagesOfAContainerKeepTheirOwnPalettes)
{
    // Both pages share header and pixels and differ in their trailers alone, so a palette carried
    // over from one page to the other would show in the colours.
    HeaderFields fields = fixture::headerFor(4, 1, 8, 1);
    std::vector<uint8_t> pixels = {0, 1, 2, 3};
    std::string dcx = scratch(".dcx");
    fixture::writeRealFile(dcx, fixture::dcx({packedPage(fields, pixels, fixture::trailer(1)),
                                              packedPage(fields, pixels, fixture::trailer(2))}));
    std::string stem = fixture::scratchPath("tool-pages");
    std::string pattern = stem + "-%02d.png";
    // Removes what an earlier run may have left, so that a valid PNG found later was written by
    // this one.
    for (const char* page : {"-01.png", "-02.png"})
        std::remove((stem + page).c_str());
    ToolRun run = runTool("extract " + q(dcx) + " " + q(pattern) + " --all");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "") << "no progress line when stderr is no terminal";
    for (int page = 1; page <= 2; ++page) {
        Bytes trailer = fixture::trailer(static_cast<uint8_t>(page));
        PngFacts facts = readPng(stem + "-0" + std::to_string(page) + ".png");
        ASSERT_TRUE(facts.valid) << page;
        // The pixels are 0, 1, 2, 3, so the picture is the first four colours in order: 12 bytes
        // after the marker byte, at 1 to 12.
        std::vector<uint8_t> expected(trailer.begin() + 1, trailer.begin() + 13);
        EXPECT_EQ(facts.rgb, expected) << page;
    }
}

TEST(ToolExtract, ProgressIsShownOnATerminal)
{
    // Without script(1) there is no terminal to offer, so the test is skipped rather than failed.
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no script(1) to give the tool a terminal";
    ThreePages file;
    std::string stem = fixture::scratchPath("tool-progress");
    std::string typescript = stem + ".log";
    std::string command = std::string(PCXTOOL_PATH) + " extract " + q(file.path) + " " +
                          q(stem + "-%d.png") + " --all";
    // script runs the command on a terminal of its own: -c gives the command, -e passes on its
    // exit status, which the check below depends on, and -q leaves out script's own messages. The
    // typescript file goes to /dev/null, and what the terminal shows is taken from script's
    // standard output.
    std::string outer = "script -qec " + q(command) + " /dev/null >" + q(typescript) + " 2>&1";
    ASSERT_EQ(std::system(outer.c_str()), 0);
    Bytes shown = fixture::readRealFile(typescript);
    std::string text(shown.begin(), shown.end());
    // The carriage return in front lets one progress message overwrite the one before it.
    EXPECT_NE(text.find("\rpcxtool: page 1 of 3"), std::string::npos) << text;
    EXPECT_NE(text.find("\rpcxtool: page 3 of 3"), std::string::npos) << text;
}

TEST(ToolExtract, AllNeedsOnePageNumberConversion)
{
    ThreePages file;
    // No conversion, two of them, conversions of the wrong kind, a percent sign without one, and
    // an escaped percent sign, which counts as plain text. They exit with 2 because the pattern is
    // part of the command line.
    for (const char* pattern : {"page.png", "page-%d-%d.png", "page-%s.png", "page-%.png",
                                "page-%x.png", "page%", "p%%.png"}) {
        ToolRun run = runTool("extract " + q(file.path) + " " + q(pattern) + " --all");
        EXPECT_EQ(run.exitCode, 2) << pattern;
        EXPECT_NE(run.err.find("pattern"), std::string::npos) << pattern << ": " << run.err;
    }
    std::string stem = fixture::scratchPath("tool-literal");
    // A doubled percent sign gives one in the name, and %u is accepted like %d, so page 1 goes to
    // a name ending in "-100%-1.png".
    std::string literal = stem + "-100%%-%u.png";
    for (int page = 1; page <= 3; ++page)
        std::remove((stem + "-100%-" + std::to_string(page) + ".png").c_str());
    ASSERT_EQ(runTool("extract " + q(file.path) + " " + q(literal) + " --all").exitCode, 0);
    for (int page = 1; page <= 3; ++page)
        EXPECT_TRUE(readPng(stem + "-100%-" + std::to_string(page) + ".png").valid) << page;
}

TEST(ToolExtract, RawWritesRowsPaddedToFourBytes)
{
    ThreePages file;
    std::string raw = scratch(".raw");
    ASSERT_EQ(runTool("extract " + q(file.path) + " " + q(raw) + " --page 3 --raw").exitCode, 0);
    // Two rows of 3 RGB pixels, 9 bytes padded to 12.
    Bytes expected = {1, 2, 3, 40, 50, 60, 70, 80, 90, 0, 0, 0,
                      200, 210, 220, 0, 0, 0, 255, 255, 255, 0, 0, 0};
    // Rows are expected from the top down with bytes in RGB order, and the last row is padded like
    // the first.
    EXPECT_EQ(fixture::readRealFile(raw), expected);
    // The output need not be a regular file. Nothing can be read back from /dev/null, so the exit
    // status is the whole check.
    ToolRun toDevice = runTool("extract " + q(file.path) + " /dev/null --page 2 --raw");
    EXPECT_EQ(toDevice.exitCode, 0) << toDevice.err;
}

TEST(ToolExtract, PixelLimitStopsPagesThatClaimTooMuch)
{
    std::string pcx = scratch(".pcx");
    // 100 x 100 is 10000 pixels, so the limits 9999 and 10000 used below lie on either side of the
    // boundary; a page exactly at the limit is allowed.
    fixture::writeRealFile(pcx, packedPage(fixture::headerFor(100, 100, 8, 1),
                                           std::vector<uint8_t>(10000), fixture::trailer(0)));
    std::string png = scratch(".png");
    ToolRun over = runTool("extract " + q(pcx) + " " + q(png) + " --max-pixels 9999");
    EXPECT_EQ(over.exitCode, 1);
    EXPECT_TRUE(oneErrorLine(over, {pcx, "page 1", "100 x 100 = 10000 pixels",
                                    "over the limit of 9999", "--max-pixels"}));
    // The refusal must come without leaving an output file, not even an empty one.
    EXPECT_FALSE(fixture::fileExists(png));
    ToolRun at = runTool("--max-pixels 10000 extract " + q(pcx) + " " + q(png));
    EXPECT_EQ(at.exitCode, 0) << at.err;

    // A header claiming 30000 x 30000 with almost no data is refused by the default limit.
    HeaderFields huge = fixture::headerFor(30000, 30000, 8, 1);
    // 30000 x 30000 = 900000000 pixels is above the default of 268435456, which is 2 to the 28th.
    // The file is a bare header, so the refusal has to rest on the claimed size and not on missing
    // data.
    std::string claim = scratch(".pcx");
    fixture::writeRealFile(claim, fixture::header(huge));
    ToolRun refused = runTool("extract " + q(claim) + " " + q(png));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(oneErrorLine(refused, {claim, "900000000 pixels", "over the limit of 268435456"}));
}

TEST(ToolExtract, ErrorsNameFileAndPage)
{
    ThreePages file;
    std::string png = scratch(".png");
    ToolRun range = runTool("extract " + q(file.path) + " " + q(png) + " --page 9");
    EXPECT_EQ(range.exitCode, 1);
    EXPECT_TRUE(oneErrorLine(range, {file.path, "page 9", "out of range"}));
    ToolRun missing = runTool("extract " + q(png + ".none") + " " + q(png));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(oneErrorLine(missing, {png + ".none", "no such file"}));
    HeaderFields empty = fixture::headerFor(4, 4, 8, 1);
    // The width is xMax - xMin + 1 = 5 - 10 + 1 = -4, while the height stays 4, which gives the
    // "-4 x 4" in the message. The size has to be kept signed to be reported like this.
    empty.xMin = 10;
    empty.xMax = 5;
    std::string window = scratch(".pcx");
    fixture::writeRealFile(window, fixture::header(empty));
    ToolRun negative = runTool("extract " + q(window) + " " + q(png));
    EXPECT_EQ(negative.exitCode, 1);
    EXPECT_TRUE(oneErrorLine(negative, {window, "page 1", "window is empty (-4 x 4)"}));
    // The input is good and the folder of the output does not exist, so the error must name the
    // output path.
    ToolRun unwritable = runTool("extract " + q(file.path) + " /nonexistent-folder/out.png");
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_TRUE(oneErrorLine(unwritable, {"/nonexistent-folder/out.png"}));
}

TEST(ToolExtract, ExistingOutputIsKeptWhenTheExtractFails)
{
    std::string png = scratch(".png");
    // Three bytes that no extract would produce, so any write to the file shows in the comparison
    // at the end.
    fixture::writeRealFile(png, Bytes{1, 2, 3});
    std::string text = scratch(".pcx");
    // Four bytes are far short of a full header, so the run fails on its input while a file
    // already stands at the output path.
    fixture::writeRealFile(text, Bytes{0x0A, 5, 1, 8});
    ToolRun run = runTool("extract " + q(text) + " " + q(png));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(fixture::readRealFile(png), (Bytes{1, 2, 3}));
}

TEST(ToolModule, ModulePathComesFromOptionThenEnvironment)
{
    ThreePages file;
    ToolRun option = runTool("--module /nonexistent/libpcxfilter.so info " + q(file.path));
    EXPECT_EQ(option.exitCode, 1);
    EXPECT_TRUE(oneErrorLine(option, {"cannot load the module /nonexistent/libpcxfilter.so"}));
    // The second argument of runTool sets environment variables for the run.
    ToolRun environment = runTool("info " + q(file.path), "PCXTOOL_MODULE=/nonexistent/env.so");
    EXPECT_EQ(environment.exitCode, 1);
    EXPECT_TRUE(oneErrorLine(environment, {"/nonexistent/env.so"}));
    // The variable still names a library that does not exist, so success shows that the option
    // takes precedence over it.
    ToolRun both = runTool("info " + q(file.path) + " --module " + q(PCX_MODULE_PATH),
                       "PCXTOOL_MODULE=/nonexistent/env.so");
    EXPECT_EQ(both.exitCode, 0) << both.err;
    // This file exists but holds two letters, which gives a reason other than the missing paths
    // above.
    std::string notLibrary = scratch(".so");
    fixture::writeRealFile(notLibrary, Bytes{'n', 'o'});
    ToolRun bad = runTool("info " + q(file.path) + " --module " + q(notLibrary));
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(oneErrorLine(bad, {notLibrary, "not a loadable library"}));
}

}  // namespace
