// pcxtool writing TIFF and PDF files of several pages through the built
// binary: a DCX file of 1-, 4-, 8- and 24-bit pages of different resolutions
// converted to TIFF gives one directory per page (the 1-bit one CCITT Group
// 4, as tiffinfo sees it) whose pictures read back to the same pages and
// resolutions; converted to PDF it gives one page per page of its size in
// points, the 1-bit page rendered by pdftoppm at its resolution pixel for
// pixel, and a file qpdf finds sound. Extract and batches write the pages
// they list into one file; standard output gets the same file; a page cut
// short fails the whole output unless kept; --no-clobber and an output
// that is an input leave the file alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "page_files.h"
#include "picture_support.h"
#include "running_tool.h"
#include "tool_support.h"

namespace {

using namespace tooltest;
using picturetest::mustRun;

// The pages of the mixed file, each with a resolution of its own (see
// seededPage: 100 + seed across, 200 + seed down).
struct MixedPage {
    int32_t width;
    int32_t height;
    uint8_t bits;
    uint8_t seed;
};

constexpr MixedPage MIXED[] = {
    {61, 23, 1, 4},
    {40, 30, 4, 20},
    {48, 32, 8, 52},
    {37, 19, 24, 100},
};
constexpr size_t MIXED_PAGES = sizeof MIXED / sizeof MIXED[0];

std::string mixedDcx()
{
    std::vector<Bytes> pages;
    for (const MixedPage& page : MIXED)
        pages.push_back(seededPage(page.width, page.height, page.bits, page.seed));
    return written(fixture::dcx(pages), ".dcx");
}

// The lines of a command's output that contain text.
int linesWith(const std::string& output, const std::string& text)
{
    int count = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

int tiffDirectories(const std::string& tiff)
{
    return linesWith(runCommand("tiffinfo " + q(tiff) + " 2>&1").out, "TIFF Directory at");
}

// What pcxtool ARGS gives on standard output, written into out.
ToolRun toolInto(const std::string& args, const std::string& out)
{
    return runCommand("(" + q(PCXTOOL_PATH) + " " + args + " >" + q(out) + ")");
}

int pdfPages(const std::string& pdf)
{
    const ToolRun run = runCommand("pdfinfo " + q(pdf));
    const size_t at = run.out.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(run.out.substr(at + 6));
}

// The size in points pdfinfo gives of a page; 0 x 0 when it gives none.
struct PointSize {
    double width = 0;
    double height = 0;
};

PointSize pdfPageSize(const std::string& pdf, int page)
{
    const std::string number = std::to_string(page);
    const ToolRun info =
        runCommand("pdfinfo -f " + number + " -l " + number + " " + q(pdf) + " 2>&1");
    const std::string label = "Page" + std::string(5 - number.size(), ' ') + number + " size:";
    PointSize size;
    const size_t at = info.out.find(label);
    if (at == std::string::npos ||
        std::sscanf(info.out.c_str() + at + label.size(), "%lf x %lf", &size.width,
                    &size.height) != 2)
        return PointSize{};
    return size;
}

// The size a mixed page must have: its pixels at its resolution.
void expectSizeOf(const PointSize& size, const MixedPage& page)
{
    EXPECT_NEAR(size.width, page.width * 72.0 / (100 + page.seed), 0.001);
    EXPECT_NEAR(size.height, page.height * 72.0 / (200 + page.seed), 0.001);
}

// A binary PBM's rows after its header.
Bytes pbmRaster(const Bytes& file)
{
    size_t at = 0;
    for (int field = 0; field < 3; ++field) {
        while (at < file.size() && std::isspace(file[at]))
            ++at;
        while (at < file.size() && !std::isspace(file[at]))
            ++at;
    }
    return Bytes(file.begin() + static_cast<long>(std::min(at + 1, file.size())), file.end());
}

TEST(DocumentOutputs, TiffHoldsEveryPageAndReadsBackToTheSamePages)
{
    const std::string dcx = mixedDcx();
    const std::string tiff = scratch("-mixed.tiff");
    ToolRun run = runTool("convert " + q(dcx) + " " + q(tiff));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(tiffDirectories(tiff), static_cast<int>(MIXED_PAGES));
    const ToolRun info = runCommand("tiffinfo " + q(tiff) + " 2>&1");
    EXPECT_EQ(linesWith(info.out, "CCITT Group 4"), 1) << info.out;
    // Each directory alone, as tiffsplit cuts them, converted back.
    const std::string prefix = scratch("-part-");
    mustRun("tiffsplit " + q(tiff) + " " + q(prefix));
    const std::vector<PageFacts> before = pageFacts(dcx);
    ASSERT_EQ(before.size(), MIXED_PAGES);
    const char* parts[] = {"aaa", "aab", "aac", "aad"};
    for (size_t i = 0; i < MIXED_PAGES; ++i) {
        SCOPED_TRACE(std::to_string(MIXED[i].bits) + "-bit page");
        const std::string back = scratch("-back.pcx");
        run = runTool("convert " + q(prefix + parts[i] + ".tif") + " " + q(back));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<PageFacts> after = pageFacts(back);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0], before[i]);
        const Bytes rows = decodedRows(dcx, static_cast<int32_t>(i + 1));
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(decodedRows(back, 1), rows);
        // The colours too: the picture each gives.
        const std::string shown = scratch("-shown.ppm");
        const std::string shownBack = scratch("-shown-back.ppm");
        ASSERT_EQ(runTool("extract " + q(dcx) + " " + q(shown) + " --format ppm --page " +
                          std::to_string(i + 1)).exitCode, 0);
        ASSERT_EQ(runTool("extract " + q(back) + " " + q(shownBack) + " --format ppm").exitCode,
                  0);
        EXPECT_EQ(fixture::readRealFile(shownBack), fixture::readRealFile(shown));
    }
}

TEST(DocumentOutputs, PdfPageSizesFollowEachPagesResolution)
{
    const std::string dcx = mixedDcx();
    const std::string pdf = scratch("-mixed.pdf");
    ToolRun run = runTool("convert " + q(dcx) + " " + q(pdf));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(pdfPages(pdf), static_cast<int>(MIXED_PAGES));
    EXPECT_EQ(runCommand("qpdf --check " + q(pdf) + " >/dev/null 2>&1").exitCode, 0);
    for (size_t i = 0; i < MIXED_PAGES; ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        expectSizeOf(pdfPageSize(pdf, static_cast<int>(i + 1)), MIXED[i]);
    }
}

TEST(DocumentOutputs, PdfOneBitPageRendersToItsPixels)
{
    const std::string dcx = mixedDcx();
    const std::string pdf = scratch("-mixed.pdf");
    ASSERT_EQ(runTool("convert " + q(dcx) + " " + q(pdf)).exitCode, 0);
    const std::string rendered = scratch("-rendered");
    mustRun("pdftoppm -f 1 -l 1 -singlefile -mono -rx " + std::to_string(100 + MIXED[0].seed) +
            " -ry " + std::to_string(200 + MIXED[0].seed) + " " + q(pdf) + " " + q(rendered));
    const std::string pbm = scratch("-page.pbm");
    ASSERT_EQ(runTool("extract " + q(dcx) + " " + q(pbm)).exitCode, 0);
    const Bytes expected = pbmRaster(fixture::readRealFile(pbm));
    ASSERT_EQ(expected.size(), static_cast<size_t>((MIXED[0].width + 7) / 8 * MIXED[0].height));
    EXPECT_EQ(pbmRaster(fixture::readRealFile(rendered + ".pbm")), expected);
}

// Where the pages go, and how many: extract's lists, batches, pictures
// among the inputs.
TEST(DocumentOutputs, ExtractAndBatchesWriteTheListedPagesIntoOneFile)
{
    const std::string dcx = mixedDcx();
    const std::string picture = seededPcx(9, 5, 8, 3);
    struct Case {
        const char* name;
        std::string args;
        std::string output;
        int pages;
    };
    const std::string folder = privateFolder();
    const std::string stem = dcx.substr(dcx.rfind('/') + 1, dcx.size() - dcx.rfind('/') - 5);
    const Case cases[] = {
        {"extract, page 1", "extract " + q(dcx) + " " + q(folder + "/one.tiff"),
         folder + "/one.tiff", 1},
        {"extract a list", "extract " + q(dcx) + " " + q(folder + "/two.pdf") + " --page 2,4",
         folder + "/two.pdf", 2},
        {"extract --all", "extract " + q(dcx) + " " + q(folder + "/all.tif") + " --all",
         folder + "/all.tif", 4},
        {"convert pages and a picture", "convert " + q(dcx + "[3-last]") + " " + q(picture) +
                                            " " + q(folder + "/mixed.pdf"),
         folder + "/mixed.pdf", 3},
        {"a batch", "convert " + q(dcx) + " --to " + q(folder + "/batch") + " --format tiff",
         folder + "/batch/" + stem + ".tiff", 4},
        {"a batch to PDF", "convert " + q(dcx) + " --to " + q(folder + "/batch") +
                               " --format pdf",
         folder + "/batch/" + stem + ".pdf", 4},
    };
    mustRun("mkdir -p " + q(folder + "/batch"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runTool(c.args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const bool pdf = c.output.compare(c.output.size() - 4, 4, ".pdf") == 0;
        EXPECT_EQ(pdf ? pdfPages(c.output) : tiffDirectories(c.output), c.pages);
    }
    // The list's pages, in its order, not others.
    expectSizeOf(pdfPageSize(folder + "/two.pdf", 1), MIXED[1]);
    expectSizeOf(pdfPageSize(folder + "/two.pdf", 2), MIXED[3]);
    EXPECT_EQ(leftovers(folder + "/one.tiff"), 0u);
    // A pattern names no one file: refused before anything is written.
    const ToolRun pattern =
        runTool("extract " + q(dcx) + " " + q(folder + "/p-%d.pdf") + " --all");
    EXPECT_TRUE(refusedAs(pattern, 2, {"every page goes into that one file"}));
    EXPECT_FALSE(fixture::fileExists(folder + "/p-1.pdf"));
}

TEST(DocumentOutputs, StandardOutputGetsTheSameFile)
{
    const std::string dcx = mixedDcx();
    const std::string file = scratch("-file.tiff");
    ASSERT_EQ(runTool("convert " + q(dcx) + " " + q(file)).exitCode, 0);
    const std::string piped = scratch("-piped.tiff");
    ToolRun run = toolInto("convert " + q(dcx) + " - --format tiff", piped);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(fixture::readRealFile(piped), fixture::readRealFile(file));
    const std::string pdf = scratch("-piped.pdf");
    run = toolInto("extract " + q(dcx) + " - --all --format pdf", pdf);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(pdfPages(pdf), static_cast<int>(MIXED_PAGES));
    EXPECT_EQ(runCommand("qpdf --check " + q(pdf) + " >/dev/null 2>&1").exitCode, 0);
    // Standard input to standard output, through a pipe both ways.
    const std::string tif = scratch("-through.tif");
    run = runCommand("(cat " + q(dcx) + " | " + q(PCXTOOL_PATH) +
                     " convert - - --format tif | cat >" + q(tif) + ")");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(fixture::readRealFile(tif), fixture::readRealFile(file));
}

TEST(DocumentOutputs, APageCutShortFailsTheWholeOutputUnlessKept)
{
    std::vector<Bytes> pages;
    for (const MixedPage& page : MIXED)
        pages.push_back(seededPage(page.width, page.height, page.bits, page.seed));
    // The last page loses the second half of its data.
    pages.back().resize(128 + (pages.back().size() - 128) / 2);
    const std::string dcx = written(fixture::dcx(pages), ".dcx");
    for (const char* ending : {".tiff", ".pdf"}) {
        SCOPED_TRACE(ending);
        const std::string out = scratch(std::string("-cut") + ending);
        std::remove(out.c_str());
        ToolRun run = runTool("convert " + q(dcx) + " " + q(out));
        EXPECT_TRUE(refusedAs(run, 1, {"page 4", "--keep-truncated"}));
        EXPECT_FALSE(fixture::fileExists(out));
        EXPECT_EQ(leftovers(out), 0u);
        run = runTool("convert " + q(dcx) + " " + q(out) + " --keep-truncated");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(linesWith(run.err, "page 4"), 1) << run.err;
        EXPECT_EQ(std::string(ending) == ".pdf" ? pdfPages(out) : tiffDirectories(out),
                  static_cast<int>(MIXED_PAGES));
    }
}

TEST(DocumentOutputs, AnExistingFileIsLeftAloneWhereItMustBe)
{
    const std::string dcx = mixedDcx();
    for (const char* ending : {".tiff", ".pdf"}) {
        SCOPED_TRACE(ending);
        const std::string out = written(Bytes{'k', 'e', 'e', 'p'}, ending);
        ToolRun run = runTool("convert " + q(dcx) + " " + q(out) + " --no-clobber");
        EXPECT_TRUE(refusedAs(run, 1, {out, "--no-clobber"}));
        EXPECT_EQ(fixture::readRealFile(out), (Bytes{'k', 'e', 'e', 'p'}));
        // A picture that is also the output.
        const std::string picture = scratch(std::string("-own") + ending);
        ASSERT_EQ(runTool("convert " + q(dcx + "[1]") + " " + q(picture)).exitCode, 0);
        const Bytes held = fixture::readRealFile(picture);
        run = runTool("convert " + q(dcx) + " " + q(picture) + " " + q(picture));
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find("is the input"), std::string::npos) << run.err;
        EXPECT_EQ(fixture::readRealFile(picture), held);
        EXPECT_EQ(leftovers(picture), 0u);
    }
}

}  // namespace
