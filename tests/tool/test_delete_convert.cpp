// pcxtool delete and convert, and reading the sample files of other
// writers, run as a program.
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>
#include <png.h>

#include <cstdio>

#include "tool_support.h"

namespace {

using namespace tooltest;
using fixture::Bytes;
using fixture::HeaderFields;

// A page of width x 1 pixels at 8 bits whose pixels are all `value`, with a
// trailer in which colour value is (value, 2 value, 3 value).
Bytes markedPage(int32_t width, uint8_t value)
{
    // Byte 0 is the 0x0C marker and 256 colour triples follow it, 769 bytes in all, so the triple
    // of colour value starts at 1 + 3 * value. For value 10 that is bytes 31 to 33, and for 255
    // the last byte written is 768, the end of the trailer.
    Bytes trailer(769, 0);
    trailer[0] = 0x0C;
    trailer[1 + 3 * value] = value;
    trailer[2 + 3 * value] = static_cast<uint8_t>(2 * value);
    trailer[3 + 3 * value] = static_cast<uint8_t>(3 * value);
    return packedPage(fixture::headerFor(width, 1, 8, 1),
                      std::vector<uint8_t>(static_cast<size_t>(width), value), trailer);
}

// The RGB bytes a markedPage of the same width and value should read back as: markedRgb(7, 30) is
// (30, 60, 90) seven times. The casts match those in the trailer, so both wrap alike from value 86
// on, where 3 * value passes 255.
std::vector<uint8_t> markedRgb(int32_t width, uint8_t value)
{
    std::vector<uint8_t> rgb;
    for (int32_t x = 0; x < width; ++x)
        rgb.insert(rgb.end(), {value, static_cast<uint8_t>(2 * value), static_cast<uint8_t>(3 * value)});
    return rgb;
}

// Width of each page as info reports it, in page order.
std::vector<int32_t> pageWidths(const std::string& file)
{
    std::vector<int32_t> widths;
    // The exit code is not looked at here. A run that prints no widths gives an empty list, which
    // then fails the caller's comparison.
    ToolRun run = runTool("info --json " + q(file));
    // The key searched for, with its quotes, colon and space, is 9 characters long, so at + 9 is
    // the first digit of the number, and std::stoi stops at the first character after the digits.
    // Searching on from at + 1 keeps the same match from being found again.
    for (size_t at = run.out.find("\"width\": "); at != std::string::npos;
         at = run.out.find("\"width\": ", at + 1))
        widths.push_back(std::stoi(run.out.substr(at + 9)));
    return widths;
}

// The three pages differ in width (3, 5, 7) as well as in colour, so a list of widths is enough to
// tell which pages are left and in what order.
std::string threePageFile()
{
    std::string path = scratch(".dcx");
    fixture::writeRealFile(path, fixture::dcx({markedPage(3, 10), markedPage(5, 20), markedPage(7, 30)}));
    return path;
}

// Samples step by 41 modulo 256, so they run through all 256 values before repeating, and the seed
// shifts the start: seed 1 gives 7, 48, 89 for the first pixel. Images with different seeds
// therefore differ from their first pixel on, and a swapped page shows up.
PngSpec smallRgb(int32_t width, int32_t height, uint8_t seed)
{
    PngSpec fields;
    fields.width = width;
    fields.height = height;
    fields.colorType = PNG_COLOR_TYPE_RGB;
    for (int32_t i = 0; i < width * height * 3; ++i)
        fields.samples.push_back(static_cast<uint16_t>((i * 41 + seed * 7) % 256));
    return fields;
}

// Deletes from the middle and then from the end, checking page numbers, file length and pixels in
// between.
TEST(ToolDelete, RemovesOnePageAndKeepsTheOthers)
{
    std::string file = threePageFile();
    // Taken before the delete, because the file is expected to keep its exact length: removing a
    // page does not shrink the file or move its end.
    const size_t length = fixture::readRealFile(file).size();
    ToolRun run = runTool("delete " + q(file) + " --page 2");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(pageWidths(file), (std::vector<int32_t>{3, 7}));
    EXPECT_EQ(fixture::readRealFile(file).size(), length);
    // The pages after the deleted one move up by a number, so page 2 is now the former page 3, 7
    // pixels wide and of colour 30. Comparing its pixels shows that the directory entry still
    // leads to the right data.
    std::string png = scratch(".png");
    ASSERT_EQ(runTool("extract " + q(file) + " " + q(png) + " --page 2").exitCode, 0);
    EXPECT_EQ(readPng(png).rgb, markedRgb(7, 30));
    ASSERT_EQ(runTool("delete " + q(file) + " --page last").exitCode, 0);
    EXPECT_EQ(pageWidths(file), (std::vector<int32_t>{3}));
}

// A page that cannot be deleted is refused with exit code 1, whereas a command line that makes no
// sense ends with exit code 2. So "-1" counts as a number that is out of range, while "two" is a
// usage error.
TEST(ToolDelete, RefusalsNameTheFileAndLeaveItAlone)
{
    std::string three = threePageFile();
    std::string single = scratch(".dcx");
    fixture::writeRealFile(single, fixture::dcx({markedPage(3, 1)}));
    std::string plain = scratch(".pcx");
    fixture::writeRealFile(plain, markedPage(3, 1));
    // Just a path: nothing is written there, and the check after the loop makes sure that the
    // refused delete has not created the file.
    std::string missing = scratch(".dcx");

    struct Case {
        std::string file;
        const char* page;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {three, "4", {"page 4 is out of range", "has 3 pages"}},
        {three, "0", {"page 0 is out of range"}},
        {three, "-1", {"page -1 is out of range"}},
        {single, "1", {"page 1", "holds only one page"}},
        {plain, "1", {"page 1", "a plain PCX file holds one page"}},
        {missing, "1", {"no such file"}},
    };
    for (const Case& c : cases) {
        // Read again for every case, since several cases share a file. A case that changed it
        // would fail by itself and not carry over into the next one's comparison.
        Bytes before = fixture::readRealFile(c.file);
        ToolRun run = runTool("delete " + q(c.file) + " --page " + c.page);
        EXPECT_EQ(run.exitCode, 1) << c.file << " " << c.page;
        std::vector<std::string> pieces = c.pieces;
        // The path is added to the expected pieces of each case, so every refusal in the table has
        // to name its file.
        pieces.push_back(c.file);
        EXPECT_TRUE(oneErrorLine(run, pieces)) << c.page;
        EXPECT_EQ(fixture::readRealFile(c.file), before);
    }
    EXPECT_FALSE(fixture::fileExists(missing));
    ToolRun notNumber = runTool("delete " + q(three) + " --page two");
    EXPECT_EQ(notNumber.exitCode, 2);
    EXPECT_NE(notNumber.err.find("--page two: not a page number or 'last'"), std::string::npos);
    ToolRun noPage = runTool("delete " + q(three));
    EXPECT_EQ(noPage.exitCode, 2);
    EXPECT_NE(noPage.err.find("needs --page"), std::string::npos);
}

// Takes PNG images into both kinds of file and back out. The three differ in width (5, 3, 9) and
// in seed, so order and pixels can both be checked.
TEST(ToolConvert, PngsBecomePcxAndDcxFiles)
{
    PngSpec a = smallRgb(5, 4, 1), b = smallRgb(3, 7, 2), c = smallRgb(9, 1, 3);
    std::string pa = scratch(".png"), pb = scratch(".png"), pc = scratch(".png");
    writePng(pa, a);
    writePng(pb, b);
    writePng(pc, c);
    std::string pcx = scratch(".pcx");
    ASSERT_EQ(runTool("convert " + q(pa) + " " + q(pcx)).exitCode, 0);
    EXPECT_EQ(fixture::readRealFile(pcx).at(0), 0x0A);
    std::string dcx = scratch(".dcx");
    // The filler is far longer than three tiny pages need. If the tool wrote over the start of the
    // old file without cutting it off, the length check below would still find 100000 bytes.
    fixture::writeRealFile(dcx, Bytes(100000, 0xEE));  // replaced whole
    ToolRun run = runTool("convert " + q(pa) + " " + q(pb) + " " + q(pc) + " " + q(dcx));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(pageWidths(dcx), (std::vector<int32_t>{5, 3, 9}));
    EXPECT_LT(fixture::readRealFile(dcx).size(), 100000u);

    std::string stem = fixture::scratchPath("tool-convert");
    // Page files left by an earlier run under the same stem would otherwise satisfy the
    // comparisons below even if this run wrote nothing.
    for (int page = 1; page <= 3; ++page)
        std::remove((stem + "-" + std::to_string(page) + ".png").c_str());
    ASSERT_EQ(runTool("convert " + q(dcx) + " " + q(stem + "-%d.png")).exitCode, 0);
    const PngSpec* specs[] = {&a, &b, &c};
    for (int page = 1; page <= 3; ++page)
        EXPECT_EQ(readPng(stem + "-" + std::to_string(page) + ".png").rgb,
                  expectedRgb(*specs[page - 1]))
            << page;
    // Several pages do not go into one picture silently.
    std::string whole = scratch(".png");
    ToolRun several = runTool("convert " + q(dcx) + " " + q(whole));
    EXPECT_EQ(several.exitCode, 1);
    EXPECT_TRUE(oneErrorLine(several, {dcx, "holds 3 pages", "page-%03d.png", "--all"}));
    EXPECT_FALSE(fixture::fileExists(whole));
    // A container of one page may go to a plain name, unlike the three pages above. The output is
    // the same path the refused run had to leave absent.
    std::string single = scratch(".dcx");
    ASSERT_EQ(runTool("convert " + q(pb) + " " + q(single)).exitCode, 0);
    ASSERT_EQ(runTool("convert " + q(single) + " " + q(whole)).exitCode, 0);
    EXPECT_EQ(readPng(whole).rgb, expectedRgb(b));
}

// Two sorts of refusal: an ending the tool does not write is a usage error with exit code 2, found
// from the name, and an output that is the input itself is exit code 1.
TEST(ToolExtract, RefusesOutputsItCannotWriteOrThatAreItsInput)
{
    std::string png = scratch(".png");
    writePng(png, smallRgb(4, 3, 5));
    std::string dcx = scratch(".dcx");
    ASSERT_EQ(runTool("convert " + q(png) + " " + q(png) + " " + q(dcx)).exitCode, 0);
    const Bytes before = fixture::readRealFile(dcx);
    // The link ends in .png and the next one in .ppm, so the ending gives no ground for refusal.
    // That output and input are one file shows up only when the link is followed, not from
    // comparing the two paths.
    std::string link = scratch("-link.png");
    ASSERT_EQ(symlink(dcx.c_str(), link.c_str()), 0);
    std::string pcx = scratch(".pcx");
    ASSERT_EQ(runTool("convert " + q(png) + " " + q(pcx)).exitCode, 0);
    const Bytes pcxBefore = fixture::readRealFile(pcx);
    std::string pcxLink = scratch("-link.ppm");
    ASSERT_EQ(symlink(pcx.c_str(), pcxLink.c_str()), 0);
    std::string jpg = scratch(".jpg");
    struct Case {
        std::string args;
        int exitCode;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"extract " + q(dcx) + " " + q(jpg), 2, {"not as .jpg"}},
        {"extract " + q(dcx) + " " + q(jpg + "-%d.GIF") + " --all", 2, {"not as .GIF"}},
        {"extract " + q(dcx) + " " + q(dcx), 1, {dcx, "the output is the input"}},
        {"extract " + q(dcx) + " " + q(link) + " --page 2", 1, {link, "the output is the input"}},
        {"convert " + q(pcx) + " " + q(pcxLink), 1, {pcxLink, "the output is the input"}},
    };
    for (const Case& c : cases) {
        ToolRun run = runTool(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args;
        for (const std::string& piece : c.pieces)
            EXPECT_NE(run.err.find(piece), std::string::npos) << c.args << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.args << ": " << run.err;
        // Both inputs are compared after every case, because opening an output that leads back to
        // the input would already have emptied it, even if an error was reported afterwards.
        EXPECT_EQ(fixture::readRealFile(dcx), before) << c.args;
        EXPECT_EQ(fixture::readRealFile(pcx), pcxBefore) << c.args;
    }
    EXPECT_FALSE(fixture::fileExists(jpg));
    EXPECT_FALSE(fixture::fileExists(jpg + "-1.GIF"));
}

// A palette or grey PNG of width x height pixels whose samples cycle
// through `values`, at the bit depth.
PngSpec indexedPng(int colorType, int bitDepth, int32_t width, int32_t height,
                   const std::vector<uint16_t>& values)
{
    PngSpec fields;
    fields.width = width;
    fields.height = height;
    fields.colorType = colorType;
    fields.bitDepth = bitDepth;
    // The step of 5 and the extra i / width keep the pattern from lining up from row to row. With
    // the three values {1, 0, 0} and width 11, row 0 starts 1, 0, 0 and row 1 starts 0, 0, 1, so a
    // row written twice or out of place is noticed.
    for (int32_t i = 0; i < width * height; ++i)
        fields.samples.push_back(values[static_cast<size_t>(i * 5 + i / width) % values.size()]);
    return fields;
}

// The rows extract --raw gives of a page at depth holding these indices:
// packed most significant bits first, padded with zero bits to 4 bytes.
Bytes rawRows(const std::vector<uint8_t>& indices, int32_t width, int32_t height, int depth)
{
    // Rounds the bits of a row up to whole groups of 32: 13 pixels at 1 bit take 4 bytes, 9 pixels
    // at 4 bits are 36 bits and take 8.
    const size_t rowBytes = (static_cast<size_t>(width) * depth + 31) / 32 * 4;
    Bytes rows(rowBytes * static_cast<size_t>(height), 0);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            size_t bit = static_cast<size_t>(x) * depth;
            // The first pixel of a byte goes to its top bits. At depth 4, x = 0 shifts by 4 and x
            // = 1 by 0; at depth 1, x = 9 lands in byte 1 shifted by 6. This holds for depths that
            // divide 8, where no pixel straddles two bytes, and needs indices below 2 to the power
            // of depth, or they would spill into a neighbour.
            int shift = 8 - depth - static_cast<int>(bit % 8);
            rows[rowBytes * y + bit / 8] |= static_cast<uint8_t>(
                indices[static_cast<size_t>(y * width + x)] << shift);
        }
    }
    return rows;
}

// Samples as page indices: kept as they are, or numbered in order of first use.
std::vector<uint8_t> pageIndices(const PngSpec& fields, bool renumbered)
{
    std::vector<uint8_t> indices;
    // One slot for every possible 16-bit sample, with -1 for not seen yet. Samples 200, 7, 99, 7
    // are numbered 0, 1, 2, 1.
    std::vector<int> number(65536, -1);
    int next = 0;
    for (uint16_t sample : fields.samples) {
        if (number[sample] < 0)
            number[sample] = next++;
        indices.push_back(static_cast<uint8_t>(renumbered ? number[sample] : sample));
    }
    return indices;
}

TEST(ToolConvert, PackedRowsKeepTheirIndicesWithoutTheUnusedBits)
{
    // None of the packed images here has a width that fills its last byte: 13 pixels at 1 bit
    // leave 3 bits over, 9 at 4 bits leave 4. rawRows has zeros there, so stray bits carried over
    // from the PNG row would make the comparison fail.
    PngSpec greyBit = indexedPng(PNG_COLOR_TYPE_GRAY, 1, 13, 3, {0, 1, 1, 0, 1});
    greyBit.rowTail = 0xFF;
    PngSpec paletteBit = indexedPng(PNG_COLOR_TYPE_PALETTE, 1, 11, 2, {1, 0, 0});
    paletteBit.palette = {0, 0, 0, 250, 240, 230};
    paletteBit.rowTail = 0x55;
    PngSpec nibbles = indexedPng(PNG_COLOR_TYPE_PALETTE, 4, 9, 3,
                                 {3, 15, 0, 7, 9, 1, 2, 4, 5, 6, 8, 10, 11, 12, 13, 14});
    for (int i = 0; i < 16; ++i)
        nibbles.palette.insert(nibbles.palette.end(),
                               {static_cast<uint8_t>(16 * i), 40, static_cast<uint8_t>(255 - i)});
    nibbles.rowTail = 0x0F;
    // Three entries would fit in fewer bits, but the page is expected at 4 bits with the indices
    // as they were.
    PngSpec fewEntries = indexedPng(PNG_COLOR_TYPE_PALETTE, 4, 5, 2, {2, 0, 1});
    fewEntries.palette = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    fewEntries.rowTail = 0x0F;
    // The page depth differs from the PNG's here: 2-bit samples are expected as 4-bit indices with
    // the same values.
    PngSpec pairs = indexedPng(PNG_COLOR_TYPE_PALETTE, 2, 7, 3, {3, 1, 2, 0});
    pairs.palette = {0, 0, 0, 90, 90, 90, 160, 0, 0, 250, 250, 250};
    pairs.rowTail = 0x03;
    PngSpec interlacedBit = indexedPng(PNG_COLOR_TYPE_GRAY, 1, 19, 7, {1, 1, 0});
    interlacedBit.interlaced = true;

    struct Case {
        const char* name;
        PngSpec fields;
        // Bits per pixel of the PCX page, used to pack the expected rows; not the bit depth of the
        // PNG.
        int depth;
        bool renumbered;
    };
    const Case cases[] = {
        {"grey 1 bit", greyBit, 1, false},
        {"palette 1 bit", paletteBit, 1, false},
        {"palette 4 bits", nibbles, 4, false},
        {"palette 4 bits of 3 entries", fewEntries, 4, false},
        {"palette 2 bits at 4", pairs, 4, false},
        {"interlaced grey 1 bit", interlacedBit, 1, false},
        {"grey 8 bits of 5 levels at 4",
         indexedPng(PNG_COLOR_TYPE_GRAY, 8, 10, 4, {200, 7, 99, 7, 31}), 4, true},
    };
    for (const Case& c : cases) {
        std::string png = scratch(".png");
        writePng(png, c.fields);
        std::string pcx = scratch(".pcx");
        ToolRun run = runTool("convert " + q(png) + " " + q(pcx));
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
        std::string raw = scratch(".raw");
        ASSERT_EQ(runTool("extract " + q(pcx) + " " + q(raw) + " --raw").exitCode, 0) << c.name;
        // The raw rows pin down the indices, which the colours alone would not: a palette
        // reordered together with its pixels looks the same. The way back to PNG then checks the
        // palette itself.
        EXPECT_EQ(fixture::readRealFile(raw),
                  rawRows(pageIndices(c.fields, c.renumbered), c.fields.width, c.fields.height,
                          c.depth))
            << c.name;
        std::string back = scratch(".png");
        ASSERT_EQ(runTool("convert " + q(pcx) + " " + q(back)).exitCode, 0) << c.name;
        EXPECT_EQ(readPng(back).rgb, expectedRgb(c.fields)) << c.name;
    }
}

TEST(ToolConvert, RefusesWhatItCannotConvert)
{
    std::string png = scratch(".png");
    writePng(png, smallRgb(2, 2, 4));
    std::string pcx = scratch(".pcx");
    ASSERT_EQ(runTool("convert " + q(png) + " " + q(pcx)).exitCode, 0);
    std::string out = scratch(".dcx");
    // The name says PNG but the content starts like a GIF, so the refusal has to come from reading
    // the file and not from its ending.
    std::string notImage = scratch(".png");
    fixture::writeRealFile(notImage, Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0});

    struct Case {
        std::string args;
        int exitCode;
        std::string piece;
    };
    // One image more than a container's directory lists, named over and over.
    std::string tooMany = "convert";
    for (int i = 0; i <= DCX_MAX_PAGES; ++i)
        tooMany += " " + q(png);
    tooMany += " " + q(out);
    const Case cases[] = {
        {tooMany, 2, "a DCX file holds at most 1023 pages; 1024 images given"},
        {"convert " + q(png) + " " + q(png + ".gif"), 2, "OUT must end in .pcx, .dcx, .tiff, .tif, .pdf or .png"},
        {"convert " + q(png) + " " + q(png) + " " + q(pcx + ".pcx"), 2, "name OUT .dcx"},
        {"convert " + q(pcx) + " " + q(pcx) + " " + q(png + "2.png"), 2, "from one PCX or DCX"},
        {"convert " + q(png), 2, "expects IN... OUT"},
        {"convert " + q(png) + " " + q(notImage) + " " + q(out), 1, "not a PNG file"},
        {"convert " + q(png) + " " + q(png + ".none") + " " + q(out), 1, "no such file"},
        {"convert " + q(png) + " " + q(png + "3.png"), 1, "a PNG file, not a PCX or DCX file"},
        {"convert " + q(pcx) + " " + q(png + "-%s.png"), 2, "not a page pattern"},
    };
    for (const Case& c : cases) {
        ToolRun run = runTool(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args;
        EXPECT_NE(run.err.find(c.piece), std::string::npos) << c.args << ": " << run.err;
        // Refusals with exit code 1 must be a single error line. Usage errors, exit code 2, only
        // have to contain the expected words.
        if (c.exitCode == 1) {
            EXPECT_TRUE(oneErrorLine(run, {}));
        }
    }
    // In the last two cases that name this output the first image is good and the second fails, so
    // a container begun with the first page must not be left behind.
    EXPECT_FALSE(fixture::fileExists(out));
}

// Every sample file of another writer either extracts or is refused in one
// line; the refused ones are the four-plane 8-bit pages (32 bits per pixel).
TEST(ToolCorpus, SampleFilesExtractOrAreRefusedClearly)
{
    REQUIRE_CORPUS();
    const char* refused[] = {"kimageformats/read/dice_rgba.pcx", "kimageformats/write_basic/rgba.pcx",
                             "kimageformats/write_format/Format_ARGB32.pcx"};
    const char* read[] = {
        "ascheepe-show/sample.pcx", "debian-allegro5-doc/mask.pcx",
        "debian-heroes-data/erase.pcx", "debian-libsdl2-image-tests/sample.pcx",
        "image-rs/24bit.pcx", "kimageformats/read/16color.pcx", "kimageformats/read/ICONDOC.pcx",
        "kimageformats/read/mono.pcx", "netpbm-written/netpbm_16col_4planes_offset.pcx",
        "netpbm-written/netpbm_4col_2planes.pcx", "onyx_image/multipage.dcx",
        "pillow/01r_00.pcx", "pillow/ossfuzz-4836216264589312.pcx",
        "pillow/pcx_overrun2.bin", "twelvemonkeys/CGA_FSD.PCX", "twelvemonkeys/animals.pcx",
        "twelvemonkeys/input.dcx", "twelvemonkeys/rose.pcx",
    };
    for (const char* name : refused) {
        std::string png = scratch(".png");
        ToolRun run = runTool("extract " + q(fixture::corpusPath(name)) + " " + q(png));
        EXPECT_EQ(run.exitCode, 1) << name;
        EXPECT_TRUE(oneErrorLine(run, {name, "page 1", "32 bits per pixel"})) << name;
    }
    // A file whose data ends in row 11 of 144: refused, or kept with the
    // rows from there on black.
    const std::string overrun = fixture::corpusPath("pillow/pcx_overrun.bin");
    const std::string cutPng = scratch(".png");
    ToolRun cut = runTool("extract " + q(overrun) + " " + q(cutPng));
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_TRUE(oneErrorLine(cut, {overrun, "page 1", "its data ends in row 11 of 144"}));
    EXPECT_FALSE(fixture::fileExists(cutPng));
    ToolRun kept = runTool("extract " + q(overrun) + " " + q(cutPng) + " --keep-truncated");
    EXPECT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_TRUE(oneErrorLine(kept, {overrun, "rows 11 to 144 written black"}));
    PngFacts cutFacts = readPng(cutPng);
    ASSERT_TRUE(cutFacts.valid);
    const size_t rowBytes = 3 * static_cast<size_t>(cutFacts.width);
    // Checked with ASSERT, because the slice below starts 10 rows in and would run past the end of
    // a shorter buffer.
    ASSERT_EQ(cutFacts.rgb.size(), 144 * rowBytes);
    // Rows are counted from 1 in the message, so data ending in row 11 leaves 10 whole rows. Row
    // 11 is black in full, partly present or not, which makes 144 - 10 = 134 black rows.
    EXPECT_EQ(std::vector<uint8_t>(cutFacts.rgb.begin() + 10 * static_cast<long>(rowBytes),
                                   cutFacts.rgb.end()),
              std::vector<uint8_t>(134 * rowBytes, 0));
    for (const char* name : read) {
        // The stem is the same for every sample, so page 1 of each overwrites that of the one
        // before. The exit code check is what shows that the picture read next belongs to this
        // sample.
        std::string stem = fixture::scratchPath("tool-corpus");
        ToolRun run = runTool("extract " + q(fixture::corpusPath(name)) + " " + q(stem + "-%d.png") +
                              " --all");
        EXPECT_EQ(run.exitCode, 0) << name << ": " << run.err;
        PngFacts facts = readPng(stem + "-1.png");
        EXPECT_TRUE(facts.valid) << name;
        ToolRun info = runTool("info --json " + q(fixture::corpusPath(name)) + " --page 1");
        // The width in the header report must agree with the picture written. The comma in the
        // searched text ends the number, so that 12 does not match 128.
        EXPECT_NE(info.out.find("\"width\": " + std::to_string(facts.width) + ","),
                  std::string::npos)
            << name;
    }
}

}  // namespace
