/*
 * Supports tests that run the tool over whole folders: it makes an empty folder, lists what a run
 * left there, splits captured text into lines and generates pages. generatedPage chooses the page
 * layout by depth and fills it from pixelsOf, adding paletteTrailer at 8 bits only. Sizes and
 * pixel values depend on the arguments alone, so the same depth and seed describe the same page
 * again.
 */
#include "batch_support.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace tooltest {

std::string madeFolder(const std::string& tag)
{
    std::string path = scratch(tag);
    // mkdir fails on a path that exists, so whatever stands there is removed first.
    runCommand("rm -rf " + q(path));
    EXPECT_EQ(mkdir(path.c_str(), 0755), 0) << path;
    return path;
}

std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened gives the same empty list as an empty folder.
    if (dir == nullptr)
        return names;
    // Hidden names too: a working file left behind is one.
    while (dirent* entry = readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            names.push_back(entry->d_name);
    closedir(dir);
    // readdir promises no order, so the names are sorted before anyone compares them.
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
    // Text after the last newline is a line too, but a final newline adds none: "a\n\nb" gives
    // "a", "" and "b", while "a\n" gives just "a".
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

Bytes paletteTrailer()
{
    // One marker byte and 256 colours of three bytes; the last byte of colour 255 lands at 3 + 765
    // = 768.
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

Bytes generatedPage(int depth, int seed)
{
    // For seeds from 0 the width runs from 9 to 31 and the height from 3 to 13. As 23 and 11 share
    // no factor, a size comes back only after 253 seeds.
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
    // Depth 24, and any depth not named above. Asking for three times the height yields three
    // values per pixel.
    default:
        return rgbPage(fixture::headerFor(width, height, 8, 3),
                       pixelsOf(width, 3 * height, seed, 256));
    }
}

}  // namespace tooltest
