// kernelAlloc and kernelFree: blocks, bytes and the peak are counted exactly.
#include <cstring>
#include <vector>

#include "kernel_test.h"

namespace {

using MemoryTest = KernelTest;

TEST_F(MemoryTest, BlocksAndBytesAreCountedUntilFreed)
{
    // The sizes are chosen so that the sums tell the blocks apart: 100 + 28 = 128 outstanding, and
    // 28 once a is gone.
    void* a = kernelAlloc(100);
    void* b = kernelAlloc(28);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Filling both blocks to their last byte shows that the whole requested size can be written.
    std::memset(a, 0x5A, 100);
    std::memset(b, 0xA5, 28);
    EXPECT_EQ(rkOutstandingBlocks(), 2);
    EXPECT_EQ(rkOutstandingBytes(), 128);
    kernelFree(a);
    EXPECT_EQ(rkOutstandingBlocks(), 1);
    EXPECT_EQ(rkOutstandingBytes(), 28);
    // Outstanding bytes rise only from 28 to 38, so the peak has to stay at 128. A total of
    // everything ever allocated would give 138 instead.
    void* c = kernelAlloc(10);
    EXPECT_EQ(rkPeakBytes(), 128) << "the peak is the most outstanding at once";
    kernelFree(b);
    kernelFree(c);
    EXPECT_EQ(rkPeakBytes(), 128);
    EXPECT_EQ(rkCallCount(RK_CALL_ALLOC), 3u);
    EXPECT_EQ(rkCallCount(RK_CALL_FREE), 3u);
}

TEST_F(MemoryTest, ZeroBytesGiveDistinctBlocks)
{
    void* a = kernelAlloc(0);
    void* b = kernelAlloc(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(rkOutstandingBlocks(), 2);
    // An empty block counts as a block but adds no bytes, so it still has to be freed.
    EXPECT_EQ(rkOutstandingBytes(), 0);
    kernelFree(a);
    kernelFree(b);
}

TEST_F(MemoryTest, FreeingNullDoesNothingButIsLogged)
{
    rkLogEnable(1);
    kernelFree(nullptr);
    EXPECT_EQ(rkCallCount(RK_CALL_FREE), 1u);
    ASSERT_EQ(rkLogSize(), 1u);
    RkCall call{};
    ASSERT_EQ(rkLogGet(0, &call), 1);
    EXPECT_EQ(call.kind, RK_CALL_FREE);
    EXPECT_EQ(call.offset, 0);
    EXPECT_EQ(call.count, 0);
    EXPECT_EQ(rkOutstandingBlocks(), 0);
}

TEST_F(MemoryTest, ResetRestartsThePeakFromWhatIsOutstanding)
{
    void* big = kernelAlloc(1000);
    // Freed before kept is allocated, so the two are not outstanding together and the peak is
    // 1000, not 1040.
    kernelFree(big);
    void* kept = kernelAlloc(40);
    EXPECT_EQ(rkPeakBytes(), 1000);
    rkReset();
    EXPECT_EQ(rkPeakBytes(), 40);
    EXPECT_EQ(rkOutstandingBlocks(), 1) << "a reset forgets counters, not live blocks";
    EXPECT_EQ(rkCallCount(RK_CALL_ALLOC), 0u);
    kernelFree(kept);
    EXPECT_EQ(rkOutstandingBytes(), 0);
}

#if GTEST_HAS_DEATH_TEST
TEST_F(MemoryTest, FreeingAForeignOrFreedBlockStopsTheProgram)
{
    // The threadsafe style runs the test binary again for each death test instead of carrying on
    // from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int local = 0;
    EXPECT_DEATH(kernelFree(&local), "kernelFree");
    EXPECT_DEATH(
        {
            void* block = kernelAlloc(8);
            kernelFree(block);
            kernelFree(block);
        },
        "kernelFree");
}
#endif

}  // namespace
