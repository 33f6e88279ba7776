// Pages written into one TIFF, a directory each, by the page writer: read
// back by the tool's reader to the same pixels, palette and resolution,
// stored in the coding and interpretation each kind of page takes, and read
// by ImageMagick and tiffinfo to the same colours without a complaint.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "image/tiff_format.h"
#include "picture_support.h"
#include "tool_support.h"

namespace {

using namespace picturetest;
using tooltest::q;
using tooltest::scratch;

// At 37 pixels a row of 1, 2 or 4 bits ends inside a byte (37, 74 and 148 bits), so the unused
// bits at a row's end are exercised too. The 37 x 19 picture has 703 pixels, room for all 256
// values of an 8-bit page.
constexpr int32_t WIDTH = 37;
constexpr int32_t HEIGHT = 19;
const Rgb BLACK{0, 0, 0};
const Rgb WHITE{255, 255, 255};

// An even grey scale from 0 to 255. It takes at least two levels, since it divides by levels - 1.
// Sixteen levels step by 17, and with 256 each entry equals its index. It also gives the colours
// expected of a page whose bitmap sets no palette.
std::vector<Rgb> ramp(int levels)
{
    std::vector<Rgb> entries;
    for (int i = 0; i < levels; ++i) {
        const auto v = static_cast<uint8_t>(i * 255 / (levels - 1));
        entries.push_back(Rgb{v, v, v});
    }
    return entries;
}

// Red and green wrap at 256 (k = 5 gives red 282, stored as 26), but blue falls by one each time,
// so up to 256 entries stay distinct and a mixed-up index shows as a wrong colour.
std::vector<Rgb> colours(int count)
{
    std::vector<Rgb> entries;
    for (int k = 0; k < count; ++k)
        entries.push_back(Rgb{static_cast<uint8_t>(53 * k + 17), static_cast<uint8_t>(101 * k + 3),
                              static_cast<uint8_t>(255 - k)});
    return entries;
}

// A page to write, and the compression and photometric its directory must then carry. A resolution
// of 0 stands for none: it must read back as 0, and the directory must not give inches as its
// unit.
struct PageCase {
    const char* name;
    int32_t depth;
    std::vector<Rgb> palette;   // none: the bitmap sets none (the grey ramp)
    int32_t xDpi, yDpi;
    uint16_t compression;
    uint16_t photometric;
};

// The position of a case is also its directory in the file written, and single tests pick cases 0
// and 1, the two fax pages, by index; add new cases after those. The list is static, so references
// into it stay valid.
const std::vector<PageCase>& pageCases()
{
    static const std::vector<PageCase> all = {
        {"fax, black first", 1, {BLACK, WHITE}, 200, 200, COMPRESSION_CCITTFAX4,
         PHOTOMETRIC_MINISBLACK},
        {"fax, white first", 1, {WHITE, BLACK}, 204, 196, COMPRESSION_CCITTFAX4,
         PHOTOMETRIC_MINISWHITE},
        {"two colours", 1, {{200, 0, 0}, {0, 0, 200}}, 300, 300, COMPRESSION_ADOBE_DEFLATE,
         PHOTOMETRIC_PALETTE},
        {"2-bit palette", 2, colours(4), 0, 0, COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_PALETTE},
        {"4-bit grey", 4, ramp(16), 150, 75, COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK},
        {"4-bit palette", 4, colours(16), 72, 72, COMPRESSION_ADOBE_DEFLATE,
         PHOTOMETRIC_PALETTE},
        {"8-bit grey", 8, ramp(256), 600, 600, COMPRESSION_ADOBE_DEFLATE,
         PHOTOMETRIC_MINISBLACK},
        {"8-bit without a palette", 8, {}, 100, 100, COMPRESSION_ADOBE_DEFLATE,
         PHOTOMETRIC_MINISBLACK},
        {"8-bit palette", 8, colours(256), 96, 96, COMPRESSION_ADOBE_DEFLATE,
         PHOTOMETRIC_PALETTE},
        {"8-bit grey, not a ramp", 8, [] {
             // Each entry is still grey, but index 10 now means 245 instead of 10. Storing this
             // page as plain grey would invert it, so it has to keep its palette.
             std::vector<Rgb> reversed = ramp(256);
             std::reverse(reversed.begin(), reversed.end());
             return reversed;
         }(), 0, 0, COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_PALETTE},
        {"24-bit", 24, {}, 96, 72, COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB},
    };
    return all;
}

// Frees a bitmap however its test ends, also when an ASSERT returns early.
struct BitmapDeleter {
    void operator()(BitmapDescriptor* bitmap) const { rkBitmapDestroy(bitmap); }
};
using BitmapHold = std::unique_ptr<BitmapDescriptor, BitmapDeleter>;

// The values of a page: every index of its depth, then a spread.
Bytes pageValues(const PageCase& page)
{
    // Three samples a pixel at 24 bits (2109 values), otherwise one index a pixel below 2 to the
    // power of the depth. Tests call this again for the values they expect, so the same page must
    // give the same bytes each time.
    const size_t pixels = static_cast<size_t>(WIDTH) * HEIGHT;
    return page.depth == 24 ? varied(3 * pixels, 256, 31)
                            : varied(pixels, 1u << page.depth, 7 + page.depth);
}

// The expected colours are worked out from the case alone, without the writer or reader, so an
// error made alike by both cannot hide. In the reversed grey case, for example, value 10 becomes
// 245, 245, 245.
Bytes pageRgb(const PageCase& page)
{
    const Bytes values = pageValues(page);
    if (page.depth == 24)
        return values;
    const std::vector<Rgb> palette = page.palette.empty() ? ramp(1 << page.depth) : page.palette;
    Bytes rgb;
    for (uint8_t v : values)
        rgb.insert(rgb.end(), {palette[v].r, palette[v].g, palette[v].b});
    return rgb;
}

BitmapHold pageBitmap(const PageCase& page)
{
    return BitmapHold(makeBitmap(WIDTH, HEIGHT, page.depth, pageValues(page), page.palette,
                                 page.xDpi, page.yDpi));
}

// Every page case written into one file; the bitmaps as they were before.
std::string writeEveryPage()
{
    // EXPECT is used throughout because a gtest ASSERT cannot return from a function that gives
    // back a value; after a failure the path is still returned and the caller goes on.
    const std::string path = scratch("-pages.tiff");
    pcxtool::TiffPageWriter writer;
    std::string error;
    EXPECT_TRUE(pcxtool::beginTiffFile(path, &writer, &error)) << error;
    for (const PageCase& page : pageCases()) {
        // The bitmap is destroyed at the end of each round, before endTiffFile, so addTiffPage
        // must be finished with its pixels when it returns.
        BitmapHold bitmap = pageBitmap(page);
        const Bytes before = bitmapRows(bitmap.get());
        EXPECT_TRUE(pcxtool::addTiffPage(&writer, bitmap.get(), &error)) << page.name << error;
        EXPECT_EQ(bitmapRows(bitmap.get()), before) << page.name << ": the bitmap was changed";
    }
    EXPECT_TRUE(pcxtool::endTiffFile(&writer, &error)) << error;
    EXPECT_EQ(writer.pages, static_cast<int32_t>(pageCases().size()));
    return path;
}

TEST(TiffWrite, PagesReadBackWithTheirPixelsPaletteAndResolution)
{
    const std::string path = writeEveryPage();
    int32_t count = 0;
    std::string error;
    ASSERT_TRUE(pcxtool::countImages(path, &count, &error)) << error;
    // Must hold before the loop, which uses the directory number as an index into the cases.
    ASSERT_EQ(count, static_cast<int32_t>(pageCases().size()));
    for (int32_t k = 0; k < count; ++k) {
        const PageCase& page = pageCases()[static_cast<size_t>(k)];
        Picture picture;
        readPicture(path, k, &picture);
        ASSERT_TRUE(picture.read) << page.name << ": " << picture.error;
        const pcxtool::Image& image = picture.image;
        EXPECT_EQ(image.width, WIDTH) << page.name;
        EXPECT_EQ(image.height, HEIGHT) << page.name;
        EXPECT_EQ(image.bitsPerPixel, page.depth) << page.name;
        EXPECT_EQ(image.xDpi, page.xDpi) << page.name;
        EXPECT_EQ(image.yDpi, page.yDpi) << page.name;
        if (page.depth == 24) {
            EXPECT_EQ(imageRgb(image), pageValues(page)) << page.name;
            continue;
        }
        // Indices are compared as well as palettes: flipping the bits of a two-colour page and
        // swapping its entries would give the same colours, and only this check would notice.
        EXPECT_EQ(imageIndices(image), pageValues(page)) << page.name;
        EXPECT_EQ(image.palette, page.palette.empty() ? ramp(1 << page.depth) : page.palette)
            << page.name;
    }
}

TEST(TiffWrite, EachKindOfPageIsStoredInItsCodingAndInterpretation)
{
    const std::string path = writeEveryPage();
    // Opened with libtiff itself, to see the tags as stored instead of what the tool's reader
    // makes of them.
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    for (size_t k = 0; k < pageCases().size(); ++k) {
        const PageCase& page = pageCases()[k];
        ASSERT_EQ(TIFFSetDirectory(tiff, static_cast<tdir_t>(k)), 1) << page.name;
        uint16_t compression = 0;
        uint16_t photometric = 0;
        uint16_t unit = 0;
        uint32_t subfile = 0;
        // Starts at 99 because the first page's number is 0, and a missing tag would otherwise
        // pass. The tag holds two values, so libtiff needs a place for the second, which is not
        // checked.
        uint16_t pageNumber = 99;
        uint16_t pagesKnown = 99;
        TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(tiff, TIFFTAG_SUBFILETYPE, &subfile);
        TIFFGetField(tiff, TIFFTAG_PAGENUMBER, &pageNumber, &pagesKnown);
        EXPECT_EQ(compression, page.compression) << page.name;
        EXPECT_EQ(photometric, page.photometric) << page.name;
        EXPECT_EQ(subfile, static_cast<uint32_t>(FILETYPE_PAGE)) << page.name;
        EXPECT_EQ(pageNumber, k) << page.name;
        // TIFFGetField returns 1 only for a field the directory sets; the defaulted variant would
        // report inches even where none is stored. The 2-bit palette page, at 0 dpi, therefore
        // expects false here.
        EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit) == 1 && unit == RESUNIT_INCH,
                  page.xDpi > 0)
            << page.name;
    }
    TIFFClose(tiff);
}

TEST(TiffWrite, ImageMagickAndTiffinfoReadEveryPageWithoutAComplaint)
{
    const std::string path = writeEveryPage();
    for (size_t k = 0; k < pageCases().size(); ++k)
        EXPECT_EQ(magickRgb(path, static_cast<int32_t>(k)), pageRgb(pageCases()[k]))
            << pageCases()[k].name;
    // With -D tiffinfo also reads the image data, not just the tags. Libtiff's warnings go to the
    // error output and can leave the exit code at 0, hence both checks.
    const tooltest::ToolRun info = tooltest::runCommand("/usr/bin/tiffinfo -D " + q(path));
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_EQ(info.err, "");
    size_t directories = 0;
    for (size_t at = info.out.find("TIFF Directory"); at != std::string::npos;
         at = info.out.find("TIFF Directory", at + 1))
        ++directories;
    EXPECT_EQ(directories, pageCases().size());
}

TEST(TiffWrite, AFailedFileSaysWhyAndTakesNoMorePages)
{
    std::string error;
    // This writer never got a file open, and ending it must still report failure.
    pcxtool::TiffPageWriter missing;
    EXPECT_FALSE(pcxtool::beginTiffFile(scratch("-no-such-folder/x.tif"), &missing, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(pcxtool::endTiffFile(&missing, &error));

    const std::string path = scratch("-failed.tif");
    pcxtool::TiffPageWriter writer;
    ASSERT_TRUE(pcxtool::beginTiffFile(path, &writer, &error)) << error;
    BitmapHold good = pageBitmap(pageCases()[0]);
    // Claims success without filling a row. The streamed bitmap needs a reader to be created, but
    // has no pixels of its own for the writer to take.
    const RkRowReader anyRow = [](void*, int32_t, uint8_t*) -> int32_t { return 1; };
    BitmapHold streamed(
        rkBitmapCreateStreamed(WIDTH, HEIGHT, 8, ROW_ORDER_TOP_DOWN, anyRow, nullptr));
    ASSERT_NE(streamed, nullptr);
    // A good page goes in first, so the failure at the end comes from the refused page and not
    // from an empty file.
    ASSERT_TRUE(pcxtool::addTiffPage(&writer, good.get(), &error)) << error;
    error.clear();
    EXPECT_FALSE(pcxtool::addTiffPage(&writer, streamed.get(), &error));
    EXPECT_NE(error.find("holds no pixels"), std::string::npos) << error;
    // The same bitmap was accepted a moment ago; it is refused now because one failed page fails
    // the whole writer.
    EXPECT_FALSE(pcxtool::addTiffPage(&writer, good.get(), &error));
    EXPECT_FALSE(pcxtool::endTiffFile(&writer, &error));
    // The session must be gone even though ending the file reported failure.
    EXPECT_EQ(writer.session, nullptr);

    pcxtool::TiffPageWriter empty;
    ASSERT_TRUE(pcxtool::beginTiffFile(scratch("-empty.tif"), &empty, &error)) << error;
    EXPECT_FALSE(pcxtool::endTiffFile(&empty, &error));
    EXPECT_EQ(error, "no page was written");
}

// A fax page whose coded bytes fill libtiff's buffer many times over, and
// a photo whose strips are many: both back as they were.
TEST(TiffWrite, PagesLargerThanTheCodedBufferComeBackWhole)
{
    const int32_t width = 1728;
    const int32_t height = 2200;
    const size_t pixels = static_cast<size_t>(width) * height;
    // The raw fax page is 216 bytes a row, 475200 in all, and its scattered bits give the fax
    // coding few long runs to shorten.
    BitmapHold fax(makeBitmap(width, height, 1, varied(pixels, 2, 3), {WHITE, BLACK}, 204, 196));
    BitmapHold photo(makeBitmap(600, 400, 24, varied(600 * 400 * 3, 256, 4), {}, 300, 300));
    ASSERT_NE(fax, nullptr);
    ASSERT_NE(photo, nullptr);
    const std::string path = scratch("-large.tif");
    pcxtool::TiffPageWriter writer;
    std::string error;
    ASSERT_TRUE(pcxtool::beginTiffFile(path, &writer, &error)) << error;
    ASSERT_TRUE(pcxtool::addTiffPage(&writer, fax.get(), &error)) << error;
    ASSERT_TRUE(pcxtool::addTiffPage(&writer, photo.get(), &error)) << error;
    ASSERT_TRUE(pcxtool::endTiffFile(&writer, &error)) << error;
    // A floor of 262144 bytes, so the test cannot pass on a file that turned out too small to fill
    // the buffer repeatedly.
    EXPECT_GT(fixture::readRealFile(path).size(), size_t{4} << 16);
    int32_t index = 0;
    // Same order as the pages were added. The index is raised while reading, so a failed
    // comparison prints 1 for the fax page and 2 for the photo.
    for (BitmapDescriptor* bitmap : {fax.get(), photo.get()}) {
        Picture picture;
        readPicture(path, index++, &picture);
        ASSERT_TRUE(picture.read) << picture.error;
        Bytes rows;
        const size_t rowBytes = pcxtool::imageRowBytes(picture.image);
        for (int32_t y = 0; y < picture.image.height; ++y)
            rows.insert(rows.end(), pcxtool::imageRow(picture.image, y),
                        pcxtool::imageRow(picture.image, y) + rowBytes);
        EXPECT_EQ(rows, bitmapRows(bitmap)) << index;
    }
}

// One page through the table's writer, as pcxtool convert page.pcx x.tif
// writes it.
TEST(TiffWrite, TheTablesWriterWritesOnePage)
{
    const PageCase& page = pageCases()[1];
    BitmapHold bitmap = pageBitmap(page);
    // Only the name is looked at here, in capitals; the lower-case long ending below must lead to
    // the very same table entry.
    const pcxtool::ImageFormat* format = pcxtool::outputFormat("page.TIF");
    ASSERT_NE(format, nullptr);
    EXPECT_STREQ(format->name, "TIFF");
    EXPECT_EQ(pcxtool::outputFormat("page.tiff"), format);
    const std::string path = scratch("-one.tif");
    std::string error;
    // One call does the whole file, so there is no begin or end around it.
    ASSERT_TRUE(format->write(path, bitmap.get(), &error)) << error;
    int32_t count = 0;
    ASSERT_TRUE(pcxtool::countImages(path, &count, &error)) << error;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(magickRgb(path), pageRgb(page));
}

}  // namespace
