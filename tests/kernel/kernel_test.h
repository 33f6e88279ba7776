// Shared by the reference kernel's tests: every test starts from a reset
// kernel and must leave no block or handle behind.
#ifndef PCXFILTER_TESTS_KERNEL_TEST_H
#define PCXFILTER_TESTS_KERNEL_TEST_H

#include <gtest/gtest.h>

#include "refkernel/imgkernel.h"

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override { rkReset(); }
    void TearDown() override
    {
        EXPECT_EQ(rkOpenHandles(), 0);
        EXPECT_EQ(rkOutstandingBlocks(), 0);
        EXPECT_EQ(rkOutstandingBytes(), 0);
    }
};

#endif
