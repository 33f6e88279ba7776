// The tool's container code writing files, in the process: pages copied
// into DCX files at each place (the directory afterwards, every page listed
// before still there), the directory area grown as the module grows it,
// refusals that leave the target as it was, and directories rewritten in
// place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "container_support.h"
#include "files/container.h"
#include "tool_support.h"

namespace {

using namespace tooltest;
using namespace containertest;
using fixture::Bytes;
using pcxtool::ContainerListing;
using pcxtool::PagePlace;
using pcxtool::PagePlacement;
using pcxtool::StoredPage;

constexpr uint32_t AREA = DCX_DIRECTORY_SIZE;

// Page 1 of the opened source, found exactly.
::testing::AssertionResult firstPage(const Opened& source, StoredPage* stored)
{
    ContainerListing listing;
    std::string error;
    if (!pcxtool::readListing(source.file, &listing, &error) ||
        !pcxtool::findStoredPage(source.file, listing, 1, stored, &error))
        return ::testing::AssertionFailure() << error;
    if (stored->keptWhole)
        return ::testing::AssertionFailure() << "page 1 kept whole: " << stored->whyWhole;
    return ::testing::AssertionSuccess();
}

// A page copied into an existing DCX file at each place: the directory lists
// it where asked, every page listed before is still there and decodes as
// before, and the new page decodes as its source.
TEST(ContainerPlacement, IntoAnExistingContainer)
{
    std::vector<uint32_t> offsets;
    const Bytes book = laidOut({onePlanePage(13, 5, 1), onePlanePage(9, 4, 4), rgbPicturePage()},
                               {0, 1, 2}, &offsets);
    const std::string sourcePath = written(onePlanePage(7, 6, 8, fixture::trailer(5)), ".pcx");
    Opened source(sourcePath, O_RDONLY);
    StoredPage stored;
    ASSERT_TRUE(firstPage(source, &stored));
    std::string error;
    const auto end = static_cast<uint32_t>(book.size());
    struct Place {
        PagePlacement placement;
        std::vector<uint32_t> offsets;
        std::vector<int32_t> oldPages;  // old page of each new page, 0 for the copy
    };
    const Place places[] = {
        {{PagePlace::APPEND, 0}, {offsets[0], offsets[1], offsets[2], end}, {1, 2, 3, 0}},
        {{PagePlace::INSERT, 1}, {end, offsets[0], offsets[1], offsets[2]}, {0, 1, 2, 3}},
        {{PagePlace::INSERT, 3}, {offsets[0], offsets[1], end, offsets[2]}, {1, 2, 0, 3}},
        {{PagePlace::INSERT, 4}, {offsets[0], offsets[1], offsets[2], end}, {1, 2, 3, 0}},
        {{PagePlace::REPLACE, 2}, {offsets[0], end, offsets[2]}, {1, 0, 3}},
    };
    const std::string bookPath = written(book, ".dcx");
    for (const Place& place : places) {
        const std::string target = written(book, ".dcx");
        {
            Opened file(target, O_RDWR);
            ASSERT_TRUE(pcxtool::copyPageIntoDcx(source.file, stored, file.file, place.placement, &error))
                << error;
        }
        const Bytes after = fixture::readRealFile(target);
        EXPECT_EQ(place.offsets, fixture::directoryOffsets(after));
        EXPECT_EQ(book.size() + pcxtool::storedLength(stored), after.size());
        for (size_t i = 0; i < place.oldPages.size(); ++i) {
            const int32_t old = place.oldPages[i];
            EXPECT_TRUE(decode(target, static_cast<int32_t>(i) + 1) ==
                        (old == 0 ? decode(sourcePath, 1) : decode(bookPath, old)))
                << "page " << i + 1;
        }
    }
}

// Targets whose directory area must grow first: a plain PCX file becomes
// page 1 at 4100; a container whose pages begin inside the area has them
// moved up to 4100.
TEST(ContainerPlacement, GrowsTheDirectoryAreaAsTheModuleDoes)
{
    const Bytes first = onePlanePage(9, 4, 4);
    const Bytes second = rgbPicturePage();
    Bytes tight = fixture::directory({16, static_cast<uint32_t>(16 + first.size())});
    tight.resize(16);
    tight = joined({tight, first, second});
    const std::string sourcePath = written(onePlanePage(13, 5, 1), ".pcx");
    Opened source(sourcePath, O_RDONLY);
    StoredPage stored;
    ASSERT_TRUE(firstPage(source, &stored));
    std::string error;
    struct Growth {
        const char* name;
        Bytes file;
        std::vector<uint32_t> offsets;
    };
    const auto firstEnd = static_cast<uint32_t>(AREA + first.size());
    const Growth growths[] = {
        {"plain PCX", first, {AREA, firstEnd}},
        {"pages from 16", tight, {AREA, firstEnd, static_cast<uint32_t>(firstEnd + second.size())}},
    };
    for (const Growth& growth : growths) {
        const std::string before = written(growth.file, ".dcx");
        const std::string target = written(growth.file, ".dcx");
        {
            Opened file(target, O_RDWR);
            ASSERT_TRUE(pcxtool::copyPageIntoDcx(source.file, stored, file.file, {}, &error)) << error;
        }
        const Bytes after = fixture::readRealFile(target);
        EXPECT_EQ(growth.offsets, fixture::directoryOffsets(after)) << growth.name;
        const size_t oldPages = growth.offsets.size() - 1;
        for (size_t page = 1; page <= oldPages; ++page)
            EXPECT_TRUE(decode(target, static_cast<int32_t>(page)) ==
                        decode(before, static_cast<int32_t>(page)))
                << growth.name << " page " << page;
        EXPECT_TRUE(decode(target, static_cast<int32_t>(oldPages) + 1) == decode(sourcePath, 1))
            << growth.name;
    }
}

// Refusals leave the target byte for byte as it was: a full directory takes
// only a replace, places out of range, a result past 2 GiB.
TEST(ContainerPlacement, RefusalsLeaveTheTargetAlone)
{
    const Bytes page = onePlanePage(13, 5, 1);
    Bytes full = joined({fixture::directory(std::vector<uint32_t>(1023, AREA)), page});
    const Bytes three = laidOut({page, page, page}, {0, 1, 2});
    Bytes huge = joined({fixture::directory({AREA}), page});
    const std::string sourcePath = written(page, ".pcx");
    Opened source(sourcePath, O_RDONLY);
    StoredPage stored;
    ASSERT_TRUE(firstPage(source, &stored));
    std::string error;
    struct Refusal {
        const char* name;
        const Bytes* file;
        PagePlacement placement;
        const char* words;
        uint64_t sparseSize;  // made this long (sparse) first, when not 0
    };
    const Refusal refusals[] = {
        {"append to full", &full, {PagePlace::APPEND, 0}, "full (1023 pages)", 0},
        {"insert into full", &full, {PagePlace::INSERT, 1}, "full (1023 pages)", 0},
        {"insert past the end", &three, {PagePlace::INSERT, 5}, "insert as page 1 to 4", 0},
        {"replace page 0", &three, {PagePlace::REPLACE, 0}, "replace page 1 to 3", 0},
        {"replace past the end", &three, {PagePlace::REPLACE, 4}, "replace page 1 to 3", 0},
        {"past 2 GiB", &huge, {PagePlace::APPEND, 0}, "2 GiB", (uint64_t{1} << 31) - 64},
    };
    for (const Refusal& refusal : refusals) {
        const std::string target = written(*refusal.file, ".dcx");
        if (refusal.sparseSize != 0) {
            ASSERT_EQ(0, truncate(target.c_str(), static_cast<off_t>(refusal.sparseSize)));
        }
        {
            Opened file(target, O_RDWR);
            EXPECT_FALSE(pcxtool::copyPageIntoDcx(source.file, stored, file.file, refusal.placement, &error))
                << refusal.name;
        }
        EXPECT_NE(std::string::npos, error.find(refusal.words)) << refusal.name << ": " << error;
        if (refusal.sparseSize == 0) {
            EXPECT_EQ(*refusal.file, fixture::readRealFile(target)) << refusal.name;
        } else {
            EXPECT_EQ(refusal.sparseSize, fileSize(target));
        }
        std::remove(target.c_str());
    }
    // A replace in a full directory writes all 4100 bytes, slot 1023 still zero.
    const std::string target = written(full, ".dcx");
    {
        Opened file(target, O_RDWR);
        ASSERT_TRUE(pcxtool::copyPageIntoDcx(source.file, stored, file.file, {PagePlace::REPLACE, 5}, &error))
            << error;
    }
    const Bytes after = fixture::readRealFile(target);
    ASSERT_EQ(full.size() + page.size(), after.size());
    EXPECT_EQ(full.size(), fixture::getLe32(after, 4 + 4 * 4));
    EXPECT_EQ(0u, fixture::getLe32(after, 4 + 4 * 1023));
    EXPECT_EQ(SUCCESS, decode(target, 5).result);
}

// The directory rewritten in place: the pages in another order, the data
// where it was and the file's length unchanged; anything but the same pages
// is refused with the file untouched.
TEST(ContainerDirectory, WrittenInPlace)
{
    std::vector<uint32_t> offsets;
    const Bytes book = laidOut({onePlanePage(13, 5, 1), onePlanePage(9, 4, 4), rgbPicturePage()},
                               {0, 1, 2}, &offsets);
    const std::string before = written(book, ".dcx");
    const std::string path = written(book, ".dcx");
    Opened file(path, O_RDWR);
    ContainerListing listing;
    std::string error;
    ASSERT_TRUE(pcxtool::readListing(file.file, &listing, &error));
    const std::vector<uint32_t> others[] = {{offsets[0], offsets[1]},
                                            {offsets[0], offsets[1], offsets[1]},
                                            {offsets[0], offsets[1], 77}};
    for (const auto& other : others) {
        EXPECT_FALSE(pcxtool::writeDirectoryInPlace(file.file, listing, other, &error));
        EXPECT_EQ(book, fixture::readRealFile(path));
    }
    const std::vector<uint32_t> moved = {offsets[2], offsets[0], offsets[1]};
    ASSERT_TRUE(pcxtool::writeDirectoryInPlace(file.file, listing, moved, &error)) << error;
    const Bytes after = fixture::readRealFile(path);
    EXPECT_EQ(book.size(), after.size());
    EXPECT_EQ(moved, fixture::directoryOffsets(after));
    EXPECT_TRUE(std::equal(book.begin() + AREA, book.end(), after.begin() + AREA));
    const int32_t oldPage[] = {3, 1, 2};
    for (int32_t page = 1; page <= 3; ++page)
        EXPECT_TRUE(decode(path, page) == decode(before, oldPage[page - 1])) << "page " << page;
}

// A directory whose list ends where the first page begins, with no room for
// a terminating zero: rewritten in place, it still ends there, and not one
// byte of page data changes.
TEST(ContainerDirectory, WrittenInPlaceWithoutRoomForItsEnd)
{
    const Bytes first = onePlanePage(9, 4, 4);
    const Bytes second = rgbPicturePage();
    Bytes tight = fixture::directory({12, static_cast<uint32_t>(12 + first.size())});
    tight.resize(12);
    tight = joined({tight, first, second});
    const std::string before = written(tight, ".dcx");
    const std::string path = written(tight, ".dcx");
    Opened file(path, O_RDWR);
    ContainerListing listing;
    std::string error;
    ASSERT_TRUE(pcxtool::readListing(file.file, &listing, &error)) << error;
    ASSERT_FALSE(listing.terminated);
    const std::vector<uint32_t> moved = {listing.offsets[1], listing.offsets[0]};
    ASSERT_TRUE(pcxtool::writeDirectoryInPlace(file.file, listing, moved, &error)) << error;
    const Bytes after = fixture::readRealFile(path);
    ASSERT_EQ(tight.size(), after.size());
    EXPECT_TRUE(std::equal(tight.begin() + 12, tight.end(), after.begin() + 12));
    EXPECT_EQ(moved[0], fixture::getLe32(after, 4));
    EXPECT_EQ(moved[1], fixture::getLe32(after, 8));
    EXPECT_TRUE(decode(path, 1) == decode(before, 2));
    EXPECT_TRUE(decode(path, 2) == decode(before, 1));
    EXPECT_EQ(SUCCESS, decode(path, 1).result);
}

}  // namespace
