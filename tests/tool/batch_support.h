// What the batch tests share: folders made and listed, stderr's lines, and
// generated pages of every depth.
#ifndef PCXFILTER_TESTS_TOOL_BATCH_SUPPORT_H
#define PCXFILTER_TESTS_TOOL_BATCH_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "tool_support.h"

namespace tooltest {

// An empty scratch folder.
std::string madeFolder(const std::string& tag);
// The names in the folder, hidden ones too (a working file left behind is
// one), sorted.
std::vector<std::string> filesIn(const std::string& folder);
// The lines of a text, without their ends; sorted.
std::vector<std::string> linesOf(const std::string& text);
std::vector<std::string> sortedLines(const std::string& text);
// Colour i of the 8-bit pages: (i, 255 - i, 7 i).
Bytes paletteTrailer();
// width x height values below `values` that follow the seed.
std::vector<uint8_t> pixelsOf(int32_t width, int32_t height, int seed, int values);
// A page of depth 1, 4 (four planes of 1 bit), 8 or 24 whose size (9 +
// seed % 23 wide, 3 + seed % 11 high) and pixels follow the seed.
Bytes generatedPage(int depth, int seed);

constexpr int DEPTHS[] = {1, 4, 8, 24};

}  // namespace tooltest

#endif
