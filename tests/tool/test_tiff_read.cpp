// TIFF files of other writers read by the tool's TIFF reader: pictures
// ImageMagick writes from files made here, recompressed and retiled by
// tiffcp, read to the pixels ImageMagick sees, at the depth they were
// stored; every directory of a file; the resolution in its units; alpha.
// The programs are part of the test machine's setup; without them the test
// fails.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "picture_support.h"
#include "tool_support.h"

namespace {

using namespace picturetest;
using tooltest::q;
using tooltest::scratch;

const char* const IMAGEMAGICK = "/usr/bin/convert";
const char* const TIFFCP = "/usr/bin/tiffcp";

constexpr int32_t WIDTH = 61;   // 1-, 2- and 4-bit rows end inside a byte
constexpr int32_t HEIGHT = 23;

// A picture ImageMagick stores as a TIFF from a file written here.
struct Source {
    const char* name;
    int colorType;          // of the PNG written first
    int bitDepth;
    int levels;             // values of its samples (palette entries)
    const char* magick;     // ImageMagick's options for the TIFF
    int32_t depth;          // the depth the reader gives
    bool bilevel;           // takes the fax codings too
};

const Source SOURCES[] = {
    {"bilevel", PNG_COLOR_TYPE_GRAY, 1, 2, "-type bilevel -depth 1", 1, true},
    {"bilevel-min-is-white", PNG_COLOR_TYPE_GRAY, 1, 2,
     "-type bilevel -depth 1 -define quantum:polarity=min-is-white", 1, true},
    {"grey-2", PNG_COLOR_TYPE_GRAY, 2, 4, "-depth 2", 2, false},
    {"grey-4", PNG_COLOR_TYPE_GRAY, 4, 16, "-depth 4", 4, false},
    {"grey-8", PNG_COLOR_TYPE_GRAY, 8, 256, "-depth 8", 8, false},
    {"grey-8-min-is-white", PNG_COLOR_TYPE_GRAY, 8, 256,
     "-depth 8 -define quantum:polarity=min-is-white", 8, false},
    {"grey-16", PNG_COLOR_TYPE_GRAY, 16, 65536, "-depth 16", 8, false},
    {"palette-4", PNG_COLOR_TYPE_PALETTE, 4, 11, "-type palette", 4, false},
    {"palette-8", PNG_COLOR_TYPE_PALETTE, 8, 200, "-type palette", 8, false},
    {"rgb-8", PNG_COLOR_TYPE_RGB, 8, 256, "-depth 8", 24, false},
    {"rgb-16", PNG_COLOR_TYPE_RGB, 16, 65536, "-depth 16", 24, false},
};

// The PNG of a source: samples spread over its levels, a palette of
// distinct colours.
std::string sourcePng(const Source& source)
{
    tooltest::PngSpec spec;
    spec.width = WIDTH;
    spec.height = HEIGHT;
    spec.colorType = source.colorType;
    spec.bitDepth = source.bitDepth;
    const size_t channels = source.colorType == PNG_COLOR_TYPE_RGB ? 3 : 1;
    const size_t count = static_cast<size_t>(WIDTH * HEIGHT) * channels;
    uint32_t state = 777;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        spec.samples.push_back(static_cast<uint16_t>(
            i < static_cast<size_t>(source.levels) ? i : (state >> 8) % source.levels));
    }
    for (int k = 0; source.colorType == PNG_COLOR_TYPE_PALETTE && k < source.levels; ++k)
        spec.palette.insert(spec.palette.end(), {static_cast<uint8_t>(53 * k + 17),
                                                 static_cast<uint8_t>(101 * k + 3),
                                                 static_cast<uint8_t>(255 - k)});
    const std::string path = scratch(std::string("-") + source.name + ".png");
    tooltest::writePng(path, spec);
    return path;
}

// What tiffcp makes of a TIFF: every compression the reader takes, in
// strips of a few rows and in tiles; JPEG-in-TIFF too, whose YCbCr libjpeg
// turns into RGB for the reader as for ImageMagick.
struct Recoding {
    const char* name;
    const char* options;
    bool bilevelOnly;
    bool bytesOnly = false;   // samples of 8 bits or more (the predictor)
    bool jpeg = false;        // 8-bit grey and RGB only, decoded as ImageMagick decodes them
};

const Recoding RECODINGS[] = {
    {"none", "-c none", false},
    {"packbits", "-c packbits", false},
    {"lzw", "-c lzw", false},
    {"lzw-predictor", "-c lzw:2", false, true},
    {"deflate", "-c zip", false},
    {"strips-of-3", "-c zip -r 3", false},
    {"tiles", "-c lzw -t -w 16 -l 16", false},
    {"jpeg", "-c jpeg", false, false, true},
    {"jpeg-tiles", "-c jpeg -t -w 16 -l 16", false, false, true},
    {"g3", "-c g3", true},
    {"g3-2d", "-c g3:2d", true},
    {"g4", "-c g4", true},
    {"g4-tiles", "-c g4 -t -w 32 -l 16", true},
};

void expectReadAsMagickSees(const std::string& path, int32_t index, int32_t depth,
                            const std::string& what)
{
    Picture picture;
    readPicture(path, index, &picture);
    ASSERT_TRUE(picture.read) << what << ": " << picture.error;
    EXPECT_EQ(picture.image.width, WIDTH) << what;
    EXPECT_EQ(picture.image.height, HEIGHT) << what;
    EXPECT_EQ(picture.image.bitsPerPixel, depth) << what;
    EXPECT_EQ(picture.image.indexed, depth != 24) << what;
    EXPECT_EQ(imageRgb(picture.image), magickRgb(path, index)) << what;
}

TEST(TiffRead, FilesOfImageMagickAndTiffcpReadToThePixelsImageMagickSees)
{
    for (const Source& source : SOURCES) {
        const std::string png = sourcePng(source);
        const std::string base = scratch(std::string("-") + source.name + ".tif");
        mustRun(std::string(IMAGEMAGICK) + " " + q(png) + " " + source.magick + " " + q(base));
        expectReadAsMagickSees(base, 0, source.depth, source.name);
        for (const Recoding& recoding : RECODINGS) {
            if ((recoding.bilevelOnly && !source.bilevel) ||
                (recoding.bytesOnly && source.bitDepth < 8) ||
                (recoding.jpeg &&
                 (source.bitDepth != 8 || source.colorType == PNG_COLOR_TYPE_PALETTE)))
                continue;
            const std::string what = std::string(source.name) + " " + recoding.name;
            const std::string recoded = scratch("-" + std::string(recoding.name) + ".tif");
            mustRun(std::string(TIFFCP) + " " + recoding.options + " " + q(base) + " " +
                    q(recoded));
            expectReadAsMagickSees(recoded, 0, source.depth, what);
        }
    }
}

// A bilevel page is read as its bits with the two colours its
// interpretation gives them, so it goes to a page unchanged.
TEST(TiffRead, BilevelPagesKeepTheirBitsWithTheirPhotometricsColours)
{
    const Source& minIsBlack = SOURCES[0];
    const Source& minIsWhite = SOURCES[1];
    const std::string png = sourcePng(minIsBlack);
    const std::string black = scratch("-min-is-black.tif");
    const std::string white = scratch("-min-is-white.tif");
    mustRun(std::string(IMAGEMAGICK) + " " + q(png) + " " + minIsBlack.magick + " " + q(black));
    mustRun(std::string(IMAGEMAGICK) + " " + q(png) + " " + minIsWhite.magick + " " + q(white));
    Picture a;
    Picture b;
    readPicture(black, 0, &a);
    readPicture(white, 0, &b);
    ASSERT_TRUE(a.read && b.read) << a.error << b.error;
    EXPECT_EQ(a.image.palette, (std::vector<Rgb>{{0, 0, 0}, {255, 255, 255}}));
    EXPECT_EQ(b.image.palette, (std::vector<Rgb>{{255, 255, 255}, {0, 0, 0}}));
    Bytes flipped = imageIndices(b.image);
    for (uint8_t& bit : flipped)
        bit = static_cast<uint8_t>(1 - bit);
    EXPECT_EQ(imageIndices(a.image), flipped);
    EXPECT_EQ(imageRgb(a.image), imageRgb(b.image));
}

TEST(TiffRead, EveryDirectoryOfAFileIsOnePicture)
{
    std::vector<std::string> pages;
    for (const Source& source : {SOURCES[0], SOURCES[3], SOURCES[8], SOURCES[10]}) {
        const std::string page = scratch(std::string("-page-") + source.name + ".tif");
        mustRun(std::string(IMAGEMAGICK) + " " + q(sourcePng(source)) + " " + source.magick +
                " " + q(page));
        pages.push_back(page);
    }
    const std::string joined = scratch("-joined.tif");
    std::string command = std::string(TIFFCP) + " -c zip";
    for (const std::string& page : pages)
        command += " " + q(page);
    mustRun(command + " " + q(joined));
    int32_t count = 0;
    std::string error;
    ASSERT_TRUE(pcxtool::countImages(joined, &count, &error)) << error;
    EXPECT_EQ(count, 4);
    const int32_t depths[] = {1, 4, 8, 24};
    for (int32_t k = 0; k < 4; ++k)
        expectReadAsMagickSees(joined, k, depths[k], "page " + std::to_string(k + 1));
    Picture past;
    readPicture(joined, 4, &past);
    EXPECT_FALSE(past.read);
    EXPECT_NE(past.error.find("holds no picture 5 (it holds 4)"), std::string::npos)
        << past.error;
    // A file of one picture a file has only its first.
    const std::string onePng = sourcePng(SOURCES[4]);
    ASSERT_TRUE(pcxtool::countImages(onePng, &count, &error)) << error;
    EXPECT_EQ(count, 1);
    Picture png;
    readPicture(onePng, 1, &png);
    EXPECT_FALSE(png.read);
    EXPECT_NE(png.error.find("holds no picture 2"), std::string::npos) << png.error;
}

// The streamed rows of a later directory are those of that directory, also
// when the file is started again for a second pass.
TEST(TiffRead, StreamedRowsOfALaterDirectoryAreThatDirectorysRows)
{
    const std::string first = scratch("-first.tif");
    const std::string second = scratch("-second.tif");
    const std::string joined = scratch("-two.tif");
    mustRun(std::string(IMAGEMAGICK) + " " + q(sourcePng(SOURCES[4])) + " -depth 8 " + q(first));
    mustRun(std::string(IMAGEMAGICK) + " " + q(sourcePng(SOURCES[9])) + " -depth 8 " + q(second));
    mustRun(std::string(TIFFCP) + " -c lzw " + q(first) + " " + q(second) + " " + q(joined));
    pcxtool::ImageReadOptions options;
    options.maxPixels = 1 << 20;
    options.image = 1;
    pcxtool::Image shape;
    pcxtool::RowSource source;
    ASSERT_TRUE(pcxtool::openImageRows(joined, options, &shape, &source));
    EXPECT_EQ(shape.bitsPerPixel, 24);
    const size_t rowBytes = pcxtool::imageRowBytes(shape);
    Bytes rows(rowBytes * HEIGHT);
    std::string error;
    for (int32_t y = 0; y < HEIGHT; ++y)
        ASSERT_TRUE(source.read(source.context, y, 1, rows.data() + rowBytes * y, &error)) << error;
    source.countOver(source.context);
    Bytes again(rowBytes * 5);
    ASSERT_TRUE(source.read(source.context, 2, 5, again.data(), &error)) << error;
    EXPECT_TRUE(std::equal(again.begin(), again.end(), rows.begin() + 2 * rowBytes));
    pcxtool::releaseRowSource(&source);
    EXPECT_EQ(rows, magickRgb(joined, 1));
}

// A one-directory file written with libtiff at a resolution in a unit.
std::string resolutionFile(float x, float y, int unit)
{
    const std::string path = scratch("-resolution.tif");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tiff, nullptr);
    if (tiff == nullptr)
        return path;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, x);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, y);
    if (unit != 0)
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, unit);
    uint8_t row[8] = {0, 36, 72, 108, 144, 180, 216, 255};
    TIFFWriteScanline(tiff, row, 0, 0);
    TIFFWriteScanline(tiff, row, 1, 0);
    TIFFClose(tiff);
    return path;
}

TEST(TiffRead, TheResolutionIsInDotsPerInchWhateverItsUnit)
{
    struct Case {
        float x, y;
        int unit;  // 0: the field left out (inches)
        int32_t xDpi, yDpi;
    };
    const Case cases[] = {
        {200, 100, RESUNIT_INCH, 200, 100},
        {204, 196, 0, 204, 196},
        {80, 77, RESUNIT_CENTIMETER, 203, 196},        // 203.2 and 195.58
        {118.11f, 47.24f, RESUNIT_CENTIMETER, 300, 120},
        {300.4f, 300.6f, RESUNIT_INCH, 300, 301},
        {72, 72, RESUNIT_NONE, 0, 0},                  // an aspect ratio only
        {100000, 50, RESUNIT_INCH, 32767, 50},
    };
    for (const Case& c : cases) {
        Picture picture;
        readPicture(resolutionFile(c.x, c.y, c.unit), 0, &picture);
        ASSERT_TRUE(picture.read) << picture.error;
        EXPECT_EQ(picture.image.xDpi, c.xDpi) << c.x << " " << c.unit;
        EXPECT_EQ(picture.image.yDpi, c.yDpi) << c.y << " " << c.unit;
        EXPECT_EQ(imageRgb(picture.image)[3], 36);
    }
}

// A 9 x 4 RGBA file written with libtiff, of one colour, pixel 22 another
// colour of the alpha given.
std::string rgbaFile(uint8_t alpha)
{
    const std::string path = scratch("-rgba.tif");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tiff, nullptr);
    if (tiff == nullptr)
        return path;
    const uint16_t kinds[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 9);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 4);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, kinds);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    for (uint32_t y = 0; y < 4; ++y) {
        uint8_t row[36];
        for (uint32_t x = 0; x < 9; ++x) {
            const bool odd = y * 9 + x == 22;
            const uint8_t pixel[4] = {static_cast<uint8_t>(odd ? 200 : 10),
                                      static_cast<uint8_t>(odd ? 100 : 20),
                                      static_cast<uint8_t>(odd ? 50 : 30),
                                      static_cast<uint8_t>(odd ? alpha : 255)};
            std::copy(pixel, pixel + 4, row + 4 * x);
        }
        TIFFWriteScanline(tiff, row, y, 0);
    }
    TIFFClose(tiff);
    return path;
}

Bytes rgbaColours()
{
    Bytes rgb;
    for (int i = 0; i < 36; ++i)
        rgb.insert(rgb.end(), {static_cast<uint8_t>(i == 22 ? 200 : 10),
                               static_cast<uint8_t>(i == 22 ? 100 : 20),
                               static_cast<uint8_t>(i == 22 ? 50 : 30)});
    return rgb;
}

// An alpha sample: refused where a pixel is not opaque unless it is to be
// dropped, which keeps the colours as stored; an opaque one is read.
TEST(TiffRead, AlphaIsRefusedWhereAPixelIsNotOpaqueUnlessDropped)
{
    Picture opaque;
    readPicture(rgbaFile(255), 0, &opaque);
    ASSERT_TRUE(opaque.read) << opaque.error;
    EXPECT_EQ(imageRgb(opaque.image), rgbaColours());
    // ImageMagick's opaque RGBA, 16 bits a sample.
    const std::string magick = scratch("-magick-rgba.tif");
    mustRun(std::string(IMAGEMAGICK) + " -size 9x4 xc:'rgba(10,20,30,1.0)' -alpha on -depth 16 " +
            q(magick));
    Picture magickOpaque;
    readPicture(magick, 0, &magickOpaque);
    ASSERT_TRUE(magickOpaque.read) << magickOpaque.error;
    EXPECT_EQ(imageRgb(magickOpaque.image), magickRgb(magick));

    const std::string seeThrough = rgbaFile(128);
    Picture refused;
    readPicture(seeThrough, 0, &refused);
    EXPECT_FALSE(refused.read);
    EXPECT_NE(refused.error.find("transparent pixels"), std::string::npos) << refused.error;
    Picture dropped;
    readPicture(seeThrough, 0, &dropped, true);
    ASSERT_TRUE(dropped.read) << dropped.error;
    EXPECT_EQ(imageRgb(dropped.image), rgbaColours());
    // Not streamed: no row may go to a page before every pixel is known opaque.
    pcxtool::ImageReadOptions options;
    options.maxPixels = 1 << 20;
    pcxtool::Image shape;
    pcxtool::RowSource source;
    EXPECT_FALSE(pcxtool::openImageRows(seeThrough, options, &shape, &source));
}

// Through the tool: a TIFF's first directory becomes a page, its resolution
// with it; a TIFF is written from a page.
TEST(TiffRead, TheToolConvertsATiffToAPageAndBack)
{
    const std::string tif = scratch("-scan.tif");
    mustRun(std::string(IMAGEMAGICK) + " " + q(sourcePng(SOURCES[0])) +
            " -type bilevel -depth 1 -density 200x100 -units PixelsPerInch -compress group4 " +
            q(tif));
    const std::string pcx = scratch("-scan.pcx");
    tooltest::ToolRun run = tooltest::runTool("convert " + q(tif) + " " + q(pcx));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = tooltest::runTool("info " + q(pcx));
    EXPECT_NE(run.out.find(std::to_string(WIDTH) + " x " + std::to_string(HEIGHT) +
                           ", 1 bit per pixel, 200 x 100 dpi"),
              std::string::npos)
        << run.out;
    const std::string back = scratch("-back.tiff");
    run = tooltest::runTool("convert " + q(pcx) + " " + q(back));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(magickRgb(back), magickRgb(tif));
    Picture picture;
    readPicture(back, 0, &picture);
    ASSERT_TRUE(picture.read) << picture.error;
    EXPECT_EQ(picture.image.xDpi, 200);
    EXPECT_EQ(picture.image.yDpi, 100);
}

}  // namespace
