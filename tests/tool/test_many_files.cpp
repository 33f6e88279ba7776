// pcxtool over several files at once, and what it does to outputs that
// exist: info of each file in turn, add of several images on one working
// copy, --no-clobber, and the notice of the pages an overwrite replaced.
#include <gtest/gtest.h>

#include <cstdio>

#include "filter/pcx_format.h"
#include "running_tool.h"
#include "tool_support.h"

namespace {

using namespace tooltest;
using fixture::Bytes;

// A DCX file of count pages of one pixel each, built byte by byte.
Bytes containerOf(int count)
{
    // All the pages are alike, 2 by 1 at 1 bit in one plane, with a row of two bytes. Both bytes
    // are below 0xC0, so PCX run-length coding leaves them as they are.
    fixture::HeaderFields fields = fixture::headerFor(2, 1, 1, 1);
    std::vector<Bytes> pages(static_cast<size_t>(count), fixture::page(fields, {Bytes{0x40, 0}}));
    return fixture::dcx(pages);
}

std::string copyOf(const Bytes& bytes, const char* ending)
{
    return written(bytes, ending);
}

// The expected text comes from runs over one file each, so the test does not depend on how info
// words its listing: a run over several files has to print the same bytes in the order of the
// arguments.
TEST(ToolManyFiles, InfoListsEachFileInTurnAndGoesOnPastOneThatFails)
{
    const std::string one = copyOf(containerOf(1), ".dcx");
    const std::string three = copyOf(containerOf(3), ".dcx");
    // Nothing is written at this path. It stands between the two good files on the command line,
    // so a run that stopped at the first failure would lose the listing of three.
    const std::string missing = scratch(".pcx");
    ToolRun first = runTool("info " + q(one));
    ToolRun second = runTool("info " + q(three));
    ASSERT_EQ(first.exitCode, 0);
    ASSERT_EQ(second.exitCode, 0);
    ToolRun both = runTool("info " + q(one) + " " + q(missing) + " " + q(three));
    EXPECT_EQ(both.exitCode, 1);
    EXPECT_EQ(both.out, first.out + second.out);
    EXPECT_TRUE(oneErrorLine(both, {missing + ": no such file"}));
    // JSON: one object a line, the failed file's with its error in its place.
    ToolRun firstJson = runTool("info " + q(one) + " --json");
    ToolRun secondJson = runTool("info " + q(three) + " --json --page 2");
    // Page 2 is asked of all three files and fails for two different reasons: one has a single
    // page and missing does not exist.
    ToolRun json = runTool("info " + q(one) + " " + q(missing) + " " + q(three) + " --json --page 2");
    EXPECT_EQ(json.exitCode, 1);
    ToolRun pageTwoOfOne = runTool("info " + q(one) + " --page 2");
    EXPECT_EQ(pageTwoOfOne.exitCode, 1);
    // The path is pasted in unescaped, which matches as long as scratch paths hold no quote or
    // backslash.
    const std::string failedLine = "{\"file\": \"" + missing + "\", \"error\": \"" + missing +
                                   ": no such file\"}\n";
    const std::string pageLine = "{\"file\": \"" + one + "\", \"error\": \"" + one +
                                 ": page 2 is out of range: the file has 1 page\"}\n";
    EXPECT_EQ(json.out, pageLine + failedLine + secondJson.out);
    EXPECT_EQ(runTool("info " + q(one) + " " + q(three) + " --json").out,
              firstJson.out + runTool("info " + q(three) + " --json").out);
}

// The file that adding each image in a run of its own makes of start.
Bytes addedOneByOne(const Bytes& start, const std::vector<std::string>& images,
                    const std::string& options, int32_t firstPage)
{
    const std::string file = scratch(".dcx");
    if (!start.empty())
        fixture::writeRealFile(file, start);
    for (size_t i = 0; i < images.size(); ++i) {
        // Each run works on the file the last one left, so the place moves on by one: with
        // firstPage 2 the three images go in at pages 2, 3 and 4 and keep their order, where
        // inserting at 2 each time would reverse them. Without options firstPage is not used.
        std::string placed = options.empty() ? "" : " --page " + std::to_string(firstPage + i) + " " + options;
        EXPECT_EQ(runTool("add " + q(file) + " " + q(images[i]) + placed).exitCode, 0);
    }
    return fixture::readRealFile(file);
}

// One add of three images has to give the same bytes as three adds of one. The images differ in
// size, so a wrong order would show.
TEST(ToolManyFiles, AddSavesEachImageInOrderOnOneWorkingCopy)
{
    const std::vector<std::string> images = {ppmFile(7, 5, 1), ppmFile(3, 9, 2), ppmFile(4, 4, 3)};
    struct Case {
        Bytes start;          // empty: no file yet
        std::string options;  // --insert: from page firstPage on
        int32_t firstPage;
        size_t pages;         // listed afterwards
    };
    // The container has 2 pages, so --insert is tried before the first, between the two and at 3,
    // one past the last. Afterwards there are 2 + 3 = 5 pages, or 3 where the run starts without a
    // file.
    const Case cases[] = {
        {containerOf(2), "", 0, 5},
        {containerOf(2), "--insert", 1, 5},
        {containerOf(2), "--insert", 2, 5},
        {containerOf(2), "--insert", 3, 5},
        {Bytes(), "", 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options + " " + std::to_string(c.firstPage));
        const Bytes expected = addedOneByOne(c.start, images, c.options, c.firstPage);
        const std::string file = scratch(".dcx");
        if (!c.start.empty())
            fixture::writeRealFile(file, c.start);
        std::string args = "add " + q(file);
        for (const std::string& image : images)
            args += " " + q(image);
        // The page is given once, for the first image; the tool has to place the others after it,
        // where addedOneByOne counts the page up itself.
        if (!c.options.empty())
            args += " --page " + std::to_string(c.firstPage) + " " + c.options;
        ToolRun run = runTool(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(fixture::readRealFile(file), expected);
        EXPECT_EQ(fixture::directoryOffsets(fixture::readRealFile(file)).size(), c.pages);
        EXPECT_EQ(leftovers(file), 0u);
    }
}

// In the first two cases a good image comes before the failing one, so the file has to stay
// unchanged although part of the work could be done. The others fail on the page limit or on
// options that do not go together.
TEST(ToolManyFiles, AnAddThatFailsPartWayLeavesTheFileAsItWas)
{
    const std::string good = ppmFile(7, 5, 1);
    const std::string bad = written(Bytes{'P', '6', '\n', '4', ' ', '4'}, ".ppm");
    const std::string file = copyOf(containerOf(2), ".dcx");
    // This makes the 1022 pages of the messages below and leaves room for one more: a single image
    // fits, two do not.
    const std::string full = copyOf(containerOf(DCX_MAX_PAGES - 1), ".dcx");
    struct Case {
        std::string file;
        std::string args;
        int exitCode;
        std::string piece;
    };
    const Case cases[] = {
        {file, q(good) + " " + q(bad) + " " + q(good), 1, bad},
        {file, q(good) + " " + q(good + ".none"), 1, good + ".none"},
        {full, q(good) + " " + q(good), 1, "it has 1022, and 2 pages would not fit"},
        {full, q(good) + " " + q(good) + " --page 1 --insert", 1, "2 pages would not fit"},
        {file, q(good) + " " + q(good) + " --page 1 --replace", 2, "--replace takes one IMAGE; 2 given"},
        {file, q(good) + " " + q(good) + " --plain", 2, "--plain takes one IMAGE; 2 given"},
        {file, q(good) + " --no-clobber", 2, "--no-clobber goes with --plain"},
    };
    for (const Case& c : cases) {
        // Read anew for each case, because the cases share two files.
        const Bytes before = fixture::readRealFile(c.file);
        ToolRun run = runTool("add " + q(c.file) + " " + c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args;
        EXPECT_TRUE(oneErrorLine(run, {c.piece})) << c.args;
        EXPECT_EQ(fixture::readRealFile(c.file), before) << c.args;
        EXPECT_EQ(leftovers(c.file), 0u);
    }
    // The one that fits is still added.
    ToolRun last = runTool("add " + q(full) + " " + q(good));
    // Fills the last place, which also shows that the refused runs above did not use it up.
    EXPECT_EQ(last.exitCode, 0) << last.err;
    EXPECT_EQ(listedPages(fixture::readRealFile(full)).size(), size_t{DCX_MAX_PAGES});
}

// Every case runs its command twice: with the output there it has to be refused and the old bytes
// kept, and with the output removed it has to succeed.
TEST(ToolManyFiles, NoClobberLeavesAnExistingOutputAsItWas)
{
    const std::string picture = ppmFile(5, 3, 4);
    const std::string pcx = scratch(".pcx");
    ASSERT_EQ(runTool("convert " + q(picture) + " " + q(pcx)).exitCode, 0);
    const std::string pattern = scratch("-%d.png");
    const std::string pages = copyOf(containerOf(3), ".dcx");
    // scratch was asked for the pattern, not for the names it expands to, so those are removed
    // here. The 7 cut off is the length of "-%d.png". A "-1.png" left behind would fail the check
    // below that page 1 was not written.
    for (const char* page : {"-1.png", "-2.png", "-3.png"})
        std::remove((pattern.substr(0, pattern.size() - 7) + page).c_str());
    struct Case {
        std::string args;       // {OUT}: the output that exists
        const char* ending;
        std::string existing;   // the output's name where it is not {OUT}
    };
    // In the pattern case just the second of three pages has its file, so the tool has to look at
    // its outputs before it writes the first.
    const Case cases[] = {
        {"convert " + q(picture) + " {OUT}", ".pcx", ""},
        {"convert " + q(picture) + " {OUT}", ".dcx", ""},
        {"convert " + q(pcx) + " {OUT}", ".png", ""},
        {"convert " + q(pages) + " " + q(pattern), "", pattern.substr(0, pattern.size() - 7) + "-2.png"},
        {"add {OUT} " + q(picture) + " --plain", ".pcx", ""},
        {"add {OUT} " + q(picture) + " --plain", ".dcx", ""},
    };
    for (const Case& c : cases) {
        const std::string out = c.existing.empty() ? scratch(c.ending) : c.existing;
        // The same DCX bytes go in whatever the ending, so the presence of the file has to count
        // and not its kind.
        fixture::writeRealFile(out, containerOf(2));
        const Bytes before = fixture::readRealFile(out);
        std::string args = c.args;
        // The search starts over after each replacement, so it ends only if the quoted path does
        // not itself contain {OUT}.
        for (size_t at = args.find("{OUT}"); at != std::string::npos; at = args.find("{OUT}"))
            args.replace(at, 5, q(out));
        ToolRun refused = runTool(args + " --no-clobber");
        EXPECT_EQ(refused.exitCode, 1) << args;
        EXPECT_TRUE(oneErrorLine(refused, {out + ": exists, and --no-clobber leaves it as it is"}))
            << args;
        EXPECT_EQ(fixture::readRealFile(out), before) << args;
        EXPECT_EQ(leftovers(out), 0u);
        if (!c.existing.empty()) {
            EXPECT_FALSE(fixture::fileExists(pattern.substr(0, pattern.size() - 7) + "-1.png"));
        }
        // Once the output is gone, the same command writes it.
        std::remove(out.c_str());
        ToolRun made = runTool(args + " --no-clobber");
        EXPECT_EQ(made.exitCode, 0) << args << ": " << made.err;
        EXPECT_TRUE(fixture::fileExists(out)) << args;
    }
}

TEST(ToolManyFiles, ConvertOntoAContainerSaysHowManyPagesItReplaced)
{
    const std::string picture = ppmFile(5, 3, 4);
    const std::string pcx = scratch(".pcx");
    ASSERT_EQ(runTool("convert " + q(picture) + " " + q(pcx)).exitCode, 0);
    const Bytes onePcx = fixture::readRealFile(pcx);
    const std::string png = scratch(".png");
    ASSERT_EQ(runTool("convert " + q(pcx) + " " + q(png)).exitCode, 0);
    struct Case {
        Bytes existing;    // empty: no file
        const char* ending;
        std::string said;  // after the name; empty: nothing said
    };
    // The count follows the content, not the name: a DCX of 5 pages under a .pcx name still counts
    // as 5, and a PNG under a .dcx name has no pages to report.
    const Case cases[] = {
        {containerOf(5), ".dcx", ": replaced its 5 pages"},
        {containerOf(1), ".dcx", ": replaced its page"},
        {onePcx, ".pcx", ": replaced its page"},
        {containerOf(5), ".pcx", ": replaced its 5 pages"},
        {fixture::readRealFile(png), ".dcx", ""},
        {Bytes(), ".dcx", ""},
    };
    for (const Case& c : cases) {
        const std::string out = scratch(c.ending);
        if (!c.existing.empty())
            fixture::writeRealFile(out, c.existing);
        ToolRun run = runTool("convert " + q(picture) + " " + q(out));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, c.said.empty() ? std::string() : "pcxtool: " + out + c.said + "\n");
        ToolRun info = runTool("info " + q(out));
        // A single page afterwards shows that convert replaced the container and did not append to
        // it.
        EXPECT_NE(info.out.find(", 1 page\n"), std::string::npos) << info.out;
    }
    // Onto a PNG or Netpbm file nothing is said.
    const std::string pgm = scratch(".pgm");
    fixture::writeRealFile(pgm, Bytes{'x'});
    ToolRun picturesOut = runTool("convert " + q(pcx) + " " + q(pgm));
    EXPECT_EQ(picturesOut.exitCode, 0);
    EXPECT_EQ(picturesOut.err, "");
}

}  // namespace
