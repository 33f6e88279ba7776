// Reference bitmaps, kernelSetPalette, kernelReleaseBitmap and the line callback.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel_test.h"
#include "support/fixtures.h"

using fixture::Bytes;

namespace {

using BitmapTest = KernelTest;

// bytesPerLine is the row's bits rounded up to whole 32-bit words: 33 pixels of 1 bit need two
// words, so 8 bytes, and 5 pixels of 24 bits are 15 bytes, padded to 16.
struct GeometryCase {
    int32_t width;
    int32_t bitsPerPixel;
    int32_t bytesPerLine;
};

// Most depths have a width that just fills its last word and the next one up, where a wrong
// rounding shows: 32 and 33 at 1 bit, 16 and 17 at 2, 8 and 9 at 4.
constexpr GeometryCase GEOMETRY_CASES[] = {
    {1, 1, 4},  {32, 1, 4},  {33, 1, 8},  {3, 2, 4},   {16, 2, 4},       {17, 2, 8},
    {7, 4, 4},  {8, 4, 4},   {9, 4, 8},   {1, 8, 4},   {4, 8, 4},        {5, 8, 8},
    {1, 24, 4}, {3, 24, 12}, {4, 24, 12}, {5, 24, 16}, {1000, 24, 3000},
};

TEST_F(BitmapTest, RowsArePaddedToFourBytesForEachDepth)
{
    for (const GeometryCase& c : GEOMETRY_CASES) {
        BitmapDescriptor* bitmap = rkBitmapCreate(c.width, 3, c.bitsPerPixel);
        ASSERT_NE(bitmap, nullptr) << c.width << "x" << c.bitsPerPixel;
        EXPECT_EQ(bitmap->width, c.width);
        EXPECT_EQ(bitmap->height, 3);
        EXPECT_EQ(bitmap->bitsPerPixel, c.bitsPerPixel);
        EXPECT_EQ(bitmap->bytesPerLine, c.bytesPerLine) << c.width << "x" << c.bitsPerPixel;
        EXPECT_EQ(bitmap->rowOrder, 1);
        EXPECT_EQ(bitmap->order, 0);
        EXPECT_EQ(bitmap->xResolution, 0);
        EXPECT_EQ(bitmap->yResolution, 0);
        EXPECT_EQ(bitmap->colorCount, 0);
        for (int32_t row = 0; row < 3; ++row) {
            const uint8_t* bytes = rkBitmapRow(bitmap, row);
            ASSERT_NE(bytes, nullptr);
            // Rows lie one after another from row 0 with no gap beyond the padding, so a caller
            // may step by bytesPerLine.
            EXPECT_EQ(bytes, rkBitmapRow(bitmap, 0) + row * c.bytesPerLine);
            // The padding must be zero too, not just the pixels.
            EXPECT_EQ(Bytes(bytes, bytes + c.bytesPerLine),
                      Bytes(static_cast<size_t>(c.bytesPerLine), 0));
        }
        // Valid rows are 0 to height - 1; both neighbours of that range give null.
        EXPECT_EQ(rkBitmapRow(bitmap, 3), nullptr);
        EXPECT_EQ(rkBitmapRow(bitmap, -1), nullptr);
        rkBitmapDestroy(bitmap);
    }
}

TEST_F(BitmapTest, UnsupportedShapesAreRefused)
{
    struct Shape {
        int32_t width, height, bitsPerPixel;
    };
    // The last four are about size. 32768 x 32769 at 8 bits is one row above the 1 GiB limit.
    // 65536 x 65536 at 24 bits is 3 * 2^32 bytes, which is 0 in 32-bit arithmetic. INT32_MAX
    // pixels of 1 bit take 2^28 bytes a row, so five rows exceed the limit, and rounding that
    // width up overflows an int32_t.
    constexpr Shape refused[] = {
        {4, 4, 0},         {4, 4, 3},          {4, 4, 16},         {4, 4, 32},
        {0, 4, 8},         {4, 0, 8},          {-1, 4, 8},         {4, -1, 8},
        {32768, 32769, 8}, {65536, 65536, 24}, {INT32_MAX, 1, 24}, {INT32_MAX, 5, 1},
    };
    for (const Shape& shape : refused)
        EXPECT_EQ(rkBitmapCreate(shape.width, shape.height, shape.bitsPerPixel), nullptr)
            << shape.width << "x" << shape.height << "x" << shape.bitsPerPixel;
}

// A row source for streamed bitmaps that are only created and destroyed; no row is asked for in
// the test.
int32_t noRows(void*, int32_t, uint8_t*)
{
    return 0;
}

TEST_F(BitmapTest, TheBitmapLimitIsSettableAndHoldsForStreamedBitmapsToo)
{
    EXPECT_EQ(rkBitmapLimit(), int64_t{1} << 30);
    // The limit is inclusive and counts padded rows: 64 rows of 64 bytes are exactly 4096 and
    // pass, 64 rows of 68 are 4352 and do not. A single row of 1365 pixels at 24 bits is 4095
    // bytes, padded to 4096; one pixel more takes 4100.
    rkSetBitmapLimit(4096);
    ASSERT_EQ(rkBitmapLimit(), 4096);
    struct Shape {
        int32_t width, height, bitsPerPixel;
        bool made;
    };
    // Rows are padded to 4 bytes: 65 bytes of pixels take 68.
    constexpr Shape shapes[] = {
        {64, 64, 8, true}, {65, 64, 8, false}, {512, 64, 1, true}, {513, 64, 1, false},
        {21, 64, 24, true}, {22, 64, 24, false}, {1365, 1, 24, true}, {1366, 1, 24, false},
    };
    for (const Shape& shape : shapes) {
        BitmapDescriptor* plain = rkBitmapCreate(shape.width, shape.height, shape.bitsPerPixel);
        BitmapDescriptor* streamed = rkBitmapCreateStreamed(
            shape.width, shape.height, shape.bitsPerPixel, ROW_ORDER_TOP_DOWN, noRows, nullptr);
        EXPECT_EQ(plain != nullptr, shape.made) << shape.width << "x" << shape.height;
        EXPECT_EQ(streamed != nullptr, shape.made) << shape.width << "x" << shape.height;
        if (plain != nullptr)
            rkBitmapDestroy(plain);
        if (streamed != nullptr)
            rkBitmapDestroy(streamed);
    }
    rkSetBitmapLimit(int64_t{3} << 30);
    // With 32-bit pointers 3 GiB is more than one object can span, so the limit is capped at
    // PTRDIFF_MAX.
    EXPECT_EQ(rkBitmapLimit(), sizeof(void*) == 8 ? int64_t{3} << 30 : int64_t{PTRDIFF_MAX});
    rkSetBitmapLimit(0);
    EXPECT_EQ(rkBitmapLimit(), int64_t{1} << 30) << "0 sets the limit back";
    // Moved off the default again, as the reset would otherwise have nothing to undo.
    rkSetBitmapLimit(4096);
    rkReset();
    EXPECT_EQ(rkBitmapLimit(), int64_t{1} << 30) << "a reset sets it back too";
}

TEST_F(BitmapTest, SetPaletteKeepsACopyWithTheCountClamped)
{
    BitmapDescriptor* bitmap = rkBitmapCreate(2, 2, 8);
    // 300 entries of 4 bytes, so the call that gives 300 has real data behind it although only 256
    // are kept.
    std::vector<uint8_t> entries(300 * 4);
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i] = static_cast<uint8_t>(i * 7);
    struct Case {
        int32_t given, kept;
    };
    // Each call replaces the palette before it. Negative counts are kept as 0 and still return 1,
    // and the palette pointer is not null even with no entries.
    for (Case c : {Case{2, 2}, Case{256, 256}, Case{300, 256}, Case{0, 0}, Case{-5, 0}}) {
        EXPECT_EQ(kernelSetPalette(bitmap, entries.data(), c.given), 1) << c.given;
        int32_t count = -1;
        const uint8_t* kept = rkBitmapPalette(bitmap, &count);
        EXPECT_EQ(count, c.kept) << c.given;
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(Bytes(kept, kept + c.kept * 4),
                  Bytes(entries.begin(), entries.begin() + c.kept * 4));
    }
    EXPECT_EQ(rkCallCount(RK_CALL_SET_PALETTE), 5u);
    uint8_t entry[4] = {1, 2, 3, 0};
    kernelSetPalette(bitmap, entry, 1);
    entry[0] = 99;
    int32_t count = 0;
    EXPECT_EQ(rkBitmapPalette(bitmap, &count)[0], 1) << "a copy, not the caller's array";
    EXPECT_EQ(bitmap->colorCount, 0) << "colorCount is the filter's to set";
    rkBitmapDestroy(bitmap);
}

TEST_F(BitmapTest, SetPaletteRefusesUnknownBitmapsAndMissingEntries)
{
    // A descriptor that rkBitmapCreate did not make is refused, even with good entries.
    BitmapDescriptor stranger{};
    uint8_t entry[4] = {};
    EXPECT_EQ(kernelSetPalette(&stranger, entry, 1), ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kernelSetPalette(nullptr, entry, 1), ERROR_INVALID_ARGUMENT);
    BitmapDescriptor* bitmap = rkBitmapCreate(1, 1, 1);
    // Null entries are an error only when there is something to copy: a count of 2 fails, a count
    // of 0 succeeds.
    EXPECT_EQ(kernelSetPalette(bitmap, nullptr, 2), ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kernelSetPalette(bitmap, nullptr, 0), 1);
    rkBitmapDestroy(bitmap);
}

TEST_F(BitmapTest, ReleaseDropsPixelsAndPaletteAndIsCounted)
{
    BitmapDescriptor* bitmap = rkBitmapCreate(4, 2, 8);
    uint8_t entries[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    kernelSetPalette(bitmap, entries, 2);
    EXPECT_EQ(rkBitmapReleaseCount(bitmap), 0);
    // Release drops the pixels and the palette but not the descriptor, which can be released again
    // and still has to be destroyed.
    EXPECT_EQ(kernelReleaseBitmap(bitmap), 1);
    EXPECT_EQ(rkBitmapReleaseCount(bitmap), 1);
    EXPECT_EQ(rkBitmapRow(bitmap, 0), nullptr);
    int32_t count = -1;
    rkBitmapPalette(bitmap, &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(kernelReleaseBitmap(bitmap), 1);
    EXPECT_EQ(rkBitmapReleaseCount(bitmap), 2);
    BitmapDescriptor stranger{};
    EXPECT_EQ(kernelReleaseBitmap(&stranger), ERROR_INVALID_ARGUMENT);
    // Three, because the refused call on the stranger counts too, while the bitmap's own count
    // stays at 2.
    EXPECT_EQ(rkCallCount(RK_CALL_RELEASE_BITMAP), 3u);
    // A row delivered after the release is counted and stored nowhere.
    uint8_t row[4] = {1, 2, 3, 4};
    EXPECT_EQ(rkLineCallback(nullptr, bitmap, row, 15, 0, 1, nullptr), 1);
    EXPECT_EQ(rkBitmapRowsDelivered(bitmap), 1);
    rkBitmapDestroy(bitmap);
}

// Pixels of 4 MiB and more get a mapping of their own: they start zeroed,
// hold what is stored, and release and destroy as small ones do.
TEST_F(BitmapTest, LargeBitmapsStartZeroedAndReleaseAsSmallOnesDo)
{
    struct Shape {
        int32_t width;
        int32_t height;
        int32_t bitsPerPixel;
    };
    // 2048 x 2047 is one row short of 4 MiB and 2048 x 2048 is exactly 4 MiB, so both sides of the
    // change are covered. The other two are above it, with 12000 and 1000 bytes a row.
    constexpr Shape SHAPES[] = {
        {2048, 2047, 8}, {2048, 2048, 8}, {4000, 1000, 24}, {8000, 6000, 1}};
    for (const Shape& shape : SHAPES) {
        BitmapDescriptor* bitmap = rkBitmapCreate(shape.width, shape.height, shape.bitsPerPixel);
        ASSERT_NE(bitmap, nullptr) << shape.width << "x" << shape.height;
        const auto rowBytes = static_cast<size_t>(bitmap->bytesPerLine);
        const Bytes zeros(rowBytes, 0);
        bool zeroed = true;
        for (int32_t y = 0; y < shape.height; ++y) {
            uint8_t* row = rkBitmapRow(bitmap, y);
            ASSERT_NE(row, nullptr);
            // The check comes before this row is marked, so a mark from an earlier row that
            // reached into this one would show. One flag for all rows gives one failure instead of
            // thousands.
            zeroed = zeroed && std::memcmp(row, zeros.data(), rowBytes) == 0;
            row[0] = static_cast<uint8_t>(y);
            row[rowBytes - 1] = static_cast<uint8_t>(y + 1);
        }
        EXPECT_TRUE(zeroed) << shape.width << "x" << shape.height;
        Bytes last(rowBytes, 0x5A);
        EXPECT_EQ(
            rkLineCallback(nullptr, bitmap, last.data(), 15, shape.height - 1, 1, nullptr), 1);
        const uint8_t* stored = rkBitmapRow(bitmap, shape.height - 1);
        EXPECT_EQ(Bytes(stored, stored + rowBytes), last);
        const uint8_t* first = rkBitmapRow(bitmap, 0);
        // Row 0 still holds its marks, y = 0 and y + 1 = 1, after all later rows were written.
        EXPECT_EQ(first[0], 0);
        EXPECT_EQ(first[rowBytes - 1], 1);
        EXPECT_EQ(kernelReleaseBitmap(bitmap), 1);
        EXPECT_EQ(rkBitmapRow(bitmap, 0), nullptr);
        rkBitmapDestroy(bitmap);
    }
}

TEST_F(BitmapTest, LineCallbackStoresExactlyOneRowAtItsIndex)
{
    BitmapDescriptor* bitmap = rkBitmapCreate(5, 3, 8);  // 8 bytes per line
    Bytes delivered(28, 0xC3);                           // longer than a row
    // Counting from 1 leaves no zero byte, so stored bytes differ from untouched ones. Only the
    // first 8 of the 28 are taken, the padded length of a 5-pixel row.
    for (size_t i = 0; i < delivered.size(); ++i)
        delivered[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(rkLineCallback(nullptr, bitmap, delivered.data(), 7, 1, 1, nullptr), 1);
    EXPECT_EQ(Bytes(rkBitmapRow(bitmap, 1), rkBitmapRow(bitmap, 1) + 8),
              Bytes(delivered.begin(), delivered.begin() + 8));
    EXPECT_EQ(Bytes(rkBitmapRow(bitmap, 0), rkBitmapRow(bitmap, 0) + 8), Bytes(8, 0));
    EXPECT_EQ(Bytes(rkBitmapRow(bitmap, 2), rkBitmapRow(bitmap, 2) + 8), Bytes(8, 0));
    // A row index outside the bitmap stores nothing but still returns 1 and counts as delivered,
    // which makes 1 + 3 = 4 below.
    for (int32_t outside : {3, -1, 1000})
        EXPECT_EQ(rkLineCallback(nullptr, bitmap, delivered.data(), 3, outside, 1, nullptr), 1);
    for (int32_t row = 0; row < 3; row += 2)
        EXPECT_EQ(Bytes(rkBitmapRow(bitmap, row), rkBitmapRow(bitmap, row) + 8), Bytes(8, 0));
    EXPECT_EQ(rkBitmapRowsDelivered(bitmap), 4);
    EXPECT_EQ(rkCallCount(RK_CALL_LINE_CALLBACK), 4u);
    rkBitmapDestroy(bitmap);
}

TEST_F(BitmapTest, LineCallbackLogsFlagsAndRowIndex)
{
    BitmapDescriptor* bitmap = rkBitmapCreate(1, 2, 8);
    uint8_t row[4] = {9, 0, 0, 0};
    // Made before logging is on, so the log must hold the second call alone.
    rkLineCallback(nullptr, bitmap, row, 7, 0, 1, nullptr);
    rkLogEnable(1);
    rkLineCallback(nullptr, bitmap, row, 11, 1, 1, nullptr);
    ASSERT_EQ(rkLogSize(), 1u);
    RkCall call{};
    rkLogGet(0, &call);
    EXPECT_EQ(call.kind, RK_CALL_LINE_CALLBACK);
    // For a line callback, offset holds the flags and count the row index.
    EXPECT_EQ(call.offset, 11);
    EXPECT_EQ(call.count, 1);
    EXPECT_EQ(call.result, 1);
    EXPECT_EQ(rkBitmapRow(bitmap, 1)[0], 9);
    rkBitmapDestroy(bitmap);
}

TEST_F(BitmapTest, AnEditedDescriptorCannotWidenTheStoredPixels)
{
    BitmapDescriptor* bitmap = rkBitmapCreate(4, 2, 8);
    // The kernel must keep to the shape it created, 2 rows of 4 bytes, whatever the descriptor
    // says later. Row 10 is therefore dropped, and row 1 takes 4 of the 4000 bytes at its old
    // place.
    bitmap->height = 50;
    bitmap->bytesPerLine = 4000;
    // As long as the edited bytesPerLine, so a copy that wrongly trusted it would still read
    // inside this buffer.
    Bytes delivered(4000, 0x77);
    EXPECT_EQ(rkLineCallback(nullptr, bitmap, delivered.data(), 3, 10, 1, nullptr), 1);
    EXPECT_EQ(rkLineCallback(nullptr, bitmap, delivered.data(), 3, 1, 1, nullptr), 1);
    EXPECT_EQ(rkBitmapRow(bitmap, 10), nullptr);
    EXPECT_EQ(Bytes(rkBitmapRow(bitmap, 1), rkBitmapRow(bitmap, 1) + 4), Bytes(4, 0x77));
    EXPECT_EQ(Bytes(rkBitmapRow(bitmap, 0), rkBitmapRow(bitmap, 0) + 4), Bytes(4, 0));
    rkBitmapDestroy(bitmap);
}

}  // namespace
