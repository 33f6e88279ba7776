// The fault sweep of loads: every depth and plane layout, plain and as the
// first, a middle and the last page of a container, at the tool's read
// buffer size and at sizes that make every read a refill.
//
// A load that returns 1 delivered every row, each either the clean run's
// row with its flags, or - once the data ended - flagged as truncated from
// that row on, and the clean run's palette; a load that fails delivered no
// row and released the bitmap once it had set the bitmap's fields. No block
// is left outstanding and no handle open, whatever the outcome.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_plan.h"
#include "filter/result_codes.h"
#include "kernel/kernel_hooks.h"
#include "sweep_pages.h"

namespace {

using fixture::Bytes;
using sweep::PageImage;
using sweep::Plan;

struct LoadScenario {
    std::string name;
    Bytes file;
    int32_t page;
    // A file whose page loads to the same rows and palette as this one's
    // (empty: none); the clean run is checked against it.
    Bytes twin;
};

struct LoadOutcome {
    int32_t result = 0;
    int32_t released = 0;
    bool changed = false;  // the load set the bitmap's fields
    std::vector<Bytes> rows;
    std::vector<int32_t> flags;
    Bytes palette;
};

// The bitmap's resolution before a load: no header sets it.
constexpr int32_t UNSET_RESOLUTION = -12345;

LoadOutcome runLoad(const std::string& name, int32_t page, const PageImage& shape,
                    uint32_t bufferSize)
{
    LoadOutcome outcome;
    BitmapDescriptor* bitmap = rkBitmapCreate(shape.width, shape.height, shape.depth);
    bitmap->xResolution = UNSET_RESOLUTION;
    PageOptions options;
    FilterLoadRequest request;
    rkLoadRequest(&request, &options, name.c_str(), page, bitmap, bufferSize);
    request.lineCallback = sweep::sweepLineCallback;
    outcome.result = fixture::module().fltLoad(&request);
    outcome.released = rkBitmapReleaseCount(bitmap);
    outcome.changed = bitmap->xResolution != UNSET_RESOLUTION;
    outcome.flags = sweep::hookRecord().rowFlags;
    for (int32_t y = 0; y < shape.height; ++y) {
        const uint8_t* row = rkBitmapRow(bitmap, y);
        outcome.rows.emplace_back(row, row + (row != nullptr ? bitmap->bytesPerLine : 0));
    }
    outcome.palette = sweep::paletteOf(bitmap);
    rkBitmapDestroy(bitmap);
    return outcome;
}

int32_t wholeRowFlags(size_t row, size_t rows)
{
    int32_t flags = LINE_FLAGS_ALWAYS;
    if (row == 0)
        flags |= LINE_FLAG_FIRST;
    if (row + 1 == rows)
        flags |= LINE_FLAG_LAST;
    return flags;
}

// The rows delivered: each the clean run's, with its flags, until the data
// ended; from the row where it ended on, each flagged as truncated, and every
// row after that one all zero. Rows from `stored` on were refused by the
// callback and are not in the bitmap.
void checkRows(const LoadOutcome& clean, const LoadOutcome& outcome, size_t delivered,
               size_t stored)
{
    ASSERT_EQ(outcome.flags.size(), delivered);
    size_t truncatedFrom = delivered;
    // The first wrong row is told; the rows after it would repeat it.
    for (size_t row = 0; row < delivered; ++row) {
        int32_t flags = outcome.flags[row];
        bool truncated = (flags & LINE_FLAG_TRUNCATED) != 0;
        if (truncated && truncatedFrom == delivered)
            truncatedFrom = row;
        ASSERT_EQ(flags & ~LINE_FLAG_TRUNCATED, clean.flags[row]) << "row " << row;
        if (row >= stored)
            continue;
        if (row > truncatedFrom) {
            ASSERT_TRUE(truncated) << "row " << row << " after the data ended is not flagged";
            ASSERT_EQ(outcome.rows[row], Bytes(outcome.rows[row].size(), 0))
                << "row " << row << " after the data ended holds data";
        } else if (!truncated) {
            ASSERT_EQ(outcome.rows[row], clean.rows[row]) << "row " << row << " differs, unflagged";
        }
    }
}

const std::vector<int32_t> LOAD_FAILURES = {ERROR_OPEN, ERROR_NO_MEMORY, ERROR_FORMAT, ERROR_SEEK,
                                            ERROR_READ};

void checkLoad(const Plan& plan, const std::vector<RkCall>& cleanLog, const LoadOutcome& clean,
               const LoadOutcome& outcome)
{
    EXPECT_EQ(rkOutstandingBlocks(), 0);
    EXPECT_EQ(rkOpenHandles(), 0);
    const sweep::Fault& fault = plan.first;
    if (fault.hook) {
        // The callback's failure ends the load after the rows so far.
        EXPECT_EQ(outcome.result, fault.value);
        EXPECT_EQ(outcome.released, 0);
        checkRows(clean, outcome, fault.nth, fault.nth - 1);
        return;
    }
    int32_t kind = cleanLog[fault.logIndex].kind;
    if (!plan.twice && kind == RK_CALL_OPEN) {
        EXPECT_EQ(outcome.result, ERROR_OPEN);
    }
    if (!plan.twice && kind == RK_CALL_ALLOC) {
        EXPECT_EQ(outcome.result, ERROR_NO_MEMORY);
    }
    if (outcome.result == SUCCESS) {
        EXPECT_EQ(outcome.released, 0);
        EXPECT_EQ(outcome.palette, clean.palette) << "a whole load with another palette";
        checkRows(clean, outcome, clean.rows.size(), clean.rows.size());
        return;
    }
    EXPECT_TRUE(sweep::allows(LOAD_FAILURES, outcome.result)) << "result " << outcome.result;
    EXPECT_TRUE(outcome.flags.empty()) << "rows delivered before the load failed";
    // A failure after the bitmap's fields were set releases the bitmap.
    EXPECT_EQ(outcome.released, outcome.changed ? 1 : 0);
}

void sweepLoad(const LoadScenario& scenario, uint32_t bufferSize)
{
    std::string label = "load " + scenario.name + " buffer " + std::to_string(bufferSize);
    SCOPED_TRACE(label);
    const std::string name = fixture::memoryName(scenario.name);
    fixture::putFile(name, scenario.file);
    PageImage shape = sweep::loadPage(name, scenario.page);
    ASSERT_EQ(shape.result, SUCCESS);

    sweep::arm(sweep::CLEAN);
    LoadOutcome clean = runLoad(name, scenario.page, shape, bufferSize);
    std::vector<RkCall> cleanLog = sweep::callLog();
    ASSERT_EQ(clean.result, SUCCESS);
    ASSERT_EQ(clean.flags.size(), clean.rows.size());
    for (size_t row = 0; row < clean.flags.size(); ++row)
        ASSERT_EQ(clean.flags[row], wholeRowFlags(row, clean.rows.size())) << "row " << row;
    ASSERT_EQ(clean.rows, shape.rows) << "the tool's buffer size loads other rows";
    if (!scenario.twin.empty()) {
        const std::string twinName = fixture::memoryName(scenario.name + "-twin");
        fixture::putFile(twinName, scenario.twin);
        PageImage twin = sweep::loadPage(twinName, scenario.page);
        rkMemoryFileRemove(twinName.c_str());
        EXPECT_EQ(clean.rows, twin.rows) << "the page loads other rows than its twin";
        EXPECT_EQ(clean.palette, twin.palette) << "the page loads another palette than its twin";
    }

    auto run = [&](const Plan& plan) {
        SCOPED_TRACE(plan.describe());
        sweep::arm(plan);
        LoadOutcome outcome = runLoad(name, scenario.page, shape, bufferSize);
        std::vector<RkCall> log = sweep::callLog();
        EXPECT_TRUE(sweep::fired(plan));
        rkFaultClear();
        checkLoad(plan, cleanLog, clean, outcome);
        return log;
    };
    sweep::SweepCounts counts = sweep::sweepAll(
        cleanLog, sweep::hookFaults(cleanLog, RK_CALL_LINE_CALLBACK, {0, -100}), run);
    sweep::report(label, counts);
    rkMemoryFileRemove(name.c_str());
}

// Every depth and plane layout, plain and as the first, a middle and the
// last page of a container.
std::vector<LoadScenario> loadScenarios()
{
    using namespace sweep;
    Bytes eightBit = makePage(9, 4, 8, 1, 3);
    Bytes stored = spreadPage(9, 4, 8, 1, 6, true);
    Bytes storedTwin = spreadPage(9, 4, 8, 1, 6, false);
    return {
        {"1bit", makePage(20, 6, 1, 1, 1), 1, {}},
        {"2bit-1plane", fixture::dcx({makePage(10, 5, 2, 1, 7), oneBitPage()}), 1, {}},
        {"2planes", makePage(12, 5, 1, 2, 8), 1, {}},
        {"3planes", fixture::dcx({oneBitPage(), makePage(12, 5, 1, 3, 9), eightBit}), 2, {}},
        {"4planes", fixture::dcx({oneBitPage(), fourPlanePage(), eightBit}), 2, {}},
        {"4bit", makePage(9, 5, 4, 1, 10), 1, {}},
        {"8bit-trailer", fixture::dcx({oneBitPage(), fourPlanePage(), eightBit}), 3, {}},
        {"8bit-trailer-middle", fixture::dcx({oneBitPage(), eightBit, fourPlanePage()}), 2, {}},
        {"24bit", rgbPage(), 1, {}},
        {"uncompressed", fixture::dcx({oneBitPage(), stored, fourPlanePage()}), 2,
         fixture::dcx({oneBitPage(), storedTwin, fourPlanePage()})},
    };
}

TEST(FaultSweep, Load)
{
    for (const LoadScenario& scenario : loadScenarios())
        for (uint32_t bufferSize : {sweep::TOOL_READ_BUFFER_SIZE, 64u, 1u})
            sweepLoad(scenario, bufferSize);
}

}  // namespace
