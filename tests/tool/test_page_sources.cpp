// Pages of PCX and DCX files as the pictures that add and convert take:
// whole files, "FILE[LIST]", their depths, resolutions and rows, and what
// is refused.
#include <gtest/gtest.h>

#include "page_files.h"
#include "tool_support.h"

namespace {

using namespace tooltest;
using fixture::Bytes;

// A page of a file, as it is to be found in an output: where it came from.
struct Origin {
    std::string file;
    int32_t page;
};

// The output holds exactly the origins' pages, in order: the same size,
// depth, resolution and decoded rows.
void expectPages(const std::string& output, const std::vector<Origin>& origins,
                 const std::string& what)
{
    const std::vector<PageFacts> facts = pageFacts(output);
    ASSERT_EQ(facts.size(), origins.size()) << what;
    for (size_t i = 0; i < origins.size(); ++i) {
        const Origin& from = origins[i];
        EXPECT_EQ(facts[i], pageFacts(from.file).at(static_cast<size_t>(from.page - 1)))
            << what << ": page " << i + 1;
        const Bytes rows = decodedRows(from.file, from.page);
        EXPECT_FALSE(rows.empty()) << what;
        EXPECT_EQ(decodedRows(output, static_cast<int32_t>(i + 1)), rows)
            << what << ": page " << i + 1;
    }
}

TEST(ToolPageSources, PagesOfPcxAndDcxFilesGoWherePicturesGo)
{
    // Pages at every depth a page is saved at, each kept at its own.
    const std::string one = seededPcx(9, 4, 1, 1);
    const std::string four = seededPcx(7, 3, 4, 2);
    const std::string eight = seededPcx(6, 5, 8, 3);
    const std::string rgb = seededPcx(5, 2, 24, 4);
    const std::string book = seededDcx(5, 8, 10);
    const std::string other = seededDcx(2, 24, 40);

    struct Case {
        std::string name;
        std::string inputs;  // what goes before OUT (convert) or after FILE (add)
        const char* ending;
        bool add;            // add into a copy of other; convert otherwise
        std::string options;
        std::vector<Origin> pages;
    };
    const Case cases[] = {
        {"PCX files merged into a DCX file",
         q(one) + " " + q(four) + " " + q(eight) + " " + q(rgb), ".dcx", false, "",
         {{one, 1}, {four, 1}, {eight, 1}, {rgb, 1}}},
        {"page 3 of a DCX file as a PCX file", q(book + "[3]"), ".pcx", false, "", {{book, 3}}},
        {"a whole DCX file and a list of another's pages into one DCX file",
         q(other) + " " + q(book + "[5,1-2]"), ".dcx", false, "",
         {{other, 1}, {other, 2}, {book, 1}, {book, 2}, {book, 5}}},
        {"pages 2 to 4 inserted into another DCX file as pages 2 to 4", q(book + "[2-4]"),
         ".dcx", true, "--page 2 --insert", {{other, 1}, {book, 2}, {book, 3}, {book, 4}, {other, 2}}},
        {"every page of a DCX file appended", q(book), ".dcx", true, "",
         {{other, 1}, {other, 2}, {book, 1}, {book, 2}, {book, 3}, {book, 4}, {book, 5}}},
        {"the last page replacing page 1", q(book + "[last]"), ".dcx", true,
         "--page 1 --replace", {{book, 5}, {other, 2}}},
        {"a plain PCX file appended", q(four), ".dcx", true, "", {{other, 1}, {other, 2}, {four, 1}}},
    };
    for (const Case& c : cases) {
        const std::string output = scratch(c.ending);
        if (c.add)
            fixture::writeRealFile(output, fixture::readRealFile(other));
        const ToolRun run =
            c.add ? runTool("add " + q(output) + " " + c.inputs + " " + c.options)
                  : runTool("convert " + c.inputs + " " + q(output) + " " + c.options);
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.name;
        expectPages(output, c.pages, c.name);
        if (std::string(c.ending) == ".pcx") {
            EXPECT_EQ(fixture::readRealFile(output).at(0), 0x0A) << c.name << ": a plain PCX file";
        }
    }
}

TEST(ToolPageSources, PageToPictureMatchesExtract)
{
    const std::string book = seededDcx(4, 24, 5);
    const std::string extracted = scratch(".png");
    ASSERT_EQ(runTool("extract " + q(book) + " " + q(extracted) + " --page 3").exitCode, 0);
    for (const char* ending : {".png", ".ppm"}) {
        const std::string output = scratch(ending);
        ToolRun run = runTool("convert " + q(book + "[3]") + " " + q(output));
        ASSERT_EQ(run.exitCode, 0) << ending << ": " << run.err;
        const Bytes bytes = fixture::readRealFile(output);
        if (std::string(ending) == ".png") {
            EXPECT_EQ(bytes, fixture::readRealFile(extracted));
            continue;
        }
        // The PPM's samples after its header are the page's pixels.
        const std::vector<uint8_t> rgb = readPng(extracted).rgb;
        ASSERT_EQ(rgb.size(), size_t{7 * 3 * 3});
        ASSERT_GT(bytes.size(), rgb.size());
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 2), "P6");
        EXPECT_EQ(Bytes(bytes.end() - static_cast<long>(rgb.size()), bytes.end()), rgb);
    }
}

}  // namespace
