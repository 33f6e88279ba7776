// pcxtool add and convert with --quantize: a photo of thousands of colours
// becomes a page of at most the depth's colours, close to the photo, the
// same every run, dithered unless --no-dither, with one line saying so; a
// picture within the colours is kept exactly and silently; without the
// option the refusal stays as it was; and the options' misuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "batch_support.h"
#include "page_files.h"
#include "tool_support.h"

namespace {

using namespace tooltest;
using fixture::Bytes;

constexpr int32_t WIDTH = 96;
constexpr int32_t HEIGHT = 64;

// Gradients with grain: thousands of colours, each pixel's r, g, b.
std::vector<uint16_t> photoSamples()
{
    std::vector<uint16_t> samples;
    uint32_t state = 99;
    for (int32_t y = 0; y < HEIGHT; ++y)
        for (int32_t x = 0; x < WIDTH; ++x) {
            state = state * 1103515245u + 12345u;
            const int grain = static_cast<int>(state >> 16) % 9 - 4;
            samples.push_back(static_cast<uint16_t>(std::clamp(x * 255 / (WIDTH - 1) + grain, 0, 255)));
            samples.push_back(static_cast<uint16_t>(std::clamp(y * 4 + grain, 0, 255)));
            samples.push_back(static_cast<uint16_t>(std::clamp(200 - x - y + grain, 0, 255)));
        }
    return samples;
}

size_t distinct(const std::vector<uint8_t>& rgb)
{
    std::set<uint32_t> colours;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        colours.insert(uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2]);
    return colours.size();
}

// The mean difference of a sample from the photo's.
double meanError(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want)
{
    double total = 0;
    for (size_t i = 0; i < want.size(); ++i)
        total += std::abs(int{got[i]} - int{want[i]});
    return total / static_cast<double>(want.size());
}

std::string photoPng()
{
    static std::string path;
    if (path.empty()) {
        path = scratch("-photo.png");
        PngSpec spec;
        spec.width = WIDTH;
        spec.height = HEIGHT;
        spec.colorType = 2;
        spec.samples = photoSamples();
        spec.pixelsPerMetre = 11811;  // 300 dpi
        writePng(path, spec);
    }
    return path;
}

std::vector<uint8_t> photoRgb()
{
    const std::vector<uint16_t> samples = photoSamples();
    return std::vector<uint8_t>(samples.begin(), samples.end());
}

// Page 1 of a PCX or DCX file as r, g, b a pixel.
std::vector<uint8_t> pageRgb(const std::string& file)
{
    const std::string png = scratch(".png");
    const ToolRun run = runTool("convert " + q(file + "[1]") + " " + q(png));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return readPng(png).rgb;
}

TEST(ToolQuantize, APhotoIsReducedToTheDepthsColoursAndSaysSo)
{
    const std::string photo = photoPng();
    const std::vector<uint8_t> original = photoRgb();
    const std::string count = std::to_string(distinct(original));
    ASSERT_GT(distinct(original), 1000u);

    struct Case {
        const char* name;
        const char* command;  // FILE stands for the output, PHOTO for the photo
        const char* ending;
        int32_t depth;        // of the page
        size_t colours;       // at most
        const char* dithered;
        double closeness;     // the mean error of a sample at most
    };
    const Case cases[] = {
        {"add at 8 bits", "add --depth 8 --quantize FILE PHOTO", ".dcx", 8, 256, "dithered", 6},
        {"add at 4 bits, not dithered", "add --depth 4 --quantize --no-dither FILE PHOTO", ".pcx",
         4, 16, "not dithered", 24},
        {"add at 4 bits, dithered", "add --depth 4 --quantize --dither FILE PHOTO", ".pcx", 4, 16,
         "dithered", 24},
        {"convert without a depth", "convert --quantize PHOTO FILE", ".pcx", 8, 256, "dithered",
         6},
        {"convert, not dithered", "convert --quantize --no-dither PHOTO FILE", ".dcx", 8, 256,
         "not dithered", 6},
    };
    std::vector<std::vector<uint8_t>> pages;
    for (const Case& c : cases) {
        std::string command = c.command;
        const std::string output = scratch(c.ending);
        command.replace(command.find("FILE"), 4, q(output));
        command.replace(command.find("PHOTO"), 5, q(photo));
        const ToolRun run = runTool(command);
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
        const std::vector<PageFacts> facts = pageFacts(output);
        ASSERT_EQ(facts.size(), 1u) << c.name;
        EXPECT_EQ(facts[0], (PageFacts{WIDTH, c.depth, 300, 300})) << c.name;
        const std::vector<uint8_t> rgb = pageRgb(output);
        ASSERT_EQ(rgb.size(), original.size()) << c.name;
        EXPECT_LE(distinct(rgb), c.colours) << c.name;
        EXPECT_GT(distinct(rgb), c.colours / 2) << c.name;
        EXPECT_LT(meanError(rgb, original), c.closeness) << c.name;
        EXPECT_EQ(run.err, "pcxtool: " + photo + ": reduced from " + count + " colours to " +
                               std::to_string(c.colours) + " (" + c.dithered + ")\n")
            << c.name;
        // The same run again makes the same file.
        const Bytes first = fixture::readRealFile(output);
        std::remove(output.c_str());
        ASSERT_EQ(runTool(command).exitCode, 0) << c.name;
        EXPECT_EQ(fixture::readRealFile(output), first) << c.name;
        pages.push_back(rgb);
    }
    // Dithering changes the pixels; --dither is the default.
    EXPECT_NE(pages[1], pages[2]);
    EXPECT_NE(pages[3], pages[4]);
}

TEST(ToolQuantize, WithoutTheOptionThePhotoIsRefusedAsBefore)
{
    const std::string photo = photoPng();
    const std::string output = scratch(".dcx");
    ToolRun run = runTool("add --depth 8 " + q(output) + " " + q(photo));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "pcxtool: " + photo + ": depth 8 would lose colours: it has more than 256 "
                                             "colours; an 8-bit page holds 256 (use --depth 24)\n");
    EXPECT_FALSE(fixture::fileExists(output));
    // convert without --quantize keeps every colour at 24 bits.
    run = runTool("convert " + q(photo) + " " + q(output));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(pageFacts(output).at(0).bitsPerPixel, 24);
    EXPECT_EQ(pageRgb(output), photoRgb());
}

// A picture, or a page of a PCX file, within the depth's colours is saved
// exactly and nothing is said; a 24-bit page of a DCX file is reduced.
TEST(ToolQuantize, WhatTheDepthHoldsIsKeptAndA24BitPageIsReduced)
{
    PngSpec spec;
    spec.width = 7;
    spec.height = 5;
    spec.colorType = 2;
    for (int i = 0; i < 35; ++i)
        spec.samples.insert(spec.samples.end(), {static_cast<uint16_t>(i % 12 * 20), 40, 90});
    const std::string few = scratch("-few.png");
    writePng(few, spec);
    const std::string output = scratch(".pcx");
    ToolRun run = runTool("add --depth 4 --quantize " + q(output) + " " + q(few));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(pageRgb(output), expectedRgb(spec));

    const std::string rgbPages = scratch("-photo.dcx");
    ASSERT_EQ(runTool("convert " + q(photoPng()) + " " + q(rgbPages)).exitCode, 0);
    const std::string reduced = scratch(".pcx");
    run = runTool("convert --quantize " + q(rgbPages + "[1]") + " " + q(reduced));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "pcxtool: " + rgbPages + ": page 1: reduced from " +
                           std::to_string(distinct(photoRgb())) + " colours to 256 (dithered)\n");
    EXPECT_EQ(pageFacts(reduced).at(0).bitsPerPixel, 8);
    EXPECT_LT(meanError(pageRgb(reduced), photoRgb()), 6);
}

TEST(ToolQuantize, ABatchReducesEachPicture)
{
    const std::string in = madeFolder("-reduce-in");
    const std::string out = madeFolder("-reduce-out");
    const std::string photo = in + "/photo.png";
    fixture::writeRealFile(photo, fixture::readRealFile(photoPng()));
    const ToolRun run = runTool("convert " + q(photo) + " --to " + q(out) + " --quantize --no-dither");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(linesOf(run.err),
              (std::vector<std::string>{
                  "pcxtool: " + photo + ": reduced from " + std::to_string(distinct(photoRgb())) +
                      " colours to 256 (not dithered)",
                  "pcxtool: 1 of 1 file converted (1 page)"}));
    EXPECT_EQ(pageFacts(out + "/photo.pcx").at(0).bitsPerPixel, 8);
    EXPECT_LE(distinct(pageRgb(out + "/photo.pcx")), 256u);
}

TEST(ToolQuantize, TheOptionsMisusedAreUsageErrors)
{
    const std::string photo = photoPng();
    const std::string output = scratch(".pcx");
    struct Case {
        std::string args;
        const char* piece;
    };
    const Case cases[] = {
        {"add --dither " + q(output) + " " + q(photo), "--dither goes with --quantize"},
        {"convert --no-dither " + q(photo) + " " + q(output), "--no-dither goes with --quantize"},
        {"add --quantize --dither --no-dither " + q(output) + " " + q(photo),
         "--dither and --no-dither exclude each other"},
        {"add --quantize --depth 24 " + q(output) + " " + q(photo),
         "--quantize reduces colours to --depth 1, 4 or 8"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.args);
        EXPECT_TRUE(refusedAs(run, 2, {c.piece})) << c.args;
        EXPECT_FALSE(fixture::fileExists(output)) << c.args;
    }
}

}  // namespace
