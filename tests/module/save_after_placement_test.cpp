// A save that fails once its file is placed (fetchRow failing on the third
// row, a short write of a row, a short write of the directory that would
// list the new page) leaves the container as it was: every page
// listed before is still listed, at its offset or, when the directory area
// grew, at its moved offset, and loads to the same pixels and colours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/pcx_format.h"
#include "filter/result_codes.h"
#include "fixtures.h"
#include "roundtrip_images.h"
#include "save_rig.h"

namespace {

using fixture::Bytes;
using roundtrip::Image;

const Image& imageA()
{
    static const Image image = roundtrip::makeImage(12, 5, 8, 21);
    return image;
}

const Image& imageB()
{
    static const Image image = roundtrip::makeImage(7, 4, 4, 22);
    return image;
}

Bytes containerAt4100()
{
    return fixture::dcx({roundtrip::pageBytes(imageA()), roundtrip::pageBytes(imageB())});
}

Bytes compact() { return roundtrip::compactContainer({imageA(), imageB()}); }
Bytes plainA() { return roundtrip::pageBytes(imageA()); }

enum class Failure { FetchRowOnThirdRow, ShortRowWrite, ShortDirectoryWrite };

struct AfterCase {
    const char* name;
    Bytes (*original)();
    int32_t pageNumber;
    uint32_t pageFlags;
    uint32_t shift;  // how far the listed pages move when the directory area grows
    size_t pages;    // pages listed before
};

const AfterCase kCases[] = {
    {"append", containerAt4100, 3, 0, 0, 2},
    {"insert at 1", containerAt4100, 1, PAGE_INSERT, 0, 2},
    {"replace 2", containerAt4100, 2, PAGE_REPLACE, 0, 2},
    {"plain file to container", plainA, 2, 0, DCX_DIRECTORY_SIZE, 1},
    {"append growing a compact directory", compact, 3, 0, DCX_DIRECTORY_SIZE - 16, 2},
};

// The directory words a reader finds: as before, or with the offsets moved.
std::vector<uint32_t> expectedDirectory(const Bytes& before, const AfterCase& c)
{
    std::vector<uint32_t> words{DCX_MAGIC};
    std::vector<uint32_t> listed = fixture::directoryOffsets(before);
    if (listed.empty())
        listed.push_back(0);
    for (uint32_t offset : listed)
        words.push_back(offset + c.shift);
    words.push_back(0);
    return words;
}

void runCase(const AfterCase& c, Failure failure)
{
    std::string name = fixture::memoryName("after");
    Bytes before = c.original();
    fixture::putFile(name, before);
    std::vector<Image> images{imageA(), imageB()};
    images.resize(c.pages);

    saverig::Rig rig;
    saverig::setUp(rig, name, 10, 5, 8, 8, 8);
    rig.options.pageNumber = c.pageNumber;
    rig.options.pageFlags = c.pageFlags;
    int32_t expected = ERROR_READ;
    if (failure == Failure::FetchRowOnThirdRow) {
        rig.failFetchCall = 2;
        rig.failValue = ERROR_READ;
    } else if (failure == Failure::ShortDirectoryWrite) {
        // After the last row's fetch: its packed line, the trailer's marker
        // and colours, then the directory.
        expected = ERROR_WRITE;
        rig.beforeFetch = [](int32_t call) {
            if (call == 4) {
                rkFaultClear();
                rkFaultPlan(RK_CALL_WRITE, 4, RK_FAULT_SHORT);
            }
        };
    } else {
        expected = ERROR_WRITE;
        rig.beforeFetch = [](int32_t call) {
            if (call == 1) {
                rkFaultClear();
                rkFaultPlan(RK_CALL_WRITE, 1, RK_FAULT_SHORT);
            }
        };
    }
    rkReset();
    EXPECT_EQ(saverig::save(rig), expected);
    rkFaultClear();
    EXPECT_EQ(rig.finishCalls, 1);
    EXPECT_EQ(rkOutstandingBlocks(), 0);
    EXPECT_EQ(rkOpenHandles(), 0);

    Bytes after = fixture::getFile(name);
    ASSERT_GT(after.size(), before.size()) << "the partial page was written";
    std::vector<uint32_t> words = expectedDirectory(before, c);
    if (c.shift == 0) {
        EXPECT_EQ(Bytes(after.begin(), after.begin() + static_cast<long>(before.size())), before)
            << "nothing written below the old end of the file";
    }
    for (size_t i = 0; i < words.size(); ++i)
        EXPECT_EQ(fixture::getLe32(after, 4 * i), words[i]) << "directory word " << i;
    roundtrip::expectPagesLoad(name, images, "after the failed save");

    // The container takes the same save once it succeeds.
    rig.failFetchCall = -1;
    rig.beforeFetch = nullptr;
    rig.options.pageNumber = c.pageNumber;
    rig.options.pageFlags = c.pageFlags;
    rkReset();
    ASSERT_EQ(saverig::save(rig), SUCCESS);
    std::vector<uint32_t> listed = fixture::directoryOffsets(fixture::getFile(name));
    bool replaced = (c.pageFlags & PAGE_REPLACE) != 0;
    EXPECT_EQ(listed.size(), c.pages + (replaced ? 0 : 1));
    rkMemoryFileRemove(name.c_str());
}

class AfterPlacement : public ::testing::TestWithParam<size_t> {};

TEST_P(AfterPlacement, FetchRowFailingOnTheThirdRow)
{
    SCOPED_TRACE(kCases[GetParam()].name);
    runCase(kCases[GetParam()], Failure::FetchRowOnThirdRow);
}

TEST_P(AfterPlacement, ShortWriteOfARow)
{
    SCOPED_TRACE(kCases[GetParam()].name);
    runCase(kCases[GetParam()], Failure::ShortRowWrite);
}

// A half-written directory would mix old and new slots (after an insert, a
// page listed by none of them): the listing before the save is put back.
TEST_P(AfterPlacement, ShortWriteOfTheDirectory)
{
    SCOPED_TRACE(kCases[GetParam()].name);
    runCase(kCases[GetParam()], Failure::ShortDirectoryWrite);
}

INSTANTIATE_TEST_SUITE_P(Cases, AfterPlacement,
                         ::testing::Range<size_t>(0, sizeof kCases / sizeof kCases[0]));

}  // namespace
