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
    const PcxInstructions* needs;
    int ways;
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

TEST(Ways, EachLoopTakesTheFastestWayThatRunsHere)
{
    for (const LoopChoice& choice : choices()) {
        SCOPED_TRACE(choice.loop);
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
        if (pcxCpuRuns(needs))
            EXPECT_EQ(why, "");
        else if (!pcxBuildHasWideWays())
            EXPECT_EQ(why, "this build has no wide ways (PCXFILTER_WIDE_WAYS=OFF)");
        else
            EXPECT_NE(why.find(pcxInstructionsName(needs)), std::string::npos) << why;
    }
}

}  // namespace
