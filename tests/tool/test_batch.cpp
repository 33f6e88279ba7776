// pcxtool convert IN... --to DIR: a batch of generated PCX and DCX files
// gives the same outputs on one thread and on eight, and the batch's forms
// (names, formats, refusals) each do what they say.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <set>

#include "batch_support.h"

namespace {

using namespace tooltest;
using fixture::Bytes;
using fixture::HeaderFields;

// The generated batch: files named so the shell's order is theirs.
struct GeneratedBatch {
    std::string folder;
    int files = 0;
    // Counts pages put into the inputs, including the two that can't be converted, so expected
    // totals are taken as pages - 2.
    int pages = 0;
};

// Builds 150 PCX files, 48 DCX files and two broken files: 200 files in all. The pages come to 150
// + 322 + 4 = 476, and both counters are raised beside the writes so that the test's totals follow
// the loops.
GeneratedBatch generateBatch()
{
    GeneratedBatch batch;
    batch.folder = madeFolder("-batch-in");
    for (int i = 0; i < 150; ++i) {
        // Starting at 100 keeps each number at three digits, so p100 to p249 sort as text in the
        // order they were made.
        fixture::writeRealFile(batch.folder + "/p" + std::to_string(100 + i) + ".pcx",
                               generatedPage(DEPTHS[i % 4], i));
        ++batch.files;
        ++batch.pages;
    }
    for (int i = 0; i < 48; ++i) {
        std::vector<Bytes> pages;
        // File i = 0 gets 2 pages, i = 9 gets 11 and i = 10 gets 12, then the cycle starts again.
        // The test relies on this for d100 (one-digit page numbers) and d109 (two-digit ones).
        const int count = 2 + i % 11;  // up to 12 pages: two-digit numbers
        for (int p = 0; p < count; ++p)
            pages.push_back(generatedPage(DEPTHS[(i + p) % 4], 1000 + 17 * i + p));
        // The seeds 1000 + 17 * i + p never meet between files, since p stays below 12 and so
        // below the step of 17; they also lie above the seeds 0 to 149 of the PCX files.
        fixture::writeRealFile(batch.folder + "/d" + std::to_string(100 + i) + ".dcx",
                               fixture::dcx(pages));
        ++batch.files;
        batch.pages += count;
    }
    // Page 2 of 3 has a depth no page has: pages 1 and 3 are still written.
    Bytes damaged = generatedPage(8, 7);
    // Byte 3 of a PCX header is the number of bits per pixel in a plane. The rest of the page
    // stays well formed, so the depth is what makes it fail.
    damaged[3] = 5;
    fixture::writeRealFile(batch.folder + "/damaged.dcx",
                           fixture::dcx({generatedPage(1, 5), damaged, generatedPage(24, 9)}));
    // A page whose data ends halfway.
    Bytes page = generatedPage(24, 31);
    // The 128-byte header is kept whole and half of the encoded data after it goes, so the page is
    // recognised and fails while its rows are read.
    page.resize(128 + (page.size() - 128) / 2);
    fixture::writeRealFile(batch.folder + "/short.pcx", page);
    batch.files += 2;
    // Three pages in damaged.dcx and one in short.pcx; one page of each is never written.
    batch.pages += 4;
    return batch;
}

// Runs the tool from inside the batch's folder, so the shell expands the patterns there and
// messages name the files without a path. Because of that change of folder, out has to be a path
// that does not depend on the current one.
ToolRun convertBatch(const GeneratedBatch& batch, const std::string& out, int jobs)
{
    return runTool("convert *.pcx *.dcx --to " + q(out) + " --jobs " + std::to_string(jobs),
                   "cd " + q(batch.folder) + " &&");
}

TEST(BatchTest, OneThreadAndEightGiveTheSameOutputs)
{
    const GeneratedBatch batch = generateBatch();
    // The batch has exactly 200 files, so taking one away from the generator stops the test here.
    ASSERT_GE(batch.files, 200);
    const std::string one = madeFolder("-batch-one");
    const std::string eight = madeFolder("-batch-eight");
    const ToolRun serial = convertBatch(batch, one, 1);
    const ToolRun threaded = convertBatch(batch, eight, 8);

    // Two files fail, which makes the exit code 1 even though the other 198 are converted.
    EXPECT_EQ(serial.exitCode, 1);
    EXPECT_EQ(threaded.exitCode, 1);
    // Threads may report their failures in either order, so the two runs are compared by their
    // sorted lines; the summary's place as the last line is checked separately on the unsorted
    // text.
    const std::vector<std::string> lines = sortedLines(serial.err);
    EXPECT_EQ(lines, sortedLines(threaded.err));
    // For this batch: 198 of 200 files and 474 pages. damaged.dcx counts as a failed file, yet its
    // two good pages are among the pages converted.
    const std::string summary = "pcxtool: " + std::to_string(batch.files - 2) + " of " +
                                std::to_string(batch.files) + " files converted (" +
                                std::to_string(batch.pages - 2) + " pages), 2 failed";
    EXPECT_EQ(linesOf(serial.err).back(), summary);
    EXPECT_EQ(linesOf(threaded.err).back(), summary);
    // Sorted, the summary's count comes before the two failures' names.
    ASSERT_EQ(lines.size(), 3u) << serial.err;
    // rfind with position 0 finds the text at the very start or not at all, so this is a prefix
    // test; the reason given after the page number is left open.
    EXPECT_EQ(lines[1].rfind("pcxtool: damaged.dcx: page 2: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("pcxtool: short.pcx: page 1: the page is cut short", 0), 0u)
        << lines[2];

    const std::vector<std::string> names = filesIn(one);
    EXPECT_EQ(names.size(), static_cast<size_t>(batch.pages - 2));
    EXPECT_EQ(names, filesIn(eight));
    // The lists of names were compared just before; here the bytes must agree too. The ASSERT
    // stops at the first differing file instead of printing hundreds.
    for (const std::string& name : names)
        ASSERT_EQ(fixture::readRealFile(one + "/" + name), fixture::readRealFile(eight + "/" + name))
            << name;
    // One page gives a name without a number, 2 or 3 pages one digit, and the 11 pages of d109 two
    // digits. binary_search needs names to be sorted.
    for (const char* name : {"damaged-1.png", "damaged-3.png", "p100.png", "d100-1.png",
                             "d109-01.png", "d109-11.png"})
        EXPECT_TRUE(std::binary_search(names.begin(), names.end(), name)) << name;
    // The failed page leaves a gap: page 3 keeps its number instead of moving up to 2.
    EXPECT_FALSE(std::binary_search(names.begin(), names.end(), "damaged-2.png"));
    EXPECT_FALSE(std::binary_search(names.begin(), names.end(), "short.png"));
}

// What the outputs hold: the pages' own pixels, through the palette at 8
// bits and as they are at 24.
TEST(BatchTest, OutputsHoldThePagesPixels)
{
    const std::string in = madeFolder("-batch-pixels");
    fixture::writeRealFile(in + "/book.dcx",
                           fixture::dcx({generatedPage(8, 3), generatedPage(24, 4)}));
    const std::string out = madeFolder("-batch-pixels-out");
    ToolRun run = runTool("convert " + q(in + "/book.dcx") + " --to " + q(out) + " --jobs 2");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "pcxtool: 1 of 1 file converted (2 pages)\n");

    // The size of a generated page follows from its seed, here 3, giving 12 by 6 pixels. This
    // repeats the generator's rule, so the two must change together.
    const int32_t width8 = 9 + 3, height8 = 3 + 3;
    // Each index v stands for the colour (v, 255 - v, 7 * v), the last cut to a byte: index 40
    // becomes 40, 215 and 280 - 256 = 24.
    std::vector<uint8_t> expected8;
    for (uint8_t v : pixelsOf(width8, height8, 3, 256))
        expected8.insert(expected8.end(), {v, static_cast<uint8_t>(255 - v), static_cast<uint8_t>(7 * v)});
    EXPECT_EQ(readPng(out + "/book-1.png").rgb, expected8);

    const int32_t width24 = 9 + 4, height24 = 3 + 4;
    // Seed 4 gives 13 by 7 pixels, so 21 rows of 13 make the 273 samples needed, three for each
    // pixel.
    const std::vector<uint8_t> planes = pixelsOf(width24, 3 * height24, 4, 256);
    std::vector<uint8_t> expected24;
    // Despite the name planes, a pixel's three samples lie side by side: pixel x = 2, y = 1 reads
    // samples 3 * (13 + 2) = 45 to 47.
    for (int32_t y = 0; y < height24; ++y)
        for (int32_t x = 0; x < width24; ++x)
            for (int p = 0; p < 3; ++p)
                expected24.push_back(planes[static_cast<size_t>(3 * (y * width24 + x) + p)]);
    EXPECT_EQ(readPng(out + "/book-2.png").rgb, expected24);
}

// The inputs of the forms: pages of one, three and twelve pages, two
// pictures, and names that clash with them.
std::string formsInputs()
{
    // Each call makes its own set of inputs, and out/ is not among them: a caller that wants it
    // creates it.
    const std::string in = madeFolder("-batch-forms");
    EXPECT_EQ(mkdir((in + "/sub").c_str(), 0755), 0);
    fixture::writeRealFile(in + "/one.pcx", generatedPage(8, 1));
    fixture::writeRealFile(in + "/sub/one.pcx", generatedPage(24, 2));
    // A single page would become twelve-01.png, the very name that page 1 of twelve.dcx gets.
    fixture::writeRealFile(in + "/twelve-01.pcx", generatedPage(1, 3));
    std::vector<Bytes> pages;
    for (int p = 0; p < 12; ++p)
        pages.push_back(generatedPage(DEPTHS[p % 4], 40 + p));
    fixture::writeRealFile(in + "/twelve.dcx", fixture::dcx(pages));
    // Leaves the first three pages, so this must come after twelve.dcx is written.
    pages.resize(3);
    fixture::writeRealFile(in + "/three.dcx", fixture::dcx(pages));
    writePng(in + "/pic.png", samePicture(2, 8, 3, 2, cycled(3, 2, {10, 200, 30, 90}, 3)));
    fixture::writeRealFile(in + "/grey.pgm", netpbmFile("P5 2 2 255\n", {0, 80, 160, 240}));
    // Rows of three plane lines of 2 bytes each: the data ends in row 3 of 6.
    Bytes cut = rgbPage(fixture::headerFor(8, 6, 8, 3), std::vector<uint8_t>(144, 0x10));
    // A plane line of 8 equal bytes is coded as a count and a value, so a row takes 6 bytes. The
    // cut leaves the header, two whole rows and 3 bytes: one plane line of row 3 and half of the
    // next.
    cut.resize(128 + 2 * 6 + 3);
    fixture::writeRealFile(in + "/short.pcx", cut);
    return in;
}

struct FormCase {
    const char* what;
    // Pasted into a shell command unquoted, so spaces separate arguments and names must need no
    // quoting.
    const char* args;      // run in the inputs' folder; out/ is made empty first
    const char* existing;  // a file put in out/ first, or null
    int exitCode;
    // Compared whole and in order, so entries must be listed sorted: the summary comes first
    // because its digit sorts before the letters of a file name.
    std::vector<std::string> lines;  // stderr, sorted
    // Listed in the order filesIn gives. Empty also for the cases that name another folder, which
    // shows that nothing strayed into out/.
    std::vector<std::string> files;  // out/ afterwards
};

// Ends the messages of the cases with exit code 2, where the command itself is refused; failures
// met with the files give 1 and go without it.
const char* const USAGE = " (see 'pcxtool convert --help')";
// Text that is no PNG, so a file left alone can be told from one replaced by a real output.
const std::string KEPT = "kept as it was";

// Each case runs on its own with a fresh out/, so their order does not matter. Messages ending in
// USAGE start as std::string because two character pointers can't be added.
const FormCase FORM_CASES[] = {
    {"one output per page, numbers padded to the page count", "one.pcx three.dcx twelve.dcx --to out",
     nullptr, 0, {"pcxtool: 3 of 3 files converted (16 pages)"},
     {"one.png", "three-1.png", "three-2.png", "three-3.png", "twelve-01.png", "twelve-02.png",
      "twelve-03.png", "twelve-04.png", "twelve-05.png", "twelve-06.png", "twelve-07.png",
      "twelve-08.png", "twelve-09.png", "twelve-10.png", "twelve-11.png", "twelve-12.png"}},
    {"pictures become PCX files", "pic.png grey.pgm --to out", nullptr, 0,
     {"pcxtool: 2 of 2 files converted (2 pages)"}, {"grey.pcx", "pic.pcx"}},
    {"--format dcx from pictures", "pic.png grey.pgm --to out --format dcx", nullptr, 0,
     {"pcxtool: 2 of 2 files converted (2 pages)"}, {"grey.dcx", "pic.dcx"}},
    {"--format pcx from a picture and a page", "pic.png one.pcx --to out --format pcx", nullptr, 0,
     {"pcxtool: 2 of 2 files converted (2 pages)"}, {"one.pcx", "pic.pcx"}},
    {"--format dcx keeps a file's pages in one", "three.dcx --to out --format=dcx", nullptr, 0,
     {"pcxtool: 1 of 1 file converted (3 pages)"}, {"three.dcx"}},
    {"--format ppm names the outputs", "three.dcx --to out --format ppm --jobs 3", nullptr, 0,
     {"pcxtool: 1 of 1 file converted (3 pages)"}, {"three-1.ppm", "three-2.ppm", "three-3.ppm"}},
    {"a PCX file holds one page", "three.dcx one.pcx --to out --format pcx", nullptr, 1,
     {"pcxtool: 1 of 2 files converted (1 page), 1 failed",
      "pcxtool: three.dcx: holds 3 pages, and a PCX file holds one (--format dcx keeps them in one "
      "file)"},
     {"one.pcx"}},
    {"a picture is not made a PNG", "pic.png one.pcx --to out --format png", nullptr, 1,
     {"pcxtool: 1 of 2 files converted (1 page), 1 failed",
      "pcxtool: pic.png: a picture (PNG, TIFF, JPEG or Netpbm) is converted to PCX, DCX, TIFF or "
      "PDF (--format pcx, dcx, tiff or pdf), not to png"},
     {"one.png"}},
    {"--no-clobber leaves an output and its input alone", "one.pcx three.dcx --to out --no-clobber",
     "one.png", 1,
     {"pcxtool: 1 of 2 files converted (3 pages), 1 failed",
      "pcxtool: out/one.png: already exists, and --no-clobber leaves it as it is; one.pcx is not "
      "converted"},
     {"one.png", "three-1.png", "three-2.png", "three-3.png"}},
    {"without --no-clobber an output is replaced", "one.pcx --to out", "one.png", 0,
     {"pcxtool: 1 of 1 file converted (1 page)"}, {"one.png"}},
    {"two inputs of one name", "one.pcx sub/one.pcx --to out", nullptr, 2,
     {std::string("pcxtool convert: one.pcx and sub/one.pcx would both write out/one.png") + USAGE},
     {}},
    {"a page's name and a file's", "twelve.dcx twelve-01.pcx --to out", nullptr, 2,
     {std::string("pcxtool convert: twelve.dcx and twelve-01.pcx would both write "
                  "out/twelve-01.png") + USAGE},
     {}},
    {"an output that is an input", "one.pcx --to . --format pcx", nullptr, 1,
     {"pcxtool: ./one.pcx: the output is one of the inputs; name another folder"}, {}},
    {"a missing folder", "one.pcx --to nowhere", nullptr, 1,
     {"pcxtool: the folder nowhere does not exist"}, {}},
    {"a missing input, the others converted", "one.pcx missing.pcx --to out", nullptr, 1,
     {"pcxtool: 1 of 2 files converted (1 page), 1 failed", "pcxtool: missing.pcx: no such file"},
     {"one.png"}},
    {"a page cut short, the others converted", "short.pcx one.pcx --to out", nullptr, 1,
     {"pcxtool: 1 of 2 files converted (1 page), 1 failed",
      "pcxtool: short.pcx: page 1: the page is cut short: its data ends in row 3 of 6 "
      "(--keep-truncated writes it with rows 3 to 6 black)"},
     {"one.png"}},
    {"--keep-truncated writes it", "short.pcx one.pcx --to out --keep-truncated", nullptr, 0,
     {"pcxtool: 2 of 2 files converted (2 pages)",
      "pcxtool: short.pcx: page 1: the page is cut short: its data ends in row 3 of 6; rows 3 to "
      "6 written black"},
     {"one.png", "short.png"}},
    {"--keep-truncated into a DCX file", "short.pcx --to out --keep-truncated --format dcx",
     nullptr, 0,
     {"pcxtool: 1 of 1 file converted (1 page)",
      "pcxtool: short.pcx: page 1: the page is cut short: its data ends in row 3 of 6; rows 3 to "
      "6 written black"},
     {"short.dcx"}},
    {"--jobs out of range", "one.pcx --to out --jobs 0", nullptr, 2,
     {std::string("pcxtool convert: --jobs takes a number of threads from 1 to 256") + USAGE}, {}},
    {"--jobs without --to", "one.pcx one.png --jobs 2", nullptr, 2,
     {std::string("pcxtool convert: --jobs goes with --to DIR") + USAGE}, {}},
    {"an unknown format", "one.pcx --to out --format jpg", nullptr, 2,
     {std::string("pcxtool convert: --format must be png, pnm, pbm, pgm, ppm, pcx, dcx, tiff, "
                  "tif or pdf, not 'jpg'") + USAGE},
     {}},
    {"standard input has no name", "- --to out", nullptr, 2,
     {std::string("pcxtool convert: a batch names each output after its input: standard input "
                  "has no name") + USAGE},
     {}},
};

TEST(BatchTest, FormsTable)
{
    const std::string in = formsInputs();
    const std::vector<std::string> inputs = {"one.pcx",  "sub/one.pcx", "twelve-01.pcx",
                                             "twelve.dcx", "three.dcx", "pic.png",
                                             "grey.pgm", "short.pcx"};
    // The inputs' bytes before the first run, in the order of inputs, for the comparison after the
    // last one.
    std::vector<Bytes> before;
    for (const std::string& input : inputs)
        before.push_back(fixture::readRealFile(in + "/" + input));
    // Lies inside the inputs' folder because the cases say "--to out" and run from there.
    const std::string out = in + "/out";
    for (const FormCase& form : FORM_CASES) {
        SCOPED_TRACE(form.what);
        // Removes what the case before wrote; otherwise its outputs would show up in this case's
        // list of files.
        runCommand("rm -rf " + q(out));
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        if (form.existing != nullptr)
            fixture::writeRealFile(out + "/" + form.existing, Bytes(KEPT.begin(), KEPT.end()));
        const ToolRun run = runTool(std::string("convert ") + form.args, "cd " + q(in) + " &&");
        EXPECT_EQ(run.exitCode, form.exitCode) << run.err;
        EXPECT_EQ(sortedLines(run.err), form.lines) << run.err;
        EXPECT_EQ(filesIn(out), form.files);
        EXPECT_TRUE(run.out.empty()) << run.out;
        if (form.existing == nullptr)
            continue;
        const Bytes existing = fixture::readRealFile(out + "/" + form.existing);
        const bool kept = existing == Bytes(KEPT.begin(), KEPT.end());
        // The file put there must survive exactly when the case passes --no-clobber. In the other
        // case it must have become a readable PNG, so neither leftover text nor a half-written
        // file passes.
        EXPECT_EQ(kept, std::string(form.args).find("--no-clobber") != std::string::npos);
        EXPECT_TRUE(kept || readPng(out + "/" + form.existing).valid);
    }
    // Checked once after the whole table, so a failure names the input that changed but not the
    // case that changed it. The case writing into the inputs' own folder is the one most likely to
    // show here.
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(fixture::readRealFile(in + "/" + inputs[i]), before[i]) << inputs[i];
}

// Pages saved into a DCX or PCX file show what the pages showed.
TEST(BatchTest, ContainersKeepThePagesPictures)
{
    const std::string in = formsInputs();
    const std::string out = madeFolder("-batch-kept");
    ToolRun run = runTool("convert " + q(in + "/twelve.dcx") + " " + q(in + "/one.pcx") + " --to " +
                          q(out) + " --format dcx");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The pictures go to a folder of their own: a- files come from the sources and b- files from
    // the saved copies, page by page.
    const std::string pictures = madeFolder("-batch-kept-png");
    for (const char* name : {"twelve", "one"}) {
        // The first letter tells the two names apart: "one" is a PCX file with one page, "twelve"
        // a DCX file with twelve.
        const std::string source = in + "/" + name + (name[0] == 'o' ? ".pcx" : ".dcx");
        const std::string copy = out + "/" + name + ".dcx";
        ASSERT_EQ(runTool("extract " + q(source) + " " + q(pictures + "/a-%02d.png") + " --all").exitCode, 0);
        ASSERT_EQ(runTool("extract " + q(copy) + " " + q(pictures + "/b-%02d.png") + " --all").exitCode, 0);
        const int pages = name[0] == 'o' ? 1 : 12;
        // The round for "one" uses the names a-01.png and b-01.png again, so each round has to
        // compare its pages before the next one extracts.
        for (int page = 1; page <= pages; ++page) {
            char a[16], b[16];
            std::snprintf(a, sizeof a, "/a-%02d.png", page);
            std::snprintf(b, sizeof b, "/b-%02d.png", page);
            const PngFacts original = readPng(pictures + a);
            const PngFacts saved = readPng(pictures + b);
            // Two unreadable pictures could compare as equal, so both must be valid before their
            // pixels count.
            ASSERT_TRUE(original.valid && saved.valid) << name << " page " << page;
            // Compares the colours shown, not the files' bytes.
            EXPECT_EQ(saved.rgb, original.rgb) << name << " page " << page;
        }
    }
}

// SIGTERM in the middle of a batch whose working files have names (the
// file system refusing unnamed ones): every thread's working file is
// removed, and every output there is whole.
TEST(BatchTest, SigtermLeavesNoWorkingFileOfAnyThread)
{
    const std::string in = madeFolder("-batch-term");
    ASSERT_EQ(mkdir((in + "/out").c_str(), 0755), 0);
    // The signal must arrive while files remain, so there are far more files than the 8 threads,
    // each a page of 600 by 400 pixels in three planes. The shell starts the batch in the
    // background and looks into out/ every 5 ms; plain ls passes over names starting with a dot,
    // so a working file does not end the wait. kill -0 ends it if the tool is gone.
    constexpr int FILES = 64;
    const Bytes page = rgbPage(fixture::headerFor(600, 400, 8, 3), pixelsOf(600, 1200, 5, 256));
    for (int i = 0; i < FILES; ++i)
        fixture::writeRealFile(in + "/p" + std::to_string(100 + i) + ".pcx", page);
    // The sanitizer's runtime need not come first when the preload does.
    const std::string batch =
        "env ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 LD_PRELOAD=" +
        q(NO_TMPFILE_PRELOAD) + " " + q(PCXTOOL_PATH) + " convert *.pcx --to out --jobs 8";
    // Once the first output is there, the other threads are inside theirs.
    const ToolRun run = runCommand(
        "cd " + q(in) + " && { " + batch +
        " & pid=$!; while [ -z \"$(ls out)\" ] && kill -0 $pid 2>/dev/null; do sleep 0.005; "
        "done; kill -TERM $pid; wait $pid; }");
    // The shell's wait reports a process ended by a signal as 128 plus its number: 143 for
    // SIGTERM.
    EXPECT_EQ(run.exitCode, 128 + SIGTERM) << run.err;
    const std::vector<std::string> names = filesIn(in + "/out");
    // With all 64 outputs there, the signal would have come too late to test anything.
    EXPECT_LT(names.size(), static_cast<size_t>(FILES)) << "the batch ended before the signal";
    for (const std::string& name : names) {
        // Working files are known by their leading dot, so this check depends on filesIn listing
        // such names.
        EXPECT_NE(name[0], '.') << "a working file is left: " << name;
        EXPECT_TRUE(readPng(in + "/out/" + name).valid) << name;
    }
}

}  // namespace
