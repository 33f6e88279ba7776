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
    PageOptions options;
    FilterLoadRequest request;
    rkLoadRequest(&request, &options, name.c_str(), page, bitmap, 512);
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

// A damaged directory whose first slot, 12, lists a page right after the
// second slot, with no terminating zero: the bytes from 12 on are that
// page's, however many non-zero words they hold. The append counts two
// pages, grows the area by 4088 bytes and lists the new page third.
TEST(Regress, DirectoryWithoutTerminatorEndsAtItsFirstPage)
{
    const std::string name = fixture::memoryName("regress-wrap");
    Bytes before = contentOf(fixture::readRealFile(regressPath("save/growth-wraps-slot-to-zero.bin")));
    fixture::putFile(name, before);
    BitmapDescriptor* source = rkBitmapCreate(4, 4, 24);
    ASSERT_EQ(fixture::saveBitmap(name, source, 24, 3, 0, SAVE_FLAG_APPEND), SUCCESS);
    Bytes after = fixture::getFile(name);
    const uint32_t shift = DCX_DIRECTORY_SIZE - 12;
    const uint32_t newPage = static_cast<uint32_t>(before.size()) + shift;
    ASSERT_GT(after.size(), newPage);
    EXPECT_EQ(fixture::getLe32(after, 4), 12u + shift);
    EXPECT_EQ(fixture::getLe32(after, 8), fixture::getLe32(before, 8) + shift);
    EXPECT_EQ(fixture::getLe32(after, 12), newPage);
    EXPECT_EQ(fixture::getLe32(after, 16), 0u);
    EXPECT_EQ(Bytes(after.begin() + DCX_DIRECTORY_SIZE, after.begin() + newPage),
              Bytes(before.begin() + 12, before.end()))
        << "the first page's bytes moved whole";
    EXPECT_EQ(after[newPage], 0x0A);
    EXPECT_EQ(rkOutstandingBlocks(), 0);
    EXPECT_EQ(rkOpenHandles(), 0);
    rkBitmapDestroy(source);
    rkMemoryFileRemove(name.c_str());
}

}  // namespace
