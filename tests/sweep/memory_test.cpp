// A load keeps only one row in memory whatever the page's size: its blocks
// are the input buffer and a few kilobytes more. A save keeps its packing
// buffers alone, whatever the page's height.
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "filter/result_codes.h"
#include "support/fixtures.h"

namespace {

constexpr int32_t SIDE = 32000;
constexpr int32_t LINE_BYTES = SIDE / 8;
constexpr uint32_t READ_BUFFER_SIZE = 65536;
constexpr int64_t ALLOWANCE = 64 * 1024;

uint8_t lineValue(int32_t row)
{
    return static_cast<uint8_t>(row * 7);
}

// A 1-bit page whose every line is one byte value, coded as runs of 63.
fixture::Bytes hugePage()
{
    fixture::Bytes file = fixture::header(fixture::headerFor(SIDE, SIDE, 1, 1));
    file.reserve(file.size() + static_cast<size_t>(SIDE) * 130);
    for (int32_t y = 0; y < SIDE; ++y) {
        int32_t left = LINE_BYTES;
        while (left > 0) {
            int32_t run = left < PCX_RUN_COUNT_MASK ? left : PCX_RUN_COUNT_MASK;
            file.push_back(static_cast<uint8_t>(PCX_RUN_MARKER | run));
            file.push_back(lineValue(y));
            left -= run;
        }
    }
    return file;
}

// Checks each row as it passes and keeps none of it.
struct RowCheck {
    int32_t rows = 0;
    int32_t wrong = 0;
};

int32_t KERNEL_CALL checkRow(void* userData, BitmapDescriptor*, const uint8_t* rowData, int32_t,
                             int32_t rowIndex, int32_t, void*)
{
    auto* check = static_cast<RowCheck*>(userData);
    uint8_t value = lineValue(rowIndex);
    if (rowIndex != check->rows || rowData[0] != value || rowData[LINE_BYTES - 1] != value)
        ++check->wrong;
    ++check->rows;
    return 1;
}

TEST(Memory, HugePageLoadsWithinItsInputBuffer)
{
    const std::string name = fixture::memoryName("huge-page");
    fixture::putFile(name, hugePage());
    // The pixels are never stored, so the bitmap holds one row; its
    // descriptor still says the page's full height.
    BitmapDescriptor* bitmap = rkBitmapCreate(SIDE, 1, 1);
    ASSERT_NE(bitmap, nullptr);
    bitmap->height = SIDE;
    RowCheck check;
    PageOptions options;
    FilterLoadRequest request;
    rkLoadRequest(&request, &options, name.c_str(), 1, bitmap, READ_BUFFER_SIZE);
    request.lineCallback = checkRow;
    request.userData = &check;

    const RkFilter& module = fixture::module();
    rkReset();
    ASSERT_EQ(module.fltLoad(&request), SUCCESS);
    int64_t peak = rkPeakBytes();
    EXPECT_EQ(check.rows, SIDE);
    EXPECT_EQ(check.wrong, 0);
    EXPECT_LT(peak, static_cast<int64_t>(READ_BUFFER_SIZE) + ALLOWANCE);
    EXPECT_GE(peak, static_cast<int64_t>(READ_BUFFER_SIZE));
    EXPECT_EQ(rkOutstandingBlocks(), 0);
    EXPECT_EQ(rkOpenHandles(), 0);
    std::printf("[ memory   ] %d x %d page: peak %lld bytes with a %u-byte input buffer\n", SIDE,
                SIDE, static_cast<long long>(peak), READ_BUFFER_SIZE);
    rkBitmapDestroy(bitmap);
    rkMemoryFileRemove(name.c_str());
}

// Rows of a tall source made on demand: each byte a function of its place,
// with runs and lone bytes both, and bytes of 0xC0 and more among them.
struct TallSource {
    int32_t pixelBytes = 0;  // bytes of a row's pixels
};

uint8_t tallByte(int32_t x, int32_t row)
{
    int32_t smooth = (x / 5 + row / 3) & 0xFF;
    return static_cast<uint8_t>((x * 31 + row * 17) % 7 == 0 ? smooth ^ 0xC3 : smooth);
}

int32_t readTallRow(void* context, int32_t row, uint8_t* out)
{
    const auto* source = static_cast<const TallSource*>(context);
    for (int32_t x = 0; x < source->pixelBytes; ++x)
        out[x] = tallByte(x, row);
    return 1;
}

// Loads the saved page back and counts the rows that are not the source's.
struct SavedCheck {
    int32_t pixelBytes = 0;
    int32_t rows = 0;
    int32_t wrong = 0;
};

int32_t KERNEL_CALL checkSavedRow(void* userData, BitmapDescriptor*, const uint8_t* rowData,
                                  int32_t, int32_t rowIndex, int32_t, void*)
{
    auto* check = static_cast<SavedCheck*>(userData);
    bool same = rowIndex == check->rows;
    for (int32_t x = 0; same && x < check->pixelBytes; ++x)
        same = rowData[x] == tallByte(x, rowIndex);
    check->wrong += same ? 0 : 1;
    ++check->rows;
    return 1;
}

struct TallSave {
    int64_t peak = 0;
    int32_t result = 0;
    int32_t rowsBack = 0;
    int32_t wrongRows = 0;
};

TallSave saveTall(int32_t width, int32_t height, int32_t depth)
{
    TallSave out;
    TallSource source{static_cast<int32_t>((int64_t{width} * depth + 7) / 8)};
    BitmapDescriptor* bitmap =
        rkBitmapCreateStreamed(width, height, depth, ROW_ORDER_TOP_DOWN, readTallRow, &source);
    if (bitmap == nullptr)
        return out;
    const std::string name = fixture::memoryName("tall-save");
    rkMemoryFileRemove(name.c_str());
    PageOptions options;
    FilterSaveRequest request;
    rkSaveRequest(&request, &options, name.c_str(), bitmap, depth, 1, 0);
    rkReset();
    out.result = fixture::module().fltSave(&request);
    out.peak = rkPeakBytes();
    if (rkOutstandingBlocks() != 0 || rkOpenHandles() != 0)
        out.result = -1000;
    rkBitmapDestroy(bitmap);

    BitmapDescriptor* target = rkBitmapCreate(width, 1, depth);
    if (target != nullptr) {
        target->height = height;
        SavedCheck check{source.pixelBytes};
        PageOptions loadOptions;
        FilterLoadRequest load;
        rkLoadRequest(&load, &loadOptions, name.c_str(), 1, target, READ_BUFFER_SIZE);
        load.lineCallback = checkSavedRow;
        load.userData = &check;
        if (fixture::module().fltLoad(&load) == SUCCESS) {
            out.rowsBack = check.rows;
            out.wrongRows = check.wrong;
        }
        rkBitmapDestroy(target);
    }
    rkMemoryFileRemove(name.c_str());
    return out;
}

TEST(Memory, TallPagesSaveWithinTheirPackingBuffers)
{
    struct Case {
        int32_t width;
        int32_t depth;
    };
    constexpr Case cases[] = {{4000, 8}, {1001, 24}, {9000, 1}};
    constexpr int32_t SHORT = 4;
    constexpr int32_t TALL = 3000;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " pixels at " << c.depth << " bits");
        // The packer's worst case, and at 24 bits one plane line of the
        // work bitmap's row length.
        const int64_t encodeBytes = 2 * int64_t{c.width} + 4;
        const int64_t planeBytes = c.depth == 24 ? (3 * int64_t{c.width} + 3) / 4 * 4 : 0;
        const TallSave tall = saveTall(c.width, TALL, c.depth);
        const TallSave low = saveTall(c.width, SHORT, c.depth);
        EXPECT_EQ(tall.result, SUCCESS);
        EXPECT_EQ(low.result, SUCCESS);
        EXPECT_EQ(tall.rowsBack, TALL);
        EXPECT_EQ(tall.wrongRows, 0);
        EXPECT_EQ(low.rowsBack, SHORT);
        EXPECT_EQ(low.wrongRows, 0);
        EXPECT_EQ(tall.peak, encodeBytes + planeBytes);
        EXPECT_EQ(low.peak, tall.peak) << "the peak does not grow with the height";
        std::printf("[ memory   ] save of %d x %d at %d bits: peak %lld bytes\n", c.width, TALL,
                    c.depth, static_cast<long long>(tall.peak));
    }
}

}  // namespace
