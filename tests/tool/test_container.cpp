// The tool's container code, in the process, on PCX and DCX files built byte
// by byte: the byte ranges it finds for each page, and copies and rewrites
// whose every page decodes through the module to exactly the original's
// rows, palette and resolution.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "files/container.h"
#include "container_support.h"
#include "tool_support.h"

namespace {

using namespace tooltest;
using fixture::Bytes;
using fixture::HeaderFields;
using pcxtool::ByteRange;
using pcxtool::ContainerFile;
using pcxtool::ContainerListing;
using pcxtool::PagePlace;
using pcxtool::PagePlacement;
using pcxtool::StoredPage;
using namespace containertest;

constexpr uint32_t AREA = DCX_DIRECTORY_SIZE;


// What findStoredPage must give for one page: its ranges (offsets from the
// page's start) or kept whole, or refused.
struct Expected {
    std::vector<ByteRange> ranges;  // relative to the extent's start
    bool keptWhole = false;
    bool refused = false;
};

struct Case {
    const char* name;
    Bytes file;
    std::vector<Expected> pages;
};

Expected exact(uint64_t length)
{
    return {{{0, length}}, false, false};
}

Expected whole(uint64_t length)
{
    return {{{0, length}}, true, false};
}

std::vector<Case> cases()
{
    const Bytes bits1 = onePlanePage(13, 5, 1);
    const Bytes bits4 = onePlanePage(9, 4, 4);
    const Bytes bits8 = onePlanePage(7, 6, 8, fixture::trailer(3));
    const Bytes bits8Bare = onePlanePage(7, 6, 8);
    const Bytes rgb = rgbPicturePage();
    const Bytes stored = storedEightBitPage();
    Bytes cut = rgb;
    cut.resize(cut.size() - 5);
    Bytes damaged = bits1;
    damaged[0] = 0x0B;
    // Long enough that the module's look at the extent's last 769 bytes stays
    // inside the page.
    const Bytes greyed = onePlanePage(40, 30, 8);
    const Bytes junk = filler(100, 0x33);

    std::vector<Case> all;
    all.push_back({"plain 1-bit PCX with bytes after its data", joined({bits1, junk}),
                   {exact(bits1.size())}});
    all.push_back({"DCX of 1, 4, 8 and 24 bits", laidOut({bits1, bits4, bits8, rgb}, {0, 1, 2, 3}),
                   {exact(bits1.size()), exact(bits4.size()), exact(bits8.size()), exact(rgb.size())}});
    all.push_back({"lines stored as they stand", laidOut({stored, bits4}, {0, 1}),
                   {exact(stored.size()), exact(bits4.size())}});
    all.push_back({"256 colours then a replaced page's unlisted bytes",
                   laidOut({bits8, rgb, bits1}, {0, 2}),
                   {exact(bits8.size()), exact(bits1.size())}});
    Expected trailerAtEnd;
    trailerAtEnd.ranges = {{0, bits8Bare.size()},
                           {bits8Bare.size() + junk.size(), 769}};
    all.push_back({"256 colours whose trailer ends the extent",
                   laidOut({joined({bits8Bare, junk, fixture::trailer(9)}), bits4}, {0, 1}),
                   {trailerAtEnd, exact(bits4.size())}});
    all.push_back({"a page cut short", laidOut({bits4, cut}, {0, 1}),
                   {exact(bits4.size()), whole(cut.size())}});
    all.push_back({"a damaged header", laidOut({damaged, bits4}, {0, 1}),
                   {whole(damaged.size()), exact(bits4.size())}});
    all.push_back({"256 colours and no trailer", greyed, {whole(greyed.size())}});
    Bytes pastEnd = joined({fixture::directory({AREA, 999999, AREA}), bits4});
    Expected refused;
    refused.refused = true;
    all.push_back({"a slot past the end", pastEnd, {exact(bits4.size()), refused, exact(bits4.size())}});
    return all;
}

void expectRanges(const Case& c, int32_t page, const StoredPage& stored)
{
    const Expected& want = c.pages[static_cast<size_t>(page) - 1];
    EXPECT_EQ(want.keptWhole, stored.keptWhole) << c.name << " page " << page << ": " << stored.whyWhole;
    ASSERT_EQ(want.ranges.size(), stored.ranges.size()) << c.name << " page " << page;
    for (size_t i = 0; i < want.ranges.size(); ++i) {
        EXPECT_EQ(stored.extent.start + want.ranges[i].offset, stored.ranges[i].offset)
            << c.name << " page " << page << " range " << i;
        EXPECT_EQ(want.ranges[i].length, stored.ranges[i].length)
            << c.name << " page " << page << " range " << i;
    }
}

// Each page copied alone as a PCX file and into a new DCX file, and the
// pages that can be found rewritten together, decode as the original's.
TEST(ContainerCopies, EveryPageDecodesAsTheOriginal)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = written(c.file, ".dcx");
        Opened source(path, O_RDONLY);
        ContainerListing listing;
        std::string error;
        ASSERT_TRUE(pcxtool::readListing(source.file, &listing, &error)) << error;
        ASSERT_EQ(c.pages.size(), listing.offsets.size());
        std::vector<StoredPage> found;
        std::vector<int32_t> foundPages;
        for (int32_t page = 1; page <= static_cast<int32_t>(c.pages.size()); ++page) {
            StoredPage stored;
            bool ok = pcxtool::findStoredPage(source.file, listing, page, &stored, &error);
            if (c.pages[static_cast<size_t>(page) - 1].refused) {
                EXPECT_FALSE(ok);
                EXPECT_NE(std::string::npos, error.find("past the end of the file")) << error;
                continue;
            }
            ASSERT_TRUE(ok) << error;
            expectRanges(c, page, stored);
            found.push_back(stored);
            foundPages.push_back(page);
            const Decoded original = decode(path, page);
            // A page found exactly is one the module reads whole; a copy of a
            // page it refuses must be refused alike.
            if (!stored.keptWhole) {
                EXPECT_EQ(SUCCESS, original.result) << "page " << page;
                EXPECT_EQ(original.height, original.rowsDelivered) << "page " << page;
            }

            const std::string pcx = scratch(".pcx");
            {
                Opened target(pcx, O_RDWR | O_CREAT | O_TRUNC);
                ASSERT_TRUE(pcxtool::copyPageAsPcx(source.file, stored, target.file, &error)) << error;
            }
            EXPECT_EQ(pcxtool::storedLength(stored), fixture::readRealFile(pcx).size());
            EXPECT_TRUE(decode(pcx, 1) == original) << "page " << page << " as a PCX file";

            const std::string dcx = scratch(".dcx");
            {
                Opened target(dcx, O_RDWR | O_CREAT | O_TRUNC);
                ASSERT_TRUE(pcxtool::copyPageIntoDcx(source.file, stored, target.file, {}, &error))
                    << error;
            }
            const Bytes copy = fixture::readRealFile(dcx);
            EXPECT_EQ((std::vector<uint32_t>{AREA}), fixture::directoryOffsets(copy));
            EXPECT_EQ(AREA + pcxtool::storedLength(stored), copy.size());
            EXPECT_TRUE(decode(dcx, 1) == original) << "page " << page << " into a new DCX file";
        }
        const std::string rewritten = scratch(".dcx");
        {
            Opened target(rewritten, O_RDWR | O_CREAT | O_TRUNC);
            ASSERT_TRUE(pcxtool::rewriteContainer(source.file, found, target.file, &error)) << error;
        }
        const Bytes copy = fixture::readRealFile(rewritten);
        EXPECT_EQ(pcxtool::rewrittenSize(found), copy.size());
        ASSERT_EQ(found.size(), fixture::directoryOffsets(copy).size());
        for (size_t i = 0; i < found.size(); ++i)
            EXPECT_TRUE(decode(rewritten, static_cast<int32_t>(i) + 1) == decode(path, foundPages[i]))
                << "rewritten page " << i + 1;
    }
}

TEST(ContainerListings, RefusesWhatIsNoContainer)
{
    struct Refusal {
        const char* name;
        Bytes file;
        const char* words;
    };
    const Refusal refusals[] = {
        {"empty", {}, "the file is empty"},
        {"PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, "neither a PCX nor a DCX file"},
        {"empty directory", fixture::directory({}), "lists no page"},
        {"magic alone", {0xB1, 0x68, 0xDE, 0x3A}, "lists no page"},
    };
    for (const Refusal& refusal : refusals) {
        const std::string path = written(refusal.file, ".dcx");
        Opened file(path, O_RDONLY);
        ContainerListing listing;
        std::string error;
        EXPECT_FALSE(pcxtool::readListing(file.file, &listing, &error)) << refusal.name;
        EXPECT_NE(std::string::npos, error.find(refusal.words)) << refusal.name << ": " << error;
        EXPECT_EQ(0u, error.find(path)) << error;
    }
}

// The listing as the module counts it: a full directory is 1023 pages
// whatever slot 1023 holds; a slot that reaches into the first page's data
// ends the list there.
TEST(ContainerListings, CountsAsTheModule)
{
    const Bytes page = onePlanePage(13, 5, 1);
    std::vector<uint32_t> slots(1024, AREA);
    Bytes full = joined({fixture::directory(slots), page});
    // A directory of three slots whose pages begin at 12, right after the
    // second slot: the third slot's bytes are page data.
    Bytes tight = {0xB1, 0x68, 0xDE, 0x3A};
    tight.resize(12, 0);
    fixture::putLe32(tight, 4, 12);
    fixture::putLe32(tight, 8, 12);
    tight.insert(tight.end(), page.begin(), page.end());
    struct Count {
        Bytes file;
        size_t pages;
        bool terminated;
    };
    for (const Count& count : {Count{full, 1023, true}, Count{tight, 2, false}}) {
        Opened file(written(count.file, ".dcx"), O_RDONLY);
        ContainerListing listing;
        std::string error;
        ASSERT_TRUE(pcxtool::readListing(file.file, &listing, &error)) << error;
        EXPECT_EQ(count.pages, listing.offsets.size());
        EXPECT_EQ(count.terminated, listing.terminated);
        EXPECT_EQ(SUCCESS, decode(file.file.name, static_cast<int32_t>(count.pages)).result);
    }
}


}  // namespace
