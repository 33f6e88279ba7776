// The fault sweep of saves: a plain file written and overwritten, a
// container made, a page appended, inserted and replaced at the first, a
// middle and the last place, a compact directory grown, a plain file made a
// container. Besides every kernel call, prepareSave, fetchRow and the probe
// each return a failure once for every call the clean run made of them.
//
// Every outcome is checked, success included: no block outstanding, no
// handle open, prepareSave and finishSave called once, the file closed
// before finishSave. A save that returns 1 did what it was asked: the new
// page listed where asked and loading to the saved pixels, every other page
// listed before still listed at the same bytes and loading to the same
// pixels. One that fails left every page listed before listed as before, at
// the same bytes.
//
// Two cases cannot keep that, both a first fault whose undo is failed by the
// second: a directory write that came back short and whose write-back of the
// previous listing is then failed too; and a growth of the directory area
// failed between its first piece of data moved and its moved directory
// written, whose moving back is then failed. No write is left to undo the
// first; such a run must fail, and nothing else is asked.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fault_plan.h"
#include "filter/pcx_format.h"
#include "filter/result_codes.h"
#include "sweep_pages.h"

namespace {

using fixture::Bytes;
using sweep::compactContainer;
using sweep::eightBitPage;
using sweep::Fault;
using sweep::largePlainPage;
using sweep::ListedPage;
using sweep::PageImage;
using sweep::Plan;
using sweep::threePageContainer;
using sweep::twoPageContainer;

enum class Placed { PLAIN, APPEND, INSERT, REPLACE };

struct SaveScenario {
    const char* name;
    Bytes before;  // empty: the file does not exist
    int32_t depth;
    int32_t pageNumber;
    uint32_t pageFlags;
    int32_t width;
    int32_t height;
    Placed placed;  // what the save is asked to do, as the rules resolve it
};

struct SaveOutcome {
    int32_t result = 0;
    Bytes after;
    bool exists = false;
};

SaveOutcome runSave(const SaveScenario& scenario, const std::string& name,
                    BitmapDescriptor* bitmap)
{
    PageOptions options;
    FilterSaveRequest request = sweep::saveRequest(name, bitmap, scenario.depth,
                                                   scenario.pageNumber, scenario.pageFlags, &options);
    SaveOutcome outcome;
    outcome.result = fixture::module().fltSave(&request);
    outcome.exists = fixture::fileExists(name);
    outcome.after = fixture::getFile(name);
    return outcome;
}

void putBefore(const SaveScenario& scenario, const std::string& name)
{
    if (scenario.before.empty())
        rkMemoryFileRemove(name.c_str());
    else
        fixture::putFile(name, scenario.before);
}

// What a faulted call of the save must give, read from the clean run's
// log: the open, the allocations, and the container path's seek to the
// directory, its read and the seek for the file size. Every other call may
// end the save with any failure, the pages intact, or let it succeed.
struct SaveExpect {
    std::vector<int32_t> results;  // empty: any the save has
    bool unchanged = false;        // nothing written
    bool failureOnly = false;      // holds when the call fails outright; else as any call
};

std::vector<SaveExpect> labelSave(const std::vector<RkCall>& log, uint32_t probeStart,
                                  size_t beforeSize)
{
    std::vector<SaveExpect> expects(log.size());
    size_t probeEnd = probeStart;
    for (size_t i = probeStart; i < log.size(); ++i)
        if (log[i].kind == RK_CALL_PROBE) {
            probeEnd = i;
            break;
        }
    auto own = [&](size_t i) { return i < probeStart || i >= probeEnd; };
    // The save's own open, and on the container path its directory read:
    // the first read of a whole directory area after the open.
    size_t open = log.size();
    size_t directoryRead = log.size();
    bool written = false;
    for (size_t i = 0; i < log.size(); ++i) {
        if (!own(i))
            continue;  // the probe's calls: a misled probe may lead anywhere
        const RkCall& call = log[i];
        if (call.kind == RK_CALL_OPEN && open == log.size()) {
            expects[i] = {{ERROR_CREATE}, true};
            open = i;
        } else if (call.kind == RK_CALL_ALLOC) {
            expects[i] = {{ERROR_NO_MEMORY}, !written};
        } else if (call.kind == RK_CALL_WRITE) {
            written = true;
        } else if (call.kind == RK_CALL_READ && open < i && directoryRead == log.size() &&
                   call.count == DCX_DIRECTORY_SIZE) {
            directoryRead = i;
        }
    }
    if (directoryRead == log.size())
        return expects;  // the plain path
    // A read short of a file longer than what came is a failed read too.
    bool shortIsFailure = beforeSize > static_cast<size_t>(log[directoryRead].count / 2);
    expects[directoryRead] = {{ERROR_READ}, true, !shortIsFailure};
    for (size_t i = directoryRead; i-- > open;)
        if (log[i].kind == RK_CALL_SEEK) {
            if (log[i].offset == 0 && log[i].count == KERNEL_SEEK_START)
                expects[i] = {{ERROR_SEEK}, true};
            break;
        }
    for (size_t i = directoryRead + 1; i < log.size(); ++i)
        if (log[i].kind == RK_CALL_SEEK) {
            // The seek for the file size: its failure is fixed, its landing
            // elsewhere may go either way.
            if (log[i].count == KERNEL_SEEK_END)
                expects[i] = {{ERROR_SEEK}, true, true};
            break;
        }
    return expects;
}

const std::vector<int32_t> SAVE_FAILURES = {ERROR_NO_MEMORY, ERROR_SEEK, ERROR_WRITE, ERROR_READ,
                                            ERROR_CREATE};

// Where the clean run's log grows the directory area: from the first write
// of the data being moved (the first write after a read that follows the
// directory read) to the write of the moved directory (the first write at
// offset 0 after it of the magic, the m slots listed before and the zero
// slot). A save that does not grow has none.
struct GrowthWindow {
    size_t first = 0;
    size_t last = 0;
    bool found = false;
};

GrowthWindow findGrowth(const std::vector<RkCall>& log, uint32_t probeStart, size_t pagesBefore)
{
    GrowthWindow window;
    size_t directoryRead = log.size();
    bool movedRead = false;
    bool inProbe = false;
    for (size_t i = 0; i < log.size(); ++i) {
        const RkCall& call = log[i];
        // The probe's calls read the file too; they are none of the save's.
        if (i == probeStart)
            inProbe = true;
        if (inProbe) {
            inProbe = call.kind != RK_CALL_PROBE;
            continue;
        }
        if (call.kind == RK_CALL_READ && directoryRead == log.size() && call.count == DCX_DIRECTORY_SIZE) {
            directoryRead = i;
        } else if (call.kind == RK_CALL_READ && directoryRead < i) {
            movedRead = true;
        } else if (call.kind == RK_CALL_WRITE && movedRead && !window.found) {
            window.first = i;
            window.found = true;
        } else if (call.kind == RK_CALL_WRITE && window.found && call.offset == 0 &&
                   call.count == static_cast<int64_t>(DCX_SLOT_SIZE * (pagesBefore + 2))) {
            window.last = i;
            return window;
        }
    }
    return GrowthWindow{};
}

struct SaveContext {
    const SaveScenario& scenario;
    std::string name;
    std::vector<ListedPage> before;
    PageImage newPage;  // the saved page as the clean run's file loads it
    std::vector<RkCall> cleanLog;
    std::vector<SaveExpect> expects;
    GrowthWindow growth;
};

// A growth failed inside its window, and a call that only the failed run
// made - one of the undo's - failed as well: the data may lie half moved.
bool growthUndoDefeated(const Plan& plan, const GrowthWindow& growth)
{
    return plan.twice && growth.found && plan.first.logIndex >= growth.first &&
           plan.first.logIndex <= growth.last;
}

// The listing a save that did as asked leaves.
void expectSaved(const SaveContext& context, const Bytes& after)
{
    const SaveScenario& scenario = context.scenario;
    std::vector<uint32_t> offsets = sweep::listedOffsets(after);
    ListedPage saved{{}, context.newPage};
    if (scenario.placed == Placed::PLAIN) {
        EXPECT_EQ(offsets, std::vector<uint32_t>{0}) << "a plain save made a container";
        EXPECT_TRUE(sweep::loadPage(context.name, 1) == context.newPage) << "the saved page";
        return;
    }
    size_t m = context.before.size();
    std::vector<const ListedPage*> expected;
    for (const ListedPage& page : context.before)
        expected.push_back(&page);
    size_t index = static_cast<size_t>(scenario.pageNumber - 1);
    switch (scenario.placed) {
    case Placed::APPEND: expected.push_back(&saved); break;
    case Placed::INSERT: expected.insert(expected.begin() + static_cast<ptrdiff_t>(index), &saved); break;
    case Placed::REPLACE: expected[index] = &saved; break;
    case Placed::PLAIN: break;
    }
    EXPECT_EQ(offsets.size(), scenario.placed == Placed::REPLACE ? m : m + 1) << "pages listed";
    for (size_t p = 0; p < expected.size(); ++p) {
        if (expected[p] == &saved) {
            ASSERT_LT(p, offsets.size()) << "the saved page is not listed";
            EXPECT_TRUE(sweep::loadPage(context.name, static_cast<int32_t>(p + 1)) ==
                        context.newPage)
                << "the saved page, page " << p + 1;
        } else {
            sweep::expectListed(context.name, after, offsets, p + 1, *expected[p],
                         "the page listed before as page " +
                             std::to_string(expected[p] - context.before.data() + 1));
        }
    }
}

void checkSave(const SaveContext& context, const Plan& plan, const SaveOutcome& outcome)
{
    const sweep::HookRecord& hooks = sweep::hookRecord();
    EXPECT_EQ(rkOutstandingBlocks(), 0);
    EXPECT_EQ(rkOpenHandles(), 0);
    EXPECT_EQ(hooks.calls[RK_CALL_PREPARE_SAVE], 1u);
    EXPECT_EQ(hooks.calls[RK_CALL_FINISH_SAVE], 1u);
    EXPECT_EQ(hooks.handlesAtFinish, 0) << "finishSave ran with the file open";

    const Fault& fault = plan.first;
    SaveExpect expect;
    if (fault.hook && fault.kind == RK_CALL_PREPARE_SAVE)
        expect = {{fault.value}, true};
    else if (fault.hook && fault.kind == RK_CALL_FETCH_ROW)
        expect = {{fault.value}, false};
    else if (!fault.hook && !plan.twice)
        expect = context.expects[fault.logIndex];
    if (expect.failureOnly && fault.how != RK_FAULT_FAIL)
        expect = SaveExpect{};

    if (!expect.results.empty()) {
        EXPECT_TRUE(sweep::allows(expect.results, outcome.result)) << "result " << outcome.result;
    } else {
        std::vector<int32_t> allowed = SAVE_FAILURES;
        allowed.push_back(SUCCESS);
        EXPECT_TRUE(sweep::allows(allowed, outcome.result)) << "result " << outcome.result;
    }
    if (outcome.result == SUCCESS) {
        expectSaved(context, outcome.after);
        return;
    }
    if (expect.unchanged) {
        bool createdEmpty = context.scenario.before.empty() && outcome.after.empty();
        EXPECT_TRUE(outcome.after == context.scenario.before || createdEmpty) << "the file changed";
    }
    if (sweep::restoreDefeated(plan, context.cleanLog) || growthUndoDefeated(plan, context.growth))
        return;
    // A plain save overwrites the file by request; what a failed save leaves
    // of a file that did not exist is no page of anybody's.
    if (context.scenario.placed != Placed::PLAIN && !context.scenario.before.empty())
        sweep::expectListingKept(context.name, outcome.after, context.before);
}

void sweepSave(const SaveScenario& scenario)
{
    SCOPED_TRACE(scenario.name);
    SaveContext context{scenario, fixture::memoryName(scenario.name), {}, {}, {}, {}, {}};
    const std::string& name = context.name;
    BitmapDescriptor* bitmap =
        sweep::patternBitmap(scenario.width, scenario.height, scenario.depth, 9);
    putBefore(scenario, name);
    context.before = sweep::listedPages(name, scenario.before);
    for (const ListedPage& page : context.before)
        ASSERT_EQ(page.image.result, SUCCESS);

    sweep::arm(sweep::CLEAN);
    SaveOutcome clean = runSave(scenario, name, bitmap);
    context.cleanLog = sweep::callLog();
    uint32_t probeStart = sweep::hookRecord().probeLogStart;
    ASSERT_EQ(clean.result, SUCCESS);
    // The saved page, as the clean run left it, holds the bitmap's pixels.
    {
        std::vector<uint32_t> offsets = sweep::listedOffsets(clean.after);
        size_t index = scenario.placed == Placed::APPEND ? offsets.size() - 1
                       : scenario.placed == Placed::PLAIN ? 0
                                                          : static_cast<size_t>(scenario.pageNumber - 1);
        context.newPage = sweep::loadPage(name, static_cast<int32_t>(index + 1));
        ASSERT_EQ(context.newPage.result, SUCCESS);
        ASSERT_EQ(context.newPage.height, scenario.height);
        int32_t pixelBytes = (scenario.width * scenario.depth + 7) / 8;
        for (int32_t y = 0; y < scenario.height; ++y) {
            const uint8_t* source = rkBitmapRow(bitmap, y);
            const Bytes& row = context.newPage.rows[static_cast<size_t>(y)];
            ASSERT_GE(row.size(), static_cast<size_t>(pixelBytes));
            int32_t spareBits = 8 * pixelBytes - scenario.width * scenario.depth;
            for (int32_t i = 0; i < pixelBytes; ++i) {
                int32_t mask = i + 1 == pixelBytes ? (0xFF << spareBits) & 0xFF : 0xFF;
                ASSERT_EQ(row[i] & mask, source[i] & mask) << "row " << y << " byte " << i;
            }
        }
    }
    expectSaved(context, clean.after);
    context.expects = labelSave(context.cleanLog, probeStart, scenario.before.size());
    context.growth = findGrowth(context.cleanLog, probeStart, context.before.size());

    auto run = [&](const Plan& plan) {
        SCOPED_TRACE(plan.describe());
        putBefore(scenario, name);
        sweep::arm(plan);
        SaveOutcome outcome = runSave(scenario, name, bitmap);
        std::vector<RkCall> log = sweep::callLog();
        EXPECT_TRUE(sweep::fired(plan));
        rkFaultClear();
        checkSave(context, plan, outcome);
        return log;
    };
    std::vector<Fault> hooks;
    for (auto [hook, values] : std::vector<std::pair<RkCallKind, std::vector<int32_t>>>{
             {RK_CALL_PREPARE_SAVE, {0, -100}}, {RK_CALL_FETCH_ROW, {-7, 0}}, {RK_CALL_PROBE, {-9}}}) {
        std::vector<Fault> more = sweep::hookFaults(context.cleanLog, hook, values);
        hooks.insert(hooks.end(), more.begin(), more.end());
    }
    sweep::SweepCounts counts = sweep::sweepAll(context.cleanLog, hooks, run);
    sweep::report(std::string("save ") + scenario.name, counts);
    rkBitmapDestroy(bitmap);
    rkMemoryFileRemove(name.c_str());
}

TEST(FaultSweep, Save)
{
    const SaveScenario scenarios[] = {
        {"save-plain", {}, 1, 1, 0, 21, 4, Placed::PLAIN},
        {"save-plain-over-plain", eightBitPage(), 4, 1, 0, 9, 3, Placed::PLAIN},
        {"save-new-container", {}, 24, 2, 0, 5, 3, Placed::APPEND},
        {"save-append", twoPageContainer(), 8, 3, 0, 6, 3, Placed::APPEND},
        {"save-append-1bit", threePageContainer(), 1, 9, 0, 13, 2, Placed::APPEND},
        {"save-insert-first", twoPageContainer(), 4, 1, PAGE_INSERT, 7, 3, Placed::INSERT},
        {"save-insert-middle", threePageContainer(), 24, 2, PAGE_INSERT, 3, 2, Placed::INSERT},
        {"save-replace-first", threePageContainer(), 1, 1, PAGE_REPLACE, 10, 2, Placed::REPLACE},
        {"save-replace-middle", twoPageContainer(), 8, 2, PAGE_REPLACE, 5, 2, Placed::REPLACE},
        {"save-replace-last", threePageContainer(), 4, 3, PAGE_REPLACE, 6, 2, Placed::REPLACE},
        {"save-grow-compact", compactContainer(), 8, 3, 0, 4, 3, Placed::APPEND},
        {"save-insert-grow-compact", compactContainer(), 1, 1, PAGE_INSERT, 9, 2, Placed::INSERT},
        {"save-plain-to-container", largePlainPage(), 24, 2, 0, 3, 2, Placed::APPEND},
    };
    for (const SaveScenario& scenario : scenarios)
        sweepSave(scenario);
}

}  // namespace
