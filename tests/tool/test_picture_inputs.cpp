// TIFF and JPEG pictures as the inputs of add and convert, through the built
// tool: every directory of a TIFF a page, in order (FILE[LIST] the listed
// ones), each with the pixels ImageMagick sees and its resolution; JPEG
// wherever a PNG goes; both in a batch; crafted hostile files refused in
// one line with nothing written. The programs are part of the test
// machine's setup; without them the test fails.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "batch_support.h"
#include "page_files.h"
#include "picture_support.h"
#include "tool_support.h"

namespace {

using namespace tooltest;
using fixture::Bytes;
using picturetest::magickRgb;
using picturetest::mustRun;

const char* const IMAGEMAGICK = "/usr/bin/convert";
const char* const TIFFCP = "/usr/bin/tiffcp";

// What the pages made of the three-directory TIFF hold: its directories'
// sizes, depths and resolutions (50 pixels a centimetre is 127 dpi).
const PageFacts DIRECTORY_FACTS[] = {
    {61, 1, 200, 200},
    {50, 8, 300, 150},
    {33, 24, 127, 127},
};

// A TIFF of three directories, each written by ImageMagick and joined by
// tiffcp: a 1-bit Group 4 fax page, an 8-bit palette page (LZW) and a
// 24-bit RGB page (Deflate) in centimetre units.
std::string threeDirectoryTiff()
{
    static std::string path;
    if (!path.empty())
        return path;
    const std::string fax = scratch("-fax.tif");
    const std::string palette = scratch("-palette.tif");
    const std::string rgb = scratch("-rgb.tif");
    const std::string im = IMAGEMAGICK;
    mustRun(im + " -size 61x23 xc:white -fill black -draw 'circle 30,11 30,2' -type bilevel "
                 "-compress group4 -density 200 -units PixelsPerInch " + q(fax));
    mustRun(im + " -size 50x20 gradient:red-blue -type palette -compress lzw "
                 "-density 300x150 -units PixelsPerInch " + q(palette));
    mustRun(im + " -seed 7 -size 33x17 plasma:fractal -depth 8 -compress zip "
                 "-density 50 -units PixelsPerCentimeter " + q(rgb));
    path = scratch("-three.tif");
    mustRun(std::string(TIFFCP) + " " + q(fax) + " " + q(palette) + " " + q(rgb) + " " + q(path));
    return path;
}

// A colour JPEG of 300 dpi and a grey one of 72 x 96 dpi.
std::string colourJpeg()
{
    static std::string path;
    if (path.empty()) {
        path = scratch("-photo.jpg");
        mustRun(std::string(IMAGEMAGICK) + " -seed 3 -size 40x30 plasma:fractal -quality 90 "
                                           "-density 300 -units PixelsPerInch " + q(path));
    }
    return path;
}

std::string greyJpeg()
{
    static std::string path;
    if (path.empty()) {
        path = scratch("-grey.jpg");
        mustRun(std::string(IMAGEMAGICK) + " -size 21x64 gradient:black-white -colorspace gray "
                                           "-density 72x96 -units PixelsPerInch " + q(path));
    }
    return path;
}

// A picture a page comes from: the file, the picture's index in it, and what
// the page says of its size, depth and resolution.
struct Origin {
    std::string file;
    int32_t index;
    PageFacts facts;
};

// Every page of the output is its origin's picture: the facts, and the
// pixels ImageMagick reads from the picture.
void expectPictures(const std::string& output, const std::vector<Origin>& origins,
                    const std::string& what)
{
    const std::vector<PageFacts> facts = pageFacts(output);
    ASSERT_EQ(facts.size(), origins.size()) << what;
    for (size_t i = 0; i < origins.size(); ++i) {
        EXPECT_EQ(facts[i], origins[i].facts) << what << ": page " << i + 1;
        const std::string png = scratch(".png");
        const std::string page = output + "[" + std::to_string(i + 1) + "]";
        const ToolRun run = runTool("convert " + q(page) + " " + q(png));
        ASSERT_EQ(run.exitCode, 0) << what << ": " << run.err;
        EXPECT_EQ(readPng(png).rgb, magickRgb(origins[i].file, origins[i].index))
            << what << ": page " << i + 1;
    }
}

TEST(ToolPictureInputs, EveryDirectoryOfATiffAndEveryJpegIsAPage)
{
    const std::string tiff = threeDirectoryTiff();
    const std::string jpg = colourJpeg();
    const std::string grey = greyJpeg();
    const Origin fax{tiff, 0, DIRECTORY_FACTS[0]};
    const Origin palette{tiff, 1, DIRECTORY_FACTS[1]};
    const Origin rgb{tiff, 2, DIRECTORY_FACTS[2]};
    const Origin photo{jpg, 0, {40, 24, 300, 300}};
    const Origin greyPhoto{grey, 0, {21, 8, 72, 96}};

    struct Case {
        std::string name;
        std::string args;  // OUT stands for the output
        const char* ending;
        std::vector<Origin> pages;
        std::string piped = std::string();  // a file given on standard input
    };
    const Case cases[] = {
        {"every directory into a DCX file", "convert " + q(tiff) + " OUT", ".dcx",
         {fax, palette, rgb}},
        {"directory 2 as a PCX file", "convert " + q(tiff + "[2]") + " OUT", ".pcx", {palette}},
        {"listed directories", "convert " + q(tiff + "[1,3]") + " OUT", ".dcx", {fax, rgb}},
        {"every directory from standard input", "convert - OUT", ".dcx", {fax, palette, rgb},
         tiff},
        {"added with JPEGs around them",
         "add OUT " + q(jpg) + " " + q(tiff) + " " + q(grey), ".dcx",
         {photo, fax, palette, rgb, greyPhoto}},
        {"a JPEG from standard input", "convert - OUT", ".pcx", {photo}, jpg},
        {"a grey JPEG added", "add OUT " + q(grey), ".pcx", {greyPhoto}},
    };
    for (const Case& c : cases) {
        const std::string output = scratch(c.ending);
        std::string args = c.args;
        args.replace(args.find("OUT"), 3, q(output));
        const ToolRun run =
            c.piped.empty() ? runTool(args)
                            : runCommand("(cat " + q(c.piped) + " | " + q(PCXTOOL_PATH) + " " +
                                         args + ")");
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.name;
        expectPictures(output, c.pages, c.name);
    }
}

// An add of a TIFF's directories into a file keeps its pages; --replace takes
// one directory and refuses a TIFF of three.
TEST(ToolPictureInputs, AnAddKeepsThePagesBeforeAndPlacesOneDirectory)
{
    const std::string tiff = threeDirectoryTiff();
    const std::string book = seededDcx(2, 8, 20);
    const Bytes first = decodedRows(book, 1);
    const Bytes second = decodedRows(book, 2);
    ToolRun run = runTool("add " + q(book) + " " + q(tiff + "[3,1]"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<PageFacts> facts = pageFacts(book);
    ASSERT_EQ(facts.size(), 4u);
    EXPECT_EQ(decodedRows(book, 1), first);
    EXPECT_EQ(decodedRows(book, 2), second);
    EXPECT_EQ(facts[2], DIRECTORY_FACTS[0]);
    EXPECT_EQ(facts[3], DIRECTORY_FACTS[2]);

    const Bytes before = fixture::readRealFile(book);
    run = runTool("add " + q(book) + " " + q(tiff) + " --page 1 --replace");
    EXPECT_TRUE(refusedAs(run, 1, {book, "take one page", "gives 3"}));
    EXPECT_EQ(fixture::readRealFile(book), before);
    run = runTool("add " + q(book) + " " + q(tiff + "[2]") + " --page 1 --replace");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    facts = pageFacts(book);
    ASSERT_EQ(facts.size(), 4u);
    EXPECT_EQ(facts[0], DIRECTORY_FACTS[1]);
    EXPECT_EQ(decodedRows(book, 2), second);

    const std::string out = scratch(".pcx");
    run = runTool("convert " + q(tiff + "[4]") + " " + q(out));
    EXPECT_TRUE(refusedAs(run, 1, {tiff, "page 4 is out of range", "has 3 pages"}));
    run = runTool("convert " + q(tiff) + " " + q(out));
    EXPECT_TRUE(refusedAs(run, 1, {tiff, "gives 3 pages", ".dcx"}));
    EXPECT_FALSE(fixture::fileExists(out));
}

TEST(ToolPictureInputs, ABatchMakesATiffOneDcxFileAndAJpegAPage)
{
    const std::string in = madeFolder("-pictures-in");
    const std::string out = madeFolder("-pictures-out");
    mustRun("cp " + q(threeDirectoryTiff()) + " " + q(in + "/scan.tif"));
    mustRun("cp " + q(colourJpeg()) + " " + q(in + "/photo.jpg"));
    ToolRun run = runTool("convert " + q(in + "/scan.tif") + " " + q(in + "/photo.jpg") +
                          " --to " + q(out) + " --format dcx --jobs 2");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(linesOf(run.err),
              std::vector<std::string>{"pcxtool: 2 of 2 files converted (4 pages)"});
    EXPECT_EQ(filesIn(out), (std::vector<std::string>{"photo.dcx", "scan.dcx"}));
    const std::string scan = in + "/scan.tif";
    expectPictures(out + "/scan.dcx",
                   {{scan, 0, DIRECTORY_FACTS[0]}, {scan, 1, DIRECTORY_FACTS[1]},
                    {scan, 2, DIRECTORY_FACTS[2]}},
                   "batch to DCX");
    expectPictures(out + "/photo.dcx", {{in + "/photo.jpg", 0, {40, 24, 300, 300}}},
                   "batch JPEG");

    // As PCX files (the pictures' default), the TIFF of three is refused.
    const std::string plain = madeFolder("-pictures-pcx");
    run = runTool("convert " + q(in + "/scan.tif") + " " + q(in + "/photo.jpg") + " --to " +
                  q(plain));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(sortedLines(run.err),
              (std::vector<std::string>{
                  "pcxtool: " + in + "/scan.tif: holds 3 pages, and a PCX file holds one "
                                     "(--format dcx keeps them in one file)",
                  "pcxtool: 1 of 2 files converted (1 page), 1 failed"}));
    EXPECT_EQ(filesIn(plain), std::vector<std::string>{"photo.pcx"});
    expectPictures(plain + "/photo.pcx", {{in + "/photo.jpg", 0, {40, 24, 300, 300}}},
                   "batch JPEG to PCX");
}

// Every directory of a TIFF input goes into a TIFF or PDF output as its own
// page, from convert and from a batch: read back through a DCX file, each
// page is its directory's picture.
TEST(ToolPictureInputs, EveryDirectoryOfATiffGoesIntoTiffAndPdfOutputs)
{
    const std::string tiff = threeDirectoryTiff();
    const std::vector<Origin> origins = {
        {tiff, 0, DIRECTORY_FACTS[0]}, {tiff, 1, DIRECTORY_FACTS[1]}, {tiff, 2, DIRECTORY_FACTS[2]}};
    const std::string copy = scratch(".tiff");
    ToolRun run = runTool("convert " + q(tiff) + " " + q(copy));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string back = scratch(".dcx");
    ASSERT_EQ(runTool("convert " + q(copy) + " " + q(back)).exitCode, 0);
    expectPictures(back, origins, "TIFF to TIFF");

    const std::string in = madeFolder("-documents-in");
    const std::string out = madeFolder("-documents-out");
    mustRun("cp " + q(tiff) + " " + q(in + "/scan.tif"));
    for (const char* format : {"tiff", "pdf"}) {
        run = runTool("convert " + q(in + "/scan.tif") + " --to " + q(out) + " --format " + format);
        ASSERT_EQ(run.exitCode, 0) << format << ": " << run.err;
        EXPECT_EQ(linesOf(run.err),
                  std::vector<std::string>{"pcxtool: 1 of 1 file converted (3 pages)"})
            << format;
    }
    const std::string batchBack = scratch(".dcx");
    ASSERT_EQ(runTool("convert " + q(out + "/scan.tiff") + " " + q(batchBack)).exitCode, 0);
    expectPictures(batchBack, origins, "batch to TIFF");
    run = runCommand("pdfinfo " + q(out + "/scan.pdf"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const size_t pages = run.out.find("Pages:");
    ASSERT_NE(pages, std::string::npos) << run.out;
    EXPECT_EQ(std::stoi(run.out.substr(pages + 6)), 3) << run.out;
}

// The file a Deflate strip of directory 2 of a three-page TIFF written by
// libtiff is noise in: the directories are all there, page 2 cannot be read.
Bytes tiffWithDamagedMiddlePage()
{
    const std::string path = scratch("-damaged-middle.tif");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tiff, nullptr);
    if (tiff == nullptr)
        return {};
    for (uint32_t page = 0; page < 3; ++page) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 64);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 16);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
        const Bytes pixels = picturetest::varied(64 * 16, 256, 40 + page);
        for (uint32_t y = 0; y < 16; ++y)
            TIFFWriteScanline(tiff, const_cast<uint8_t*>(pixels.data() + 64 * y), y, 0);
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    tiff = TIFFOpen(path.c_str(), "r");
    TIFFSetDirectory(tiff, 1);
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets);
    TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts);
    const uint64_t offset = offsets[0];
    const uint64_t count = counts[0];
    TIFFClose(tiff);
    Bytes file = fixture::readRealFile(path);
    for (uint64_t i = offset + 2; i < offset + count; ++i)
        file[i] = static_cast<uint8_t>(i * 37);
    return file;
}

// A good JPEG with its frame's size, or a stretch of its coded data, changed.
Bytes jpegSized(uint16_t width, uint16_t height)
{
    Bytes file = fixture::readRealFile(colourJpeg());
    for (size_t i = 2; i + 9 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == 0xC0) {
            file[i + 5] = static_cast<uint8_t>(height >> 8);
            file[i + 6] = static_cast<uint8_t>(height);
            file[i + 7] = static_cast<uint8_t>(width >> 8);
            file[i + 8] = static_cast<uint8_t>(width);
            break;
        }
    }
    return file;
}

Bytes jpegCut()
{
    const Bytes file = fixture::readRealFile(colourJpeg());
    return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2));
}

// A TIFF of SIDE x SIDE grey pixels whose fields are changed.
constexpr uint32_t SIDE = 10;

Bytes greyTiff(uint16_t tag, uint32_t value)
{
    std::vector<picturetest::TiffEntry> entries = {
        {256, 3, 1, SIDE}, {257, 3, 1, SIDE}, {258, 3, 1, 8},         {259, 3, 1, 1},
        {262, 3, 1, 1},    {273, 4, 1, picturetest::TIFF_DATA},       {277, 3, 1, 1},
        {278, 3, 1, SIDE}, {279, 4, 1, SIDE * SIDE}};
    for (picturetest::TiffEntry& entry : entries)
        if (entry.tag == tag) {
            entry.type = 4;
            entry.value = value;
        }
    return picturetest::tiffFile(entries, picturetest::varied(SIDE * SIDE, 256));
}

TEST(ToolPictureInputs, HostileTiffAndJpegFilesAreOneLineAndWriteNothing)
{
    struct Case {
        const char* name;
        Bytes file;
        const char* ending;
        const char* piece;
    };
    const Case cases[] = {
        {"TIFF too wide for a page", greyTiff(256, 3000000), ".tif", "too large for a PCX page"},
        {"TIFF strip past the end", greyTiff(273, 0xFFFFFF00u), ".tif", "damaged TIFF"},
        // The strip starts 40 bytes before the end of the file.
        {"TIFF strip cut short",
         greyTiff(273, static_cast<uint32_t>(greyTiff(0, 0).size() - 40)), ".tif",
         "damaged TIFF"},
        {"TIFF directory past the end",
         [] {
             Bytes file = greyTiff(0, 0);
             fixture::putLe32(file, 4, 0x7FFFFFF0u);
             return file;
         }(),
         ".tif", "damaged TIFF"},
        {"TIFF whose page 2 of 3 is damaged", tiffWithDamagedMiddlePage(), ".tif", "page 2"},
        {"JPEG of huge dimensions", jpegSized(65000, 65000), ".jpg", "over the limit"},
        {"JPEG cut short", jpegCut(), ".jpg", "damaged JPEG"},
    };
    const std::string kept = seededDcx(2, 4, 60);
    const Bytes keptBytes = fixture::readRealFile(kept);
    for (const Case& c : cases) {
        const std::string input = written(c.file, c.ending);
        const std::string output = scratch(".dcx");
        ToolRun run = runTool("convert " + q(input) + " " + q(output));
        EXPECT_TRUE(refusedAs(run, 1, {input, c.piece})) << c.name;
        EXPECT_FALSE(fixture::fileExists(output)) << c.name;
        EXPECT_EQ(leftovers(output), 0u) << c.name;

        run = runTool("add " + q(kept) + " " + q(input));
        EXPECT_TRUE(refusedAs(run, 1, {input, c.piece})) << c.name;
        EXPECT_EQ(fixture::readRealFile(kept), keptBytes) << c.name;

        const std::string folder = madeFolder("-hostile");
        run = runTool("convert " + q(input) + " --to " + q(folder) + " --format dcx");
        EXPECT_EQ(run.exitCode, 1) << c.name;
        const std::vector<std::string> lines = linesOf(run.err);
        ASSERT_EQ(lines.size(), 2u) << c.name << ": " << run.err;
        EXPECT_NE(lines[0].find(input), std::string::npos) << c.name << ": " << run.err;
        EXPECT_NE(lines[0].find(c.piece), std::string::npos) << c.name << ": " << run.err;
        EXPECT_EQ(lines[1], "pcxtool: 0 of 1 file converted (0 pages), 1 failed") << c.name;
        EXPECT_TRUE(filesIn(folder).empty()) << c.name;
    }
}

// A TIFF of 1024 one-pixel directories has more pages than a DCX file holds:
// refused whole, in a batch as in a convert, nothing written.
TEST(ToolPictureInputs, ATiffOfMorePicturesThanADcxFileHoldsIsRefused)
{
    const std::string path = scratch("-1024.tif");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    for (int page = 0; page < 1024; ++page) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 1);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        uint8_t grey = static_cast<uint8_t>(page);
        TIFFWriteScanline(tiff, &grey, 0, 0);
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    const std::string output = scratch(".dcx");
    ToolRun run = runTool("convert " + q(path) + " " + q(output));
    EXPECT_TRUE(refusedAs(run, 1, {output, "at most 1023 pages", "give 1024"}));
    EXPECT_FALSE(fixture::fileExists(output));
    const std::string folder = madeFolder("-1024");
    run = runTool("convert " + q(path) + " --to " + q(folder) + " --format dcx");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(sortedLines(run.err),
              (std::vector<std::string>{"pcxtool: " + path + ": holds 1024 pictures, and a DCX "
                                                             "file holds at most 1023 pages",
                                        "pcxtool: 0 of 1 file converted (0 pages), 1 failed"}));
    EXPECT_TRUE(filesIn(folder).empty());
}

}  // namespace
