// Round trips through the reference kernel: images saved with fltSave, as
// plain files and as pages of a container built by appends, inserts and a
// replace, load back pixel for pixel with their colours; deleting pages
// leaves the others loading unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "filter/result_codes.h"
#include "fixtures.h"
#include "roundtrip_images.h"

namespace {

using fixture::Bytes;
using roundtrip::Colours;
using roundtrip::Image;

struct PlainCase {
    int32_t depth;
    int32_t width;
    int32_t height;
    Colours colours;
    bool bottomUp;
};

constexpr PlainCase kPlainCases[] = {
    {1, 13, 5, Colours::Pattern, false},    {1, 16, 4, Colours::WhiteBlack, false},
    {1, 9, 3, Colours::WhiteBlack, true},   {4, 7, 3, Colours::Pattern, false},
    {4, 10, 4, Colours::Pattern, false},    {8, 5, 6, Colours::Pattern, false},
    {8, 12, 3, Colours::Pattern, true},     {24, 3, 4, Colours::Pattern, false},
    {24, 8, 2, Colours::Pattern, false},    {24, 1, 1, Colours::Pattern, true},
    {8, 200, 2, Colours::Pattern, false},
};

TEST(RoundTrip, PlainFiles)
{
    for (const PlainCase& c : kPlainCases) {
        std::string what = std::to_string(c.depth) + " bits, " + std::to_string(c.width) + " x " +
                           std::to_string(c.height) + (c.bottomUp ? ", bottom up" : "");
        SCOPED_TRACE(what);
        std::string name = fixture::memoryName("plain");
        Image image = roundtrip::makeImage(c.width, c.height, c.depth, 9, c.colours);
        rkReset();
        ASSERT_EQ(roundtrip::saveImage(name, image, {}), SUCCESS);
        EXPECT_EQ(rkOutstandingBlocks(), 0);
        EXPECT_EQ(rkOpenHandles(), 0);
        EXPECT_TRUE(fixture::directoryOffsets(fixture::getFile(name)).empty());
        roundtrip::Loaded loaded = roundtrip::loadPage(name, 1, c.width, c.height, c.depth);
        ASSERT_EQ(loaded.result, SUCCESS);
        roundtrip::expectSameImage(image, loaded.image, true, what);
        if (c.colours == Colours::WhiteBlack) {
            // Stored as black then white, with the pixels complemented.
            ASSERT_EQ(loaded.image.colourCount, 2);
            EXPECT_EQ(Bytes(loaded.image.palette.begin(), loaded.image.palette.begin() + 3),
                      Bytes(3, 0));
            EXPECT_EQ(Bytes(loaded.image.palette.begin() + 4, loaded.image.palette.begin() + 7),
                      Bytes(3, 255));
        }
        rkMemoryFileRemove(name.c_str());
    }
}

// The container as the test expects it: which image each page holds, and
// where each image's page starts in the file.
class Container {
public:
    explicit Container(std::string name) : name_(std::move(name)) {}

    void save(const Image& image, const roundtrip::SaveSpec& fields, std::vector<size_t> pagesAfter)
    {
        Bytes before = fixture::getFile(name_);
        bool wasPlain = !before.empty() && fixture::directoryOffsets(before).empty();
        rkReset();
        ASSERT_EQ(roundtrip::saveImage(name_, image, fields), SUCCESS);
        EXPECT_EQ(rkOutstandingBlocks(), 0);
        EXPECT_EQ(rkOpenHandles(), 0);
        // A plain file that became a container moved up past the directory as a whole.
        if (wasPlain) {
            for (uint32_t& offset : offsets_)
                offset += DCX_DIRECTORY_SIZE;
        }
        pages_ = std::move(pagesAfter);
        Bytes after = fixture::getFile(name_);
        std::vector<uint32_t> listed = fixture::directoryOffsets(after);
        uint32_t offset = 0;
        for (size_t slot = 0; slot < pages_.size(); ++slot)
            if (pages_[slot] == images_.size() && slot < listed.size())
                offset = listed[slot];
        images_.push_back(image);
        offsets_.push_back(offset);
    }

    void remove(int32_t pageNumber, std::vector<size_t> pagesAfter)
    {
        FilterDeleteRequest request{name_.c_str(), pageNumber};
        rkReset();
        ASSERT_EQ(fixture::module().fltDeletePage(&request), SUCCESS);
        EXPECT_EQ(rkOutstandingBlocks(), 0);
        EXPECT_EQ(rkOpenHandles(), 0);
        pages_ = std::move(pagesAfter);
    }

    // Every page loads as the image it holds, colours included, also an 8-bit
    // page whose extent now runs on over bytes no slot lists.
    void expectPages(const std::string& step)
    {
        SCOPED_TRACE(step);
        Bytes file = fixture::getFile(name_);
        std::vector<uint32_t> listed = fixture::directoryOffsets(file);
        if (images_.size() == 1 && pages_.size() == 1 && listed.empty())
            listed.push_back(0);
        ASSERT_EQ(listed.size(), pages_.size());
        for (size_t slot = 0; slot < pages_.size(); ++slot) {
            const Image& image = images_[pages_[slot]];
            ASSERT_EQ(listed[slot], offsets_[pages_[slot]]) << "page " << slot + 1;
            roundtrip::Loaded loaded = roundtrip::loadPage(
                name_, static_cast<int32_t>(slot + 1), image.width, image.height, image.depth);
            ASSERT_EQ(loaded.result, SUCCESS);
            roundtrip::expectSameImage(image, loaded.image, true,
                                       "page " + std::to_string(slot + 1));
        }
    }

private:
    std::string name_;
    std::vector<Image> images_;
    std::vector<uint32_t> offsets_;  // image index -> where its page starts
    std::vector<size_t> pages_;  // slot -> image index
};

void buildAndDeletePages(const std::string& name)
{
    Container container(name);
    const Image a = roundtrip::makeImage(12, 5, 8, 1);
    const Image b = roundtrip::makeImage(13, 4, 1, 2, Colours::WhiteBlack);
    const Image c = roundtrip::makeImage(5, 3, 24, 3);
    const Image d = roundtrip::makeImage(7, 4, 4, 4);
    const Image e = roundtrip::makeImage(9, 3, 8, 5);
    const Image f = roundtrip::makeImage(10, 2, 4, 6);
    const Image g = roundtrip::makeImage(6, 6, 1, 7);

    container.save(a, {}, {0});
    container.expectPages("plain file");
    container.save(b, {2, 0, 0, 0, false}, {0, 1});
    container.expectPages("plain file made page 1, page 2 appended");
    container.save(c, {1, 0, SAVE_FLAG_APPEND, 0, true}, {0, 1, 2});
    container.expectPages("appended by the append flag");
    container.save(d, {1, PAGE_INSERT, 0, 0, false}, {3, 0, 1, 2});
    container.expectPages("inserted at 1");
    container.save(e, {3, PAGE_INSERT, 0, 0, false}, {3, 0, 4, 1, 2});
    container.expectPages("inserted at 3");
    container.save(f, {2, PAGE_REPLACE, 0, 0, false}, {3, 5, 4, 1, 2});
    container.expectPages("page 2 replaced");
    container.save(g, {5, PAGE_REPLACE, 0, 0, false}, {3, 5, 4, 1, 6});
    container.expectPages("page 5 replaced");

    container.remove(2, {3, 4, 1, 6});
    container.expectPages("page 2 deleted");
    container.remove(-1, {3, 4, 1});
    container.expectPages("the last page deleted");
    container.remove(1, {4, 1});
    container.expectPages("page 1 deleted");
}

TEST(RoundTrip, ContainerPagesAndDeletion)
{
    std::string name = fixture::memoryName("pages");
    buildAndDeletePages(name);
    rkMemoryFileRemove(name.c_str());
}

// The same on a file of the operating system, which the kernel extends by
// its own means when the directory area grows.
TEST(RoundTrip, ContainerPagesInARealFile)
{
    std::string path = fixture::scratchPath("pages.dcx");
    buildAndDeletePages(path);
    std::remove(path.c_str());
}

}  // namespace
