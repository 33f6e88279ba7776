// The wide way of the tool's RGB block comparisons and fills gives what the
// byte-at-a-time way gives: blocks equal, and blocks differing in each one
// of their bytes, with either block's bytes the larger; fills of every pair
// of indices that matter to the store (equal, low and high bytes apart).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pages/rgb_blocks.h"

namespace {

using namespace pcxtool;

#if defined(__SSE2__) && PCXTOOL_WIDE_WAYS

TEST(RgbBlockWays, Sse2ComparesAsBytewise)
{
    std::vector<uint8_t> p(BLOCK_BYTES), q(BLOCK_BYTES);
    for (size_t i = 0; i < BLOCK_BYTES; ++i)
        p[i] = q[i] = static_cast<uint8_t>(i * 37 + 11);
    EXPECT_TRUE(sse2::sameBlock(p.data(), q.data()));
    EXPECT_TRUE(bytewise::sameBlock(p.data(), q.data()));
    for (size_t at = 0; at < BLOCK_BYTES; ++at) {
        for (int delta : {1, -1, 128}) {
            std::vector<uint8_t> changed = q;
            changed[at] = static_cast<uint8_t>(changed[at] + delta);
            EXPECT_FALSE(sse2::sameBlock(p.data(), changed.data())) << "byte " << at;
            EXPECT_FALSE(bytewise::sameBlock(p.data(), changed.data())) << "byte " << at;
        }
    }
}

TEST(RgbBlockWays, Sse2FillsAsBytewise)
{
    constexpr uint8_t values[] = {0, 1, 0x7F, 0x80, 0xFE, 0xFF};
    for (uint8_t first : values) {
        for (uint8_t second : values) {
            uint8_t wide[BLOCK] = {};
            uint8_t narrow[BLOCK] = {};
            sse2::fillTurns(wide, first, second);
            bytewise::fillTurns(narrow, first, second);
            for (size_t i = 0; i < BLOCK; ++i) {
                EXPECT_EQ(wide[i], narrow[i]) << int{first} << ", " << int{second} << " at " << i;
                EXPECT_EQ(narrow[i], i % 2 == 0 ? first : second);
            }
        }
    }
}

#else

TEST(RgbBlockWays, Sse2ComparesAsBytewise)
{
    GTEST_SKIP() << "the SSE2 way needs SSE2 and a build with PCXFILTER_WIDE_WAYS on";
}

#endif

}  // namespace
