// pcxtool move, pcxtool compact and a delete from a full directory, run as
// a program: exit status, stdout and stderr lines, the directory and bytes
// of the file afterwards, and every page's pixels, palette and resolution
// before and after, decoded through the module.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "container_support.h"
#include "tool_support.h"

namespace {

using namespace tooltest;
using containertest::decode;
using containertest::decodeAll;
using containertest::Decoded;
using fixture::Bytes;

// The directory area is 4100 bytes: a 4-byte magic, then 1024 slots of 4 bytes. Pages laid out by
// the tests below start right after it, so everything from AREA on is page data.
constexpr uint32_t AREA = DCX_DIRECTORY_SIZE;

// A PPM picture of width x height whose pixels follow the seed.
std::string picture(int32_t width, int32_t height, uint8_t seed)
{
    Bytes values;
    // The sum wraps at 256: seed 1 gives 37, 66, 95 and so on, seed 40 starts at 1480 mod 256 =
    // 200. As 37 is odd, no two seeds share a first value, so pictures of different seeds can be
    // told apart.
    for (int i = 0; i < 7; ++i)
        values.push_back(static_cast<uint8_t>(seed * 37 + i * 29));
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    return written(netpbmFile(header, cycled(width, height, values, 3)), ".ppm");
}

// A DCX file made by the tool from one picture per seed, at the depths given.
std::string bookOf(const std::vector<uint8_t>& seeds, const char* depth = "24")
{
    const std::string book = scratch(".dcx");
    // The scratch path does not exist yet, so the first add has to create the file and the later
    // ones append to it.
    for (uint8_t seed : seeds) {
        // The width follows the seed too: seeds 1 to 5 give widths 7, 8, 9, 10 and 6. A test that
        // rebuilds one of these pages must repeat this sum and the height of 4.
        ToolRun run = runTool("add " + q(book) + " " + q(picture(6 + seed % 5, 4, seed)) +
                              " --depth " + depth);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
        // do not compile in a function that returns a string.
        EXPECT_EQ(0, run.exitCode) << run.err;
    }
    return book;
}

std::string copyOf(const std::string& path)
{
    return written(fixture::readRealFile(path), ".dcx");
}

mode_t modeOf(const std::string& path)
{
    // Zeroed first, so a failed stat gives mode 0 and the comparison in the caller fails instead
    // of reading garbage.
    struct stat status {};
    stat(path.c_str(), &status);
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
    return status.st_mode & 07777;
}

TEST(ToolMove, PagesTakeTheirNewPlacesAndOnlyTheDirectoryChanges)
{
    const std::string original = bookOf({1, 2, 3, 4, 5});
    const Bytes before = fixture::readRealFile(original);
    // Taken once from the untouched book: a move is expected to permute these values and create no
    // new ones.
    const std::vector<uint32_t> offsets = fixture::directoryOffsets(before);
    const std::vector<Decoded> pages = decodeAll(original);
    struct Move {
        const char* args;
        std::vector<int32_t> order;  // the old page of each page afterwards
    };
    // The moved page ends up at the number given by --to, and the pages between close the gap.
    // With --page 1 --to 3, pages 2 and 3 shift down and old page 1 becomes page 3, so the order
    // is 2, 3, 1, 4, 5.
    const Move moves[] = {
        {"--page 1 --to 3", {2, 3, 1, 4, 5}},
        {"--page 5 --to 1", {5, 1, 2, 3, 4}},
        {"--page 2 --to last", {1, 3, 4, 5, 2}},
        {"--page last --to 4", {1, 2, 3, 5, 4}},
        {"--page 4 --to 3 --no-wait", {1, 2, 4, 3, 5}},
    };
    for (const Move& move : moves) {
        // A fresh copy for each move, so the orders in the table all count from the original book
        // and do not build on one another.
        const std::string book = copyOf(original);
        ToolRun run = runTool("move " + q(book) + " " + move.args);
        EXPECT_EQ(0, run.exitCode) << move.args << ": " << run.err;
        EXPECT_EQ("", run.out);
        EXPECT_EQ("", run.err);
        const Bytes after = fixture::readRealFile(book);
        // Must stop the test on a mismatch: the std::equal below takes no end for the second range
        // and would read past a shorter file.
        ASSERT_EQ(before.size(), after.size()) << move.args;
        EXPECT_TRUE(std::equal(before.begin() + AREA, before.end(), after.begin() + AREA)) << move.args;
        std::vector<uint32_t> expected;
        // Page numbers count from 1 and the vector from 0. For the first move this gives the old
        // offsets at indexes 1, 2, 0, 3, 4.
        for (int32_t old : move.order)
            expected.push_back(offsets[static_cast<size_t>(old) - 1]);
        EXPECT_EQ(expected, fixture::directoryOffsets(after)) << move.args;
        for (size_t i = 0; i < move.order.size(); ++i)
            EXPECT_TRUE(decode(book, static_cast<int32_t>(i) + 1) ==
                        pages[static_cast<size_t>(move.order[i]) - 1])
                << move.args << ": page " << i + 1;
    }
}

TEST(ToolMove, RefusalsAndNoMovesLeaveTheFileAsItWas)
{
    const std::string book = bookOf({1, 2, 3});
    const std::string plain = scratch(".pcx");
    ASSERT_EQ(0, runTool("convert " + q(picture(5, 3, 9)) + " " + q(plain)).exitCode);
    struct Case {
        std::string args;
        int exitCode;
        std::vector<std::string> pieces;  // of the one stderr line
    };
    // The exit status separates three outcomes: 0 when the page is already in its place, which
    // still prints a note on stderr, 1 when the file does not allow the move or is missing, and 2
    // when the command line itself is wrong.
    const Case cases[] = {
        {q(book) + " --page 2 --to 2", 0, {book + ": page 2 is page 2 already; the file is unchanged"}},
        {q(plain) + " --page 1 --to last", 0, {plain + ": page 1 is page 1 already"}},
        {q(book) + " --page 2 --to 4", 1, {book + ": --to 4 is out of range: the file has 3 pages"}},
        {q(book) + " --page 4 --to 1", 1, {book + ": page 4 is out of range: the file has 3 pages"}},
        {q(book) + " --page 0 --to 1", 1, {book + ": page 0 is out of range"}},
        {q(plain) + " --page 1 --to 2", 1, {plain + ": --to 2 is out of range: the file has 1 page"}},
        {q(book) + " --page 1", 2, {"pcxtool move: needs --page N and --to M"}},
        {q(book) + " --page 1 --to x", 2, {"--to x: not a page number or 'last'"}},
        {q(book) + " --page 1 --to 2 --jsn", 2, {"--jsn"}},
        {q(scratch(".dcx")) + " --page 1 --to 2", 1, {"no such file"}},
    };
    // Read once before the loop, so a change made by any case shows up against the original state
    // and not against the state the previous case left.
    const Bytes bookBytes = fixture::readRealFile(book);
    const Bytes plainBytes = fixture::readRealFile(plain);
    for (const Case& c : cases) {
        ToolRun run = runTool("move " + c.args);
        EXPECT_EQ(c.exitCode, run.exitCode) << c.args << ": " << run.err;
        EXPECT_TRUE(oneErrorLine(run, c.pieces)) << c.args;
        EXPECT_EQ("", run.out);
        // Both files are compared after every run, whichever of them the case names.
        EXPECT_EQ(bookBytes, fixture::readRealFile(book)) << c.args;
        EXPECT_EQ(plainBytes, fixture::readRealFile(plain)) << c.args;
    }
}

// The growth: each replace leaves the old page's bytes behind; a
// compact brings the file back to what the same pages made fresh hold, byte
// for byte.
TEST(ToolCompact, TenReplacementsGrowAFileAndCompactBringsItBack)
{
    const std::string book = bookOf({1, 2, 3}, "8");
    const std::string last = picture(8, 4, 40);
    // Nine replacements here and one more below make ten. They leave behind the original page 2
    // and the nine pictures of seeds 31 to 39, while the picture of seed 40 stays listed.
    for (uint8_t seed = 31; seed <= 39; ++seed)
        ASSERT_EQ(0, runTool("add " + q(book) + " " + q(picture(9, 5, seed)) +
                             " --page 2 --replace --depth 8").exitCode);
    ASSERT_EQ(0, runTool("add " + q(book) + " " + q(last) + " --page 2 --replace --depth 8").exitCode);
    // The same pages made fresh: bookOf's first and third pictures, and the last replacement.
    const std::string fresh = scratch(".dcx");
    // Widths 7 and 9 are what bookOf computes for seeds 1 and 3. With any other size or depth the
    // byte comparison below could not hold.
    for (const std::string& image : {picture(7, 4, 1), last, picture(9, 4, 3)})
        ASSERT_EQ(0, runTool("add " + q(fresh) + " " + q(image) + " --depth 8").exitCode);
    const std::vector<Decoded> pages = decodeAll(book);
    const Bytes grown = fixture::readRealFile(book);
    const Bytes freshBytes = fixture::readRealFile(fresh);
    // Ten abandoned pages, each with a 128-byte PCX header before its pixels, come to more than
    // 1000 bytes. This proves that there is something to drop before compact is tried.
    ASSERT_GT(grown.size(), freshBytes.size() + 10 * 100);
    // A mode that a newly created file does not get under the usual umask, so the check after the
    // compact shows that the mode was carried over from the old file.
    chmod(book.c_str(), 0640);

    ToolRun run = runTool("compact " + q(book));
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ("", run.err);
    EXPECT_EQ(book + ": " + std::to_string(grown.size()) + " -> " +
                  std::to_string(freshBytes.size()) + " bytes\n",
              run.out);
    // Equality with the fresh file also fixes the layout: pages in page order, from the end of the
    // directory area, without gaps.
    EXPECT_EQ(freshBytes, fixture::readRealFile(book));
    EXPECT_TRUE(decodeAll(book) == pages);
    EXPECT_EQ(0640u, modeOf(book));
    EXPECT_EQ(0u, leftovers(book));

    // Nothing is left to drop now.
    run = runTool("compact " + q(book));
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(book + ": nothing to drop (" + std::to_string(freshBytes.size()) + " bytes); unchanged\n",
              run.out);
    EXPECT_EQ(freshBytes, fixture::readRealFile(book));
}

// Containers built byte by byte: pages after deletes, junk between pages, a
// page cut short and a damaged one; every page reads as before, and the
// pages kept whole are named.
TEST(ToolCompact, DropsUnlistedBytesAndKeepsEveryPicture)
{
    // Fifteen values for 5 x 3 pixels in one plane; the rgb page below has eighteen for 3 x 2
    // pixels in three planes.
    const Bytes small = packedPage(fixture::headerFor(5, 3, 8, 1),
                                   {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                   fixture::trailer(4));
    const Bytes rgb = rgbPage(fixture::headerFor(3, 2, 8, 3),
                              {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 200, 100, 50, 25, 12, 6, 3, 1});
    // Four bytes short at the end, so the header is intact but the data stops too early.
    Bytes cut = rgb;
    cut.resize(cut.size() - 4);
    Bytes damaged = small;
    // A PCX header starts with 0x0A; any other first byte makes the header invalid while the rest
    // of the page stays as it was.
    damaged[0] = 0x0B;
    const Bytes junk(333, 0x21);
    struct Case {
        const char* name;
        std::vector<Bytes> bodies;  // laid out from 4100 in this order
        std::vector<size_t> listed;  // the bodies the directory lists, in page order
        uint64_t compacted;
        std::vector<std::string> notices;
    };
    // A damaged header gives no way to tell where the page ends, so page 1 of the last case keeps
    // the bytes up to the next listed page, the first junk included, and just the trailing junk
    // goes. In the case before it, the cut page lies last in the file, its data ends there, and
    // the junk ahead of it is dropped.
    const Case cases[] = {
        {"a deleted page's bytes", {small, rgb, small}, {2, 0}, AREA + 2 * small.size(), {}},
        {"junk between pages", {small, junk, rgb, junk}, {0, 2}, AREA + small.size() + rgb.size(), {}},
        {"a page cut short", {rgb, junk, cut}, {2, 0}, AREA + cut.size() + rgb.size(),
         {"page 1: kept whole (it is cut short)"}},
        {"a damaged page", {damaged, junk, small, junk}, {0, 2},
         AREA + damaged.size() + junk.size() + small.size(),
         {"page 1: kept whole (its header is damaged)"}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> at;
        uint32_t position = AREA;
        for (const Bytes& body : c.bodies) {
            // Offsets are collected for all bodies, listed or not. The directory then picks from
            // them, so listed {2, 0} makes the third body page 1 and the first body page 2, and
            // leaves the second as unlisted bytes.
            at.push_back(position);
            position += static_cast<uint32_t>(body.size());
        }
        std::vector<uint32_t> slots;
        for (size_t index : c.listed)
            slots.push_back(at[index]);
        Bytes file = fixture::directory(slots);
        for (const Bytes& body : c.bodies)
            file.insert(file.end(), body.begin(), body.end());
        const std::string book = written(file, ".dcx");
        // Decoded before the compact, since the tool rewrites this same path. The cut and damaged
        // pages are included and must decode to the same outcome afterwards.
        const std::vector<Decoded> pages = decodeAll(book);
        ToolRun run = runTool("compact " + q(book));
        EXPECT_EQ(0, run.exitCode) << c.name << ": " << run.err;
        EXPECT_EQ(book + ": " + std::to_string(file.size()) + " -> " + std::to_string(c.compacted) +
                      " bytes\n",
                  run.out)
            << c.name;
        for (const std::string& words : c.notices)
            EXPECT_TRUE(oneErrorLine(run, {book + ": " + words})) << c.name;
        // Silence is part of the contract: a compact that kept no page whole says nothing on
        // stderr.
        if (c.notices.empty()) {
            EXPECT_EQ("", run.err) << c.name;
        }
        const Bytes after = fixture::readRealFile(book);
        EXPECT_EQ(c.compacted, after.size()) << c.name;
        EXPECT_EQ(c.listed.size(), fixture::directoryOffsets(after).size()) << c.name;
        EXPECT_TRUE(decodeAll(book) == pages) << c.name;
    }
}

TEST(ToolCompact, FilesItLeavesAlone)
{
    const std::string plain = scratch(".pcx");
    ASSERT_EQ(0, runTool("convert " + q(picture(5, 3, 9)) + " " + q(plain)).exitCode);
    const Bytes page = fixture::readRealFile(plain);
    // Slot 1 points at a good page and slot 2 far beyond the end. One bad slot has to stop the
    // whole compact, as a rewrite could not carry that page over.
    const std::string pastEnd = written(
        [&] {
            Bytes file = fixture::directory({AREA, 99999});
            file.insert(file.end(), page.begin(), page.end());
            return file;
        }(),
        ".dcx");
    const std::string png = scratch(".png");
    writePng(png, samePicture(2, 8, 1, 1, {1, 2, 3}));
    struct Case {
        std::string file;
        int exitCode;
        std::string out;
        std::vector<std::string> errPieces;  // empty: nothing on stderr
    };
    const Case cases[] = {
        {plain, 0, plain + ": a plain PCX file, nothing to drop; unchanged\n", {}},
        {pastEnd, 1, "", {pastEnd + ": page 2: its slot points at offset 99999, past the end of the file"}},
        {png, 1, "", {png + ": a PNG file, not a PCX or DCX file"}},
        {scratch(".dcx"), 1, "", {"no such file"}},
    };
    for (const Case& c : cases) {
        // The last case names a file that does not exist, so it gets empty bytes here and skips
        // the comparison at the end of the loop.
        const Bytes before = fixture::fileExists(c.file) ? fixture::readRealFile(c.file) : Bytes();
        ToolRun run = runTool("compact " + q(c.file));
        EXPECT_EQ(c.exitCode, run.exitCode) << c.file << ": " << run.err;
        EXPECT_EQ(c.out, run.out);
        if (c.errPieces.empty()) {
            EXPECT_EQ("", run.err);
        } else {
            EXPECT_TRUE(oneErrorLine(run, c.errPieces));
        }
        if (!before.empty()) {
            EXPECT_EQ(before, fixture::readRealFile(c.file)) << c.file;
        }
    }
}

// A compact whose commit fails (every rename refused, after the working
// file was written and checked) leaves the file byte for byte as it was, and
// nothing beside it; with unnamed working files and with named ones.
TEST(ToolCompact, ACommitThatFailsLeavesTheFileAsItWas)
{
    const std::string original = bookOf({1, 2, 3});
    // The deleted page leaves unlisted bytes. Without them compact would report nothing to drop,
    // exit with 0 and never reach the commit under test.
    ASSERT_EQ(0, runTool("delete " + q(original) + " --page 2").exitCode);
    const Bytes before = fixture::readRealFile(original);
    // LD_PRELOAD takes a colon-separated list, so the second entry loads both libraries; the pair
    // is quoted as one shell word.
    const std::string preloads[] = {q(NO_RENAME_PRELOAD),
                                    q(std::string(NO_RENAME_PRELOAD) + ":" + NO_TMPFILE_PRELOAD)};
    for (const std::string& preload : preloads) {
        // The shell expands ${ASAN_OPTIONS:+...} to the options already set plus a colon, or to
        // nothing, so existing settings survive. The added option matters in sanitizer builds: the
        // address sanitizer otherwise refuses to start when another library is preloaded ahead of
        // it.
        ToolRun run = runTool("compact " + q(original),
                              "env ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 "
                              "LD_PRELOAD=" + preload);
        EXPECT_EQ(1, run.exitCode) << run.err;
        EXPECT_TRUE(oneErrorLine(run, {original + ": "})) << preload;
        EXPECT_EQ("", run.out);
        // The second round runs on this same file, so it also depends on the first having left the
        // unlisted bytes in place.
        EXPECT_EQ(before, fixture::readRealFile(original));
        EXPECT_EQ(0u, leftovers(original));
    }
}

// A compact whose working file cannot be made (a folder it may not write)
// leaves the file byte for byte as it was, and nothing beside it.
TEST(ToolCompact, AFolderItCannotWriteLeavesTheFileAsItWas)
{
    const std::string original = bookOf({1, 2, 3});
    ASSERT_EQ(0, runTool("delete " + q(original) + " --page 2").exitCode);
    std::string pattern = scratch("-readonly-XXXXXX");
    // mkdtemp replaces the XXXXXX in the buffer it is given, so it needs a writable,
    // null-terminated copy of the pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(nullptr, mkdtemp(name.data()));
    const std::string folder = name.data();
    const std::string book = folder + "/book.dcx";
    // The book has to be written before the folder loses its write permission.
    fixture::writeRealFile(book, fixture::readRealFile(original));
    const Bytes before = fixture::readRealFile(book);
    // Root writes any folder: the tool then runs as nobody.
    std::string runAs;
    if (geteuid() == 0) {
        runAs = "setpriv --reuid=65534 --regid=65534 --clear-groups";
        // Nobody may read and write the book itself, so the failure can come from the folder and
        // not from the file's own mode.
        ASSERT_EQ(0, chmod(book.c_str(), 0666));
    }
    // Entering and listing stay allowed, but creating, renaming and removing entries do not.
    ASSERT_EQ(0, chmod(folder.c_str(), 0555));
    ToolRun run = runTool("compact " + q(book), runAs);
    // Write permission returns right after the run, ahead of the checks, so a failed check cannot
    // leave the folder locked.
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(1, run.exitCode) << run.err;
    EXPECT_TRUE(oneErrorLine(run, {book + ": "}));
    EXPECT_EQ("", run.out);
    EXPECT_EQ(before, fixture::readRealFile(book));
    EXPECT_EQ(0u, leftovers(book));
}

// A directory of 1023 pages, some unlisted bytes among them: the module
// deletes nothing from it, so the tool rewrites the file without the page.
TEST(ToolDelete, FromAFullDirectoryRewritesTheFile)
{
    std::vector<Bytes> bodies;
    for (int i = 0; i < DCX_MAX_PAGES; ++i) {
        std::vector<uint8_t> pixels;
        // The pixels spell the page's index in binary, lowest bit first: page 6 has i = 5 and
        // starts 1, 0, 1, 0. The 16 pixels have room for all 1023 indexes, so no two pages look
        // alike and a page off by one is noticed.
        for (int p = 0; p < 16; ++p)
            pixels.push_back(static_cast<uint8_t>((i >> p) & 1));
        bodies.push_back(packedPage(fixture::headerFor(8, 2, 1, 1), pixels));
    }
    std::vector<uint32_t> slots;
    // Zeros hold the place of the directory, whose offsets are known once the bodies have been
    // appended; the real area is copied over them below.
    Bytes file(AREA, 0);
    for (int i = 0; i < DCX_MAX_PAGES; ++i) {
        slots.push_back(static_cast<uint32_t>(file.size()));
        file.insert(file.end(), bodies[i].begin(), bodies[i].end());
        // True for i = 0, 100, up to 1000, which puts eleven runs of 50 unlisted bytes in the
        // file.
        if (i % 100 == 0)
            file.insert(file.end(), 50, 0x11);  // a replaced page's bytes
    }
    const Bytes area = fixture::directory(slots);
    std::copy(area.begin(), area.end(), file.begin());
    const std::string original = written(file, ".dcx");
    const std::vector<Decoded> pages = decodeAll(original);
    // Later code indexes this vector by old page number, so a short result has to end the test
    // here.
    ASSERT_EQ(static_cast<size_t>(DCX_MAX_PAGES), pages.size());
    struct Case {
        const char* page;
        std::vector<int32_t> dropped;
        const char* named;  // as the line names them
    };
    const Case cases[] = {
        {"5", {5}, "page 5"},
        {"last", {DCX_MAX_PAGES}, "page 1023"},
        {"1,5", {1, 5}, "pages 1 and 5"},
    };
    for (const Case& c : cases) {
        const auto gone = [&](int32_t page) {
            return std::find(c.dropped.begin(), c.dropped.end(), page) != c.dropped.end();
        };
        const auto remaining = static_cast<size_t>(DCX_MAX_PAGES) - c.dropped.size();
        const std::string book = written(file, ".dcx");
        ToolRun run = runTool("delete " + q(book) + " --page " + c.page);
        EXPECT_EQ(0, run.exitCode) << run.err;
        // The run succeeds, yet the rewrite is announced on stderr, with the dropped pages named
        // by number even when the argument was 'last'.
        EXPECT_TRUE(oneErrorLine(run, {book + ": the directory was full (1023 pages), so the file was "
                                              "rewritten without " + c.named + ": " +
                                              std::to_string(remaining) + " pages"}));
        const Bytes after = fixture::readRealFile(book);
        // Expected size: the area plus the bodies of the pages that stay. The 550 unlisted bytes
        // are left out, so the rewrite must drop them along with the deleted pages.
        size_t kept = AREA;
        std::vector<int32_t> olds;
        for (int32_t i = 0; i < DCX_MAX_PAGES; ++i)
            if (!gone(i + 1)) {
                kept += bodies[static_cast<size_t>(i)].size();
                // Maps new pages to old ones. After deleting 1 and 5 it begins 2, 3, 4, 6, so new
                // page 4 is compared with old page 6.
                olds.push_back(i + 1);
            }
        EXPECT_EQ(kept, after.size());
        const std::vector<Decoded> left = decodeAll(book);
        // Guards the indexing of left in the loop below.
        ASSERT_EQ(remaining, left.size());
        for (size_t page = 0; page < remaining; ++page)
            EXPECT_TRUE(left[page] == pages[static_cast<size_t>(olds[page]) - 1])
                << "page " << page + 1;
        // Now an ordinary directory: the module deletes from it.
        run = runTool("delete " + q(book) + " --page 1");
        EXPECT_EQ(0, run.exitCode) << run.err;
        // An empty stderr shows that the ordinary delete was used this time, without the rewrite
        // and its message.
        EXPECT_EQ("", run.err);
        EXPECT_EQ(remaining - 1, fixture::directoryOffsets(fixture::readRealFile(book)).size());
    }
}

}  // namespace
