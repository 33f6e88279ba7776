// Crafted TIFF files, each wrong in one way: huge sizes, strips cut short or
// placed past the end, data a coder cannot decode, directories that loop.
// Each is refused with one error text (libtiff's own words where it found
// the fault, never printed by libtiff), through the library and through
// the tool, which leaves an existing output as it was; the one good file
// among them reads to its pixels.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "image/tiff_format.h"
#include "picture_support.h"
#include "tool_support.h"

namespace {

using namespace picturetest;
using tooltest::q;
using tooltest::scratch;

constexpr uint32_t SIDE = 10;

// The fields of a SIDE x SIDE 8-bit grey picture, uncompressed, one strip
// of count bytes at offset.
std::vector<TiffEntry> greyEntries(uint32_t offset, uint32_t count)
{
    return {{256, 3, 1, SIDE}, {257, 3, 1, SIDE}, {258, 3, 1, 8},   {259, 3, 1, 1},
            {262, 3, 1, 1},    {273, 4, 1, offset}, {277, 3, 1, 1}, {278, 3, 1, SIDE},
            {279, 4, 1, count}};
}

Bytes greyPixels()
{
    Bytes pixels;
    for (uint32_t i = 0; i < SIDE * SIDE; ++i)
        pixels.push_back(static_cast<uint8_t>(i * 7));
    return pixels;
}

void setEntry(std::vector<TiffEntry>* entries, uint16_t tag, uint16_t type, uint32_t value)
{
    for (TiffEntry& entry : *entries) {
        if (entry.tag == tag) {
            entry.type = type;
            entry.value = value;
            return;
        }
    }
    entries->push_back({tag, type, 1, value});
}

Bytes greyWith(uint16_t tag, uint16_t type, uint32_t value)
{
    std::vector<TiffEntry> entries = greyEntries(TIFF_DATA, SIDE * SIDE);
    setEntry(&entries, tag, type, value);
    return tiffFile(entries, greyPixels());
}

// A 64 x 32 bilevel page coded as Group 4 by libtiff: its strip's bytes.
Bytes group4Strip()
{
    const std::string path = scratch("-g4-source.tif");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tiff, nullptr);
    if (tiff == nullptr)
        return {};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 64);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 32);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 32);
    const Bytes bits = varied(64 * 32 / 8, 256, 99);
    for (uint32_t y = 0; y < 32; ++y) {
        Bytes row(bits.begin() + 8 * y, bits.begin() + 8 * y + 8);
        TIFFWriteScanline(tiff, row.data(), y, 0);
    }
    TIFFClose(tiff);
    tiff = TIFFOpen(path.c_str(), "r");
    Bytes strip(static_cast<size_t>(TIFFRawStripSize(tiff, 0)));
    TIFFReadRawStrip(tiff, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFClose(tiff);
    return strip;
}

Bytes group4File(const Bytes& strip)
{
    return tiffFile({{256, 3, 1, 64}, {257, 3, 1, 32}, {258, 3, 1, 1}, {259, 3, 1, 4},
                     {262, 3, 1, 0}, {273, 4, 1, TIFF_DATA}, {277, 3, 1, 1}, {278, 3, 1, 32},
                     {279, 4, 1, static_cast<uint32_t>(strip.size())}},
                    strip);
}

struct Case {
    const char* name;
    std::function<Bytes()> build;
    const char* piece;   // in the error; null: the file reads
};

const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        {"good", [] { return tiffFile(greyEntries(TIFF_DATA, SIDE * SIDE), greyPixels()); },
         nullptr},
        {"huge dimensions",
         [] {
             std::vector<TiffEntry> entries = greyEntries(TIFF_DATA, SIDE * SIDE);
             setEntry(&entries, 256, 4, 300000);
             setEntry(&entries, 257, 4, 300000);
             setEntry(&entries, 278, 4, 300000);
             return tiffFile(entries, greyPixels());
         },
         "300000 x 300000 pixels is over the limit"},
        {"a side too long for a page", [] { return greyWith(256, 4, 40000); },
         "too large for a PCX page"},
        {"no width", [] { return greyWith(256, 3, 0); }, "damaged TIFF"},
        {"a strip cut short by the end of the file",
         [] {
             const Bytes pixels = greyPixels();
             const Bytes half(pixels.begin(), pixels.begin() + 40);
             // The strip's last 60 bytes lie past the directory, the file's end.
             const uint32_t offset = tiffDirectoryOffset(half) + 2 + 12 * 9 + 4 - 40;
             std::vector<TiffEntry> entries = greyEntries(offset, SIDE * SIDE);
             Bytes file = tiffFile(entries, half);
             return file;
         },
         "damaged TIFF"},
        {"a strip placed past the end", [] { return greyWith(273, 4, 0xFFFFFF00u); },
         "damaged TIFF"},
        {"three bits a sample", [] { return greyWith(258, 3, 3); },
         "pixels of 1 sample of 3 bits are not read"},
        {"an unknown compression", [] { return greyWith(259, 3, 60000); },
         "compression 60000 is not read"},
        {"an interpretation not read", [] { return greyWith(262, 3, 5); },
         "photometric interpretation 5 is not read"},
        {"LZW data that is noise",
         [] {
             std::vector<TiffEntry> entries = greyEntries(TIFF_DATA, 64);
             setEntry(&entries, 259, 3, 5);
             return tiffFile(entries, varied(64, 256, 5));
         },
         "damaged TIFF"},
        {"Deflate data that is noise",
         [] {
             std::vector<TiffEntry> entries = greyEntries(TIFF_DATA, 64);
             setEntry(&entries, 259, 3, 8);
             return tiffFile(entries, varied(64, 256, 6));
         },
         "damaged TIFF"},
        {"a palette without its colour map",
         [] {
             std::vector<TiffEntry> entries = greyEntries(TIFF_DATA, SIDE * SIDE);
             setEntry(&entries, 258, 3, 4);
             setEntry(&entries, 262, 3, 3);
             return tiffFile(entries, greyPixels());
         },
         "damaged TIFF"},
        {"tiles too large",
         [] {
             return tiffFile({{256, 3, 1, SIDE}, {257, 3, 1, SIDE}, {258, 3, 1, 8},
                              {259, 3, 1, 1}, {262, 3, 1, 1}, {277, 3, 1, 1},
                              {322, 4, 1, 1u << 20}, {323, 4, 1, 1u << 20},
                              {324, 4, 1, TIFF_DATA}, {325, 4, 1, SIDE * SIDE}},
                             greyPixels());
         },
         "are not read"},
        {"a directory past the end",
         [] {
             Bytes file = tiffFile(greyEntries(TIFF_DATA, SIDE * SIDE), greyPixels());
             fixture::putLe32(file, 4, 0x7FFFFFF0u);
             return file;
         },
         "damaged TIFF"},
        {"a Group 4 strip cut in half",
         [] {
             const Bytes strip = group4Strip();
             return group4File(Bytes(strip.begin(), strip.begin() + strip.size() / 2));
         },
         "damaged TIFF"},
        {"a Group 4 strip with noise in it",
         [] {
             Bytes strip = group4Strip();
             for (size_t i = strip.size() / 3; i < strip.size() / 3 + 6; ++i)
                 strip[i] = 0xFF;
             return group4File(strip);
         },
         "damaged TIFF"},
    };
    return all;
}

TEST(TiffDamage, EachCraftedFileIsOneErrorAndTheGoodOneReadsToItsPixels)
{
    for (const Case& c : cases()) {
        const std::string path = tooltest::written(c.build(), ".tif");
        Picture picture;
        readPicture(path, 0, &picture, false, int64_t{1} << 36);
        if (c.piece == nullptr) {
            ASSERT_TRUE(picture.read) << c.name << ": " << picture.error;
            EXPECT_EQ(imageIndices(picture.image), greyPixels());
            continue;
        }
        EXPECT_FALSE(picture.read) << c.name;
        EXPECT_NE(picture.error.find(c.piece), std::string::npos) << c.name << ": "
                                                                  << picture.error;
        EXPECT_EQ(picture.error.find('\n'), std::string::npos) << c.name << ": " << picture.error;
    }
}

// A page of one row in one Deflate strip whose stream, a stored block, says
// it holds more bytes than the row: the row is all there, so the page reads
// to its pixels, the same on every read. (Inflating a strip whole at once,
// libtiff's way when a read asks for the strip's every row, left such a row
// unwritten and reported it read.)
TEST(TiffDamage, ADeflateStripThatSaysItHoldsMoreReadsToItsRow)
{
    const Bytes grey = greyPixels();
    const Bytes row(grey.begin() + SIDE, grey.begin() + 2 * SIDE);
    const uint16_t said = SIDE + 20;
    // A zlib header, then a last stored block of said bytes (its length and
    // the length's complement), then the row alone.
    const Bytes head = {0x78, 0x9c, 0x01, static_cast<uint8_t>(said & 0xFF),
                        static_cast<uint8_t>(said >> 8), static_cast<uint8_t>(~said & 0xFF),
                        static_cast<uint8_t>((~said >> 8) & 0xFF)};
    Bytes strip = head;
    strip.resize(head.size() + row.size());
    std::copy(row.begin(), row.end(), strip.begin() + static_cast<std::ptrdiff_t>(head.size()));
    std::vector<TiffEntry> entries = greyEntries(TIFF_DATA, static_cast<uint32_t>(strip.size()));
    setEntry(&entries, 257, 3, 1);
    setEntry(&entries, 259, 3, 8);
    const std::string path = tooltest::written(tiffFile(entries, strip), ".tif");
    for (int read = 0; read < 3; ++read) {
        Picture picture;
        readPicture(path, 0, &picture);
        ASSERT_TRUE(picture.read) << picture.error;
        EXPECT_EQ(imageIndices(picture.image), row) << "read " << read + 1;
    }
}

// The intact Group 4 strip the damaged ones come from reads to its bits.
TEST(TiffDamage, TheIntactGroup4StripReads)
{
    const std::string path = tooltest::written(group4File(group4Strip()), ".tif");
    Picture picture;
    readPicture(path, 0, &picture);
    ASSERT_TRUE(picture.read) << picture.error;
    Bytes bits;
    for (int32_t y = 0; y < 32; ++y) {
        const uint8_t* row = pcxtool::imageRow(picture.image, y);
        bits.insert(bits.end(), row, row + 8);
    }
    EXPECT_EQ(bits, varied(64 * 32 / 8, 256, 99));
    EXPECT_EQ(picture.image.palette, (std::vector<Rgb>{{255, 255, 255}, {0, 0, 0}}));
}

// Through the tool: exit 1 and one line naming the file, nothing printed by
// libtiff, and the PCX file already at the output left as it was.
TEST(TiffDamage, TheToolRefusesEachInOneLineLeavingTheOutputAlone)
{
    const std::string pcx = scratch("-kept.pcx");
    tooltest::PngSpec spec;
    spec.width = 3;
    spec.height = 2;
    spec.samples = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    const std::string png = scratch("-kept.png");
    tooltest::writePng(png, spec);
    ASSERT_EQ(tooltest::runTool("convert " + q(png) + " " + q(pcx)).exitCode, 0);
    const Bytes before = fixture::readRealFile(pcx);
    for (const Case& c : cases()) {
        if (c.piece == nullptr)
            continue;
        const std::string path = tooltest::written(c.build(), ".tif");
        const tooltest::ToolRun run =
            tooltest::runTool("--max-pixels 1000000000 convert " + q(path) + " " + q(pcx));
        EXPECT_EQ(run.exitCode, 1) << c.name << ": " << run.err;
        EXPECT_TRUE(tooltest::oneErrorLine(run, {path, c.piece})) << c.name;
        EXPECT_EQ(fixture::readRealFile(pcx), before) << c.name;
    }
}

// Every prefix of a file of three pages: a page read from it is the page
// written, whole; one cut off is refused or not counted.
TEST(TiffDamage, EveryPrefixOfAFileGivesItsPagesWholeOrNotAtAll)
{
    struct Page {
        int32_t width, height, depth;
        std::vector<Rgb> palette;
    };
    const Page pages[] = {{64, 32, 1, {{255, 255, 255}, {0, 0, 0}}},
                          {20, 10, 8, {}},
                          {9, 7, 24, {}}};
    const std::string path = scratch("-three.tif");
    pcxtool::TiffPageWriter writer;
    std::string error;
    ASSERT_TRUE(pcxtool::beginTiffFile(path, &writer, &error)) << error;
    std::vector<Bytes> rows;
    for (const Page& page : pages) {
        const size_t samples =
            static_cast<size_t>(page.width) * page.height * (page.depth == 24 ? 3 : 1);
        BitmapDescriptor* bitmap =
            makeBitmap(page.width, page.height, page.depth,
                       varied(samples, page.depth == 1 ? 2 : 256, 17), page.palette, 200, 200);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_TRUE(pcxtool::addTiffPage(&writer, bitmap, &error)) << error;
        rows.push_back(bitmapRows(bitmap));
        rkBitmapDestroy(bitmap);
    }
    ASSERT_TRUE(pcxtool::endTiffFile(&writer, &error)) << error;
    const Bytes whole = fixture::readRealFile(path);
    size_t fullReads = 0;
    for (size_t size = 0; size <= whole.size(); ++size) {
        const std::string cut = tooltest::written(
            Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)), ".tif");
        int32_t count = 0;
        if (pcxtool::countImages(cut, &count, &error)) {
            EXPECT_LE(count, 3) << size;
            for (int32_t k = 0; k < count; ++k) {
                Picture picture;
                readPicture(cut, k, &picture);
                if (!picture.read)
                    continue;
                Bytes got;
                const size_t rowBytes = pcxtool::imageRowBytes(picture.image);
                for (int32_t y = 0; y < picture.image.height; ++y)
                    got.insert(got.end(), pcxtool::imageRow(picture.image, y),
                               pcxtool::imageRow(picture.image, y) + rowBytes);
                EXPECT_EQ(got, rows[static_cast<size_t>(k)]) << size << " bytes, page " << k + 1;
                fullReads += size == whole.size() ? 1 : 0;
            }
        }
        std::remove(cut.c_str());
    }
    EXPECT_EQ(fullReads, 3u);
}

// A directory whose next directory is itself: one picture, counted without
// end.
TEST(TiffDamage, ADirectoryThatLoopsIsCountedOnce)
{
    const Bytes pixels = greyPixels();
    const std::string path = tooltest::written(
        tiffFile(greyEntries(TIFF_DATA, SIDE * SIDE), pixels, tiffDirectoryOffset(pixels)),
        ".tif");
    int32_t count = 0;
    std::string error;
    ASSERT_TRUE(pcxtool::countImages(path, &count, &error)) << error;
    EXPECT_EQ(count, 1);
    Picture first;
    readPicture(path, 0, &first);
    ASSERT_TRUE(first.read) << first.error;
    EXPECT_EQ(imageIndices(first.image), pixels);
    Picture second;
    readPicture(path, 1, &second);
    EXPECT_FALSE(second.read);
}

}  // namespace
