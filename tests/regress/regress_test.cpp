// Inputs the fuzzers found, kept as files under tests/regress/<target>/:
// every one is replayed through its fuzz harness (all checks must hold),
// and the behaviour each one pinned down is checked by name below.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/result_codes.h"
#include "fuzz/fuzz_harness.h"
#include "support/fixtures.h"

namespace {

using fixture::Bytes;

std::string regressPath(const std::string& relative)
{
    return std::string(PCX_REGRESS_DIR) + "/" + relative;
}

struct Target {
    const char* folder;
    fuzz::Finding (*harness)(const uint8_t*, size_t);
};

constexpr Target TARGETS[] = {
    {"load", fuzz::loadInput},
    {"save", fuzz::saveInput},
    {"delete", fuzz::deleteInput},
    {"codec", fuzz::codecInput},
};

TEST(Regress, EveryInputPassesItsHarness)
{
    int32_t replayed = 0;
    for (const Target& target : TARGETS) {
        std::filesystem::path folder = regressPath(target.folder);
        if (!std::filesystem::is_directory(folder))
            continue;
        std::vector<std::filesystem::path> inputs;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.is_regular_file())
                inputs.push_back(entry.path());
        std::sort(inputs.begin(), inputs.end());
        for (const std::filesystem::path& input : inputs) {
            Bytes bytes = fixture::readRealFile(input.string());
            ASSERT_FALSE(bytes.empty()) << input;
            EXPECT_EQ(target.harness(bytes.data(), bytes.size()), "") << input;
            ++replayed;
        }
    }
    EXPECT_GE(replayed, 3);
}

// The save parameters in front of a save input, and the file behind them.
Bytes contentOf(const Bytes& input)
{
    return Bytes(input.begin() + fuzz::SAVE_PARAMETER_BYTES, input.end());
}

int32_t loadPage(const std::string& name, int32_t page, BitmapDescriptor* bitmap)
{
    PageOptions options{};
    options.pageNumber = page;
    FilterLoadRequest request{};
    request.fileName = name.c_str();
    request.bitmap = bitmap;
    request.lineCallback = rkLineCallback;
    request.readBufferSize = 512;
    request.pageOptions = &options;
    return fixture::module().fltLoad(&request);
}

// A page of two 4-bit planes (256 colours, which cannot be merged) in a
// file of 202 bytes: the trailer would start before the file, and the
// palette step, which comes before the refusal of the planes, fails first.
TEST(Regress, TrailerSeekFailsBeforeTwoPlanesAreRefused)
{
    const std::string name = fixture::memoryName("regress-planes");
    fixture::putFile(name, fixture::readRealFile(
                               regressPath("load/palette-seek-before-plane-refusal.bin")));
    BitmapDescriptor* bitmap = rkBitmapCreate(13, 4, 8);
    EXPECT_EQ(loadPage(name, 1, bitmap), ERROR_SEEK);
    EXPECT_EQ(rkBitmapReleaseCount(bitmap), 1);
    EXPECT_EQ(rkBitmapRowsDelivered(bitmap), 0);
    EXPECT_EQ(rkOutstandingBlocks(), 0);
    EXPECT_EQ(rkOpenHandles(), 0);
    rkBitmapDestroy(bitmap);
    rkMemoryFileRemove(name.c_str());
}

// A damaged directory of 46 bytes whose slots point beyond its end: the
// replaced page 1 goes right after the directory (at L, 52), and the stale
// slot 512 then falls inside the new page, ending its extent there. An
// 8-bit page whose extent ends before byte 769 has no place for a trailer.
TEST(Regress, StaleSlotInsideTheNewPageEndsItsExtent)
{
    const std::string name = fixture::memoryName("regress-stale-slot");
    fixture::putFile(name, contentOf(fixture::readRealFile(
                               regressPath("save/stale-slot-cuts-new-page.bin"))));
    BitmapDescriptor* source = rkBitmapCreate(3, 2, 8);
    ASSERT_EQ(fixture::saveBitmap(name, source, 8, 1, PAGE_REPLACE), SUCCESS);
    Bytes after = fixture::getFile(name);
    ASSERT_GT(after.size(), 512u);
    EXPECT_EQ(fixture::getLe32(after, 4), 52u);
    EXPECT_EQ(after[52], 0x0A);
    EXPECT_EQ(fixture::getLe32(after, 8), 512u);
    BitmapDescriptor* loaded = rkBitmapCreate(3, 2, 8);
    EXPECT_EQ(loadPage(name, 1, loaded), ERROR_SEEK);
    EXPECT_EQ(rkOutstandingBlocks(), 0);
    EXPECT_EQ(rkOpenHandles(), 0);
    rkBitmapDestroy(loaded);
    rkBitmapDestroy(source);
    rkMemoryFileRemove(name.c_str());
}

// A damaged directory whose lowest slot is 3 and whose sixth slot is
// 0xFFFFEFFF: the append must grow the area by 4097 bytes, and the sixth
// slot, moved in unsigned 32-bit arithmetic, becomes 0 and ends the list.
TEST(Regress, GrowthWrapsAFarSlotToZero)
{
    const std::string name = fixture::memoryName("regress-wrap");
    fixture::putFile(name, contentOf(fixture::readRealFile(
                               regressPath("save/growth-wraps-slot-to-zero.bin"))));
    BitmapDescriptor* source = rkBitmapCreate(4, 4, 24);
    ASSERT_EQ(fixture::saveBitmap(name, source, 24, 3, 0, SAVE_FLAG_APPEND), SUCCESS);
    Bytes after = fixture::getFile(name);
    ASSERT_GE(after.size(), 4100u);
    EXPECT_EQ(fixture::getLe32(after, 4), 12u + 4097u);
    for (size_t slot = 0; slot < 5; ++slot)
        EXPECT_NE(fixture::getLe32(after, 4 + 4 * slot), 0u) << "slot " << slot;
    EXPECT_EQ(fixture::getLe32(after, 4 + 4 * 5), 0u);
    // The new page is entered after the 24 slots read, beyond the list's end.
    uint32_t newPage = fixture::getLe32(after, 4 + 4 * 24);
    ASSERT_LT(newPage, after.size());
    EXPECT_EQ(after[newPage], 0x0A);
    EXPECT_EQ(rkOutstandingBlocks(), 0);
    EXPECT_EQ(rkOpenHandles(), 0);
    rkBitmapDestroy(source);
    rkMemoryFileRemove(name.c_str());
}

}  // namespace
