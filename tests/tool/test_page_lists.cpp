// Lists and ranges of pages for extract and delete, and outputs that hold a
// page number conversion where only one file is written.
#include <gtest/gtest.h>

#include <unistd.h>

#include "page_files.h"
#include "tool_support.h"

namespace {

using namespace tooltest;
using fixture::Bytes;

// The raw rows extract writes for each page of the pattern's files.
std::vector<Bytes> rowsOf(const std::string& pattern, const std::vector<int32_t>& pages)
{
    std::vector<Bytes> rows;
    for (int32_t page : pages) {
        // pattern must hold exactly one int conversion, since page is its single argument.
        // snprintf cuts names off after 511 characters.
        char name[512];
        std::snprintf(name, sizeof name, pattern.c_str(), page);
        // A page with no file adds empty bytes rather than nothing, so rows[i] still belongs to
        // pages[i] and the comparison fails at the missing page.
        rows.push_back(fixture::fileExists(name) ? fixture::readRealFile(name) : Bytes{});
    }
    return rows;
}

// Files the pattern names for pages 1 to 9.
std::vector<int32_t> pagesWritten(const std::string& pattern)
{
    std::vector<int32_t> pages;
    // The probe counts upwards, so the result is ascending whatever order the files were written
    // in. It stops at page 9, so a book used with it should have at most nine pages; the books
    // here have six and three.
    for (int32_t page = 1; page <= 9; ++page) {
        char name[512];
        std::snprintf(name, sizeof name, pattern.c_str(), page);
        if (access(name, F_OK) == 0)
            pages.push_back(page);
    }
    return pages;
}

TEST(ToolPageLists, ExtractWritesTheListedPages)
{
    const std::string book = seededDcx(6, 8, 30);
    struct Case {
        const char* list;
        std::vector<int32_t> pages;
    };
    // Expected pages are ascending and without repeats, however the list names them: "2,2,1-3"
    // gives files 1, 2 and 3. "last" is 6 here, so "4-last" gives 4, 5 and 6.
    const Case cases[] = {
        {"2-4", {2, 3, 4}},         {"1,3,5", {1, 3, 5}},   {"5,1-2", {1, 2, 5}},
        {"4-last", {4, 5, 6}},      {"last-last", {6}},     {"2,2,1-3", {1, 2, 3}},
        {"1-1", {1}},
    };
    for (const Case& c : cases) {
        // The pattern is taken inside the loop because pagesWritten reports whatever exists under
        // it: files left by "2-4" would count against "1,3,5".
        const std::string pattern = scratch("-%d.raw");
        ToolRun run = runTool("extract " + q(book) + " " + q(pattern) + " --raw --page " + c.list);
        ASSERT_EQ(run.exitCode, 0) << c.list << ": " << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(pagesWritten(pattern), c.pages) << c.list;
        std::vector<Bytes> expected;
        for (int32_t page : c.pages)
            expected.push_back(decodedRows(book, page));
        EXPECT_EQ(rowsOf(pattern, c.pages), expected) << c.list;
    }
    // One page by number or "last" goes to a plain name.
    for (const char* one : {"3", "last"}) {
        const std::string output = scratch(".raw");
        ASSERT_EQ(runTool("extract " + q(book) + " " + q(output) + " --raw --page " + one).exitCode,
                  0);
        EXPECT_EQ(fixture::readRealFile(output), decodedRows(book, std::string(one) == "3" ? 3 : 6));
    }
}

TEST(ToolPageLists, DeleteRemovesTheListedPagesAndKeepsTheOthers)
{
    struct Case {
        const char* list;
        std::vector<int32_t> kept;  // pages of the original, in order
    };
    const Case cases[] = {
        {"2,4", {1, 3, 5}},
        {"2-last", {1}},
        {"1-2,last", {3, 4}},
        {"3", {1, 2, 4, 5}},
        {"last", {1, 2, 3, 4}},
    };
    const std::string original = seededDcx(5, 24, 60);
    // rows[p - 1] holds page p of the original, decoded before a delete has run, so the cases can
    // look pages up by their old numbers.
    std::vector<Bytes> rows;
    for (int32_t page = 1; page <= 5; ++page)
        rows.push_back(decodedRows(original, page));
    for (const Case& c : cases) {
        // delete changes its file in place, so a case works on its own copy and the next one
        // starts again from five pages.
        const std::string file = written(fixture::readRealFile(original), ".dcx");
        const size_t length = fixture::readRealFile(file).size();
        ToolRun run = runTool("delete " + q(file) + " --page " + c.list);
        ASSERT_EQ(run.exitCode, 0) << c.list << ": " << run.err;
        EXPECT_EQ(run.err, "");
        ASSERT_EQ(pageFacts(file).size(), c.kept.size()) << c.list;
        // Pages close up after a delete: with "2,4" the kept pages are 1, 3 and 5, so page 2 of
        // the file (i = 1) is compared with rows[2], the original's page 3.
        for (size_t i = 0; i < c.kept.size(); ++i)
            EXPECT_EQ(decodedRows(file, static_cast<int32_t>(i + 1)),
                      rows[static_cast<size_t>(c.kept[i] - 1)])
                << c.list << ": page " << i + 1;
        // Only the directory changes: the pages' bytes stay where they are.
        EXPECT_EQ(fixture::readRealFile(file).size(), length) << c.list;
        EXPECT_EQ(leftovers(file), 0u) << c.list;
    }
}

TEST(ToolPageLists, WrongListsAreRefusedAndNothingChanges)
{
    const std::string book = seededDcx(3, 8, 70);
    const Bytes before = fixture::readRealFile(book);
    const std::string plain = seededPcx(4, 2, 8, 1);
    const std::string pattern = scratch("-%d.png");
    const std::string png = scratch(".png");

    struct Case {
        std::string args;
        int exitCode;
        std::vector<std::string> pieces;
    };
    const std::string extract = "extract " + q(book) + " " + q(pattern) + " --page ";
    const std::string remove = "delete " + q(book) + " --page ";
    // Exit code 2 goes to arguments that are wrong whatever the file holds, 1 to those that the
    // file itself rules out. "3-1" gives 2, as it goes down in itself, while "last-2" gives 1,
    // because that shows once last is known to be 3. Lists such as "7,1" and "2-9" mix good and
    // bad pages: a page that exists must not be written or removed when another one in the list is
    // wrong.
    const Case cases[] = {
        {extract + "0-1", 1, {book, "page 0 is out of range", "numbered from 1"}},
        {"extract " + q(book) + " " + q(png) + " --page 0", 1, {book, "numbered from 1"}},
        {"extract " + q(book) + " " + q(png) + " --page 4", 1, {book, "the file has 3 pages"}},
        {extract + "2-9", 1, {book, "page 9 is out of range", "the file has 3 pages"}},
        {extract + "7,1", 1, {book, "page 7 is out of range", "the file has 3 pages"}},
        {extract + "last-2", 1, {book, "goes down", "the last page is 3"}},
        {extract + "3-1", 2, {"--page 3-1: the range 3-1 goes down"}},
        {extract + "1,", 2, {"--page 1,: '' is not a page number or 'last'"}},
        {extract + "1-two", 2, {"'two' is not a page number or 'last'"}},
        {extract + "first", 2, {"--page first: not a page number or 'last'"}},
        {"extract " + q(book) + " " + q(png) + " --page 1,2", 2,
         {"a --page list needs OUT to be a pattern such as page-%03d.png"}},
        {"extract " + q(book) + " " + q(png) + " --page 1-2 --all", 2, {"exclude each other"}},
        {remove + "1-last", 1, {book, "--page 1-last names every page", "keeps at least one"}},
        {remove + "1,2,3", 1, {book, "names every page of the file (3 pages)"}},
        {remove + "2,9", 1, {book, "page 9 is out of range", "the file has 3 pages"}},
        {remove + "0-2", 1, {book, "page 0 is out of range", "numbered from 1"}},
        {remove + "2-1", 2, {"the range 2-1 goes down"}},
        {"delete " + q(plain) + " --page 1-1", 1, {plain, "a plain PCX file holds one page"}},
    };
    for (const Case& c : cases) {
        ToolRun run = runTool(c.args);
        EXPECT_TRUE(refusedAs(run, c.exitCode, c.pieces)) << c.args;
        // The cases share one book, so a refused delete that did change it would also upset the
        // page counts expected by the cases after it.
        EXPECT_EQ(fixture::readRealFile(book), before) << c.args;
        EXPECT_EQ(pagesWritten(pattern), std::vector<int32_t>{}) << c.args;
        EXPECT_FALSE(fixture::fileExists(png)) << c.args;
        EXPECT_EQ(leftovers(book), 0u) << c.args;
    }
}

// An OUT holding a conversion where one file is written would be created
// under that very name: refused. "%%" alone is a percent sign and allowed.
TEST(ToolPageLists, APatternWhereOneFileIsWrittenIsRefused)
{
    const std::string book = seededDcx(3, 8, 80);
    const std::string single = seededPcx(4, 2, 8, 5);
    const std::string png = scratch(".png");
    PngSpec picture;
    picture.width = 2;
    picture.height = 1;
    picture.colorType = 2;
    picture.samples = {9, 8, 7, 6, 5, 4};
    writePng(png, picture);
    const std::string folder = scratch("-patterns");
    // A folder of its own, empty at the start, lets the check below see a file under whatever name
    // the tool might choose, be it y-1.png or the pattern itself. Removing it first keeps mkdir
    // from failing on a folder that is already there.
    ASSERT_EQ(runCommand("rm -rf " + q(folder) + " && mkdir " + q(folder)).exitCode, 0);

    struct Case {
        std::string args;  // OUT follows in folder
        std::string out;
    };
    // "y-%s.png" gets the same message as the integer patterns here, because one file is written;
    // with --all, further down, such a name is refused for its kind of conversion instead.
    const Case cases[] = {
        {"extract " + q(book), "y-%d.png"},
        {"extract " + q(book) + " --page 2", "y-%d.png"},
        {"extract " + q(book) + " --page last", "y-%03d.ppm"},
        {"extract " + q(single), "y-%s.png"},
        {"convert " + q(png), "y-%d.pcx"},
        {"convert " + q(png) + " " + q(single), "y-%d.dcx"},
        {"convert " + q(book + "[2]"), "y-%d.png"},
    };
    for (const Case& c : cases) {
        const std::string out = folder + "/" + c.out;
        ToolRun run = runTool(c.args + " " + q(out));
        EXPECT_EQ(run.exitCode, 2) << c.args << " " << c.out << ": " << run.err;
        EXPECT_NE(run.err.find("'" + out + "' holds a page number conversion, but only one file "
                               "is written"),
                  std::string::npos)
            << c.args << ": " << run.err;
        // -A also lists names that begin with a dot, so a hidden temporary file would show up too.
        EXPECT_EQ(runCommand("ls -A " + q(folder)).out, "") << c.args;
    }

    // A percent sign written as "%%" is no conversion: the name is taken as it stands.
    const std::string percent = folder + "/scan-100%%.png";
    ToolRun run = runTool("extract " + q(book) + " " + q(percent) + " --page 2");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The file is looked up with both percent signs in its name; a formatted name would be
    // scan-100%.png, with one.
    EXPECT_TRUE(fixture::fileExists(percent));
    // With --all a pattern must still be a valid one.
    ToolRun invalid = runTool("extract " + q(book) + " " + q(folder + "/y-%s.png") + " --all");
    EXPECT_EQ(invalid.exitCode, 2);
    EXPECT_NE(invalid.err.find("is not an integer conversion"), std::string::npos) << invalid.err;
}

}  // namespace
