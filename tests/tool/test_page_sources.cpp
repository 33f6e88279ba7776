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
    // A failed ASSERT leaves this helper but not the test that called it. It is needed here
    // because facts[i] below is read without a bounds check.
    ASSERT_EQ(facts.size(), origins.size()) << what;
    for (size_t i = 0; i < origins.size(); ++i) {
        const Origin& from = origins[i];
        EXPECT_EQ(facts[i], pageFacts(from.file).at(static_cast<size_t>(from.page - 1)))
            << what << ": page " << i + 1;
        const Bytes rows = decodedRows(from.file, from.page);
        // Two pages that both decoded to nothing would compare equal, so empty rows are ruled out
        // as well.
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
    // Origins stand in the order the output must have. Inputs keep the order of the command line,
    // but pages within one list are sorted: "[5,1-2]" gives 1, 2, 5. With --insert at page 2,
    // three pages take places 2 to 4 and the target's old page 2 moves to 5; with --replace the
    // count stays at two.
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
        // add writes into its file, so it gets a copy: other must stay as it is, since expectPages
        // reads it again as an origin and later cases copy it.
        if (c.add)
            fixture::writeRealFile(output, fixture::readRealFile(other));
        const ToolRun run =
            c.add ? runTool("add " + q(output) + " " + c.inputs + " " + c.options)
                  : runTool("convert " + c.inputs + " " + q(output) + " " + c.options);
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.name;
        expectPages(output, c.pages, c.name);
        // expectPages would accept a DCX file with one page as well. The first byte tells them
        // apart: 0x0A opens a PCX header, while a DCX file opens with its own magic number.
        if (std::string(c.ending) == ".pcx") {
            EXPECT_EQ(fixture::readRealFile(output).at(0), 0x0A) << c.name << ": a plain PCX file";
        }
    }
}

TEST(ToolPageSources, PageToPictureMatchesExtract)
{
    const std::string book = seededDcx(4, 24, 5);
    const std::string extracted = scratch(".png");
    // The page as extract writes it is the reference for both endings: the PNG has to match byte
    // for byte, the PPM in its pixels.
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
        // Page 3 of this book has 7 by 3 pixels, and three samples for each make 63 bytes.
        ASSERT_EQ(rgb.size(), size_t{7 * 3 * 3});
        ASSERT_GT(bytes.size(), rgb.size());
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 2), "P6");
        // Counting back from the end avoids parsing the PPM header, whose length varies with the
        // numbers in it. The size check above keeps this from reaching back before the first byte.
        EXPECT_EQ(Bytes(bytes.end() - static_cast<long>(rgb.size()), bytes.end()), rgb);
    }
}

}  // namespace

namespace {

// A DCX file of three 24-bit pages whose second is cut short: its data
// ends in row 3 of 6, where the third page begins.
std::string bookWithCutPage()
{
    const Bytes whole = seededPage(6, 6, 24, 2);
    // 128 bytes are the PCX header, so 40 bytes of encoded rows stay. The pages around this one
    // are whole, so a refusal can come from page 2 alone.
    const Bytes cut(whole.begin(), whole.begin() + 128 + 40);
    return written(fixture::dcx({seededPage(5, 2, 24, 1), cut, seededPage(7, 2, 24, 3)}),
                   ".dcx");
}

TEST(ToolPageSources, PagesCutShortAreRefusedUnlessKept)
{
    const std::string book = bookWithCutPage();
    const Bytes before = fixture::readRealFile(book);
    const std::string output = scratch(".pcx");
    ToolRun refused = runTool("convert " + q(book + "[2]") + " " + q(output));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(oneErrorLine(refused, {book, "page 2", "cut short", "--keep-truncated"}));
    EXPECT_FALSE(fixture::fileExists(output));
    // Page 1 of the book is whole, yet the add has to fail as a unit: target must not gain that
    // page when page 2 turns out to be short.
    const std::string target = written(before, ".dcx");
    ToolRun add = runTool("add " + q(target) + " " + q(book));
    EXPECT_EQ(add.exitCode, 1);
    EXPECT_TRUE(oneErrorLine(add, {book, "page 2", "cut short"}));
    EXPECT_EQ(fixture::readRealFile(target), before);
    EXPECT_EQ(leftovers(target), 0u);

    // With the option the same command succeeds but still prints one line about the page, so exit
    // code 0 and text on the error output go together here.
    ToolRun kept = runTool("convert " + q(book + "[2]") + " " + q(output) + " --keep-truncated");
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_TRUE(oneErrorLine(kept, {book, "page 2", "cut short", "written black"}));
    const std::string raw = scratch(".raw");
    ASSERT_EQ(runTool("extract " + q(book) + " " + q(raw) +
                      " --page 2 --raw --keep-truncated").exitCode, 0);
    // convert and extract have to fill the missing rows the same way, so the raw rows from extract
    // serve as the expected ones.
    EXPECT_EQ(decodedRows(output, 1), fixture::readRealFile(raw));
    EXPECT_EQ(fixture::readRealFile(book), before);
}

// A page kept with its missing rows black is decoded and saved again, at
// its own depth where that holds its colours: a 4-bit page of black and
// white stays a 4-bit page, which a picture of two colours would not.
TEST(ToolPageSources, AKeptPageCutShortKeepsItsOwnDepth)
{
    fixture::HeaderFields fields = fixture::headerFor(8, 6, 4, 1);
    // Entries 3 to 5 are the red, green and blue of the second colour, which makes pixel value 1
    // white.
    fields.colorMap[3] = fields.colorMap[4] = fields.colorMap[5] = 255;
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 8 * 6; ++i)
        pixels.push_back(static_cast<uint8_t>(i % 3 == 0));
    const Bytes whole = packedPage(fields, pixels);
    // Nine bytes of data are left after the 128 of the header. A row of eight 4-bit pixels takes
    // four bytes, 24 for six rows, and as this pattern puts no two equal bytes side by side, runs
    // cannot shorten it: nine bytes reach into the third row at most.
    const std::string cut = written(Bytes(whole.begin(), whole.begin() + 128 + 9), ".pcx");
    const std::string target = scratch(".dcx");
    ToolRun run = runTool("convert " + q(seededPcx(3, 3, 24, 1)) + " " + q(cut) + " " + q(target) +
                          " --keep-truncated");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(oneErrorLine(run, {cut, "page 1", "cut short", "written black"}));
    const std::vector<PageFacts> facts = pageFacts(target);
    ASSERT_EQ(facts.size(), 2u);
    EXPECT_EQ(facts[1].bitsPerPixel, 4);
    const std::string raw = scratch(".raw");
    ASSERT_EQ(runTool("extract " + q(cut) + " " + q(raw) + " --raw --keep-truncated").exitCode, 0);
    EXPECT_EQ(decodedRows(target, 2), fixture::readRealFile(raw));
}

TEST(ToolPageSources, DepthOfAPageIsItsOwnOrTheOneAskedForIfThatKeepsTheColours)
{
    const std::string eight = seededPcx(6, 5, 8, 3);
    const std::string two = seededPcx(6, 2, 2, 4);
    const std::string target = seededDcx(1, 24, 0);
    const Bytes before = fixture::readRealFile(target);

    struct Case {
        std::string source;
        std::string options;
        int exitCode;
        int32_t depth;  // of the page added
    };
    // Whether another depth is allowed depends on the colours: a 2-bit page has at most four,
    // which fit the 16 of 4 bits and the 256 of 8 bits, while the 8-bit page here has too many for
    // 16 or 2. The depth 0 in refused cases is a filler, as the loop moves on before reading it.
    const Case cases[] = {
        {eight, "", 0, 8},
        {eight, "--depth 24", 0, 24},
        {two, "", 0, 2},  // copied as stored: no save writes 2 bits
        {two, "--depth 4", 0, 4},
        {two, "--depth 8", 0, 8},
        {eight, "--depth 4", 1, 0},
        {eight, "--depth 1", 1, 0},
    };
    for (const Case& c : cases) {
        // Starting from the one-page target again keeps the added page at number 2, which facts[1]
        // and --page 2 below rely on.
        const std::string file = written(before, ".dcx");
        ToolRun run = runTool("add " + q(file) + " " + q(c.source) + " " + c.options);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.source << " " << c.options << ": " << run.err;
        if (c.exitCode != 0) {
            EXPECT_TRUE(oneErrorLine(run, {c.source, "page 1", "would lose colours"}));
            EXPECT_EQ(fixture::readRealFile(file), before) << c.options;
            continue;
        }
        const std::vector<PageFacts> facts = pageFacts(file);
        ASSERT_EQ(facts.size(), 2u) << c.options;
        EXPECT_EQ(facts[1].bitsPerPixel, c.depth) << c.source << " " << c.options;
        // The same picture at any depth: compare the colours of its PNGs.
        const std::string added = scratch(".png");
        const std::string original = scratch(".png");
        ASSERT_EQ(runTool("extract " + q(file) + " " + q(added) + " --page 2").exitCode, 0);
        ASSERT_EQ(runTool("extract " + q(c.source) + " " + q(original)).exitCode, 0);
        // Raw rows differ in layout between depths, so the colours are compared after both pages
        // were turned into PNG files.
        EXPECT_EQ(readPng(added).rgb, readPng(original).rgb) << c.source << " " << c.options;
        EXPECT_FALSE(readPng(added).rgb.empty());
        EXPECT_EQ(facts[1].xResolution, pageFacts(c.source).at(0).xResolution);
    }
}

TEST(ToolPageSources, WrongPagesAndSourcesAreRefusedBeforeAnythingIsWritten)
{
    const std::string book = seededDcx(3, 8, 20);
    const Bytes bookBytes = fixture::readRealFile(book);
    const std::string png = scratch(".png");
    PngSpec picture;
    picture.width = 2;
    picture.height = 2;
    picture.colorType = 2;
    picture.samples = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    writePng(png, picture);
    // A name that only looks like a list is the file it names.
    const std::string bracketed = scratch("[2]");
    writePng(bracketed, picture);
    // A DCX directory has 1024 slots and needs a zero one at the end, so it holds at most 1023
    // pages. With 1022 there is room for one more, and adding two must fail without the first
    // being put in.
    const std::string full = written(fixture::dcx(std::vector<Bytes>(1022, seededPage(1, 1, 24, 1))),
                                     ".dcx");
    const std::string output = scratch(".dcx");

    struct Case {
        std::string args;
        int exitCode;
        std::vector<std::string> pieces;
    };
    const std::string into = " " + q(output);
    // A wrong list in brackets gives exit code 1, whether it misses the file's pages ("[2,9]") or
    // cannot be read ("[2-x]"); after --page, a list that cannot be read gives 2. Here 2 is left
    // to the case that sends two pages to one picture name.
    const Case cases[] = {
        {"convert " + q(book + "[0]") + into, 1, {book, "page 0 is out of range", "numbered from 1"}},
        {"convert " + q(book + "[2,9]") + into, 1, {book, "page 9 is out of range", "has 3 pages"}},
        {"convert " + q(book + "[last-2]") + into, 1, {book, "goes down", "last page is 3"}},
        {"convert " + q(book + "[2-x]") + into, 1, {book, "'x' is not a page number or 'last'"}},
        {"convert " + q(book + "[3-1]") + into, 1, {book, "the range 3-1 goes down"}},
        {"convert " + q(book + "[1,,2]") + into, 1, {book, "'' is not a page number"}},
        {"convert " + q(book + ".none[1]") + into, 1, {book + ".none", "no such file"}},
        {"convert " + q(png + "[1]") + into, 1, {png, "pages are taken only from a PCX, DCX or TIFF"}},
        {"convert " + q(book) + " " + q(scratch(".pcx")), 1, {book, "gives 3 pages", ".dcx"}},
        {"convert " + q(book + "[1,2]") + " " + q(scratch(".png")), 2, {"names several pages"}},
        {"convert " + q(png) + " " + q(book + "[1]") + " " + q(book), 1,
         {book, "the output is the input"}},
        {"add " + q(full) + " " + q(book + "[1-2]"), 1, {full, "it has 1022, and 2 pages would not fit"}},
        {"add " + q(output) + " " + q(book) + " --plain", 1, {"take one page", "gives 3"}},
        {"add " + q(book) + " " + q(book + "[1-2]") + " --page 1 --replace", 1,
         {"take one page", "gives 2"}},
    };
    for (const Case& c : cases) {
        const Bytes fullBefore = fixture::readRealFile(full);
        ToolRun run = runTool(c.args);
        EXPECT_TRUE(refusedAs(run, c.exitCode, c.pieces)) << c.args;
        EXPECT_FALSE(fixture::fileExists(output)) << c.args;
        EXPECT_EQ(fixture::readRealFile(book), bookBytes) << c.args;
        EXPECT_EQ(fixture::readRealFile(full), fullBefore) << c.args;
    }

    const std::string fromBracketed = scratch(".pcx");
    // Read as a list, this name would mean page 2 of a file whose name lacks the brackets. The
    // round trip through PCX shows that the PNG itself was read, as its pixels come back.
    ToolRun run = runTool("convert " + q(bracketed) + " " + q(fromBracketed));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string back = scratch(".png");
    ASSERT_EQ(runTool("convert " + q(fromBracketed) + " " + q(back)).exitCode, 0);
    EXPECT_EQ(readPng(back).rgb, expectedRgb(picture));
}

}  // namespace

namespace {

// The bytes of page (from 1) of a file: from its directory slot to the next
// page's start or the end of the file; the whole file for a plain PCX file.
Bytes pageBytes(const Bytes& file, int32_t page)
{
    const std::vector<uint32_t> offsets = fixture::directoryOffsets(file);
    if (offsets.empty())
        return file;
    const uint32_t start = offsets.at(static_cast<size_t>(page - 1));
    uint32_t end = static_cast<uint32_t>(file.size());
    // Slots need not be in file order, so the end is the smallest offset above start, not the next
    // slot. With offsets 4100, 9000, 6000 in a file of 12000 bytes, page 1 ends at 6000, page 3 at
    // 9000 and page 2 at 12000.
    for (uint32_t offset : offsets)
        if (offset > start && offset < end)
            end = offset;
    return Bytes(file.begin() + start, file.begin() + end);
}

TEST(ToolPageSources, PagesAtTheirOwnDepthAreCopiedAsStored)
{
    const Bytes first = seededPage(6, 3, 8, 1);
    const Bytes second = seededPage(5, 4, 4, 2);
    const Bytes third = seededPage(4, 2, 24, 3);
    // Bytes listed by no page after the first page, as a replace leaves them:
    // not part of the page, so not copied.
    const Bytes leftover(300, 0xCC);
    // The first page starts at 4100: a 4-byte magic number and 1024 slots of 4 bytes come before
    // it. The second starts 300 bytes past the end of the first, which leaves the gap for
    // leftover, and the third follows the second directly. The offsets must match the order in
    // which the parts are appended below.
    Bytes book = fixture::directory({4100, static_cast<uint32_t>(4100 + first.size() + 300),
                                     static_cast<uint32_t>(4100 + first.size() + 300 +
                                                           second.size())});
    for (const Bytes* part : {&first, &leftover, &second, &third})
        book.insert(book.end(), part->begin(), part->end());
    const std::string bookFile = written(book, ".dcx");
    const std::string pcx = written(second, ".pcx");

    struct Case {
        std::string args;  // with OUT at the end
        const char* ending;
        std::vector<Bytes> pages;  // each page's bytes in OUT
    };
    // Lists come out in ascending order, so "[3,1]" and "--page 3,1" give first, then third. pcx
    // and page 2 of the book hold the same bytes, hence second twice. extract without --page or
    // --all takes page 1.
    const Case cases[] = {
        {"convert " + q(bookFile + "[3,1]"), ".dcx", {first, third}},
        {"convert " + q(bookFile + "[1]"), ".pcx", {first}},
        {"convert " + q(pcx) + " " + q(bookFile + "[2]"), ".dcx", {second, second}},
        {"convert " + q(bookFile) + " --no-wait", ".dcx", {first, second, third}},
        {"extract " + q(bookFile) + " --page 3,1", ".dcx", {first, third}},
        {"extract " + q(bookFile) + " --page 2", ".pcx", {second}},
        {"extract " + q(bookFile), ".pcx", {first}},
        {"extract " + q(bookFile) + " --all", ".dcx", {first, second, third}},
    };
    for (const Case& c : cases) {
        const std::string output = scratch(c.ending);
        ToolRun run = runTool(c.args + " " + q(output));
        ASSERT_EQ(run.exitCode, 0) << c.args << ": " << run.err;
        const Bytes out = fixture::readRealFile(output);
        // pageBytes runs up to the next offset or the end of the output, so had leftover been
        // copied along, the first page would come out 300 bytes too long. For a .pcx output it
        // returns the whole file.
        for (size_t i = 0; i < c.pages.size(); ++i)
            EXPECT_EQ(pageBytes(out, static_cast<int32_t>(i + 1)), c.pages[i])
                << c.args << ": page " << i + 1;
        EXPECT_EQ(pageFacts(output).size(), c.pages.size()) << c.args;
    }

    // Into an existing container at a place, and with the page's own depth asked for.
    const std::string target = seededDcx(2, 24, 50);
    const Bytes before = fixture::readRealFile(target);
    // Page 1 of the book already has 8 bits, so --depth 8 asks for no change and the stored bytes
    // are still copied. The target's own pages keep their bytes, the second of them now as page 3.
    ASSERT_EQ(runTool("add " + q(target) + " " + q(bookFile + "[1]") + " --page 2 --insert " +
                      "--depth 8").exitCode, 0);
    const Bytes after = fixture::readRealFile(target);
    EXPECT_EQ(pageBytes(after, 1), pageBytes(before, 1));
    EXPECT_EQ(pageBytes(after, 2), first);
    EXPECT_EQ(pageBytes(after, 3), pageBytes(before, 2));
    EXPECT_EQ(decodedRows(target, 2), decodedRows(bookFile, 1));
}

// extract to PCX through a pattern: one plain PCX file per page, each the
// page's stored bytes; to standard output with --format pcx.
TEST(ToolPageSources, ExtractWritesPagesAsPcxFiles)
{
    const Bytes first = seededPage(6, 3, 8, 1);
    const Bytes second = seededPage(5, 4, 1, 2);
    const std::string book = written(fixture::dcx({first, second}), ".dcx");
    const std::string pattern = scratch("-%d.pcx");
    // Puts the page number in place of "%d", two characters long, to get the name the tool should
    // write. replace throws if the pattern holds no "%d".
    const auto pageFile = [&](int page) {
        std::string name = pattern;
        return name.replace(name.find("%d"), 2, std::to_string(page));
    };
    ToolRun run = runTool("extract " + q(book) + " " + q(pattern) + " --all");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(fixture::readRealFile(pageFile(1)), first);
    EXPECT_EQ(fixture::readRealFile(pageFile(2)), second);

    // Standard input and output have no name whose ending could tell the format, so --format pcx
    // does.
    run = runCommand("(cat " + q(book) + " | " + q(PCXTOOL_PATH) +
                     " extract - - --page 2 --format pcx)");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Bytes(run.out.begin(), run.out.end()), second);

    const std::string one = scratch(".pcx");
    run = runTool("extract " + q(book) + " " + q(one) + " --page 1-2");
    // Without a conversion in the name there is one output file, and as PCX it has room for one
    // page, so the list is refused and page 1 is not written either.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(oneErrorLine(run, {"gives 2 pages, and a PCX file holds one"})) << run.err;
    EXPECT_FALSE(fixture::fileExists(one));
}

TEST(ToolPageSources, AnotherDepthGoesTheDecodedWay)
{
    const Bytes page = seededPage(6, 3, 8, 1);
    const std::string book = written(fixture::dcx({page}), ".dcx");
    const std::string output = scratch(".dcx");
    fixture::writeRealFile(output, fixture::dcx({seededPage(3, 3, 24, 9)}));
    ToolRun run = runTool("add " + q(output) + " " + q(book) + " --depth 24");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Bytes stored = pageBytes(fixture::readRealFile(output), 2);
    // At its own depth the page would be copied byte for byte; another depth has to decode it and
    // encode it anew, so the stored bytes must differ.
    EXPECT_NE(stored, page);
    ASSERT_GT(stored.size(), 66u);
    EXPECT_EQ(stored[3], 8);   // bits per plane
    EXPECT_EQ(stored[65], 3);  // planes: 24 bits
    const std::string added = scratch(".png");
    const std::string original = scratch(".png");
    ASSERT_EQ(runTool("extract " + q(output) + " " + q(added) + " --page 2").exitCode, 0);
    ASSERT_EQ(runTool("extract " + q(book) + " " + q(original)).exitCode, 0);
    EXPECT_EQ(readPng(added).rgb, readPng(original).rgb);
}

}  // namespace
