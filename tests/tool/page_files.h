// PCX pages and DCX files whose pages differ in size, depth, colours and
// resolution, and what the built pcxtool says of a file's pages: their
// depths, resolutions and decoded rows.
#ifndef PCXFILTER_TESTS_TOOL_PAGE_FILES_H
#define PCXFILTER_TESTS_TOOL_PAGE_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "tool_support.h"

namespace tooltest {

// A page of width x height pixels at 1, 4, 8 or 24 bits (4: one plane of 4
// bits) whose pixels, palette and resolution (100 + seed dpi across,
// 200 + seed down) all follow the seed.
Bytes seededPage(int32_t width, int32_t height, uint8_t bitsPerPixel, uint8_t seed);

// A scratch file holding a plain PCX file of that page.
std::string seededPcx(int32_t width, int32_t height, uint8_t bitsPerPixel, uint8_t seed);

// A scratch DCX file of count pages, page i (from 1) of (4 + i) x 3 pixels
// at the depth, with seed base + i.
std::string seededDcx(int count, uint8_t bitsPerPixel, uint8_t base);

// What info --json says of each page, in order.
struct PageFacts {
    int32_t width = 0;
    int32_t bitsPerPixel = 0;
    int32_t xResolution = 0;
    int32_t yResolution = 0;
};
std::vector<PageFacts> pageFacts(const std::string& file);
bool operator==(const PageFacts& a, const PageFacts& b);
std::ostream& operator<<(std::ostream& out, const PageFacts& facts);

// The rows of one page as the module decodes them (extract --raw); empty
// when it cannot be extracted.
Bytes decodedRows(const std::string& file, int32_t page);

// True when the run ended with exitCode and stderr holds every piece: for
// a failure (1) in one line, for a misuse of the command line (2) anywhere.
::testing::AssertionResult refusedAs(const ToolRun& run, int exitCode,
                                     const std::vector<std::string>& pieces);

}  // namespace tooltest

#endif
