// Each hot loop's choice of way: the fastest one that can run here, and a
// portable one whenever the build has no wide ways.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_support.h"
#include "pcx/pcx_cpu.h"
#include "pcx/pcx_decode.h"
#include "pcx/pcx_encode.h"
#include "pcx/pcx_merge.h"
#include "pcx/pcx_palette.h"
#include "pcx/pcx_split.h"

namespace {

// The loop's table of ways and the way it chose for this processor.
struct LoopChoice {
    const char* loop;
    // Indexed by way, from the slowest to the fastest; the checks below depend on that order.
    const PcxInstructions* needs;
    int ways;
    // Held as a plain int so that the different enums of the loops fit one table.
    int chosen;
};

std::vector<LoopChoice> choices()
{
    return {
        {"decode", PCX_DECODE_NEEDS, PCX_DECODE_WAYS, pcxDecodeWayOfProcessor()},
        {"pack", PCX_PACK_NEEDS, PCX_PACK_WAYS, pcxPackWayOfProcessor()},
        {"merge", PCX_MERGE_NEEDS, PCX_MERGE_WAYS, pcxMergeWayOfProcessor()},
        {"palette scan", PCX_SCAN_NEEDS, PCX_SCAN_WAYS, pcxScanWayOfProcessor()},
        {"split", PCX_SPLIT_NEEDS, PCX_SPLIT_WAYS, pcxSplitWayOfProcessor()},
    };
}

// The chosen way must run here and every way after it in the table must not, which together make
// it the fastest available.
TEST(Ways, EachLoopTakesTheFastestWayThatRunsHere)
{
    for (const LoopChoice& choice : choices()) {
        SCOPED_TRACE(choice.loop);
        // These two stop the test before an index outside the needs table is used.
        ASSERT_GE(choice.chosen, 0);
        ASSERT_LT(choice.chosen, choice.ways);
        EXPECT_EQ(choice.needs[0], PCX_PORTABLE) << "the slowest way is the portable one";
        EXPECT_TRUE(pcxCpuRuns(choice.needs[choice.chosen]));
        for (int way = choice.chosen + 1; way < choice.ways; ++way)
            EXPECT_FALSE(pcxCpuRuns(choice.needs[way])) << "way " << way << " is faster and runs here";
    }
}

TEST(Ways, WithoutWideWaysOnlyPortableOnesAreBuiltOrTaken)
{
    if (pcxBuildHasWideWays())
        GTEST_SKIP() << "this build has its wide ways (PCXFILTER_WIDE_WAYS=ON)";
    // Starts past PCX_PORTABLE, the one set that a build without wide ways still has.
    for (int set = PCX_SSE2; set < PCX_INSTRUCTION_SETS; ++set) {
        const auto needs = static_cast<PcxInstructions>(set);
        EXPECT_FALSE(pcxBuildHas(needs)) << pcxInstructionsName(needs);
        EXPECT_FALSE(pcxCpuRuns(needs)) << pcxInstructionsName(needs);
    }
    for (const LoopChoice& choice : choices())
        EXPECT_EQ(choice.needs[choice.chosen], PCX_PORTABLE) << choice.loop;
}

TEST(Ways, AWayThatCannotRunSaysWhatItNeeds)
{
    EXPECT_EQ(codec::whyWayCannotRun(PCX_PORTABLE), "");
    for (int set = PCX_SSE2; set < PCX_INSTRUCTION_SETS; ++set) {
        const auto needs = static_cast<PcxInstructions>(set);
        const std::string why = codec::whyWayCannotRun(needs);
        // The order matters: the build is blamed before the processor, so the instruction set is
        // named only when the wide ways were built.
        if (pcxCpuRuns(needs))
            EXPECT_EQ(why, "");
        else if (!pcxBuildHasWideWays())
            EXPECT_EQ(why, "this build has no wide ways (PCXFILTER_WIDE_WAYS=OFF)");
        else
            EXPECT_NE(why.find(pcxInstructionsName(needs)), std::string::npos) << why;
    }
}

// Bytes that a few runs, high bytes and literals fill.
codec::Bytes mixedBytes(size_t count)
{
    codec::Bytes bytes(count);
    uint32_t seed = 77;
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        // In each block of 97 bytes the first 40 repeat one value, C0, C1 or C2 by turns, and the
        // other 57 are pseudo-random. Bytes 0 to 39 are C0, 97 to 136 are C1, and from 291 it is
        // C0 again.
        bytes[i] = i % 97 < 40 ? static_cast<uint8_t>(0xC0 + i / 97 % 3) : static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

// A way this build lacks (none is asked of a processor that lacks it) does
// what the portable way does.
TEST(Ways, AWayTheBuildLacksDoesWhatThePortableWayDoes)
{
    // The same 3000 bytes serve as one row to pack, as three planes of 1000 to merge, and as 1000
    // pixels to split.
    const codec::Bytes source = mixedBytes(3 * 1000);
    int lacking = 0;
    // Way 0 is the portable one that the others are compared with, so the loop begins at 1.
    for (int way = 1; way < PCX_PACK_WAYS; ++way) {
        if (pcxBuildHas(PCX_PACK_NEEDS[way]))
            continue;
        ++lacking;
        // Packing can at worst turn each byte into two. Both buffers start as zeros, so comparing
        // them whole also shows a stray write behind the packed length.
        codec::Bytes expected(2 * source.size()), actual(2 * source.size());
        const auto length = static_cast<int32_t>(source.size());
        const int32_t packed = pcxPackRowWith(source.data(), length, expected.data(), PCX_PACK_BYTES);
        ASSERT_EQ(pcxPackRowWith(source.data(), length, actual.data(), static_cast<PcxPackWay>(way)), packed);
        EXPECT_EQ(actual, expected) << "pack way " << way;
    }
    for (int way = 1; way < PCX_MERGE_WAYS; ++way) {
        if (pcxBuildHas(PCX_MERGE_NEEDS[way]))
            continue;
        ++lacking;
        // The 24 bytes beyond the 3000 merged ones are zero in both buffers, so a differing write
        // there fails the comparison too.
        codec::Bytes expected(source.size() + 24), actual(source.size() + 24);
        pcxMergePlanesWith(source.data(), 1000, 3, 24, PCX_MERGE_BYTES, expected.data());
        pcxMergePlanesWith(source.data(), 1000, 3, 24, static_cast<PcxMergeWay>(way), actual.data());
        EXPECT_EQ(actual, expected) << "merge way " << way;
    }
    for (int way = 1; way < PCX_SPLIT_WAYS; ++way) {
        if (pcxBuildHas(PCX_SPLIT_NEEDS[way]))
            continue;
        ++lacking;
        codec::Bytes expected(1000), actual(1000);
        pcxSplitPlaneWith(source.data(), 1, 1000, PCX_SPLIT_BYTES, expected.data());
        pcxSplitPlaneWith(source.data(), 1, 1000, static_cast<PcxSplitWay>(way), actual.data());
        EXPECT_EQ(actual, expected) << "split way " << way;
    }
    // With nothing lacking no comparison was made, and the test reports itself skipped instead of
    // passing.
    if (lacking == 0)
        GTEST_SKIP() << "this build has every way of packing, merging and splitting";
}

}  // namespace
