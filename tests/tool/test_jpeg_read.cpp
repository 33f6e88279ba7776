// JPEG files of cjpeg and ImageMagick read by the tool's JPEG reader: the
// pixels djpeg decodes (the same libjpeg, so exactly), grey as an indexed
// page, the density as the resolution; data cut short or damaged where
// libjpeg can tell is refused, CMYK too. The programs are part of the test
// machine's setup; without them the test fails.
#include <gtest/gtest.h>

#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "picture_support.h"
#include "tool_support.h"

namespace {

using namespace picturetest;
using tooltest::q;
using tooltest::scratch;

const char* const IMAGEMAGICK = "/usr/bin/convert";
const char* const CJPEG = "/usr/bin/cjpeg";
const char* const DJPEG = "/usr/bin/djpeg";

constexpr int32_t WIDTH = 61;
constexpr int32_t HEIGHT = 23;

// A PPM of smooth colours with an edge, which a JPEG coder keeps close.
std::string sourcePpm()
{
    Bytes raster;
    for (int32_t y = 0; y < HEIGHT; ++y)
        for (int32_t x = 0; x < WIDTH; ++x)
            raster.insert(raster.end(), {static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 11),
                                         static_cast<uint8_t>(x > 30 ? 220 : 40)});
    return tooltest::written(tooltest::netpbmFile("P6\n61 23\n255\n", raster), ".ppm");
}

// What djpeg decodes a file to: its raster, grey or RGB.
Bytes djpegPixels(const std::string& path, bool* grey)
{
    const tooltest::ToolRun run = tooltest::runCommand(std::string(DJPEG) + " -pnm " + q(path));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    *grey = run.out.compare(0, 2, "P5") == 0;
    // The header is three lines: kind, size, maxval.
    size_t at = 0;
    for (int line = 0; line < 3 && at != std::string::npos; ++line)
        at = run.out.find('\n', at) + 1;
    return Bytes(run.out.begin() + static_cast<std::ptrdiff_t>(at), run.out.end());
}

struct Maker {
    const char* name;
    std::string command;   // "IN" and "OUT" replaced by the paths
    int32_t xDpi, yDpi;
};

std::string filled(std::string command, const std::string& in, const std::string& out)
{
    command.replace(command.find("IN"), 2, q(in));
    command.replace(command.find("OUT"), 3, q(out));
    return command;
}

const std::vector<Maker>& makers()
{
    static const std::vector<Maker> all = {
        {"cjpeg baseline", std::string(CJPEG) + " -quality 85 -outfile OUT IN", 0, 0},
        {"cjpeg grey", std::string(CJPEG) + " -grayscale -outfile OUT IN", 0, 0},
        {"cjpeg progressive", std::string(CJPEG) + " -progressive -outfile OUT IN", 0, 0},
        {"cjpeg 4:4:4 with restarts",
         std::string(CJPEG) + " -sample 1x1 -restart 1 -outfile OUT IN", 0, 0},
        {"cjpeg arithmetic", std::string(CJPEG) + " -arithmetic -outfile OUT IN", 0, 0},
        {"cjpeg optimised grey progressive",
         std::string(CJPEG) + " -grayscale -optimize -progressive -outfile OUT IN", 0, 0},
        {"ImageMagick per inch",
         std::string(IMAGEMAGICK) + " IN -quality 92 -density 300x150 -units PixelsPerInch OUT",
         300, 150},
        {"ImageMagick per centimetre",
         std::string(IMAGEMAGICK) + " IN -density 118 -units PixelsPerCentimeter OUT", 300, 300},
        {"ImageMagick interlaced grey",
         std::string(IMAGEMAGICK) + " IN -colorspace Gray -interlace JPEG -density 200 "
                                    "-units PixelsPerInch OUT",
         200, 200},
    };
    return all;
}

TEST(JpegRead, FilesOfCjpegAndImageMagickReadToThePixelsDjpegDecodes)
{
    const std::string ppm = sourcePpm();
    for (const Maker& maker : makers()) {
        const std::string jpg = scratch(".jpg");
        mustRun(filled(maker.command, ppm, jpg));
        bool grey = false;
        const Bytes expected = djpegPixels(jpg, &grey);
        Picture picture;
        readPicture(jpg, 0, &picture);
        ASSERT_TRUE(picture.read) << maker.name << ": " << picture.error;
        const pcxtool::Image& image = picture.image;
        EXPECT_EQ(image.width, WIDTH) << maker.name;
        EXPECT_EQ(image.height, HEIGHT) << maker.name;
        EXPECT_EQ(image.indexed, grey) << maker.name;
        EXPECT_EQ(image.bitsPerPixel, grey ? 8 : 24) << maker.name;
        EXPECT_EQ(grey ? imageIndices(image) : imageRgb(image), expected) << maker.name;
        if (grey) {
            EXPECT_EQ(imageRgb(image), magickRgb(jpg)) << maker.name;
        }
        EXPECT_EQ(image.xDpi, maker.xDpi) << maker.name;
        EXPECT_EQ(image.yDpi, maker.yDpi) << maker.name;
    }
}

// Every file cut short fails, the header's cuts and the data's alike: no
// made-up rows are taken for the picture.
TEST(JpegRead, EveryPrefixOfAFileIsRefused)
{
    const std::string ppm = sourcePpm();
    for (const char* options : {"-quality 80", "-progressive"}) {
        const std::string jpg = scratch(".jpg");
        mustRun(std::string(CJPEG) + " " + options + " -outfile " + q(jpg) + " " + q(ppm));
        const Bytes whole = fixture::readRealFile(jpg);
        for (size_t size = 0; size < whole.size(); ++size) {
            const Bytes prefix(whole.begin(),
                               whole.begin() + static_cast<std::ptrdiff_t>(size));
            const std::string cut = tooltest::written(prefix, ".jpg");
            Picture picture;
            readPicture(cut, 0, &picture);
            EXPECT_FALSE(picture.read) << options << ", " << size << " bytes";
            EXPECT_FALSE(picture.error.empty());
            std::remove(cut.c_str());
        }
    }
}

// Damage libjpeg notices in the data: a marker where coded data should be.
// (A changed byte of coded data that still decodes is not noticed: JPEG
// holds no check of its data.)
TEST(JpegRead, MarkersInsideTheCodedDataAreRefused)
{
    const std::string jpg = scratch(".jpg");
    mustRun(std::string(CJPEG) + " -outfile " + q(jpg) + " " + q(sourcePpm()));
    const Bytes whole = fixture::readRealFile(jpg);
    const size_t middle = whole.size() / 2 + 100;
    for (const Bytes& marker : {Bytes{0xFF, 0xD9}, Bytes{0xFF, 0xD3}, Bytes{0xFF, 0xC4}}) {
        Bytes damaged(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(middle));
        damaged.insert(damaged.end(), marker.begin(), marker.end());
        damaged.insert(damaged.end(), whole.begin() + static_cast<std::ptrdiff_t>(middle),
                       whole.end());
        Picture picture;
        readPicture(tooltest::written(damaged, ".jpg"), 0, &picture);
        EXPECT_FALSE(picture.read) << int{marker[1]};
        EXPECT_NE(picture.error.find("damaged JPEG: "), std::string::npos) << picture.error;
    }
}

TEST(JpegRead, CmykAndOversizedFilesAreRefusedBeforeDecoding)
{
    const std::string cmyk = scratch("-cmyk.jpg");
    mustRun(std::string(IMAGEMAGICK) + " " + q(sourcePpm()) + " -colorspace CMYK " + q(cmyk));
    Picture picture;
    readPicture(cmyk, 0, &picture);
    EXPECT_FALSE(picture.read);
    EXPECT_NE(picture.error.find("a CMYK JPEG is not read"), std::string::npos) << picture.error;
    const std::string jpg = scratch(".jpg");
    mustRun(std::string(CJPEG) + " -outfile " + q(jpg) + " " + q(sourcePpm()));
    Picture over;
    readPicture(jpg, 0, &over, false, WIDTH * HEIGHT - 1);
    EXPECT_FALSE(over.read);
    EXPECT_NE(over.error.find("61 x 23 pixels is over the limit of 1402 pixels"),
              std::string::npos)
        << over.error;
}

// A grey progressive JPEG of scans scans (1 + 63 a pass of Al bits, each
// coefficient on its own), written with libjpeg.
Bytes jpegOfScans(int refinements)
{
    std::vector<jpeg_scan_info> scans;
    scans.push_back({1, {0, 0, 0, 0}, 0, 0, 0, 0});
    for (int k = 1; k < 64; ++k) {
        scans.push_back({1, {0, 0, 0, 0}, k, k, 0, refinements});
        for (int a = refinements; a > 0; --a)
            scans.push_back({1, {0, 0, 0, 0}, k, k, a, a - 1});
    }
    jpeg_compress_struct coder{};
    jpeg_error_mgr errors{};
    coder.err = jpeg_std_error(&errors);
    jpeg_create_compress(&coder);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&coder, &buffer, &size);
    coder.image_width = 16;
    coder.image_height = 8;
    coder.input_components = 1;
    coder.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&coder);
    coder.scan_info = scans.data();
    coder.num_scans = static_cast<int>(scans.size());
    jpeg_start_compress(&coder, TRUE);
    uint8_t row[16];
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x)
            row[x] = static_cast<uint8_t>(x * 16 + y * 3);
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&coder, rows, 1);
    }
    jpeg_finish_compress(&coder);
    jpeg_destroy_compress(&coder);
    Bytes jpeg(buffer, buffer + size);
    std::free(buffer);
    return jpeg;
}

// A file of very many scans, which decodes slowly without end in its
// size, is refused; one of a few hundred reads.
TEST(JpegRead, AFileOfMoreThan500ScansIsRefused)
{
    const std::string fewPath = tooltest::written(jpegOfScans(6), ".jpg");  // 442 scans
    Picture few;
    readPicture(fewPath, 0, &few);
    ASSERT_TRUE(few.read) << few.error;
    bool grey = false;
    EXPECT_EQ(imageIndices(few.image), djpegPixels(fewPath, &grey));
    EXPECT_TRUE(grey);
    Picture many;
    readPicture(tooltest::written(jpegOfScans(7), ".jpg"), 0, &many);  // 505 scans
    EXPECT_FALSE(many.read);
    EXPECT_EQ(many.error, "damaged JPEG: more than 500 scans");
}

// Through the tool: a JPEG becomes a 24-bit page at its density; a damaged
// one is one line and exit 1, nothing written.
TEST(JpegRead, TheToolConvertsAJpegAndRefusesADamagedOne)
{
    const std::string jpg = scratch("-scan.jpg");
    mustRun(std::string(IMAGEMAGICK) + " " + q(sourcePpm()) +
            " -density 300 -units PixelsPerInch " + q(jpg));
    const std::string pcx = scratch("-scan.pcx");
    tooltest::ToolRun run = tooltest::runTool("convert " + q(jpg) + " " + q(pcx));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = tooltest::runTool("info " + q(pcx));
    EXPECT_NE(run.out.find("61 x 23, 24 bits per pixel, 300 x 300 dpi"), std::string::npos)
        << run.out;
    const std::string png = scratch("-scan.png");
    ASSERT_EQ(tooltest::runTool("extract " + q(pcx) + " " + q(png)).exitCode, 0);
    bool grey = true;
    EXPECT_EQ(tooltest::readPng(png).rgb, djpegPixels(jpg, &grey));

    const Bytes whole = fixture::readRealFile(jpg);
    const std::string cut = tooltest::written(Bytes(whole.begin(), whole.end() - 300), ".jpg");
    const std::string out = scratch("-cut.pcx");
    run = tooltest::runTool("convert " + q(cut) + " " + q(out));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(tooltest::oneErrorLine(run, {cut, "damaged JPEG: Premature end of JPEG file"}));
    EXPECT_FALSE(fixture::fileExists(out));
}

}  // namespace
