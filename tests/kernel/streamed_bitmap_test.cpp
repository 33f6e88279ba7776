// Streamed source bitmaps: rows read on demand through a reader give the
// same save as the same rows stored, the reader is asked for the rows the
// hooks use, a reader failure fails the hook that asked, and what would need
// stored pixels is refused.
#include <cstring>
#include <vector>

#include "kernel_test.h"
#include "support/fixtures.h"

using fixture::Bytes;

namespace {

// The rows a reader gives, and the rows it was asked for.
struct Rows {
    std::vector<Bytes> rows;
    // Bytes the reader clears before copying a row. makeStreamed sets it from the bitmap's line
    // size, and no row may be read before that.
    int32_t rowBytes = 0;
    int32_t failAt = -1;        // the reader fails on this row
    // In the order of the requests, including those that failed.
    std::vector<int32_t> asked;
};

// The callback given to streamed bitmaps. The context is the Rows object, and the return value is
// 1 for a delivered row and 0 for a failure.
int32_t readRow(void* context, int32_t row, uint8_t* out)
{
    auto* rows = static_cast<Rows*>(context);
    // Recorded before the checks, so a failing request shows up too. The failure tests rely on
    // this when they expect {0, 1} with row 1 failing.
    rows->asked.push_back(row);
    if (row == rows->failAt || row < 0 || row >= static_cast<int32_t>(rows->rows.size()))
        return 0;
    // The whole line is cleared first because a row here usually holds only its pixels: 5 bytes of
    // an 8-byte line leave 3 that would otherwise keep old content.
    std::memset(out, 0, static_cast<size_t>(rows->rowBytes));
    std::memcpy(out, rows->rows[static_cast<size_t>(row)].data(), rows->rows[row].size());
    return 1;
}

BitmapDescriptor* makeStored(int32_t width, int32_t depth, const std::vector<Bytes>& rows,
                             const Bytes& palette)
{
    BitmapDescriptor* bitmap = rkBitmapCreate(width, static_cast<int32_t>(rows.size()), depth);
    if (bitmap == nullptr)
        return nullptr;
    for (size_t y = 0; y < rows.size(); ++y)
        std::memcpy(rkBitmapRow(bitmap, static_cast<int32_t>(y)), rows[y].data(), rows[y].size());
    rkBitmapSetPalette(bitmap, palette.data(), static_cast<int32_t>(palette.size() / 4));
    return bitmap;
}

// The bitmap keeps the pointer to rows as its context, so the Rows object must stay in place until
// the bitmap is done reading. Its row count becomes the height.
BitmapDescriptor* makeStreamed(int32_t width, int32_t depth, Rows* rows, const Bytes& palette,
                               int32_t rowOrder = ROW_ORDER_TOP_DOWN)
{
    BitmapDescriptor* bitmap = rkBitmapCreateStreamed(
        width, static_cast<int32_t>(rows->rows.size()), depth, rowOrder, readRow, rows);
    if (bitmap == nullptr)
        return nullptr;
    // Known only once the bitmap exists, as the line size is computed there.
    rows->rowBytes = bitmap->bytesPerLine;
    rkBitmapSetPalette(bitmap, palette.data(), static_cast<int32_t>(palette.size() / 4));
    return bitmap;
}

// What a save through the hooks made of a source: prepareSave's result, the
// work bitmap's depth and colours, the palette, and every fetched row buffer.
struct Outcome {
    int32_t prepared = 0;
    int32_t depth = 0;
    int32_t colours = 0;
    Bytes palette;
    std::vector<Bytes> rows;
    std::vector<int32_t> fetched;  // each fetchRow's result
};

// Runs prepare, one fetch for each row and finish, and copies everything worth comparing into the
// Outcome before finishSave takes the parts away. The source stays with the caller, so it can be
// saved again.
Outcome saveThroughHooks(BitmapDescriptor* source, int32_t depth)
{
    Outcome out;
    BitmapDescriptor* work = nullptr;
    uint8_t* rowBuffer = nullptr;
    PaletteRecord* palette = nullptr;
    uint32_t flags = 0;
    out.prepared =
        rkPrepareSave(source, &work, depth, &flags, &rowBuffer, 1, nullptr, nullptr, &palette);
    if (out.prepared == 1) {
        out.depth = work->bitsPerPixel;
        out.colours = work->colorCount;
        // Takes all 256 entries, 1024 bytes, so that differences in the unused entries are found
        // as well.
        out.palette.assign(&palette->entries[0][0], &palette->entries[0][0] + 4 * 256);
        const size_t bytes = static_cast<size_t>(work->bytesPerLine) + 4;
        // Goes on after a failed fetch. The row buffer is then stored as it stands, so rows is
        // only meaningful where fetched holds 1.
        for (int32_t y = 0; y < source->height; ++y) {
            out.fetched.push_back(
                rkFetchRow(source, work, rowBuffer, y, 1, flags, nullptr, nullptr, palette));
            out.rows.emplace_back(rowBuffer, rowBuffer + bytes);
        }
    }
    rkFinishSave(source, &work, &flags, &rowBuffer, &palette);
    return out;
}

Bytes greyPalette(int32_t count)
{
    Bytes entries;
    for (int32_t i = 0; i < count; ++i) {
        // Spreads the greys evenly from 0 to 255: a count of 4 gives 0, 85, 170, 255, and with 256
        // each entry equals its index. The test for count > 1 avoids a division by zero for a
        // single entry.
        auto v = static_cast<uint8_t>(count > 1 ? i * 255 / (count - 1) : 0);
        entries.insert(entries.end(), {v, v, v, 0});
    }
    return entries;
}

struct SaveCase {
    const char* what;
    int32_t width;
    int32_t depth;
    std::vector<Bytes> rows;
    int32_t paletteSize;
    int32_t target;
    bool readsAhead;  // prepareSave reads every row to count the colours
};

// Rows are read ahead when the target depth differs from the source's and is not 24; this includes
// 1-bit to 8, though nothing is reduced there. In the case with four 24-bit colours the fourth
// appears only as the last pixel of the second row, so a count that stopped after the first row
// would miss it.
const SaveCase SAVE_CASES[] = {
    {"8-bit as stored", 5, 8, {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {0, 0, 0, 0, 255}}, 256, 8,
     false},
    {"1-bit as stored", 10, 1, {{0xA5, 0xC0}, {0x5A, 0x40}}, 2, 1, false},
    {"24-bit as stored", 2, 24, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}, 0, 24, false},
    {"8-bit to 24", 3, 8, {{200, 7, 0}, {1, 2, 3}}, 256, 24, false},
    {"8-bit of two colours to 1", 4, 8, {{9, 5, 5, 9}, {5, 5, 5, 5}}, 256, 1, true},
    {"8-bit of indices below 16 to 4", 3, 8, {{15, 0, 7}, {1, 2, 3}}, 256, 4, true},
    {"8-bit of many colours to 16 greys", 18, 8,
     {{0, 8, 9, 25, 26, 255, 128, 1, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39}}, 256, 4, true},
    {"1-bit to 8", 3, 1, {{0x60}, {0xE0}}, 2, 8, true},
    {"24-bit of four colours to 4", 4, 24,
     {{10, 20, 30, 40, 50, 60, 10, 20, 30, 70, 80, 90}, {70, 80, 90, 70, 80, 90, 1, 2, 3}}, 0, 4,
     true},
    {"24-bit of two colours to 1", 3, 24, {{10, 20, 30, 40, 50, 60, 40, 50, 60}}, 0, 1, true},
};

using StreamedBitmapTest = KernelTest;

TEST_F(StreamedBitmapTest, SavesAsTheSameRowsStoredAndReadsOnlyTheRowsAsked)
{
    for (const SaveCase& c : SAVE_CASES) {
        const Bytes palette = greyPalette(c.paletteSize);
        BitmapDescriptor* stored = makeStored(c.width, c.depth, c.rows, palette);
        // A fresh object for each case, so asked starts empty and holds the requests of one save.
        Rows rows;
        rows.rows = c.rows;
        BitmapDescriptor* streamed = makeStreamed(c.width, c.depth, &rows, palette);
        ASSERT_NE(stored, nullptr) << c.what;
        ASSERT_NE(streamed, nullptr) << c.what;
        EXPECT_EQ(streamed->bytesPerLine, stored->bytesPerLine) << c.what;
        // The stored bitmap's outcome is the reference, so no expected bytes need to be listed in
        // the cases.
        Outcome want = saveThroughHooks(stored, c.target);
        Outcome got = saveThroughHooks(streamed, c.target);
        ASSERT_EQ(want.prepared, 1) << c.what;
        EXPECT_EQ(got.prepared, 1) << c.what;
        EXPECT_EQ(got.depth, want.depth) << c.what;
        EXPECT_EQ(got.colours, want.colours) << c.what;
        EXPECT_EQ(got.palette, want.palette) << c.what;
        EXPECT_EQ(got.rows, want.rows) << c.what;
        EXPECT_EQ(got.fetched, std::vector<int32_t>(c.rows.size(), 1)) << c.what;
        // Each fetch asks its row; a colour count asks every row before.
        std::vector<int32_t> asked;
        const auto height = static_cast<int32_t>(c.rows.size());
        // With readsAhead two passes are expected, such as 0, 1, 0, 1 for two rows; without it the
        // loop starts at 1 and gives 0, 1 once.
        for (int32_t pass = c.readsAhead ? 0 : 1; pass < 2; ++pass)
            for (int32_t y = 0; y < height; ++y)
                asked.push_back(y);
        EXPECT_EQ(rows.asked, asked) << c.what;
        rkBitmapDestroy(stored);
        rkBitmapDestroy(streamed);
    }
}

TEST_F(StreamedBitmapTest, AReaderFailureFailsTheHookThatAsked)
{
    Rows rows;
    rows.rows = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    rows.failAt = 1;
    BitmapDescriptor* source = makeStreamed(4, 8, &rows, greyPalette(256));
    ASSERT_NE(source, nullptr);
    // Fetching: the rows before the failure come, the failing row fails.
    Outcome copy = saveThroughHooks(source, 8);
    // At an unchanged depth no colours are counted, so prepareSave succeeds without having met the
    // bad row.
    ASSERT_EQ(copy.prepared, 1);
    // Row 2 succeeds after row 1 failed: a failure belongs to its own fetch and does not carry
    // over to later ones.
    EXPECT_EQ(copy.fetched, (std::vector<int32_t>{1, ERROR_INVALID_ARGUMENT, 1}));
    // A colour count that meets the failure fails prepareSave, outputs null.
    rows.asked.clear();
    // Not null on purpose and not meant to be dereferenced. Had these started as null, the checks
    // below could not tell whether prepareSave had written them.
    BitmapDescriptor* work = reinterpret_cast<BitmapDescriptor*>(1);
    uint8_t* rowBuffer = reinterpret_cast<uint8_t*>(1);
    PaletteRecord* palette = reinterpret_cast<PaletteRecord*>(1);
    uint32_t flags = 0;
    EXPECT_EQ(rkPrepareSave(source, &work, 4, &flags, &rowBuffer, 1, nullptr, nullptr, &palette),
              ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(work, nullptr);
    EXPECT_EQ(rowBuffer, nullptr);
    EXPECT_EQ(palette, nullptr);
    // The count stops at the failing row, so row 2 is not requested.
    EXPECT_EQ(rows.asked, (std::vector<int32_t>{0, 1}));
    // Through the module: the save fails with the hook's result.
    const std::string name = fixture::memoryName("streamed-fail");
    rows.asked.clear();
    EXPECT_EQ(fixture::saveBitmap(name, source, 8, 1, 0), ERROR_INVALID_ARGUMENT);
    // Depth 8 needs no count, so these are fetches. The module gives up at the first failure,
    // while saveThroughHooks went on to row 2.
    EXPECT_EQ(rows.asked, (std::vector<int32_t>{0, 1}));
    rkMemoryFileRemove(name.c_str());
    rkBitmapDestroy(source);
}

TEST_F(StreamedBitmapTest, TheModuleSavesTheSameFileAndAsksBottomUpRowsLastFirst)
{
    // All indices are below 16, so the target of 4 bits can keep them, and no two rows are alike,
    // so a swapped row would change the file.
    const std::vector<Bytes> pixels = {{1, 1, 2, 2, 3}, {4, 4, 4, 5, 5}, {6, 7, 8, 9, 9},
                                       {0, 0, 0, 0, 0}};
    for (int32_t order : {ROW_ORDER_TOP_DOWN, ROW_ORDER_BOTTOM_UP}) {
        for (int32_t target : {8, 4, 24}) {
            BitmapDescriptor* stored = makeStored(5, 8, pixels, greyPalette(256));
            // The stored bitmap gets its order afterwards; the streamed one takes it when it is
            // created.
            stored->rowOrder = order;
            Rows rows;
            rows.rows = pixels;
            BitmapDescriptor* streamed = makeStreamed(5, 8, &rows, greyPalette(256), order);
            ASSERT_NE(streamed, nullptr);
            const std::string a = fixture::memoryName("stored"), b = fixture::memoryName("streamed");
            ASSERT_EQ(fixture::saveBitmap(a, stored, target, 1, 0), 1) << order << " " << target;
            ASSERT_EQ(fixture::saveBitmap(b, streamed, target, 1, 0), 1) << order << " " << target;
            EXPECT_EQ(fixture::getFile(b), fixture::getFile(a)) << order << " " << target;
            // The rows the module fetched, after those a colour count read.
            std::vector<int32_t> fetched(rows.asked.end() - 4, rows.asked.end());
            EXPECT_EQ(fetched, order == ROW_ORDER_TOP_DOWN ? (std::vector<int32_t>{0, 1, 2, 3})
                                                           : (std::vector<int32_t>{3, 2, 1, 0}))
                << order << " " << target;
            // Only the 4-bit target counts colours first: four rows for the count plus four
            // fetches.
            EXPECT_EQ(rows.asked.size(), target == 4 ? 8u : 4u) << order << " " << target;
            rkMemoryFileRemove(a.c_str());
            rkMemoryFileRemove(b.c_str());
            rkBitmapDestroy(stored);
            rkBitmapDestroy(streamed);
        }
    }
}

TEST_F(StreamedBitmapTest, RefusesBadShapesLoadsAndPixelAccess)
{
    Rows rows;
    rows.rows = {{1, 2}, {3, 4}};
    // Each of these calls spoils one thing: width, height, depth, row order, reader, and finally
    // the total size. There a line takes 32768 * 3 = 98304 bytes, and 32768 lines come to 3 GiB.
    EXPECT_EQ(rkBitmapCreateStreamed(0, 2, 8, ROW_ORDER_TOP_DOWN, readRow, &rows), nullptr);
    EXPECT_EQ(rkBitmapCreateStreamed(2, 0, 8, ROW_ORDER_TOP_DOWN, readRow, &rows), nullptr);
    EXPECT_EQ(rkBitmapCreateStreamed(2, 2, 3, ROW_ORDER_TOP_DOWN, readRow, &rows), nullptr);
    EXPECT_EQ(rkBitmapCreateStreamed(2, 2, 8, 2, readRow, &rows), nullptr);
    EXPECT_EQ(rkBitmapCreateStreamed(2, 2, 8, ROW_ORDER_TOP_DOWN, nullptr, &rows), nullptr);
    EXPECT_EQ(rkBitmapCreateStreamed(32768, 32768, 24, ROW_ORDER_TOP_DOWN, readRow, &rows),
              nullptr)
        << "more than a stored bitmap may hold";
    BitmapDescriptor* bitmap = makeStreamed(2, 8, &rows, greyPalette(4));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->width, 2);
    EXPECT_EQ(bitmap->height, 2);
    EXPECT_EQ(bitmap->bytesPerLine, 4);
    EXPECT_EQ(bitmap->rowOrder, ROW_ORDER_TOP_DOWN);
    EXPECT_EQ(rkBitmapStreamContext(bitmap), &rows);
    int32_t count = 0;
    // The palette is asked for twice to get both ends of the range; 4 entries of 4 bytes make 16.
    EXPECT_EQ(Bytes(rkBitmapPalette(bitmap, &count), rkBitmapPalette(bitmap, &count) + 16),
              greyPalette(4));
    EXPECT_EQ(count, 4);
    EXPECT_EQ(rkBitmapRow(bitmap, 0), nullptr) << "a streamed bitmap has no pixels to hand out";
    const uint8_t row[4] = {9, 9, 9, 9};
    // Handing a row to a streamed bitmap is refused, and the refused row is not counted as
    // delivered.
    EXPECT_EQ(rkLineCallback(nullptr, bitmap, row, 0, 0, 1, nullptr), ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(rkBitmapRowsDelivered(bitmap), 0);
    // A load through the module stops at the refused first row.
    const std::string name = fixture::memoryName("streamed-load");
    // Has the same size and depth as the streamed bitmap, so a mismatch in shape can't be the
    // reason why the load fails.
    BitmapDescriptor* page = makeStored(2, 8, rows.rows, greyPalette(256));
    ASSERT_EQ(fixture::saveBitmap(name, page, 8, 1, 0), 1);
    FilterLoadRequest load;
    PageOptions options;
    rkLoadRequest(&load, &options, name.c_str(), 1, bitmap, 4096);
    EXPECT_NE(fixture::module().fltLoad(&load), 1);
    EXPECT_TRUE(rows.asked.empty()) << "a load reads no rows";
    // Once released, the bitmap gives no rows to a save.
    EXPECT_EQ(kernelReleaseBitmap(bitmap), 1);
    // prepareSave still accepts the released bitmap at its own depth, and each fetch then fails. A
    // released stored bitmap is refused by prepareSave itself.
    Outcome released = saveThroughHooks(bitmap, 8);
    EXPECT_EQ(released.fetched, (std::vector<int32_t>{ERROR_INVALID_ARGUMENT,
                                                      ERROR_INVALID_ARGUMENT}));
    // A stored bitmap has no reader, so there is no context to return.
    EXPECT_EQ(rkBitmapStreamContext(page), nullptr);
    rkMemoryFileRemove(name.c_str());
    rkBitmapDestroy(page);
    rkBitmapDestroy(bitmap);
}

}  // namespace
