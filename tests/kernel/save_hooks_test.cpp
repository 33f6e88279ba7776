// The save hooks: each conversion from a reference bitmap to the work
// layout, the work bitmap's fields, and the release of what prepareSave made.
#include <cstring>
#include <vector>

#include "kernel_test.h"
#include "support/fixtures.h"

using fixture::Bytes;

namespace {

// Takes left by value, so a chain such as a + b + a + c grows a copy and leaves the named operands
// as they were.
Bytes operator+(Bytes left, const Bytes& right)
{
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

Bytes& operator+=(Bytes& left, const Bytes& right)
{
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

// Entry i of the test palettes: blue i, green 3i, red 255 - i.
Bytes paletteEntry(uint32_t i)
{
    // The casts wrap modulo 256: entry 200 has blue 200, green 600 - 512 = 88 and red 55. Blue
    // equals the index, so no two of the 256 entries are alike and a wrongly mapped entry shows
    // up.
    return {static_cast<uint8_t>(i), static_cast<uint8_t>(3 * i), static_cast<uint8_t>(255 - i), 0};
}

// Gives 4 bytes for each entry, so a count of 0 gives an empty palette.
Bytes testPalette(int32_t count)
{
    Bytes entries;
    for (int32_t i = 0; i < count; ++i) {
        Bytes entry = paletteEntry(static_cast<uint32_t>(i));
        entries.insert(entries.end(), entry.begin(), entry.end());
    }
    return entries;
}

// The 24-bit pixel (red, green, blue) that palette entry i expands to.
Bytes expanded(uint32_t i)
{
    // Same colour as paletteEntry but in the opposite byte order and without the fourth byte:
    // palettes hold blue first, 24-bit pixels red first.
    return {static_cast<uint8_t>(255 - i), static_cast<uint8_t>(3 * i), static_cast<uint8_t>(i)};
}

// The height is the number of rows given. A row may include its padding bytes, but must not be
// longer than the bitmap's line, because the copy below doesn't check. The caller owns the result;
// most tests hand it to a Save.
BitmapDescriptor* makeSource(int32_t width, int32_t depth, const std::vector<Bytes>& rows,
                             const Bytes& palette = {})
{
    BitmapDescriptor* bitmap = rkBitmapCreate(width, static_cast<int32_t>(rows.size()), depth);
    if (bitmap == nullptr)
        return nullptr;
    for (size_t y = 0; y < rows.size(); ++y)
        std::memcpy(rkBitmapRow(bitmap, static_cast<int32_t>(y)), rows[y].data(), rows[y].size());
    // Four bytes make one entry, so the default empty palette sets zero entries.
    rkBitmapSetPalette(bitmap, palette.data(), static_cast<int32_t>(palette.size() / 4));
    return bitmap;
}

// Ties one run of the hooks to a scope: the constructor prepares, row() fetches, and the
// destructor finishes and then destroys the source. The source therefore belongs to the Save, and
// a test must not destroy it as well.
struct Save {
    BitmapDescriptor* source = nullptr;
    BitmapDescriptor* work = nullptr;
    uint8_t* rowBuffer = nullptr;
    PaletteRecord* palette = nullptr;
    uint32_t flags = 0;
    int32_t result = 0;

    // The result is stored, not asserted, so that the same type serves the tests that expect a
    // refusal. After a refusal work, rowBuffer and palette are null, and row() and entries() must
    // not be called.
    Save(BitmapDescriptor* bitmap, int32_t bitsPerPixel) : source(bitmap)
    {
        result = rkPrepareSave(source, &work, bitsPerPixel, &flags, &rowBuffer, 1, nullptr, nullptr,
                               &palette);
    }
    ~Save()
    {
        // Finishing comes before the source is destroyed because the hook is still handed the
        // source. It also runs after a refused prepare, which is fine since finishSave accepts
        // null parts.
        rkFinishSave(source, &work, &flags, &rowBuffer, &palette);
        rkBitmapDestroy(source);
    }
    // The first count bytes of the row buffer after fetching row y.
    Bytes row(int32_t y, size_t count)
    {
        int32_t rc = rkFetchRow(source, work, rowBuffer, y, 1, flags, nullptr, nullptr, palette);
        EXPECT_EQ(rc, 1) << "row " << y;
        return Bytes(rowBuffer, rowBuffer + count);
    }
    // Reads the entries as one run of bytes, 4 for each, so that they compare directly with
    // testPalette.
    Bytes entries(int32_t count) const
    {
        return Bytes(&palette->entries[0][0], &palette->entries[0][0] + 4 * count);
    }
};

using SaveHooksTest = KernelTest;

TEST_F(SaveHooksTest, SameDepthCopiesPixelsAndPaletteAndClearsThePadding)
{
    // Stored padding bytes hold 0xEE: they must not reach the row buffer.
    Save save(makeSource(5, 8,
                         {{1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE}, {6, 7, 8, 9, 10, 0xEE, 0xEE, 0xEE}},
                         testPalette(3)),
              8);
    ASSERT_EQ(save.result, 1);
    EXPECT_EQ(save.work->bitsPerPixel, 8);
    EXPECT_EQ(save.work->bytesPerLine, 8);
    EXPECT_EQ(save.work->colorCount, 3);
    // 12 is the line of 8 bytes plus the 4 extra bytes behind it. This has to be checked before
    // the first fetch, which overwrites the buffer.
    EXPECT_EQ(Bytes(save.rowBuffer, save.rowBuffer + 12), Bytes(12, 0)) << "zeroed row buffer";
    // One entry more than the source's three is read, to show that the palette is zero behind the
    // copied entries.
    EXPECT_EQ(save.entries(4), testPalette(3) + Bytes(4, 0));
    // Row 1 is fetched before row 0, so the row has to be found by its index and not by the order
    // of the calls.
    EXPECT_EQ(save.row(1, 12), (Bytes{6, 7, 8, 9, 10, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(save.row(0, 12), (Bytes{1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0}));
}

struct SameDepthCase {
    int32_t width;
    int32_t depth;
    Bytes stored;
    Bytes fetched;  // bytesPerLine + 4 bytes
};

TEST_F(SaveHooksTest, SameDepthKeepsTheStoredBytesOfEveryDepth)
{
    // The stored rows fill their 4-byte or 8-byte lines, with 0xFF in the padding. Ten 1-bit
    // pixels need 2 bytes, so the third and fourth come back as 0, followed by the 4 extra bytes.
    // Two 24-bit pixels need 6 of 8 bytes, which makes 12 fetched bytes.
    const SameDepthCase cases[] = {
        {10, 1, {0xA5, 0xC0, 0xFF, 0xFF}, {0xA5, 0xC0, 0, 0, 0, 0, 0, 0}},
        {5, 2, {0x1B, 0x80, 0xFF, 0xFF}, {0x1B, 0x80, 0, 0, 0, 0, 0, 0}},
        {3, 4, {0x12, 0x30, 0xFF, 0xFF}, {0x12, 0x30, 0, 0, 0, 0, 0, 0}},
        {2, 24, {1, 2, 3, 4, 5, 6, 0xFF, 0xFF}, {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0}},
    };
    for (const SameDepthCase& c : cases) {
        Save save(makeSource(c.width, c.depth, {c.stored}, testPalette(2)), c.depth);
        ASSERT_EQ(save.result, 1) << c.depth;
        EXPECT_EQ(save.row(0, c.fetched.size()), c.fetched) << c.depth;
    }
}

TEST_F(SaveHooksTest, WorkBitmapKeepsGeometryResolutionAndRowOrder)
{
    BitmapDescriptor* source =
        makeSource(3, 8, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, testPalette(256));
    // These fields have to be set before the Save is built, because its constructor runs
    // prepareSave, which fills the work bitmap.
    source->rowOrder = ROW_ORDER_BOTTOM_UP;
    source->xResolution = 300;
    source->yResolution = 150;
    Save save(source, 24);
    ASSERT_EQ(save.result, 1);
    EXPECT_EQ(save.work->width, 3);
    EXPECT_EQ(save.work->height, 3);
    EXPECT_EQ(save.work->bitsPerPixel, 24);
    // Three pixels of 3 bytes make 9, rounded up to a multiple of 4.
    EXPECT_EQ(save.work->bytesPerLine, 12);
    EXPECT_EQ(save.work->xResolution, 300);
    EXPECT_EQ(save.work->yResolution, 150);
    EXPECT_EQ(save.work->rowOrder, ROW_ORDER_BOTTOM_UP);
    // Row 0 is the first stored row, whatever the row order says.
    EXPECT_EQ(save.row(0, 3), expanded(1));
    EXPECT_EQ(save.row(2, 3), expanded(3));
    EXPECT_EQ(rkOutstandingBlocks(), 0) << "the hooks' blocks are not kernelAlloc's";
}

struct ExpandCase {
    int32_t depth;
    int32_t width;
    Bytes stored;
    // The palette indices that the stored bytes hold, one for each pixel, from left to right.
    std::vector<uint32_t> pixels;
};

TEST_F(SaveHooksTest, PaletteImagesExpandToTwentyFourBits)
{
    // The first pixel sits in the highest bits. 0xE4 is 11 10 01 00, giving 3, 2, 1, 0, and the
    // top bits of 0x40 give the fifth pixel, 1. 0x2F holds 2 and 15.
    const ExpandCase cases[] = {
        {1, 3, {0xA0}, {1, 0, 1}},
        {2, 5, {0xE4, 0x40}, {3, 2, 1, 0, 1}},
        {4, 3, {0x2F, 0x10}, {2, 15, 1}},
        {8, 2, {200, 7}, {200, 7}},
    };
    for (const ExpandCase& c : cases) {
        Save save(makeSource(c.width, c.depth, {c.stored}, testPalette(1 << c.depth)), 24);
        ASSERT_EQ(save.result, 1) << c.depth;
        EXPECT_EQ(save.work->bitsPerPixel, 24);
        Bytes expected;
        for (uint32_t pixel : c.pixels) {
            Bytes rgb = expanded(pixel);
            expected.insert(expected.end(), rgb.begin(), rgb.end());
        }
        // Fills up with zeros to the end of the line and the 4 bytes behind it, so the comparison
        // covers the padding too.
        expected.resize(static_cast<size_t>(save.work->bytesPerLine) + 4, 0);
        EXPECT_EQ(save.row(0, expected.size()), expected) << c.depth;
    }
}

struct ReduceCase {
    const char* what;
    int32_t depth;
    int32_t width;
    Bytes stored;
    int32_t target;
    Bytes fetched;                      // the first bytes of the row buffer
    std::vector<uint32_t> entriesFrom;  // work palette entry j = source entry entriesFrom[j]
};

TEST_F(SaveHooksTest, PaletteImagesWithFewColoursGoToSmallerDepths)
{
    // Indices that already fit the target depth are kept; otherwise the used ones are renumbered
    // in ascending order. {9, 5, 5, 9} turns 5 into 0 and 9 into 1, so the bits are 1001 and the
    // byte is 0x90. {200, 20, 40} becomes 2, 0, 1, which packs into 0x20, 0x10. 0xCC holds 3, 0,
    // 3, 0, which becomes 1010, or 0xA0.
    const ReduceCase cases[] = {
        {"indices 0 and 1 stay", 8, 4, {1, 0, 0, 1}, 1, {0x90, 0}, {0, 1}},
        {"two colours renumbered in index order", 8, 4, {9, 5, 5, 9}, 1, {0x90, 0}, {5, 9}},
        {"one colour", 4, 3, {0x33, 0x30}, 1, {0x00, 0}, {3}},
        {"two-bit image of two colours", 2, 4, {0xCC}, 1, {0xA0, 0}, {0, 3}},
        {"indices below 16 stay", 8, 3, {15, 0, 7}, 4, {0xF0, 0x70, 0}, {0, 1, 2, 3}},
        {"three colours renumbered", 8, 3, {200, 20, 40}, 4, {0x20, 0x10, 0}, {20, 40, 200}},
        {"one-bit to four", 1, 3, {0xA0}, 4, {0x10, 0x10, 0}, {0, 1}},
        {"one-bit to eight", 1, 3, {0x60}, 8, {0, 1, 1, 0}, {0, 1}},
        {"four-bit to eight", 4, 3, {0xF3, 0x90}, 8, {15, 3, 9, 0}, {0, 1, 2, 3}},
    };
    for (const ReduceCase& c : cases) {
        // 1 << depth fills the palette completely, so every index that the depth can hold has an
        // entry.
        Save save(makeSource(c.width, c.depth, {c.stored}, testPalette(1 << c.depth)), c.target);
        ASSERT_EQ(save.result, 1) << c.what;
        EXPECT_EQ(save.work->bitsPerPixel, c.target) << c.what;
        EXPECT_EQ(save.row(0, c.fetched.size()), c.fetched) << c.what;
        // Only the listed entries are compared; for kept indices these are the first few of the
        // palette.
        for (size_t j = 0; j < c.entriesFrom.size(); ++j)
            EXPECT_EQ(Bytes(save.palette->entries[j], save.palette->entries[j] + 4),
                      paletteEntry(c.entriesFrom[j]))
                << c.what << ", entry " << j;
    }
}

TEST_F(SaveHooksTest, TwentyFourBitImagesWithFewColoursGetAPaletteInOrderOfFirstUse)
{
    // Pixels red, green, blue bytes: A, B, A, C.
    const Bytes a = {10, 20, 30}, b = {40, 50, 60}, c = {70, 80, 90};
    // A, B and C get the indices 0, 1 and 2 as they first appear, so the row reads 0, 1, 0, 2. At
    // four bits, two pixels share a byte: 0x01, 0x02.
    Bytes stored = a + b + a + c;
    struct Case {
        int32_t target;
        Bytes fetched;
    };
    for (Case t : {Case{8, {0, 1, 0, 2}}, Case{4, {0x01, 0x02}}}) {
        Save save(makeSource(4, 24, {stored}), t.target);
        ASSERT_EQ(save.result, 1) << t.target;
        EXPECT_EQ(save.row(0, t.fetched.size()), t.fetched) << t.target;
        // Pixels are stored red first but palette entries blue first, so pixel 10, 20, 30 becomes
        // entry 30, 20, 10, 0.
        EXPECT_EQ(save.entries(3), (Bytes{30, 20, 10, 0, 60, 50, 40, 0, 90, 80, 70, 0}))
            << t.target;
        EXPECT_EQ(save.work->colorCount, 3);
    }
    Save two(makeSource(3, 24, {a + b + b}), 1);
    ASSERT_EQ(two.result, 1);
    // A, B, B gives the indices 0, 1, 1, and the bits 011 at the top of the byte make 0x60.
    EXPECT_EQ(two.row(0, 2), (Bytes{0x60, 0}));
}

TEST_F(SaveHooksTest, EightBitImagesOfManyColoursBecomeSixteenGreyLevels)
{
    // Grey entries (v, v, v) have luminance v; the level is v / 17 rounded.
    Bytes palette;
    for (int32_t v = 0; v < 256; ++v)
        palette +=
            Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v), 0};
    // Entry 1 is pure red instead: luminance 76, level 4.
    palette[4] = 0;
    palette[5] = 0;
    palette[6] = 255;
    // The values sit on both sides of the rounding steps: 8/17 = 0.47 gives level 0 and 9/17 =
    // 0.53 gives 1; 25/17 = 1.47 gives 1 and 26/17 = 1.53 gives 2. The last pixel uses the red
    // entry.
    Bytes stored = {0, 8, 9, 25, 26, 255, 128, 1};
    // Eight values above and ten here, all different, exceed the 16 that four bits can number, so
    // renumbering is not possible and the grey levels are used.
    for (uint8_t v = 30; v < 40; ++v)
        stored.push_back(v);  // 18 colours in all
    Save save(makeSource(static_cast<int32_t>(stored.size()), 8, {stored}, palette), 4);
    ASSERT_EQ(save.result, 1);
    EXPECT_EQ(save.work->bitsPerPixel, 4);
    EXPECT_EQ(save.work->colorCount, 16);
    // Levels 0 0 1 1 2 15 8 4, then 30..39: 2 2 2 2 2 2 2 2 2 2 (30/17 .. 39/17 round to 2).
    EXPECT_EQ(save.row(0, 10), (Bytes{0x00, 0x11, 0x2F, 0x84, 0x22, 0x22, 0x22, 0x22, 0x22, 0}));
    for (int32_t level = 0; level < 16; ++level) {
        // Steps of 17 spread the 16 levels over the whole range, from 0 up to 15 * 17 = 255.
        uint8_t grey = static_cast<uint8_t>(17 * level);
        EXPECT_EQ(Bytes(save.palette->entries[level], save.palette->entries[level] + 4),
                  (Bytes{grey, grey, grey, 0}))
            << level;
    }
}

TEST_F(SaveHooksTest, ConversionsThatLoseColoursAreRefused)
{
    // Seventeen pixels that differ only in their first byte: one colour more than four bits can
    // number.
    Bytes seventeen;
    for (uint8_t i = 0; i < 17; ++i)
        seventeen += Bytes{i, 0, 0};
    struct Case {
        const char* what;
        int32_t depth;
        int32_t width;
        Bytes stored;
        int32_t target;
    };
    // The first five cases have one colour or more too many for the target: 0x1B, for instance,
    // starts with the indices 0, 1, 2. The last four hold a single pixel, so it is the target
    // depth itself that is refused.
    const Case cases[] = {
        {"three colours to one bit", 8, 3, {1, 2, 3}, 1},
        {"three colours of four bits to one bit", 4, 3, {0x12, 0x30}, 1},
        {"three colours of two bits to one bit", 2, 3, {0x1B}, 1},
        {"seventeen colours of 24 bits to four", 24, 17, seventeen, 4},
        {"three colours of 24 bits to one", 24, 3, {1, 1, 1, 2, 2, 2, 3, 3, 3}, 1},
        {"depth 16", 8, 1, {0}, 16},
        {"depth 32", 8, 1, {0}, 32},
        {"depth 0", 8, 1, {0}, 0},
        {"depth 3", 8, 1, {0}, 3},
    };
    for (const Case& c : cases) {
        // A 24-bit source gets 1 << 0 = 1 entry. Without the exception the shift would ask for 1
        // << 24 entries.
        Save save(makeSource(c.width, c.depth, {c.stored},
                             testPalette(1 << (c.depth == 24 ? 0 : c.depth))),
                  c.target);
        EXPECT_EQ(save.result, ERROR_BITS_PER_PIXEL) << c.what;
        EXPECT_EQ(save.work, nullptr) << c.what;
        EXPECT_EQ(save.rowBuffer, nullptr) << c.what;
        EXPECT_EQ(save.palette, nullptr) << c.what;
    }
}

TEST_F(SaveHooksTest, PrepareRefusesWhatItCannotReadOrReturn)
{
    // The geometry and depth are plausible on purpose: the refusal must come from the descriptor
    // not being a reference bitmap, not from its values.
    BitmapDescriptor stranger{};
    stranger.width = 1;
    stranger.height = 1;
    stranger.bitsPerPixel = 8;
    Save foreign(&stranger, 8);
    EXPECT_EQ(foreign.result, ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(foreign.work, nullptr);
    // Without this the destructor would pass a stack object to rkBitmapDestroy.
    foreign.source = nullptr;  // not a reference bitmap: nothing to destroy

    BitmapDescriptor* released = makeSource(2, 8, {{1, 2}});
    // Releasing is not destroying: the descriptor can still be handed to prepareSave, which
    // refuses it, and the Save destroys it at the end.
    kernelReleaseBitmap(released);
    Save dropped(released, 8);
    EXPECT_EQ(dropped.result, ERROR_INVALID_ARGUMENT);

    BitmapDescriptor* source = makeSource(2, 8, {{1, 2}});
    BitmapDescriptor* work = nullptr;
    uint8_t* rowBuffer = nullptr;
    PaletteRecord* palette = nullptr;
    uint32_t flags = 0;
    // Each of the three calls withholds one output place: work, rowBuffer, then palette. The
    // places that are given must still be null afterwards, so a refusal leaves nothing to release.
    EXPECT_EQ(rkPrepareSave(source, nullptr, 8, &flags, &rowBuffer, 1, nullptr, nullptr, &palette),
              ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(rkPrepareSave(source, &work, 8, &flags, nullptr, 1, nullptr, nullptr, &palette),
              ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(rkPrepareSave(source, &work, 8, &flags, &rowBuffer, 1, nullptr, nullptr, nullptr),
              ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(work, nullptr);
    EXPECT_EQ(rowBuffer, nullptr);
    EXPECT_EQ(palette, nullptr);
    rkBitmapDestroy(source);
}

TEST_F(SaveHooksTest, FetchRowRefusesRowsOutsideAndForeignWorkBitmaps)
{
    Save save(makeSource(2, 8, {{1, 2}, {3, 4}}), 8);
    ASSERT_EQ(save.result, 1);
    Save other(makeSource(2, 8, {{5, 6}}), 8);
    ASSERT_EQ(other.result, 1);
    // The row buffer and palette are those of save in every call, so only the source, the work
    // bitmap and the row can cause a refusal.
    auto fetch = [&](BitmapDescriptor* source, BitmapDescriptor* work, int32_t row) {
        return rkFetchRow(source, work, save.rowBuffer, row, 1, 0, nullptr, nullptr, save.palette);
    };
    // The source has rows 0 and 1, so 2 is the first index past the end.
    EXPECT_EQ(fetch(save.source, save.work, 2), ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(fetch(save.source, save.work, -1), ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(fetch(save.source, other.work, 0), ERROR_INVALID_ARGUMENT)
        << "made from another bitmap";
    EXPECT_EQ(fetch(save.source, save.source, 0), ERROR_INVALID_ARGUMENT) << "not a work bitmap";
    // A valid fetch after four refusals shows that they did not spoil the work bitmap.
    EXPECT_EQ(fetch(save.source, save.work, 1), 1);
    EXPECT_EQ(Bytes(save.rowBuffer, save.rowBuffer + 2), (Bytes{3, 4}));
}

TEST_F(SaveHooksTest, ASourceWithItsHeightLoweredSavesThatManyRows)
{
    BitmapDescriptor* source = makeSource(2, 8, {{1, 2}, {3, 4}});
    // Two rows remain stored, but the hooks go by the descriptor's height: prepareSave accepts 0,
    // and then even row 0 lies outside.
    source->height = 0;
    Save save(source, 8);
    ASSERT_EQ(save.result, 1);
    EXPECT_EQ(save.work->height, 0);
    EXPECT_EQ(
        rkFetchRow(source, save.work, save.rowBuffer, 0, 1, 0, nullptr, nullptr, save.palette),
        ERROR_INVALID_ARGUMENT);
}

TEST_F(SaveHooksTest, FinishSaveNullsThePartsAndFreesOnlyItsOwn)
{
    BitmapDescriptor* source = makeSource(2, 8, {{1, 2}});
    BitmapDescriptor* work = nullptr;
    uint8_t* rowBuffer = nullptr;
    PaletteRecord* palette = nullptr;
    // A value other than 0, so that the check after prepareSave can tell unchanged flags from
    // cleared ones.
    uint32_t flags = 0x20;
    ASSERT_EQ(rkPrepareSave(source, &work, 8, &flags, &rowBuffer, 1, nullptr, nullptr, &palette),
              1);
    EXPECT_EQ(flags, 0x20u);
    // Takes the addresses of the pointers, because it sets the caller's variables to null as well
    // as freeing the blocks.
    EXPECT_EQ(rkFinishSave(source, &work, &flags, &rowBuffer, &palette), 1);
    EXPECT_EQ(work, nullptr);
    EXPECT_EQ(rowBuffer, nullptr);
    EXPECT_EQ(palette, nullptr);
    // Again, with everything already null, and with no places at all.
    EXPECT_EQ(rkFinishSave(source, &work, &flags, &rowBuffer, &palette), 1);
    EXPECT_EQ(rkFinishSave(nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    // Blocks it did not make are left alone (freeing these would crash).
    BitmapDescriptor local{};
    uint8_t buffer[4];
    PaletteRecord localPalette{};
    // finishSave needs the address of a pointer variable, so each local object gets one. These
    // pointers are set to null, while the objects themselves stay valid until the test ends.
    BitmapDescriptor* localWork = &local;
    uint8_t* localRow = buffer;
    PaletteRecord* localPalettePointer = &localPalette;
    EXPECT_EQ(rkFinishSave(source, &localWork, &flags, &localRow, &localPalettePointer), 1);
    EXPECT_EQ(localWork, nullptr);
    EXPECT_EQ(localRow, nullptr);
    EXPECT_EQ(localPalettePointer, nullptr);
    rkBitmapDestroy(source);
}

TEST_F(SaveHooksTest, HooksAreCountedAndLogged)
{
    // The inner block matters: its end runs the destructor, which logs finishSave before the
    // checks below.
    rkLogEnable(1);
    {
        Save save(makeSource(2, 8, {{1, 2}, {3, 4}}), 8);
        // Set after the constructor has run, so the value reaches only the fetch and the finish.
        save.flags = 0x400;
        save.row(1, 2);
    }
    EXPECT_EQ(rkCallCount(RK_CALL_PREPARE_SAVE), 1u);
    EXPECT_EQ(rkCallCount(RK_CALL_FETCH_ROW), 1u);
    EXPECT_EQ(rkCallCount(RK_CALL_FINISH_SAVE), 1u);
    // One record for each hook, in call order. Creating and destroying the source happens while
    // the log is on, yet adds none.
    ASSERT_EQ(rkLogSize(), 3u);
    RkCall prepare{}, fetch{}, finish{};
    rkLogGet(0, &prepare);
    rkLogGet(1, &fetch);
    rkLogGet(2, &finish);
    EXPECT_EQ(prepare.kind, RK_CALL_PREPARE_SAVE);
    // What count and offset hold depends on the kind of call: here the depth, for a fetch the row
    // and the flags.
    EXPECT_EQ(prepare.count, 8) << "requested depth";
    EXPECT_EQ(prepare.result, 1);
    EXPECT_EQ(fetch.kind, RK_CALL_FETCH_ROW);
    EXPECT_EQ(fetch.count, 1) << "row index";
    EXPECT_EQ(fetch.offset, 0x400) << "flags";
    EXPECT_EQ(fetch.result, 1);
    EXPECT_EQ(finish.kind, RK_CALL_FINISH_SAVE);
}

}  // namespace
