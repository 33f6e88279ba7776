/*
 * Builds page and container files in memory and checks that an edited file still lists its earlier
 * pages. The page builders join a header, generated plane lines and, for 8 bits in one plane, a
 * trailer; the container builders pack such pages behind a directory. A check takes two steps:
 * listedPages keeps the bytes and pixels before the edit, and expectListingKept compares them with
 * the file after it. Bytes come from the buffer passed in but pixels are loaded by name, so both
 * must hold the same content at each step.
 */
#include "sweep_pages.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "filter/pcx_format.h"

namespace sweep {

namespace {

// Plane lines of a page, each line a different pattern with runs.
std::vector<Bytes> planeLines(int32_t height, int32_t planes, int32_t lineLength, uint8_t seed)
{
    std::vector<Bytes> lines;
    // Lines go row by row with a row's planes side by side, so line y * planes + p belongs to
    // plane p of row y.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t p = 0; p < planes; ++p) {
            Bytes line(static_cast<size_t>(lineLength));
            // With seed 3, the first line starts 3, 3, 3, 21, 29, 36: a run of three, then
            // changing bytes.
            for (int32_t x = 0; x < lineLength; ++x)
                line[x] = static_cast<uint8_t>(x < 3 ? seed + p : (x * 29 + y * 7 + p) / 4);
            lines.push_back(line);
        }
    return lines;
}

fixture::HeaderFields pageFields(int32_t width, int32_t height, uint8_t bits, uint8_t planes,
                                 uint8_t seed)
{
    fixture::HeaderFields fields = fixture::headerFor(width, height, bits, planes);
    for (int32_t i = 0; i < 48; ++i)
        fields.colorMap[i] = static_cast<uint8_t>(i * 5 + seed);
    return fields;
}

// Plane lines whose bytes take every value.
std::vector<Bytes> spreadLines(int32_t height, int32_t planes, int32_t lineLength)
{
    std::vector<Bytes> lines;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t p = 0; p < planes; ++p) {
            Bytes line(static_cast<size_t>(lineLength));
            // 61 is odd, so 256 bytes in a row take all 256 values. The first line starts 190,
            // 251, 56, the last wrapped from 312.
            for (int32_t x = 0; x < lineLength; ++x)
                line[x] = static_cast<uint8_t>(x * 61 + y * 37 + p * 11 + 190);
            lines.push_back(line);
        }
    return lines;
}

}  // namespace

Bytes makePage(int32_t width, int32_t height, uint8_t bits, uint8_t planes, uint8_t seed)
{
    fixture::HeaderFields fields = pageFields(width, height, bits, planes, seed);
    // The trailer depends on the layout alone; rgbPage has 8 bits too, but three planes, and gets
    // none.
    Bytes trailer = bits == 8 && planes == 1 ? fixture::trailer(seed) : Bytes{};
    return fixture::page(fields, planeLines(height, planes, fields.bytesPerLine, seed), trailer);
}

Bytes spreadPage(int32_t width, int32_t height, uint8_t bits, uint8_t planes, uint8_t seed,
                 bool stored)
{
    fixture::HeaderFields fields = pageFields(width, height, bits, planes, seed);
    std::vector<Bytes> lines = spreadLines(height, planes, fields.bytesPerLine);
    Bytes trailer = bits == 8 && planes == 1 ? fixture::trailer(seed) : Bytes{};
    if (!stored)
        return fixture::page(fields, lines, trailer);
    // The encoding must change before the header is written out; lines and trailer are the same as
    // in the coded page.
    fields.encoding = 0;
    Bytes bytes = fixture::header(fields);
    for (const Bytes& line : lines)
        bytes.insert(bytes.end(), line.begin(), line.end());
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    return bytes;
}

Bytes oneBitPage() { return makePage(20, 6, 1, 1, 1); }
Bytes fourPlanePage() { return makePage(12, 5, 1, 4, 2); }
Bytes eightBitPage() { return makePage(9, 4, 8, 1, 3); }
Bytes rgbPage() { return makePage(7, 3, 8, 3, 4); }

Bytes twoPageContainer()
{
    return fixture::dcx({eightBitPage(), oneBitPage()});
}

Bytes threePageContainer()
{
    return fixture::dcx({oneBitPage(), fourPlanePage(), eightBitPage()});
}

Bytes compactContainer()
{
    Bytes first = eightBitPage();
    Bytes second = oneBitPage();
    // The magic, two slots and the zero slot that ends the list.
    const uint32_t directorySize = 4 * DCX_SLOT_SIZE;
    // The buffer starts zeroed, so the fourth slot already ends the list. The first page stands at
    // 16, the second at 16 plus the first one's size.
    Bytes file(directorySize, 0);
    fixture::putLe32(file, 0, DCX_MAGIC);
    fixture::putLe32(file, DCX_SLOT_SIZE, directorySize);
    fixture::putLe32(file, 2 * DCX_SLOT_SIZE, static_cast<uint32_t>(directorySize + first.size()));
    file.insert(file.end(), first.begin(), first.end());
    file.insert(file.end(), second.begin(), second.end());
    return file;
}

Bytes largePlainPage()
{
    // 190 rows of 200 one-byte pixels make 38000 bytes, and beyond each line's start neighbouring
    // bytes differ, so coding hardly shrinks them.
    return makePage(200, 190, 8, 1, 5);
}

std::vector<ListedPage> listedPages(const std::string& name, const Bytes& file)
{
    std::vector<ListedPage> pages;
    std::vector<uint32_t> offsets = listedOffsets(file);
    for (size_t i = 0; i < offsets.size(); ++i)
        pages.push_back({pageBytes(file, offsets, i), loadPage(name, static_cast<int32_t>(i + 1))});
    return pages;
}

void expectListed(const std::string& name, const Bytes& file, const std::vector<uint32_t>& offsets,
                  size_t page, const ListedPage& expected, const std::string& what)
{
    // A page of 0 wraps to the largest size_t and fails here too. The assertion leaves only this
    // function, so the caller goes on to its next page.
    ASSERT_LT(page - 1, offsets.size()) << what << " is no longer listed";
    uint64_t start = offsets[page - 1];
    // The sum is taken in 64 bits, so a large 32-bit offset cannot wrap round and pass the check.
    uint64_t end = start + expected.bytes.size();
    ASSERT_LE(end, file.size()) << what << " runs past the end of the file";
    EXPECT_TRUE(std::equal(expected.bytes.begin(), expected.bytes.end(),
                           file.begin() + static_cast<ptrdiff_t>(start)))
        << what << ": its bytes changed";
    EXPECT_TRUE(loadPage(name, static_cast<int32_t>(page)) == expected.image)
        << what << ": it loads to other pixels";
}

void expectListingKept(const std::string& name, const Bytes& after,
                       const std::vector<ListedPage>& before)
{
    std::vector<uint32_t> offsets = listedOffsets(after);
    // A wrong count does not stop the test, so the loop can still name the pages that went
    // missing.
    EXPECT_EQ(offsets.size(), before.size()) << "pages listed";
    for (size_t p = 0; p < before.size(); ++p)
        expectListed(name, after, offsets, p + 1, before[p], "page " + std::to_string(p + 1));
}

bool restoreDefeated(const Plan& plan, const std::vector<RkCall>& cleanLog)
{
    // The entry is read before plan.twice is tested, so logIndex must lie within cleanLog for
    // single-fault plans too.
    const RkCall& call = cleanLog[plan.first.logIndex];
    return plan.twice && call.kind == RK_CALL_WRITE && call.offset == 0 &&
           call.count < DCX_DIRECTORY_SIZE && plan.first.how == RK_FAULT_SHORT;
}

}  // namespace sweep
