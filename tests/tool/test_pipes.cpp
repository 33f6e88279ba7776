// pcxtool with standard input and output: "-" read and written whole as a
// file would be, FIFOs and /dev/stdin as inputs, --format for an output
// whose name says nothing, and what is refused before anything runs.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdio>

#include "running_tool.h"
#include "tool_support.h"

namespace {

using namespace tooltest;
using fixture::Bytes;

// The files the tests read: pictures, a plain PCX file and a DCX file of
// three pages.
struct Inputs {
    // The picture made by ppmFile for a size of 23 x 17. It becomes page 2 of the DCX file below,
    // and a page converted from it serves as the 24-bit page the truncation test cuts.
    std::string ppm;
    std::string png;
    std::string pcx;
    // Pages 1 and 3 come from the grey PNG and page 2 from the PPM, which is why the cases ask for
    // page 2 as PPM and page 1 as PGM.
    std::string dcx;
};

// The files are made on the first call and shared by every later one in the process, so a test
// must not change them: one that needs a writable file copies the bytes to its own first. The
// checks inside are EXPECT because ASSERT cannot be used in a function that returns a value; a
// failed setup is reported in whichever test calls first.
const Inputs& inputs()
{
    static const Inputs made = [] {
        Inputs files;
        files.ppm = ppmFile(23, 17, 3);
        PngSpec grey;
        grey.width = 6;
        grey.height = 5;
        grey.colorType = PNG_COLOR_TYPE_GRAY;
        // One sample for each of the 6 x 5 = 30 pixels, rising in steps of 8 from 0 to 29 * 8 =
        // 232, so each value fits in 8 bits.
        for (int i = 0; i < 30; ++i)
            grey.samples.push_back(static_cast<uint16_t>(i * 8));
        files.png = scratch(".png");
        writePng(files.png, grey);
        files.pcx = scratch(".pcx");
        files.dcx = scratch(".dcx");
        EXPECT_EQ(runTool("convert " + q(files.png) + " " + q(files.pcx)).exitCode, 0);
        EXPECT_EQ(runTool("convert " + q(files.png) + " " + q(files.ppm) + " " + q(files.png) +
                          " " + q(files.dcx))
                      .exitCode,
                  0);
        return files;
    }();
    return made;
}

// Every {IN} and {OUT} in text replaced.
std::string filled(std::string text, const std::string& in, const std::string& out)
{
    // Each search starts again at the front, so a replacement must not hold its own placeholder or
    // the loop would not end. OUT is filled after IN, in the text IN has already gone into. A
    // placeholder that is absent changes nothing: "info {IN}" with "-" becomes "info -" whatever
    // out is.
    for (size_t at = text.find("{IN}"); at != std::string::npos; at = text.find("{IN}"))
        text.replace(at, 4, in);
    for (size_t at = text.find("{OUT}"); at != std::string::npos; at = text.find("{OUT}"))
        text.replace(at, 5, out);
    return text;
}

// pcxtool ARGS with the file's bytes coming through a pipe.
ToolRun piped(const std::string& file, const std::string& args)
{
    // A shell pipeline ends with the status of its last command, so the exit code is pcxtool's and
    // not cat's. The arguments go in as they are, so callers quote the paths in them.
    return runCommand("(cat " + q(file) + " | " + q(PCXTOOL_PATH) + " " + args + ")");
}

std::string text(const Bytes& bytes)
{
    // Building from the iterator range keeps zero bytes, which a C string would stop at, so binary
    // output can be compared whole.
    return std::string(bytes.begin(), bytes.end());
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement may contain what it replaces.
    // An empty from would be found at every position and the loop would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(ToolPipes, StandardInputIsReadAsTheFileWouldBe)
{
    const Inputs& in = inputs();
    struct Case {
        std::string input;
        std::string args;    // {IN}: the input, {OUT}: an output of this ending
        std::string ending;  // "" when the command writes no file
        bool outputExists;   // the output starts as a copy of the DCX file
    };
    const Case cases[] = {
        {in.dcx, "info {IN}", "", false},
        {in.dcx, "info {IN} --json --page 2", "", false},
        {in.pcx, "info {IN}", "", false},
        {in.dcx, "extract {IN} {OUT} --page 2", ".png", false},
        {in.dcx, "extract {IN} {OUT} --page last", ".pnm", false},
        {in.pcx, "convert {IN} {OUT}", ".png", false},
        {in.ppm, "convert {IN} {OUT}", ".pcx", false},
        {in.png, "convert {IN} {OUT}", ".dcx", false},
        {in.ppm, "add {OUT} {IN}", ".dcx", true},
        {in.png, "add {OUT} {IN} --page 1 --insert", ".dcx", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args + " " + c.input);
        const std::string byName = c.ending.empty() ? "" : scratch("-named" + c.ending);
        const std::string byStream = c.ending.empty() ? "" : scratch("-streamed" + c.ending);
        if (c.outputExists) {
            // Both outputs start from the same bytes, so after the two adds any difference comes
            // from how the picture was read. The shared DCX file is only the source of the copies.
            fixture::writeRealFile(byName, fixture::readRealFile(in.dcx));
            fixture::writeRealFile(byStream, fixture::readRealFile(in.dcx));
        }
        // The same command runs twice, differing only in the input (a quoted path or "-") and the
        // output's name. The run by name is the reference, so its failure ends the test, while the
        // streamed run is checked with EXPECT.
        ToolRun named = runTool(filled(c.args, q(c.input), q(byName)));
        ToolRun streamed = piped(c.input, filled(c.args, "-", q(byStream)));
        ASSERT_EQ(named.exitCode, 0) << named.err;
        EXPECT_EQ(streamed.exitCode, 0) << streamed.err;
        EXPECT_EQ(streamed.err, "");
        // Listings name the stream: "standard input" in text, "-" in JSON.
        std::string expected = replaced(named.out, "\"file\": \"" + c.input + "\"", "\"file\": \"-\"");
        // Both replacements run for every case, and one whose pattern is not in the listing does
        // nothing. In text, the input's path followed by a colon becomes "standard input:"; in
        // JSON a quote follows the path, so only the first one applies.
        expected = replaced(expected, c.input + ":", "standard input:");
        EXPECT_EQ(streamed.out, expected);
        if (!c.ending.empty()) {
            // Without this, two empty outputs would pass as equal.
            EXPECT_FALSE(fixture::readRealFile(byName).empty());
            EXPECT_EQ(fixture::readRealFile(byStream), fixture::readRealFile(byName));
        }
    }
}

TEST(ToolPipes, StandardOutputGetsWhatTheFileWouldHold)
{
    const Inputs& in = inputs();
    struct Case {
        std::string args;    // {OUT}: the output
        std::string ending;  // of the file output
        std::string format;  // what "-" needs besides; empty: its default
    };
    const Case cases[] = {
        {"extract " + q(in.dcx) + " {OUT} --page 2", ".png", ""},
        {"extract " + q(in.dcx) + " {OUT} --page 2", ".ppm", "--format ppm"},
        {"extract " + q(in.dcx) + " {OUT} --page 1", ".pgm", "--format pgm"},
        {"extract " + q(in.dcx) + " {OUT} --page 3 --raw", ".rows", ""},
        {"convert " + q(in.pcx) + " {OUT}", ".png", ""},
        {"convert " + q(in.pcx) + " {OUT}", ".pnm", "--format pnm"},
        {"convert " + q(in.ppm) + " {OUT}", ".pcx", ""},
        {"convert " + q(in.ppm) + " {OUT}", ".dcx", "--format dcx"},
        {"convert " + q(in.ppm) + " " + q(in.png) + " {OUT}", ".dcx", "--format dcx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args + " " + c.ending);
        const std::string file = scratch(c.ending);
        // These commands already carry their input paths, so IN is given as empty. The named run
        // takes its format from the file's ending; only the streamed run gets c.format, as in
        // "extract FILE - --page 2 --format ppm".
        ToolRun named = runTool(filled(c.args, "", q(file)));
        ToolRun streamed = runTool(filled(c.args, "", "-") + " " + c.format);
        ASSERT_EQ(named.exitCode, 0) << named.err;
        EXPECT_EQ(streamed.exitCode, 0) << streamed.err;
        EXPECT_EQ(streamed.err, "");
        EXPECT_FALSE(streamed.out.empty());
        EXPECT_EQ(streamed.out, text(fixture::readRealFile(file)));
        EXPECT_EQ(leftovers(file), 0u);
    }
    // Both ends streams at once.
    const std::string pcx = scratch(".pcx");
    // The reference is a named .pcx file because a picture converted to "-" without --format comes
    // out as PCX.
    ASSERT_EQ(runTool("convert " + q(in.ppm) + " " + q(pcx)).exitCode, 0);
    ToolRun both = piped(in.ppm, "convert - -");
    EXPECT_EQ(both.exitCode, 0) << both.err;
    EXPECT_EQ(both.out, text(fixture::readRealFile(pcx)));
}

TEST(ToolPipes, FormatOverridesTheOutputsExtension)
{
    const Inputs& in = inputs();
    struct Case {
        std::string command;  // {OUT}: the output
        std::string ending;   // its name's ending
        std::string format;
    };
    const Case cases[] = {
        {"extract " + q(in.dcx) + " {OUT} --page 2", ".jpg", "png"},
        {"extract " + q(in.dcx) + " {OUT} --page 2", ".png", "ppm"},
        {"convert " + q(in.pcx) + " {OUT}", ".pcx", "pgm"},
        {"convert " + q(in.ppm) + " {OUT}", ".bin", "dcx"},
        {"convert " + q(in.ppm) + " {OUT}", ".dcx", "pcx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.ending + " " + c.format);
        // The reference is written under the format's own extension and without --format. The
        // second output has an ending that says something else, so equal bytes show that the
        // option decided.
        const std::string named = scratch("." + c.format);
        const std::string overridden = scratch(c.ending);
        ASSERT_EQ(runTool(filled(c.command, "", q(named))).exitCode, 0);
        ToolRun run = runTool(filled(c.command, "", q(overridden)) + " --format " + c.format);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(fixture::readRealFile(overridden), fixture::readRealFile(named));
    }
}

TEST(ToolPipes, WhatNoOutputCanHoldIsRefusedBeforeAnythingRuns)
{
    const Inputs& in = inputs();
    // A stem that the cases add an ending to. The loop after each run looks for the same three
    // endings, so a case with a new ending needs it added there too.
    const std::string out = scratch("-refused");
    const Bytes dcxBefore = fixture::readRealFile(in.dcx);
    struct Case {
        std::string args;
        int exitCode;
        std::string piece;
    };
    // In these cases exit code 2 goes with mistakes visible in the command itself, and 1 with
    // those that depend on what the input holds, such as its 3 pages.
    const Case cases[] = {
        {"info - -", 2, "standard input (-) is read once"},
        {"convert - - " + q(out + ".dcx"), 2, "standard input (-) is read once"},
        {"add " + q(in.dcx) + " - -", 2, "standard input (-) is read once"},
        {"add - " + q(in.ppm), 2, "cannot be standard input or output"},
        {"convert " + q(in.ppm) + " " + q(in.png) + " -", 2, "need --format dcx"},
        {"convert " + q(in.ppm) + " " + q(in.png) + " - --format pcx", 2, "a PCX file holds one page"},
        {"convert " + q(in.ppm) + " " + q(in.png) + " " + q(out + ".dcx") + " --format pcx", 2,
         "a PCX file holds one page"},
        {"convert " + q(in.ppm) + " " + q(out + ".png") + " --format gif", 2,
         "--format must be png, pnm, pbm, pgm, ppm, pcx, dcx, tiff, tif or pdf, not 'gif'"},
        {"extract " + q(in.dcx) + " - --all", 2, "standard output takes one page"},
        {"extract " + q(in.dcx) + " - --raw --format png", 2, "--raw"},
        {"extract " + q(in.dcx) + " " + q(out + ".jpg"), 2, "not as .jpg"},
        {"convert " + q(in.dcx) + " -", 1, "holds 3 pages, and standard output takes one"},
        {"convert " + q(in.ppm) + " " + q(out + ".png"), 1, "not a PCX or DCX file"},
    };
    for (const Case& c : cases) {
        ToolRun run = runTool(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args;
        EXPECT_TRUE(oneErrorLine(run, {c.piece})) << c.args;
        EXPECT_EQ(run.out, "") << c.args;
        for (const char* ending : {".dcx", ".png", ".jpg"})
            EXPECT_FALSE(fixture::fileExists(out + ending)) << c.args;
    }
    // Two of the cases name the shared DCX file as an input or target of a command that could
    // write, and later tests read it again.
    EXPECT_EQ(fixture::readRealFile(in.dcx), dcxBefore);
}

// A PCX file of a 24-bit page whose data ends part way: its first rows only.
std::string cutShortPage()
{
    const std::string whole = scratch(".pcx");
    EXPECT_EQ(runTool("convert " + q(inputs().ppm) + " " + q(whole)).exitCode, 0);
    Bytes bytes = fixture::readRealFile(whole);
    // The 128-byte PCX header stays whole, so the file still opens as a PCX file, and a third of
    // what follows is kept: 1028 bytes would become 128 + 900 / 3 = 428.
    bytes.resize(128 + (bytes.size() - 128) / 3);
    return written(bytes, ".pcx");
}

TEST(ToolPipes, AFailedRunSendsNothingToStandardOutput)
{
    const std::string cut = cutShortPage();
    // The first rows can still be decoded, so a tool that sent rows as it read them would have
    // written some before meeting the cut. The empty output below rules that out.
    ToolRun refused = runTool("extract " + q(cut) + " -");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(oneErrorLine(refused, {cut + ": page 1: the page is cut short"}));
    EXPECT_EQ(refused.out, "");
    // Read from standard input, the message says so, not where it was kept.
    ToolRun streamed = piped(cut, "extract - -");
    EXPECT_EQ(streamed.exitCode, 1);
    EXPECT_TRUE(oneErrorLine(streamed, {"standard input: page 1: the page is cut short"}));
    EXPECT_EQ(streamed.err.find("/proc/"), std::string::npos) << streamed.err;
    EXPECT_EQ(streamed.out, "");
    // Kept, it is sent whole, and is the file the same command writes.
    const std::string kept = scratch(".png");
    ASSERT_EQ(runTool("extract " + q(cut) + " " + q(kept) + " --keep-truncated").exitCode, 0);
    ToolRun keptStreamed = piped(cut, "extract - - --keep-truncated");
    EXPECT_EQ(keptStreamed.exitCode, 0);
    // The run succeeds and still reports the cut in one line on the error stream, so standard
    // output holds nothing but the picture.
    EXPECT_TRUE(oneErrorLine(keptStreamed, {"standard input: page 1:"}));
    EXPECT_EQ(keptStreamed.out, text(fixture::readRealFile(kept)));
    // A picture that is no picture.
    const std::string notPicture = written(Bytes{'P', '6', '\n', '9'}, ".ppm");
    ToolRun damaged = piped(notPicture, "convert - -");
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_TRUE(oneErrorLine(damaged, {"standard input:"}));
    EXPECT_EQ(damaged.out, "");
}

TEST(ToolPipes, StandardOutputOnAnInputIsRefused)
{
    const std::string pcx = scratch(".pcx");
    // A private copy, since the shell opens this file for writing and a run that was not refused
    // would add to it.
    fixture::writeRealFile(pcx, fixture::readRealFile(inputs().pcx));
    const Bytes before = fixture::readRealFile(pcx);
    for (const std::string& command : {"convert " + q(pcx) + " -", "extract " + q(pcx) + " -"}) {
        // Appending matters: a plain ">" would empty the file before pcxtool starts, and there
        // would be no input left to recognise or compare.
        ToolRun run = runCommand("(" + q(PCXTOOL_PATH) + " " + command + " >>" + q(pcx) + ")");
        EXPECT_EQ(run.exitCode, 1) << command;
        EXPECT_TRUE(oneErrorLine(run, {"standard output: the output is the input"})) << command;
        EXPECT_EQ(fixture::readRealFile(pcx), before) << command;
    }
}

TEST(ToolPipes, FifosAndDevStdinAreReadAsFiles)
{
    const Inputs& in = inputs();
    const std::string fifo = scratch(".fifo");
    // If this failed, the shell's ">" below would make an ordinary file of that name and the test
    // would no longer read from a FIFO.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ToolRun named = runTool("info " + q(in.dcx));
    ASSERT_EQ(named.exitCode, 0);
    // Opening a FIFO for writing waits until something opens it for reading, so cat runs in the
    // background; in the foreground it would block before pcxtool started. The exit code is that
    // of pcxtool, the last command. The FIFO holds nothing between runs, so each run below starts
    // its own cat.
    ToolRun throughFifo =
        runCommand("(cat " + q(in.dcx) + " >" + q(fifo) + " & " + q(PCXTOOL_PATH) + " info " + q(fifo) + ")");
    EXPECT_EQ(throughFifo.exitCode, 0) << throughFifo.err;
    EXPECT_EQ(throughFifo.out, replaced(named.out, in.dcx + ":", fifo + ":"));
    // Unlike "-", this path is listed under the name it was given, not as "standard input".
    ToolRun devStdin = piped(in.dcx, "info /dev/stdin");
    EXPECT_EQ(devStdin.exitCode, 0) << devStdin.err;
    EXPECT_EQ(devStdin.out, replaced(named.out, in.dcx + ":", "/dev/stdin:"));
    // A picture through a FIFO makes the page the file makes.
    const std::string fromFile = scratch(".pcx");
    const std::string fromFifo = scratch(".pcx");
    ASSERT_EQ(runTool("convert " + q(in.ppm) + " " + q(fromFile)).exitCode, 0);
    ToolRun converted = runCommand("(cat " + q(in.ppm) + " >" + q(fifo) + " & " + q(PCXTOOL_PATH) +
                                   " convert " + q(fifo) + " " + q(fromFifo) + ")");
    EXPECT_EQ(converted.exitCode, 0) << converted.err;
    EXPECT_EQ(fixture::readRealFile(fromFifo), fixture::readRealFile(fromFile));
    // A stream given twice is read once: the second is refused, not waited for.
    ToolRun twice = runCommand("(cat " + q(in.dcx) + " >" + q(fifo) + " & " + q(PCXTOOL_PATH) +
                               " info " + q(fifo) + " " + q(fifo) + ")");
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_EQ(twice.out, throughFifo.out);
    EXPECT_TRUE(oneErrorLine(twice, {fifo + ": is given twice"}));
    std::remove(fifo.c_str());
}

}  // namespace
