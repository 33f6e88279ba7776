// The save through fltSave with the test's own hooks: header and colour map,
// complemented rows, the 24-bit plane split, the trailer, row order, the
// flags handed to the hooks, and each failure with finishSave called once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "filter/result_codes.h"
#include "fixtures.h"
#include "save_rig.h"

namespace {

using fixture::Bytes;
using saverig::Rig;

// Reads the low byte first: bytes 0x2C and 0x01 give 0x012C, or 300. The at() calls throw on a
// short header instead of reading past it.
uint16_t le16(const Bytes& bytes, size_t offset)
{
    return static_cast<uint16_t>(bytes.at(offset) | bytes.at(offset + 1) << 8);
}

// Called once a save has returned, on success and failure alike: blocks and handles must be back
// to zero on both paths.
void expectReleased()
{
    EXPECT_EQ(rkOutstandingBlocks(), 0);
    EXPECT_EQ(rkOpenHandles(), 0);
}

// The plane lines the page must hold for row r of the rig.
std::vector<Bytes> expectedLines(const Rig& rig, int32_t r, bool inverted)
{
    // The length is that of one plane line in the file, which can be shorter than the work row: 13
    // pixels at 1 bit take 2 bytes here, while the work row is padded to 4.
    int32_t depth = rig.request.bitsPerPixel;
    int32_t length = saverig::lineLength(rig.work.width, depth);
    Bytes row = rig.rows.at(static_cast<size_t>(r));
    // The complement covers the whole copied row, padding included, because lines are compared
    // byte for byte. The rig's own rows stay unchanged for later checks.
    if (inverted) {
        for (uint8_t& b : row)
            b = static_cast<uint8_t>(~b);
    }
    // Below 24 bits the padding comes from the row itself: 5 pixels at 8 bits make a line of 6,
    // and its last byte is row byte 5.
    if (depth != 24)
        return {Bytes(row.begin(), row.begin() + length)};
    // Planes start as zeros, so a byte that no pixel fills is expected to be 0.
    std::vector<Bytes> planes(3, Bytes(static_cast<size_t>(length), 0));
    // Plane k gathers byte k of the three-byte pixels: pixel 2 puts row bytes 6, 7 and 8 at index
    // 2 of planes 0, 1 and 2.
    for (int32_t k = 0; k < 3; ++k)
        for (int32_t x = 0; x < rig.work.width; ++x)
            planes[k][x] = row.at(static_cast<size_t>(3 * x + k));
    return planes;
}

// Colours of palette entries 0 and 1. Pattern keeps what setUp wrote, (2, 1, 0) and (9, 6, 3) as
// red, green, blue; the others overwrite both entries before the save.
enum class Pair { Pattern, BlackWhite, WhiteBlack, WhiteNearBlack };
// What the 48 header bytes from offset 16 must hold: two triplets then zeros, a grey ramp, sixteen
// palette entries, or just zeros.
enum class Map { TwoEntries, Grey, Sixteen, Zero };

// workDepth goes to both the source and the work bitmap, while depth goes to the request, so a
// case can ask for a file depth that differs from the pixels it is made from.
struct MapCase {
    const char* name;
    int32_t depth;
    int32_t workDepth;
    Pair pair;
    bool handPalette;
    Map map;
    // Red, green, blue, the reverse of the blue-first entries in the rig's palette.
    uint8_t firstTwo[6];  // TwoEntries: the two triplets expected
    bool inverted;
};

// White then black must come out as black then white with complemented rows, while white then (0,
// 0, 1) misses black by one and is stored as it stands. The 4-bit cases show the map following the
// work bitmap: two entries from 1 bit, grey from 8 bits, sixteen entries from 4 bits.
const MapCase kMapCases[] = {
    {"1 bit, black and white", 1, 1, Pair::BlackWhite, true, Map::TwoEntries,
     {0, 0, 0, 255, 255, 255}, false},
    {"1 bit, white and black: exchanged", 1, 1, Pair::WhiteBlack, true, Map::TwoEntries,
     {0, 0, 0, 255, 255, 255}, true},
    {"1 bit, white and (0, 0, 1)", 1, 1, Pair::WhiteNearBlack, true, Map::TwoEntries,
     {255, 255, 255, 0, 0, 1}, false},
    {"1 bit, any other pair", 1, 1, Pair::Pattern, true, Map::TwoEntries, {2, 1, 0, 9, 6, 3},
     false},
    {"1 bit from an 8-bit work bitmap, white and black", 1, 8, Pair::WhiteBlack, true,
     Map::TwoEntries, {0, 0, 0, 255, 255, 255}, true},
    {"4 bits from a 1-bit work bitmap: two entries", 4, 1, Pair::Pattern, true, Map::TwoEntries,
     {2, 1, 0, 9, 6, 3}, false},
    {"4 bits from an 8-bit work bitmap: grey, palette unread", 4, 8, Pair::Pattern, false,
     Map::Grey, {}, false},
    {"4 bits: sixteen entries", 4, 4, Pair::Pattern, true, Map::Sixteen, {}, false},
    {"8 bits: no map, a trailer", 8, 8, Pair::Pattern, true, Map::Zero, {}, false},
    {"24 bits: no map", 24, 24, Pair::Pattern, true, Map::Zero, {}, false},
};

// The parameter is an index into kMapCases, so the test adds the case name to its trace to make a
// failure readable.
class ColourMap : public ::testing::TestWithParam<size_t> {};

// Saves one case, unpacks the file and compares it in file order. A width of 13 leaves unused bits
// or a padding byte at the end of the line at each depth in the table.
TEST_P(ColourMap, HeaderRowsAndTrailer)
{
    const MapCase& c = kMapCases[GetParam()];
    SCOPED_TRACE(c.name);
    constexpr int32_t width = 13;
    constexpr int32_t height = 3;
    Rig rig;
    saverig::setUp(rig, fixture::memoryName("map"), width, height, c.workDepth, c.depth,
                   c.workDepth);
    // When false, rigPrepare hands back a null palette, and the grey case must succeed with it.
    rig.handPalette = c.handPalette;
    if (c.pair == Pair::BlackWhite) {
        saverig::setColour(rig, 0, 0, 0, 0);
        saverig::setColour(rig, 1, 255, 255, 255);
    } else if (c.pair == Pair::WhiteBlack) {
        saverig::setColour(rig, 0, 255, 255, 255);
        saverig::setColour(rig, 1, 0, 0, 0);
    } else if (c.pair == Pair::WhiteNearBlack) {
        saverig::setColour(rig, 0, 255, 255, 255);
        saverig::setColour(rig, 1, 0, 0, 1);
    }
    rkReset();
    ASSERT_EQ(saverig::save(rig), SUCCESS);
    EXPECT_EQ(rig.prepareCalls, 1);
    EXPECT_EQ(rig.finishCalls, 1);
    EXPECT_TRUE(rig.hookArgumentsMatched);
    expectReleased();

    int32_t length = saverig::lineLength(width, c.depth);
    int32_t planes = c.depth == 24 ? 3 : 1;
    Bytes file = fixture::getFile(rig.fileName);
    saverig::Page page;
    // Asserted because the checks below index the header and rows, which a failed unpacking can
    // leave incomplete.
    ASSERT_TRUE(saverig::readPage(file, 0, planes, height, length, c.depth == 8, &page));
    // Stays true as long as no run went past the end of its plane line.
    EXPECT_TRUE(page.exact);
    EXPECT_EQ(page.end, file.size());

    const Bytes& h = page.header;
    EXPECT_EQ(h[0], 0x0A);
    EXPECT_EQ(h[1], 5);
    EXPECT_EQ(h[2], 1);
    // Bits per pixel within one plane, so a 24-bit file has 8 here and 3 at offset 65.
    EXPECT_EQ(h[3], c.depth == 24 ? 8 : c.depth);
    EXPECT_EQ(le16(h, 4), 0);
    EXPECT_EQ(le16(h, 6), 0);
    // The last column is inclusive: 13 pixels give 12.
    EXPECT_EQ(le16(h, 8), width - 1);
    EXPECT_EQ(le16(h, 10), height - 1);
    // The two resolutions come from the work bitmap and differ, so an exchange of the fields would
    // show.
    EXPECT_EQ(le16(h, 12), 300);
    EXPECT_EQ(le16(h, 14), 150);
    EXPECT_EQ(h[64], 0);
    EXPECT_EQ(h[65], planes);
    EXPECT_EQ(le16(h, 66), length);
    EXPECT_EQ(le16(h, 68), 1);
    EXPECT_TRUE(std::all_of(h.begin() + 70, h.end(), [](uint8_t b) { return b == 0; }));

    // Starting from zeros covers Map::Zero without a branch and also expects the 42 bytes after
    // two triplets to be zero.
    Bytes map(48, 0);
    if (c.map == Map::TwoEntries) {
        std::memcpy(map.data(), c.firstTwo, 6);
    } else if (c.map == Map::Grey) {
        // Steps of 17 spread sixteen greys from 0 to 15 * 17 = 255.
        for (int i = 0; i < 16; ++i)
            std::memset(&map[3 * i], 17 * i, 3);
    } else if (c.map == Map::Sixteen) {
        for (int i = 0; i < 16; ++i) {
            map[3 * i] = static_cast<uint8_t>(7 * i + 2);
            map[3 * i + 1] = static_cast<uint8_t>(5 * i + 1);
            map[3 * i + 2] = static_cast<uint8_t>(3 * i);
        }
    }
    EXPECT_EQ(Bytes(h.begin() + 16, h.begin() + 64), map);

    for (int32_t r = 0; r < height; ++r) {
        EXPECT_EQ(page.rows[r], expectedLines(rig, r, c.inverted)) << "row " << r;
    }

    if (c.depth == 8) {
        // One marker byte and 256 * 3 colour bytes make 769, so entry i starts at 1 + 3 * i. The
        // casts wrap as in setUp: entry 37 has red 7 * 37 + 2 = 261, stored as 5.
        ASSERT_EQ(page.trailer.size(), 769u);
        EXPECT_EQ(page.trailer[0], 0x0C);
        for (int i = 0; i < 256; ++i) {
            EXPECT_EQ(page.trailer[1 + 3 * i], static_cast<uint8_t>(7 * i + 2));
            EXPECT_EQ(page.trailer[2 + 3 * i], static_cast<uint8_t>(5 * i + 1));
            EXPECT_EQ(page.trailer[3 + 3 * i], static_cast<uint8_t>(3 * i));
        }
    }
    rkMemoryFileRemove(rig.fileName.c_str());
}

// The range is computed from the array, so a case added to the table runs without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, ColourMap,
                         ::testing::Range<size_t>(0, sizeof kMapCases / sizeof kMapCases[0]));

// Line lengths and plane split at the widths that round.
TEST(SaveLayout, LineLengthsAndPlanes)
{
    struct Case {
        int32_t depth;
        int32_t width;
        int32_t length;
    };
    // The lengths are written out, not computed by lineLength, so they also check that helper
    // through expectedLines. For example, 17 pixels at 1 bit need 3 bytes and round to 4, 9 pixels
    // at 4 bits need 5 and round to 6, and a 641-byte plane rounds to 642.
    constexpr Case cases[] = {{1, 1, 2}, {1, 16, 2}, {1, 17, 4}, {4, 7, 4}, {4, 9, 6},
                              {8, 3, 4}, {8, 5, 6},  {24, 3, 4}, {24, 4, 4}, {24, 641, 642}};
    for (const Case& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + " width " + std::to_string(c.width));
        Rig rig;
        saverig::setUp(rig, fixture::memoryName("layout"), c.width, 2, c.depth, c.depth, c.depth);
        rkReset();
        ASSERT_EQ(saverig::save(rig), SUCCESS);
        Bytes file = fixture::getFile(rig.fileName);
        saverig::Page page;
        int32_t planes = c.depth == 24 ? 3 : 1;
        ASSERT_TRUE(saverig::readPage(file, 0, planes, 2, c.length, c.depth == 8, &page));
        EXPECT_EQ(page.end, file.size());
        EXPECT_EQ(le16(page.header, 66), c.length);
        for (int32_t r = 0; r < 2; ++r) {
            EXPECT_EQ(page.rows[r], expectedLines(rig, r, false));
        }
        if (c.depth == 24 && c.width % 2 == 1) {
            for (const Bytes& line : page.rows[0]) {
                EXPECT_EQ(line.back(), 0) << "the unfilled byte of an odd width";
            }
        }
        expectReleased();
        rkMemoryFileRemove(rig.fileName.c_str());
    }
}

// The request starts with 0x1 and prepareSave adds 0x20, giving 0x21. For a 24-bit source saved at
// 24 bits the fetches see 0x421, and the request still holds that after the save, yet finishSave
// is shown 0x21.
TEST(SaveFlags, RgbBitSeenByEveryFetchButNotByFinish)
{
    struct Case {
        int32_t sourceDepth;
        int32_t depth;
        bool rgbBit;
    };
    constexpr Case cases[] = {{24, 24, true}, {8, 24, false}, {24, 8, false}, {1, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("source " + std::to_string(c.sourceDepth) + " at " +
                     std::to_string(c.depth));
        Rig rig;
        saverig::setUp(rig, fixture::memoryName("flags"), 4, 3, c.sourceDepth, c.depth, c.depth);
        rig.request.flags = 0x1;
        rig.prepareSetsFlags = 0x20;
        rkReset();
        ASSERT_EQ(saverig::save(rig), SUCCESS);
        uint32_t expected = 0x21 | (c.rgbBit ? 0x400u : 0u);
        EXPECT_EQ(rig.prepareFlagsIn, 0x1u);
        EXPECT_EQ(rig.request.flags, expected);
        // One entry per fetched row, for a height of 3.
        ASSERT_EQ(rig.fetchFlags.size(), 3u);
        for (uint32_t flags : rig.fetchFlags) {
            EXPECT_EQ(flags, expected);
        }
        EXPECT_EQ(rig.finishFlags, 0x21u);
        expectReleased();
        rkMemoryFileRemove(rig.fileName.c_str());
    }
}

TEST(SaveDepth, UnsupportedDepthCallsNothing)
{
    for (int32_t depth : {0, 2, 3, 16, 32, -1}) {
        Rig rig;
        saverig::setUp(rig, fixture::memoryName("depth"), 4, 3, 8, 8, 8);
        // The rig is built for a valid depth and just the request is changed, so the refusal rests
        // on the requested depth alone.
        rig.request.bitsPerPixel = depth;
        rkReset();
        EXPECT_EQ(saverig::save(rig), ERROR_BITS_PER_PIXEL) << depth;
        // finishSave is not due either, because the depth is refused before prepareSave has run.
        EXPECT_EQ(rig.prepareCalls + rig.fetchCalls + rig.finishCalls, 0);
        for (int kind = 0; kind < RK_CALL_KIND_COUNT; ++kind) {
            EXPECT_EQ(rkCallCount(static_cast<RkCallKind>(kind)), 0u);
        }
        EXPECT_FALSE(fixture::fileExists(rig.fileName));
    }
}

TEST(SavePrepare, ResultBelowOneEndsTheSave)
{
    // The limit is 1: 0 and -100 stop the save and are returned unchanged, while 2 lets it run and
    // the caller gets SUCCESS.
    for (int32_t result : {0, -100, 2}) {
        SCOPED_TRACE(result);
        Rig rig;
        saverig::setUp(rig, fixture::memoryName("prepare"), 4, 3, 8, 8, 8);
        rig.prepareResult = result;
        rig.prepareSetsFlags = 0x8000;
        rkReset();
        int32_t saved = saverig::save(rig);
        EXPECT_EQ(saved, result < 1 ? result : SUCCESS);
        EXPECT_EQ(rig.prepareCalls, 1);
        EXPECT_EQ(rig.finishCalls, 1);
        // The flags set by prepareSave reach the request even when its result ends the save.
        EXPECT_EQ(rig.request.flags, 0x8000u);
        EXPECT_EQ(rig.fetchCalls, result < 1 ? 0 : 3);
        EXPECT_EQ(rkCallCount(RK_CALL_OPEN), result < 1 ? 0u : 1u);
        EXPECT_EQ(fixture::fileExists(rig.fileName), result >= 1);
        expectReleased();
        rkMemoryFileRemove(rig.fileName.c_str());
    }
}

// Bitmaps the save cannot write: refused after prepareSave, before any file.
TEST(SavePrepare, UnusableWorkBitmapIsRefused)
{
    struct Case {
        const char* name;
        int32_t workWidth;
        int32_t sourceHeight;
        int32_t depth;
        bool handPalette;
    };
    // Width is spoiled on the work bitmap and height on the source, the bitmaps the save takes
    // them from.
    constexpr Case cases[] = {{"work width 0", 0, 3, 8, true},
                              {"work width -5", -5, 3, 8, true},
                              {"source height -1", 4, -1, 8, true},
                              {"no palette at 8 bits", 4, 3, 8, false},
                              {"no palette at 1 bit", 4, 3, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        saverig::setUp(rig, fixture::memoryName("unusable"), 4, 3, c.depth, c.depth, c.depth);
        rig.work.width = c.workWidth;
        rig.source.height = c.sourceHeight;
        rig.handPalette = c.handPalette;
        rkReset();
        EXPECT_EQ(saverig::save(rig), ERROR_INVALID_ARGUMENT);
        // prepareSave has succeeded by the time of the refusal, so finishSave is still owed its
        // one call.
        EXPECT_EQ(rig.finishCalls, 1);
        EXPECT_EQ(rig.fetchCalls, 0);
        EXPECT_EQ(rkCallCount(RK_CALL_OPEN), 0u);
        EXPECT_FALSE(fixture::fileExists(rig.fileName));
        expectReleased();
    }
}

TEST(SaveRows, OrderFollowsTheSourceBitmap)
{
    struct Case {
        int32_t rowOrder;
        int32_t height;
        std::vector<int32_t> fetched;
    };
    // rowOrder 4 fetches from the last row down, so three rows arrive as 2, 1, 0; values 1 and 2
    // count up from 0. Height 0 is a successful save with no fetch.
    const Case cases[] = {{4, 3, {2, 1, 0}}, {1, 3, {0, 1, 2}}, {2, 3, {0, 1, 2}},
                          {4, 1, {0}},       {4, 0, {}},        {1, 0, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("rowOrder " + std::to_string(c.rowOrder) + " height " +
                     std::to_string(c.height));
        Rig rig;
        saverig::setUp(rig, fixture::memoryName("order"), 6, c.height, 8, 8, 8);
        rig.source.rowOrder = c.rowOrder;
        // The work bitmap's own height and order play no part.
        rig.work.height = 99;
        rig.work.rowOrder = 1;
        rkReset();
        ASSERT_EQ(saverig::save(rig), SUCCESS);
        EXPECT_EQ(rig.fetchedRows, c.fetched);
        Bytes file = fixture::getFile(rig.fileName);
        saverig::Page page;
        // The file holds as many rows as the source height says, while the 99 set on the work
        // bitmap shows up in the header as 99 - 1 = 98.
        ASSERT_TRUE(saverig::readPage(file, 0, 1, c.height, 6, true, &page));
        EXPECT_EQ(page.end, file.size());
        EXPECT_EQ(le16(page.header, 10), 98) << "yMax from the work bitmap's height";
        // File row i is the i-th row fetched, so the matching source row is found through
        // c.fetched.
        for (size_t i = 0; i < c.fetched.size(); ++i) {
            EXPECT_EQ(page.rows[i], expectedLines(rig, c.fetched[i], false));
        }
        expectReleased();
        rkMemoryFileRemove(rig.fileName.c_str());
    }
}

TEST(SaveRows, HeightZeroWritesTheHeaderAndTrailerOnly)
{
    for (int32_t depth : {1, 8}) {
        Rig rig;
        saverig::setUp(rig, fixture::memoryName("empty"), 6, 0, depth, depth, depth);
        rkReset();
        ASSERT_EQ(saverig::save(rig), SUCCESS);
        EXPECT_EQ(rig.fetchCalls, 0);
        // An 8-bit file without rows still gets its palette: 128 + 769 = 897 bytes.
        EXPECT_EQ(fixture::getFile(rig.fileName).size(), depth == 8 ? 128u + 769u : 128u);
        expectReleased();
        rkMemoryFileRemove(rig.fileName.c_str());
    }
}

// Index of the first logged call of a kind at or after from, or -1.
int64_t find(const std::vector<RkCall>& log, RkCallKind kind, size_t from = 0)
{
    for (size_t i = from; i < log.size(); ++i)
        if (log[i].kind == kind)
            return static_cast<int64_t>(i);
    return -1;
}

TEST(SaveFailure, FetchRowFailingOnTheThirdRow)
{
    Rig rig;
    saverig::setUp(rig, fixture::memoryName("fetch"), 10, 5, 8, 8, 8);
    // Calls count from 0, so 2 fails the third fetch, when rows 0 and 1 have already been written.
    rig.failFetchCall = 2;
    rig.failValue = ERROR_READ;
    rkReset();
    rkLogClear();
    // The hooks add notes to the same log as the file calls, which is what lets the positions of
    // close and finishSave be compared below.
    rkLogEnable(1);
    EXPECT_EQ(saverig::save(rig), ERROR_READ);
    rkLogEnable(0);
    EXPECT_EQ(rig.fetchCalls, 3);
    EXPECT_EQ(rig.finishCalls, 1);
    expectReleased();

    Bytes file = fixture::getFile(rig.fileName);
    saverig::Page page;
    // Read without a trailer although the depth is 8: the end matching the file size shows that
    // the save stopped at the failure and left the partial file in place.
    ASSERT_TRUE(saverig::readPage(file, 0, 1, 2, 10, false, &page));
    EXPECT_EQ(page.end, file.size()) << "the header and two rows";

    std::vector<RkCall> log = saverig::log();
    int64_t close = find(log, RK_CALL_CLOSE);
    int64_t finish = find(log, RK_CALL_FINISH_SAVE);
    ASSERT_GE(close, 0);
    EXPECT_EQ(finish, close + 1) << "the file is closed right before finishSave";
    rkMemoryFileRemove(rig.fileName.c_str());
}

TEST(SaveFailure, ShortWriteOfAPackedLine)
{
    for (int32_t depth : {1, 8, 24}) {
        SCOPED_TRACE(depth);
        Rig rig;
        saverig::setUp(rig, fixture::memoryName("short"), 40, 4, depth, depth, depth);
        // The second row's (first) packed line comes back short.
        rig.beforeFetch = [](int32_t call) {
            // Planting the fault from inside the second fetch puts the header and first row behind
            // it, so a count of 1 hits the next write however many came before.
            if (call == 1) {
                rkFaultClear();
                rkFaultPlan(RK_CALL_WRITE, 1, RK_FAULT_SHORT);
            }
        };
        rkReset();
        EXPECT_EQ(saverig::save(rig), ERROR_WRITE);
        EXPECT_EQ(rkFaultFired(), 1);
        rkFaultClear();
        // The second row was fetched before its write failed, and the third is not asked for.
        EXPECT_EQ(rig.fetchCalls, 2);
        EXPECT_EQ(rig.finishCalls, 1);
        expectReleased();
        rkMemoryFileRemove(rig.fileName.c_str());
    }
}

TEST(SaveFailure, NoEncodeBufferNoFile)
{
    Rig rig;
    saverig::setUp(rig, fixture::memoryName("noencode"), 10, 2, 8, 8, 8);
    rkReset();
    // Failing the first allocation with no open recorded shows that the buffer is obtained before
    // the file is created.
    rkFaultPlan(RK_CALL_ALLOC, 1, RK_FAULT_FAIL);
    EXPECT_EQ(saverig::save(rig), ERROR_NO_MEMORY);
    rkFaultClear();
    EXPECT_EQ(rig.finishCalls, 1);
    EXPECT_EQ(rkCallCount(RK_CALL_OPEN), 0u);
    EXPECT_FALSE(fixture::fileExists(rig.fileName));
    expectReleased();
}

TEST(SaveRequest, NullRequestTouchesNothing)
{
    rkReset();
    // Called directly, since saverig::save passes the address of a rig's request and so cannot
    // pass null.
    EXPECT_EQ(fixture::module().fltSave(nullptr), ERROR_INVALID_ARGUMENT);
    for (int kind = 0; kind < RK_CALL_KIND_COUNT; ++kind) {
        EXPECT_EQ(rkCallCount(static_cast<RkCallKind>(kind)), 0u);
    }
}

}  // namespace
