// Growth of the directory area under kernel faults: placement of a second
// page in a plain file of several move pieces and in compact containers, with
// each kernel call it makes failed in turn in each way it can fail. A failed
// growth returns the code of its failure and puts the file back: its first F
// bytes (the directory and every page listed before) as they were, in a file
// of F bytes or S bytes longer whose last bytes are still the ones it ended
// with. When a call of the undo fails too, the first failure's code stands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dcx/dcx_place.h"
#include "filter/pcx_format.h"
#include "filter/result_codes.h"
#include "fault_calls.h"
#include "fixtures.h"

namespace {

using fixture::Bytes;

Bytes patterned(size_t length, uint8_t seed)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>((i * 13 + seed + i / 241) & 0xFF);
    return bytes;
}

// A directory of the given slots, the magic first, right in front of its data.
Bytes compact(const std::vector<uint32_t>& slots, size_t length, uint8_t seed)
{
    Bytes bytes = patterned(length, seed);
    fixture::putLe32(bytes, 0, DCX_MAGIC);
    for (size_t i = 0; i < slots.size(); ++i)
        fixture::putLe32(bytes, 4 + 4 * i, slots[i]);
    return bytes;
}

struct GrowCase {
    const char* name;
    Bytes file;
    int32_t pagesListed;  // what the probe reports
    uint32_t dataStart;   // R: the lowest listed offset (0 for a plain file)
};

std::vector<GrowCase> growCases()
{
    return {
        // Three pieces, the lowest one overlapping its own destination.
        {"plain 70000", patterned(70000, 1), 1, 0},
        // Slots 16 and 40000 and a zero slot: three pieces, S = 4084.
        {"compact 70000", compact({16, 40000, 0}, 70000, 2), 2, 16},
        // One piece, shorter than S.
        {"compact 900", compact({16, 500, 0}, 900, 3), 2, 16},
        // No zero slot: page 1 begins at 12, where the moved directory's
        // terminator is written.
        {"unterminated 9000", compact({12, 5000}, 9000, 4), 2, 12},
    };
}

int32_t g_pagesListed = 1;

// Recognises the file as what the case says without a kernel call, so that
// every call counted is the placement's own.
int32_t KERNEL_CALL scriptedProbe(const char*, FileInfoRecord* info, uint32_t, int32_t, int32_t)
{
    info->format = 1;
    info->totalPages = g_pagesListed;
    return 1;
}

struct Fault {
    RkCallKind kind;
    uint32_t nth;
    RkFaultKind how;
};

struct PlaceRun {
    int32_t result = 0;
    std::vector<RkCall> log;
    Bytes after;
};

// Places page 2 (an append) under the faults given, from a fresh file.
PlaceRun placeSecondPage(const std::string& name, const GrowCase& c, const std::vector<Fault>& faults)
{
    fixture::putFile(name, c.file);
    g_pagesListed = c.pagesListed;
    PageOptions options;
    FilterSaveRequest request;
    rkSaveRequest(&request, &options, name.c_str(), nullptr, 0, 2, 0);
    request.probeFileInfo = scriptedProbe;

    rkReset();
    if (!faults.empty())
        rkFaultPlan(faults[0].kind, faults[0].nth, faults[0].how);
    if (faults.size() > 1)
        rkFaultPlanAlso(faults[1].kind, faults[1].nth, faults[1].how);
    rkLogEnable(1);
    DcxPlacement placement;
    PlaceRun run;
    run.result = dcxPlacePage(&request, &placement);
    rkLogEnable(0);
    EXPECT_EQ(rkFaultsFired(), static_cast<int32_t>(faults.size()));
    rkFaultClear();
    for (uint32_t i = 0; i < rkLogSize(); ++i) {
        RkCall call{};
        rkLogGet(i, &call);
        run.log.push_back(call);
    }
    if (run.result == SUCCESS) {
        kernelClose(placement.handle);
        kernelFree(placement.directory);
    }
    EXPECT_EQ(rkOutstandingBlocks(), 0);
    EXPECT_EQ(rkOpenHandles(), 0);
    run.after = fixture::getFile(name);
    return run;
}

int32_t codeFor(int32_t kind)
{
    switch (kind) {
    case RK_CALL_OPEN: return ERROR_CREATE;
    case RK_CALL_ALLOC: return ERROR_NO_MEMORY;
    case RK_CALL_SEEK: return ERROR_SEEK;
    case RK_CALL_READ: return ERROR_READ;
    default: return ERROR_WRITE;
    }
}

std::string describe(const RkCall& call, RkFaultKind how)
{
    return "call kind " + std::to_string(call.kind) + " at " + std::to_string(call.offset) +
           " count " + std::to_string(call.count) + " failing as " + std::to_string(how);
}

// The file put back: its first F bytes as before; F bytes long, or F + S
// with its last bytes those it ended with.
void expectPutBack(const GrowCase& c, const Bytes& after)
{
    const Bytes& before = c.file;
    size_t fileEnd = before.size();
    size_t shift = DCX_DIRECTORY_SIZE - c.dataStart;
    ASSERT_TRUE(after.size() == fileEnd || after.size() == fileEnd + shift)
        << "length " << after.size();
    ASSERT_TRUE(std::equal(before.begin(), before.end(), after.begin()))
        << "the first F bytes changed";
    if (after.size() == fileEnd)
        return;
    size_t tail = std::min(shift, fileEnd - c.dataStart);
    EXPECT_TRUE(std::equal(before.end() - static_cast<ptrdiff_t>(tail), before.end(),
                           after.end() - static_cast<ptrdiff_t>(tail)))
        << "the file no longer ends with the bytes it ended with";
}

class GrowFaults : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override { (void)fixture::module(); }
};

TEST_P(GrowFaults, EachCallFailedPutsTheFileBack)
{
    const GrowCase c = growCases()[GetParam()];
    SCOPED_TRACE(c.name);
    const std::string name = fixture::memoryName("grow-faults");
    PlaceRun clean = placeSecondPage(name, c, {});
    ASSERT_EQ(clean.result, SUCCESS);
    // The clean growth moved the data up by S and listed it there.
    uint32_t shift = DCX_DIRECTORY_SIZE - c.dataStart;
    ASSERT_EQ(clean.after.size(), c.file.size() + shift);
    EXPECT_TRUE(std::equal(c.file.begin() + c.dataStart, c.file.end(),
                           clean.after.begin() + DCX_DIRECTORY_SIZE));

    // The growth: from the move buffer's allocation to the moved
    // directory's write, of the magic, the m slots and a terminator.
    size_t growStart = 0;
    while (growStart < clean.log.size() &&
           !(clean.log[growStart].kind == RK_CALL_ALLOC && clean.log[growStart].count == 32768))
        ++growStart;
    size_t growEnd = growStart;
    auto directoryBytes = static_cast<int64_t>(4 * c.pagesListed + 8);
    while (growEnd < clean.log.size() &&
           !(clean.log[growEnd].kind == RK_CALL_WRITE && clean.log[growEnd].offset == 0 &&
             clean.log[growEnd].count == directoryBytes))
        ++growEnd;
    ASSERT_LT(growEnd, clean.log.size());

    int firstRuns = 0;
    int secondRuns = 0;
    for (const fixture::NumberedCall& call : fixture::serviceCalls(clean.log, growStart)) {
        if (call.index > growEnd)
            break;
        for (RkFaultKind how : fixture::waysToFail(call.kind)) {
            SCOPED_TRACE(describe(clean.log[call.index], how));
            Fault first{call.kind, call.nth, how};
            PlaceRun run = placeSecondPage(name, c, {first});
            ++firstRuns;
            EXPECT_EQ(run.result, codeFor(call.kind));
            expectPutBack(c, run.after);
            // Every call after a growth's fault is the undo's: failing one of
            // them too leaves the first failure's code.
            for (const fixture::NumberedCall& undo : fixture::serviceCalls(run.log, call.index + 1)) {
                for (RkFaultKind also : fixture::waysToFail(undo.kind)) {
                    SCOPED_TRACE("then " + describe(run.log[undo.index], also));
                    PlaceRun twice = placeSecondPage(name, c, {first, {undo.kind, undo.nth, also}});
                    ++secondRuns;
                    EXPECT_EQ(twice.result, codeFor(call.kind));
                    EXPECT_GE(twice.after.size(), c.file.size());
                }
            }
        }
    }
    // Each fixture moves data: the undo has calls to fail.
    EXPECT_GT(secondRuns, 0);
    std::printf("[ growth   ] %s: %d faults, %d with the undo failed too\n", c.name, firstRuns,
                secondRuns);
    rkMemoryFileRemove(name.c_str());
}

INSTANTIATE_TEST_SUITE_P(Files, GrowFaults, ::testing::Range<size_t>(0, growCases().size()));

}  // namespace
