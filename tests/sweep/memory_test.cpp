// A load keeps only one row in memory whatever the page's size: its blocks
// are the input buffer and a few kilobytes more.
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

}  // namespace
