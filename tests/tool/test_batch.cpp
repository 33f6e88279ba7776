// pcxtool convert IN... --to DIR: a batch of generated PCX and DCX files
// gives the same outputs on one thread and on eight, and the batch's forms
// (names, formats, refusals) each do what they say.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <set>

#include "tool_support.h"

namespace {

using namespace tooltest;
using fixture::Bytes;
using fixture::HeaderFields;

std::string madeFolder(const std::string& tag)
{
    std::string path = scratch(tag);
    runCommand("rm -rf " + q(path));
    EXPECT_EQ(mkdir(path.c_str(), 0755), 0) << path;
    return path;
}

std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

std::vector<std::string> sortedLines(const std::string& text)
{
    std::vector<std::string> lines = linesOf(text);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Colour i of the 8-bit pages: (i, 255 - i, 7 i).
Bytes paletteTrailer()
{
    Bytes trailer(769, 0);
    trailer[0] = 0x0C;
    for (int i = 0; i < 256; ++i) {
        trailer[1 + 3 * i] = static_cast<uint8_t>(i);
        trailer[2 + 3 * i] = static_cast<uint8_t>(255 - i);
        trailer[3 + 3 * i] = static_cast<uint8_t>(7 * i);
    }
    return trailer;
}

std::vector<uint8_t> pixelsOf(int32_t width, int32_t height, int seed, int values)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width * height));
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>((i * 7 + static_cast<size_t>(seed) * 13 + i / 5) % values);
    return pixels;
}

// A page of depth 1, 4 (four planes of 1 bit), 8 or 24 whose size and
// pixels follow the seed.
Bytes generatedPage(int depth, int seed)
{
    const int32_t width = 9 + seed % 23;
    const int32_t height = 3 + seed % 11;
    switch (depth) {
    case 1:
        return packedPage(fixture::headerFor(width, height, 1, 1), pixelsOf(width, height, seed, 2));
    case 4:
        return bitPlanePage(fixture::headerFor(width, height, 1, 4),
                            pixelsOf(width, height, seed, 16));
    case 8:
        return packedPage(fixture::headerFor(width, height, 8, 1),
                          pixelsOf(width, height, seed, 256), paletteTrailer());
    default:
        return rgbPage(fixture::headerFor(width, height, 8, 3),
                       pixelsOf(width, 3 * height, seed, 256));
    }
}

constexpr int DEPTHS[] = {1, 4, 8, 24};

// The generated batch: files named so the shell's order is theirs.
struct GeneratedBatch {
    std::string folder;
    int files = 0;
    int pages = 0;
};

GeneratedBatch generateBatch()
{
    GeneratedBatch batch;
    batch.folder = madeFolder("-batch-in");
    for (int i = 0; i < 150; ++i) {
        fixture::writeRealFile(batch.folder + "/p" + std::to_string(100 + i) + ".pcx",
                               generatedPage(DEPTHS[i % 4], i));
        ++batch.files;
        ++batch.pages;
    }
    for (int i = 0; i < 48; ++i) {
        std::vector<Bytes> pages;
        const int count = 2 + i % 11;  // up to 12 pages: two-digit numbers
        for (int p = 0; p < count; ++p)
            pages.push_back(generatedPage(DEPTHS[(i + p) % 4], 1000 + 17 * i + p));
        fixture::writeRealFile(batch.folder + "/d" + std::to_string(100 + i) + ".dcx",
                               fixture::dcx(pages));
        ++batch.files;
        batch.pages += count;
    }
    // Page 2 of 3 has a depth no page has: pages 1 and 3 are still written.
    Bytes damaged = generatedPage(8, 7);
    damaged[3] = 5;
    fixture::writeRealFile(batch.folder + "/damaged.dcx",
                           fixture::dcx({generatedPage(1, 5), damaged, generatedPage(24, 9)}));
    // A page whose data ends halfway.
    Bytes page = generatedPage(24, 31);
    page.resize(128 + (page.size() - 128) / 2);
    fixture::writeRealFile(batch.folder + "/short.pcx", page);
    batch.files += 2;
    batch.pages += 4;
    return batch;
}

ToolRun convertBatch(const GeneratedBatch& batch, const std::string& out, int jobs)
{
    return runTool("convert *.pcx *.dcx --to " + q(out) + " --jobs " + std::to_string(jobs),
                   "cd " + q(batch.folder) + " &&");
}

TEST(BatchTest, OneThreadAndEightGiveTheSameOutputs)
{
    const GeneratedBatch batch = generateBatch();
    ASSERT_GE(batch.files, 200);
    const std::string one = madeFolder("-batch-one");
    const std::string eight = madeFolder("-batch-eight");
    const ToolRun serial = convertBatch(batch, one, 1);
    const ToolRun threaded = convertBatch(batch, eight, 8);

    EXPECT_EQ(serial.exitCode, 1);
    EXPECT_EQ(threaded.exitCode, 1);
    const std::vector<std::string> lines = sortedLines(serial.err);
    EXPECT_EQ(lines, sortedLines(threaded.err));
    const std::string summary = "pcxtool: " + std::to_string(batch.files - 2) + " of " +
                                std::to_string(batch.files) + " files converted (" +
                                std::to_string(batch.pages - 2) + " pages), 2 failed";
    EXPECT_EQ(linesOf(serial.err).back(), summary);
    EXPECT_EQ(linesOf(threaded.err).back(), summary);
    // Sorted, the summary's count comes before the two failures' names.
    ASSERT_EQ(lines.size(), 3u) << serial.err;
    EXPECT_EQ(lines[1].rfind("pcxtool: damaged.dcx: page 2: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("pcxtool: short.pcx: page 1: the page is cut short", 0), 0u)
        << lines[2];

    const std::vector<std::string> names = filesIn(one);
    EXPECT_EQ(names.size(), static_cast<size_t>(batch.pages - 2));
    EXPECT_EQ(names, filesIn(eight));
    for (const std::string& name : names)
        ASSERT_EQ(fixture::readRealFile(one + "/" + name), fixture::readRealFile(eight + "/" + name))
            << name;
    for (const char* name : {"damaged-1.png", "damaged-3.png", "p100.png", "d100-1.png",
                             "d109-01.png", "d109-11.png"})
        EXPECT_TRUE(std::binary_search(names.begin(), names.end(), name)) << name;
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

    const int32_t width8 = 9 + 3, height8 = 3 + 3;
    std::vector<uint8_t> expected8;
    for (uint8_t v : pixelsOf(width8, height8, 3, 256))
        expected8.insert(expected8.end(), {v, static_cast<uint8_t>(255 - v), static_cast<uint8_t>(7 * v)});
    EXPECT_EQ(readPng(out + "/book-1.png").rgb, expected8);

    const int32_t width24 = 9 + 4, height24 = 3 + 4;
    const std::vector<uint8_t> planes = pixelsOf(width24, 3 * height24, 4, 256);
    std::vector<uint8_t> expected24;
    for (int32_t y = 0; y < height24; ++y)
        for (int32_t x = 0; x < width24; ++x)
            for (int p = 0; p < 3; ++p)
                expected24.push_back(planes[static_cast<size_t>(3 * (y * width24 + x) + p)]);
    EXPECT_EQ(readPng(out + "/book-2.png").rgb, expected24);
}

}  // namespace
