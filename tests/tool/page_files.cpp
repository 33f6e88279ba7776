/*
 * Builds PCX and DCX files that differ by seed and reads back what the built tool says of them.
 * seededPage makes a page in memory, seededPcx and seededDcx write such pages to scratch files,
 * and pageFacts and decodedRows run the tool on a file and turn its output into values to compare.
 * The JSON is searched as text, not parsed, so these helpers depend on its exact spacing and on
 * width, depth and resolution following the page number.
 */
#include "page_files.h"

#include <ostream>

namespace tooltest {

namespace {

// The search does not stop at the end of a page's object, so each page must carry the key. stoi
// reads up to the first character that is not a digit; -1 means that the key does not occur after
// from.
int32_t jsonNumber(const std::string& text, size_t from, const std::string& key)
{
    const std::string quoted = "\"" + key + "\": ";
    const size_t at = text.find(quoted, from);
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + quoted.size()));
}

}  // namespace

Bytes seededPage(int32_t width, int32_t height, uint8_t bitsPerPixel, uint8_t seed)
{
    // 24 bits means three planes of 8; the other depths use a single plane.
    const uint8_t bits = bitsPerPixel == 24 ? 8 : bitsPerPixel;
    fixture::HeaderFields fields =
        fixture::headerFor(width, height, bits, bitsPerPixel == 24 ? 3 : 1);
    fields.hDpi = static_cast<int16_t>(100 + seed);
    fields.vDpi = static_cast<int16_t>(200 + seed);
    for (int i = 0; i < 16; ++i) {
        // Sixteen distinct colours; 1-bit pages take black and white.
        fields.colorMap[3 * i] = static_cast<uint8_t>(i * 17);
        // Nothing wraps here: entry 15 is 255, 60 and at most 105 + 7 = 112.
        fields.colorMap[3 * i + 1] = static_cast<uint8_t>(255 - i * 13);
        fields.colorMap[3 * i + 2] = static_cast<uint8_t>(i * 7 + seed % 8);
    }
    // Comes after the loop because it overwrites the first two entries, at every depth.
    fields.colorMap[0] = fields.colorMap[1] = fields.colorMap[2] = 0;
    fields.colorMap[3] = fields.colorMap[4] = fields.colorMap[5] = 255;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> values;
    // Neighbouring seeds shift the values by 3: seed 2 starts 6, 13, 20.
    for (size_t i = 0; i < pixels * (bitsPerPixel == 24 ? 3 : 1); ++i)
        values.push_back(static_cast<uint8_t>((i * 7 + seed * 3) % 256));
    if (bitsPerPixel == 24)
        return rgbPage(fields, values);
    // Cuts the values to the depth: at 4 bits 20 becomes 4, while at 8 bits nothing changes.
    for (uint8_t& value : values)
        value = static_cast<uint8_t>(value % (1u << bits));
    return packedPage(fields, values, bits == 8 ? fixture::trailer(seed) : Bytes{});
}

std::string seededPcx(int32_t width, int32_t height, uint8_t bitsPerPixel, uint8_t seed)
{
    return written(seededPage(width, height, bitsPerPixel, seed), ".pcx");
}

// The widths differ within a file, so a page can be recognised after it has moved: three pages are
// 5, 6 and 7 wide. The seed is cut to a byte, so base 250 gives page 10 the seed 4.
std::string seededDcx(int count, uint8_t bitsPerPixel, uint8_t base)
{
    std::vector<Bytes> pages;
    for (int i = 1; i <= count; ++i)
        pages.push_back(seededPage(4 + i, 3, bitsPerPixel, static_cast<uint8_t>(base + i)));
    return written(fixture::dcx(pages), ".dcx");
}

std::vector<PageFacts> pageFacts(const std::string& file)
{
    std::vector<PageFacts> facts;
    // The exit code is not looked at; a run that prints no page gives an empty vector.
    ToolRun run = runTool("info --json " + q(file));
    for (size_t at = run.out.find("{\"page\": "); at != std::string::npos;
         at = run.out.find("{\"page\": ", at + 1)) {
        PageFacts page;
        page.width = jsonNumber(run.out, at, "width");
        page.bitsPerPixel = jsonNumber(run.out, at, "bitsPerPixel");
        page.xResolution = jsonNumber(run.out, at, "xResolution");
        page.yResolution = jsonNumber(run.out, at, "yResolution");
        facts.push_back(page);
    }
    return facts;
}

bool operator==(const PageFacts& a, const PageFacts& b)
{
    return a.width == b.width && a.bitsPerPixel == b.bitsPerPixel &&
           a.xResolution == b.xResolution && a.yResolution == b.yResolution;
}

// Lets a failed expectation print the facts in words.
std::ostream& operator<<(std::ostream& out, const PageFacts& facts)
{
    return out << facts.width << " wide, " << facts.bitsPerPixel << " bits, "
               << facts.xResolution << " x " << facts.yResolution << " dpi";
}

Bytes decodedRows(const std::string& file, int32_t page)
{
    const std::string raw = scratch(".raw");
    ToolRun run = runTool("extract " + q(file) + " " + q(raw) + " --raw --page " +
                          std::to_string(page));
    if (run.exitCode != 0)
        return {};
    return fixture::readRealFile(raw);
}

::testing::AssertionResult refusedAs(const ToolRun& run, int exitCode,
                                     const std::vector<std::string>& pieces)
{
    // The exit code is checked first, and stderr goes into the message to show what happened
    // instead.
    if (run.exitCode != exitCode)
        return ::testing::AssertionFailure()
               << "exit code " << run.exitCode << ", not " << exitCode << ": " << run.err;
    if (exitCode == 1)
        return oneErrorLine(run, pieces);
    // With other exit codes the pieces may be spread over several lines of stderr, in any order.
    for (const std::string& piece : pieces)
        if (run.err.find(piece) == std::string::npos)
            return ::testing::AssertionFailure() << "stderr lacks '" << piece << "': " << run.err;
    return ::testing::AssertionSuccess();
}

}  // namespace tooltest
