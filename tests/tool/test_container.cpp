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

// The area is 4100 bytes: the 4-byte magic and 1024 slots of 4 bytes. Slot i stands at 4 + 4 * i,
// so slot 1023 starts at 4096.
constexpr uint32_t AREA = DCX_DIRECTORY_SIZE;

// What a load of one page delivers, as a kernel sees it.
struct Decoded {
    int32_t result = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    int32_t xResolution = 0;
    int32_t yResolution = 0;
    int32_t rowsDelivered = 0;
    std::vector<Bytes> rows;
    Bytes palette;
    // The result code is compared too, so two loads refused with the same code count as equal. A
    // test that needs a readable page has to check for SUCCESS besides.
    bool operator==(const Decoded& o) const
    {
        return result == o.result && width == o.width && height == o.height && depth == o.depth &&
               xResolution == o.xResolution && yResolution == o.yResolution &&
               rowsDelivered == o.rowsDelivered && rows == o.rows && palette == o.palette;
    }
};

// Asks the module for the page's information first, makes a bitmap of the size and depth it
// reports, then loads the page into that bitmap. A failure before the load returns with little
// more than the result set, so refused pages are compared by their code.
Decoded decode(const std::string& path, int32_t page)
{
    Decoded d;
    int32_t handle = kernelOpen(path.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    if (handle == -1) {
        d.result = ERROR_OPEN;
        return d;
    }
    FileInfoRecord info;
    PageOptions options;
    FilterInfoRequest infoRequest;
    rkInfoRequest(&infoRequest, &options, handle, &info, page);
    d.result = fixture::module().fltInfo(&infoRequest);
    // Closed before the result is looked at, so the early return leaks no handle. The load below
    // is given the path, not this handle.
    kernelClose(handle);
    if (d.result != SUCCESS)
        return d;
    d.width = info.width;
    d.height = info.height;
    d.depth = info.bitsPerPixel;
    BitmapDescriptor* bitmap = rkBitmapCreate(info.width, info.height, info.bitsPerPixel);
    if (bitmap == nullptr) {
        d.result = ERROR_NO_MEMORY;
        return d;
    }
    FilterLoadRequest request;
    rkLoadRequest(&request, &options, path.c_str(), page, bitmap, 65536);
    d.result = fixture::module().fltLoad(&request);
    d.xResolution = bitmap->xResolution;
    d.yResolution = bitmap->yResolution;
    d.rowsDelivered = rkBitmapRowsDelivered(bitmap);
    // Rows are copied whatever the load returned, so a page that breaks off part way is compared
    // by what it left in the bitmap as well. Each row is taken at its full bytesPerLine, padding
    // included, and must be copied before the bitmap is destroyed.
    for (int32_t y = 0; y < info.height; ++y) {
        const uint8_t* row = rkBitmapRow(bitmap, y);
        d.rows.emplace_back(row, row + bitmap->bytesPerLine);
    }
    int32_t colours = 0;
    // Each palette entry takes four bytes. A bitmap without a palette gives null, and the palette
    // then stays empty.
    const uint8_t* entries = rkBitmapPalette(bitmap, &colours);
    if (entries != nullptr)
        d.palette.assign(entries, entries + 4 * colours);
    rkBitmapDestroy(bitmap);
    return d;
}

uint64_t fileSize(const std::string& path)
{
    // A file that cannot be examined counts as length 0, the same as an empty one.
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

// A file opened for the container code, closed at the end of the scope.
struct Opened {
    // The object owns the descriptor, so it must not be copied: both copies would close the same
    // number. Tests put a writable target in a block of its own to have it closed before the
    // result is read back.
    ContainerFile file;
    Opened(const std::string& path, int flags)
    {
        file.fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
        file.name = path;
    }
    ~Opened() { close(file.fd); }
};

// Gives the same bytes on each call. The i / 7 term shifts the sequence by one more every seven
// values: with step 3, index 6 gives 18 and index 7 gives 21 + 1 = 22.
std::vector<uint8_t> pattern(size_t count, int step)
{
    std::vector<uint8_t> values;
    for (size_t i = 0; i < count; ++i)
        values.push_back(static_cast<uint8_t>((i * static_cast<size_t>(step) + i / 7) & 0xFF));
    return values;
}

// Builds a one-plane page whose resolution and colour map depend on its depth, so that pages mixed
// up by a copy do not compare equal. An 8-bit page gets 108 by 58 dpi, a 4-bit page 104 by 54.
// Without a trailer argument nothing follows the pixel data.
Bytes onePlanePage(int32_t width, int32_t height, uint8_t bits, const Bytes& trailer = {})
{
    HeaderFields fields = fixture::headerFor(width, height, bits, 1);
    fields.hDpi = static_cast<int16_t>(100 + bits);
    fields.vDpi = static_cast<int16_t>(50 + bits);
    for (int i = 0; i < 48; ++i)
        fields.colorMap[i] = static_cast<uint8_t>(i * 5 + bits);
    std::vector<uint8_t> pixels = pattern(static_cast<size_t>(width * height), 3);
    // Cuts each value down to what the depth can hold: at 4 bits the mask is 15, so 22 becomes 6;
    // at 8 bits nothing changes.
    for (uint8_t& pixel : pixels)
        pixel = static_cast<uint8_t>(pixel & ((1 << bits) - 1));
    return packedPage(fields, pixels, trailer);
}

// Three planes of 8 bits, 5 by 3 pixels, which takes 45 sample values.
Bytes rgbPicturePage()
{
    return rgbPage(fixture::headerFor(5, 3, 8, 3), pattern(5 * 3 * 3, 11));
}

// An 8-bit page with its lines stored as they stand (encoding 0).
Bytes storedEightBitPage()
{
    HeaderFields fields = fixture::headerFor(6, 3, 8, 1);
    std::vector<Bytes> lines;
    // 0xC7 followed by 0xFF would mean seven bytes of 0xFF in run-length coded data. A reader that
    // ignored the header's encoding would therefore get different rows.
    for (int y = 0; y < 3; ++y)
        lines.push_back(Bytes{static_cast<uint8_t>(y), 0xC7, 0xFF, 5, static_cast<uint8_t>(9 * y), 0x40});
    return fixture::storedPage(fields, lines, fixture::trailer(7));
}

Bytes joined(std::vector<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes filler(size_t count, uint8_t value)
{
    return Bytes(count, value);
}

// A container of the given page bodies laid out one after the other from
// 4100, listing those whose index is in listed (in that order).
Bytes laidOut(const std::vector<Bytes>& bodies, const std::vector<size_t>& listed,
              std::vector<uint32_t>* offsetsOut = nullptr)
{
    // Every body gets a start position, but only the listed ones get a slot. A body left out of
    // listed still takes up its bytes, which is how a page no longer in the directory is imitated.
    // The positions hold only if the directory built below is exactly AREA bytes long, and each
    // index in listed must be smaller than the number of bodies.
    std::vector<uint32_t> at;
    uint32_t position = AREA;
    for (const Bytes& body : bodies) {
        at.push_back(position);
        position += static_cast<uint32_t>(body.size());
    }
    std::vector<uint32_t> slots;
    for (size_t index : listed)
        slots.push_back(at[index]);
    // Hands back the listed pages' offsets in slot order, so a test can state the directory it
    // expects without working out positions again.
    if (offsetsOut != nullptr)
        *offsetsOut = slots;
    Bytes file = fixture::directory(slots);
    for (const Bytes& body : bodies)
        file.insert(file.end(), body.begin(), body.end());
    return file;
}

// What findStoredPage must give for one page: its ranges (offsets from the
// page's start) or kept whole, or refused.
struct Expected {
    std::vector<ByteRange> ranges;  // relative to the extent's start
    bool keptWhole = false;
    // When set, findStoredPage must return false, and the other two fields are not looked at.
    bool refused = false;
};

struct Case {
    const char* name;
    Bytes file;
    // One entry for each page of the listing, page 1 at index 0. The test asserts that the counts
    // agree before it indexes this.
    std::vector<Expected> pages;
};

// A page whose end was found: one range from its start, with whatever follows in the extent left
// out.
Expected exact(uint64_t length)
{
    return {{{0, length}}, false, false};
}

// A page whose data could not be told apart: one range over its full extent, marked as kept whole.
Expected whole(uint64_t length)
{
    return {{{0, length}}, true, false};
}

std::vector<Case> cases()
{
    const Bytes bits1 = onePlanePage(13, 5, 1);
    const Bytes bits4 = onePlanePage(9, 4, 4);
    const Bytes bits8 = onePlanePage(7, 6, 8, fixture::trailer(3));
    // The same pixels without the colour trailer, so that a case can put other bytes between the
    // data and a trailer.
    const Bytes bits8Bare = onePlanePage(7, 6, 8);
    const Bytes rgb = rgbPicturePage();
    const Bytes stored = storedEightBitPage();
    // The last five bytes go, so the pixel data ends early. The case below puts this page last in
    // the file, where no following bytes could be taken for the missing ones.
    Bytes cut = rgb;
    cut.resize(cut.size() - 5);
    Bytes damaged = bits1;
    // A PCX header starts with 0x0A, so changing this one byte makes it invalid. The change is
    // made to a copy, as bits1 is used in other cases too.
    damaged[0] = 0x0B;
    // Long enough that the module's look at the extent's last 769 bytes stays
    // inside the page.
    const Bytes greyed = onePlanePage(40, 30, 8);
    const Bytes junk = filler(100, 0x33);

    std::vector<Case> all;
    // A plain PCX file has no directory and is listed as a single page; the 100 bytes after its
    // data must not be in the range.
    all.push_back({"plain 1-bit PCX with bytes after its data", joined({bits1, junk}),
                   {exact(bits1.size())}});
    all.push_back({"DCX of 1, 4, 8 and 24 bits", laidOut({bits1, bits4, bits8, rgb}, {0, 1, 2, 3}),
                   {exact(bits1.size()), exact(bits4.size()), exact(bits8.size()), exact(rgb.size())}});
    all.push_back({"lines stored as they stand", laidOut({stored, bits4}, {0, 1}),
                   {exact(stored.size()), exact(bits4.size())}});
    // The 24-bit page in the middle has no slot, so its bytes lie between page 1 and page 2. Page
    // 1 must still end right after its own trailer.
    all.push_back({"256 colours then a replaced page's unlisted bytes",
                   laidOut({bits8, rgb, bits1}, {0, 2}),
                   {exact(bits8.size()), exact(bits1.size())}});
    // Two ranges are expected here: the pixel data, and the 769 bytes of the trailer (a marker
    // byte and 256 colours of three bytes) that begin 100 bytes after it. A copy joins the two and
    // drops the bytes between.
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
    // Slots 1 and 3 name the same valid page, and slot 2 points far beyond the file. The bad slot
    // must be refused alone, without ending the list or spoiling page 3.
    Bytes pastEnd = joined({fixture::directory({AREA, 999999, AREA}), bits4});
    Expected refused;
    refused.refused = true;
    all.push_back({"a slot past the end", pastEnd, {exact(bits4.size()), refused, exact(bits4.size())}});
    return all;
}

// Pages count from 1. The wanted offsets are relative to the page and the found ones are positions
// in the file, so the extent's start is added before they are compared.
void expectRanges(const Case& c, int32_t page, const StoredPage& stored)
{
    const Expected& want = c.pages[static_cast<size_t>(page) - 1];
    EXPECT_EQ(want.keptWhole, stored.keptWhole) << c.name << " page " << page << ": " << stored.whyWhole;
    // Must be an ASSERT, since the loop indexes both lists. It leaves only this helper, and the
    // calling test goes on.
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
        // Every case is written under a .dcx name, the plain PCX files too, so the kind of file
        // has to be told from its content.
        const std::string path = written(c.file, ".dcx");
        Opened source(path, O_RDONLY);
        ContainerListing listing;
        std::string error;
        ASSERT_TRUE(pcxtool::readListing(source.file, &listing, &error)) << error;
        ASSERT_EQ(c.pages.size(), listing.offsets.size());
        // These two lists run in step and leave out refused pages. For the case with a slot past
        // the end they hold pages 1 and 3, so page 2 of the rewritten file is compared with page 3
        // of the source.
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
                // Comparing with the original alone would not do: if the module failed on source
                // and copy alike, the two would still be equal.
                EXPECT_EQ(SUCCESS, original.result) << "page " << page;
                EXPECT_EQ(original.height, original.rowsDelivered) << "page " << page;
            }

            const std::string pcx = scratch(".pcx");
            {
                // O_TRUNC drops anything already under that name, which would otherwise lengthen
                // the file and upset the size check.
                Opened target(pcx, O_RDWR | O_CREAT | O_TRUNC);
                ASSERT_TRUE(pcxtool::copyPageAsPcx(source.file, stored, target.file, &error)) << error;
            }
            // A PCX copy is the page's ranges one after the other and nothing else, so its size is
            // the sum of their lengths.
            EXPECT_EQ(pcxtool::storedLength(stored), fixture::readRealFile(pcx).size());
            EXPECT_TRUE(decode(pcx, 1) == original) << "page " << page << " as a PCX file";

            const std::string dcx = scratch(".dcx");
            {
                Opened target(dcx, O_RDWR | O_CREAT | O_TRUNC);
                // The target is empty and the placement is left at its default. The result must be
                // a full directory area with the page right behind it, listed in the only used
                // slot.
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
        // Checks that no found page was lost or added, before the pages are compared one by one.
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
    // The last entry is the DCX magic with no slot after it. It must be reported as listing no
    // page, just like a full-sized directory whose slots are all zero.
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
        // The message has to begin with the file's name, which Opened stored along with the
        // descriptor.
        EXPECT_EQ(0u, error.find(path)) << error;
    }
}

// The listing as the module counts it: a full directory is 1023 pages
// whatever slot 1023 holds; a slot that reaches into the first page's data
// ends the list there.
TEST(ContainerListings, CountsAsTheModule)
{
    const Bytes page = onePlanePage(13, 5, 1);
    // All 1024 slots are filled, even the last, which belongs to the terminator. The count must
    // stop at 1023 and still call the list terminated. All slots can share one page, because only
    // their number matters here.
    std::vector<uint32_t> slots(1024, AREA);
    Bytes full = joined({fixture::directory(slots), page});
    // A directory of three slots whose pages begin at 12, right after the
    // second slot: the third slot's bytes are page data.
    Bytes tight = {0xB1, 0x68, 0xDE, 0x3A};
    // Twelve bytes hold the magic and two slots, at 4 and 8, and both point to 12. A third slot
    // would be read from 12, the first byte of the page, so the list ends after two without a zero
    // slot and terminated is false.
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
        // Loading the last counted page shows that the module counts at least that many.
        EXPECT_EQ(SUCCESS, decode(file.file.name, static_cast<int32_t>(count.pages)).result);
    }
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
    ContainerListing sourceListing;
    StoredPage stored;
    std::string error;
    ASSERT_TRUE(pcxtool::readListing(source.file, &sourceListing, &error));
    ASSERT_TRUE(pcxtool::findStoredPage(source.file, sourceListing, 1, &stored, &error));
    // The new page's data goes to the old end of the file whatever the placement; only the order
    // of the slots differs.
    const auto end = static_cast<uint32_t>(book.size());
    struct Place {
        PagePlacement placement;
        std::vector<uint32_t> offsets;
        std::vector<int32_t> oldPages;  // old page of each new page, 0 for the copy
    };
    // Page numbers count from 1, and APPEND is given 0. With three pages INSERT 4 is the highest
    // place allowed and gives the same directory as APPEND. After REPLACE 2 the old page's bytes
    // stay in the file but no slot lists them.
    const Place places[] = {
        {{PagePlace::APPEND, 0}, {offsets[0], offsets[1], offsets[2], end}, {1, 2, 3, 0}},
        {{PagePlace::INSERT, 1}, {end, offsets[0], offsets[1], offsets[2]}, {0, 1, 2, 3}},
        {{PagePlace::INSERT, 3}, {offsets[0], offsets[1], end, offsets[2]}, {1, 2, 0, 3}},
        {{PagePlace::INSERT, 4}, {offsets[0], offsets[1], offsets[2], end}, {1, 2, 3, 0}},
        {{PagePlace::REPLACE, 2}, {offsets[0], end, offsets[2]}, {1, 0, 3}},
    };
    const std::string bookPath = written(book, ".dcx");
    for (const Place& place : places) {
        // Each placement starts from a fresh copy of the book. The file at bookPath is never
        // written to after this point, so the old pages can be compared with it.
        const std::string target = written(book, ".dcx");
        {
            Opened file(target, O_RDWR);
            ASSERT_TRUE(pcxtool::copyPageIntoDcx(source.file, stored, file.file, place.placement, &error))
                << error;
        }
        const Bytes after = fixture::readRealFile(target);
        EXPECT_EQ(place.offsets, fixture::directoryOffsets(after));
        // Holds for a replace as well, since the data of the replaced page is not removed.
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
    // Keeps the magic, two slots and one zero slot: 4 + 8 + 4 = 16 bytes, so the first page starts
    // directly behind the terminator.
    tight.resize(16);
    tight = joined({tight, first, second});
    const std::string sourcePath = written(onePlanePage(13, 5, 1), ".pcx");
    Opened source(sourcePath, O_RDONLY);
    ContainerListing sourceListing;
    StoredPage stored;
    std::string error;
    ASSERT_TRUE(pcxtool::readListing(source.file, &sourceListing, &error));
    ASSERT_TRUE(pcxtool::findStoredPage(source.file, sourceListing, 1, &stored, &error));
    struct Growth {
        const char* name;
        Bytes file;
        std::vector<uint32_t> offsets;
    };
    const auto firstEnd = static_cast<uint32_t>(AREA + first.size());
    // Both pages of the tight container move up by the same 4084 bytes, from 16 to 4100, so the
    // second lands where the first ends. The copied page comes last in both targets.
    const Growth growths[] = {
        {"plain PCX", first, {AREA, firstEnd}},
        {"pages from 16", tight, {AREA, firstEnd, static_cast<uint32_t>(firstEnd + second.size())}},
    };
    for (const Growth& growth : growths) {
        // Two files with equal content: target is changed, and before keeps the old pages for
        // comparison.
        const std::string before = written(growth.file, ".dcx");
        const std::string target = written(growth.file, ".dcx");
        {
            Opened file(target, O_RDWR);
            ASSERT_TRUE(pcxtool::copyPageIntoDcx(source.file, stored, file.file, {}, &error)) << error;
        }
        const Bytes after = fixture::readRealFile(target);
        EXPECT_EQ(growth.offsets, fixture::directoryOffsets(after)) << growth.name;
        // The last offset belongs to the copied page, which leaves one old page for the plain PCX
        // file and two for the tight container.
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
    // A full directory needs only one stored page, as all 1023 slots may point to it.
    Bytes full = joined({fixture::directory(std::vector<uint32_t>(1023, AREA)), page});
    const Bytes three = laidOut({page, page, page}, {0, 1, 2});
    Bytes huge = joined({fixture::directory({AREA}), page});
    const std::string sourcePath = written(page, ".pcx");
    Opened source(sourcePath, O_RDONLY);
    ContainerListing sourceListing;
    StoredPage stored;
    std::string error;
    ASSERT_TRUE(pcxtool::readListing(source.file, &sourceListing, &error));
    ASSERT_TRUE(pcxtool::findStoredPage(source.file, sourceListing, 1, &stored, &error));
    struct Refusal {
        const char* name;
        const Bytes* file;
        PagePlacement placement;
        const char* words;
        uint64_t sparseSize;  // made this long (sparse) first, when not 0
    };
    // Inserting may go one past the last page, replacing may not: with three pages the messages
    // name 1 to 4 and 1 to 3. The last target is 64 bytes short of 2 GiB, and the page to be added
    // is longer than that, for its header alone takes 128 bytes.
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
            // Lengthens the file without writing data, so the large target takes up hardly any
            // disk space.
            ASSERT_EQ(0, truncate(target.c_str(), static_cast<off_t>(refusal.sparseSize)));
        }
        {
            Opened file(target, O_RDWR);
            EXPECT_FALSE(pcxtool::copyPageIntoDcx(source.file, stored, file.file, refusal.placement, &error))
                << refusal.name;
        }
        EXPECT_NE(std::string::npos, error.find(refusal.words)) << refusal.name << ": " << error;
        // The large target is checked by its length only, as reading it back would load nearly 2
        // GiB into memory.
        if (refusal.sparseSize == 0)
            EXPECT_EQ(*refusal.file, fixture::readRealFile(target)) << refusal.name;
        else
            EXPECT_EQ(refusal.sparseSize, fileSize(target));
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
    // Page 5 is slot 4, at byte 20. It must now point to the file's old end, where the new page
    // was written.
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
    // One offset too few, one page listed twice in place of another, and an offset that belongs to
    // no page. The second has the right length and only known offsets, so checking those two
    // things would not catch it.
    const std::vector<uint32_t> others[] = {{offsets[0], offsets[1]},
                                            {offsets[0], offsets[1], offsets[1]},
                                            {offsets[0], offsets[1], 77}};
    for (const auto& other : others) {
        EXPECT_FALSE(pcxtool::writeDirectoryInPlace(file.file, listing, other, &error));
        EXPECT_EQ(book, fixture::readRealFile(path));
    }
    const std::vector<uint32_t> moved = {offsets[2], offsets[0], offsets[1]};
    ASSERT_TRUE(pcxtool::writeDirectoryInPlace(file.file, listing, moved, &error)) << error;
    // The file is read back while its descriptor is still open, so the new directory must have
    // reached the file by the time the call returns.
    const Bytes after = fixture::readRealFile(path);
    EXPECT_EQ(book.size(), after.size());
    EXPECT_EQ(moved, fixture::directoryOffsets(after));
    // Everything behind the directory area has to be the same bytes at the same positions, as only
    // slots may change.
    EXPECT_TRUE(std::equal(book.begin() + AREA, book.end(), after.begin() + AREA));
    // The old number of each new page, matching the order in moved: new page 1 was page 3, new
    // page 2 was page 1 and new page 3 was page 2.
    const int32_t oldPage[] = {3, 1, 2};
    for (int32_t page = 1; page <= 3; ++page)
        EXPECT_TRUE(decode(path, page) == decode(before, oldPage[page - 1])) << "page " << page;
}

}  // namespace
