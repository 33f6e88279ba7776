// Every allocation, open, seek, read and write of a save failing in turn,
// for a plain file, a new container, a plain file becoming a container and a
// container whose directory area grows. Each run: finishSave once, nothing
// left allocated or open, the release order move buffer, directory copy,
// file, then finishSave, planeBuffer, encodeBuffer, and the pages listed
// before still loading unchanged, whatever the result, except for a failure
// inside the growth of the directory area.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "filter/pcx_format.h"
#include "filter/result_codes.h"
#include "fixtures.h"
#include "roundtrip_images.h"
#include "save_rig.h"

namespace {

using fixture::Bytes;
using roundtrip::Image;

constexpr int32_t WIDTH = 13;
constexpr int32_t HEIGHT = 4;
constexpr int64_t ENCODE_SIZE = 2 * WIDTH + 4;
constexpr int64_t MOVE_SIZE = 32768;

const Image& imageA()
{
    static const Image image = roundtrip::makeImage(12, 5, 8, 31);
    return image;
}

const Image& imageB()
{
    static const Image image = roundtrip::makeImage(9, 3, 1, 32);
    return image;
}

struct Scenario {
    const char* name;
    Bytes (*original)();  // null: no file
    int32_t pageNumber;
    int32_t depth;
    size_t pages;  // images listed before the save
};

Bytes plainA() { return roundtrip::pageBytes(imageA()); }
Bytes compact() { return roundtrip::compactContainer({imageA(), imageB()}); }

const Scenario kScenarios[] = {
    {"plain file", nullptr, 1, 24, 0},
    {"new container", nullptr, 2, 8, 0},
    {"plain file becoming a container", plainA, 2, 24, 1},
    {"growing container", compact, 3, 24, 2},
    {"growing container, 8 bits", compact, 3, 8, 2},
};

struct FaultKind {
    RkCallKind service;
    RkFaultKind kind;
    const char* name;
};

constexpr FaultKind kFaults[] = {
    {RK_CALL_ALLOC, RK_FAULT_FAIL, "alloc fails"},
    {RK_CALL_OPEN, RK_FAULT_FAIL, "open fails"},
    {RK_CALL_SEEK, RK_FAULT_FAIL, "seek fails"},
    {RK_CALL_SEEK, RK_FAULT_ELSEWHERE, "seek lands elsewhere"},
    {RK_CALL_READ, RK_FAULT_FAIL, "read fails"},
    {RK_CALL_READ, RK_FAULT_SHORT, "read short"},
    {RK_CALL_WRITE, RK_FAULT_FAIL, "write fails"},
    {RK_CALL_WRITE, RK_FAULT_SHORT, "write short"},
};

int64_t planeSize(int32_t depth)
{
    return depth == 24 ? saverig::paddedRow(WIDTH, 24) : 0;
}

// The release order, replayed from the log: blocks by address, handles by number.
void expectReleaseOrder(const std::vector<RkCall>& log, int32_t depth)
{
    size_t finish = log.size();
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind == RK_CALL_FINISH_SAVE) {
            ASSERT_EQ(finish, log.size()) << "finishSave called twice";
            finish = i;
        }
    }
    ASSERT_LT(finish, log.size()) << "finishSave not called";

    std::map<int64_t, int64_t> live;  // address -> size
    std::map<int32_t, bool> open;
    size_t placementOpen = log.size();
    for (size_t i = 0; i < finish; ++i) {
        const RkCall& call = log[i];
        if (call.kind == RK_CALL_ALLOC && call.result != 0)
            live[call.result] = call.count;
        if (call.kind == RK_CALL_FREE) {
            ASSERT_EQ(live.count(call.offset), 1u) << "free of a block not held, call " << i;
            // The directory copy goes right before the file is closed (by
            // placement when it fails, else by the save), the move buffer
            // (if still held) right before that.
            if (live[call.offset] == DCX_DIRECTORY_SIZE && i > placementOpen) {
                ASSERT_LT(i + 2, log.size());
                EXPECT_EQ(log[i + 1].kind, RK_CALL_CLOSE) << "call " << i;
                EXPECT_EQ(i + 2, finish);
                for (const auto& [address, size] : live) {
                    EXPECT_NE(size, MOVE_SIZE) << "move buffer still held, call " << i;
                }
            }
            live.erase(call.offset);
        }
        if (call.kind == RK_CALL_OPEN && call.result > 0) {
            open[call.handle] = true;
            placementOpen = i;
        }
        if (call.kind == RK_CALL_CLOSE)
            open.erase(call.handle);
    }
    EXPECT_TRUE(open.empty()) << "file still open at finishSave";
    if (placementOpen < finish) {
        EXPECT_EQ(log[finish - 1].kind, RK_CALL_CLOSE) << "the file is closed right before finishSave";
    }

    // After finishSave: planeBuffer, encodeBuffer, nothing else.
    std::vector<int64_t> order;
    for (int64_t size : {planeSize(depth), ENCODE_SIZE})
        for (const auto& [address, held] : live)
            if (held == size && size != 0)
                order.push_back(address);
    ASSERT_EQ(order.size(), live.size()) << "a block of unexpected size held at finishSave";
    ASSERT_EQ(log.size() - finish - 1, order.size());
    for (size_t k = 0; k < order.size(); ++k) {
        const RkCall& call = log[finish + 1 + k];
        EXPECT_EQ(call.kind, RK_CALL_FREE);
        EXPECT_EQ(call.offset, order[k]) << "free " << k << " after finishSave";
    }
}

// Calls of one service in log order, as their log indices.
std::vector<size_t> callsOf(const std::vector<RkCall>& log, RkCallKind service)
{
    std::vector<size_t> indices;
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].kind == service)
            indices.push_back(i);
    return indices;
}

// The growth window of a clean run: after the write that extends the file,
// up to and including the directory write that follows the growth (the
// first write at offset 0 once the move buffer is given back).
struct Window {
    size_t from = 0;
    size_t to = 0;
};

Window growthWindow(const std::vector<RkCall>& log)
{
    Window window;
    bool moved = false;
    for (size_t i = 0; i < log.size(); ++i) {
        const RkCall& call = log[i];
        if (call.kind == RK_CALL_WRITE && window.from == 0 && call.count == 1)
            window.from = i;
        if (call.kind == RK_CALL_FREE && window.from != 0 && call.count == MOVE_SIZE)
            moved = true;
        if (call.kind == RK_CALL_WRITE && moved && call.offset == 0) {
            window.to = i;
            break;
        }
    }
    return window;
}

// What a save may return when the clean run's call at index fails. The
// probe's own calls (made through the module's info operation before
// placement opens the file) only make the file look unrecognised, which the
// container update, reading the directory itself, does not rely on. Every
// seek of placement is tested. A short directory read (half the area) is
// harmless only for a file that fits in it whole.
std::vector<int32_t> expectedResults(const std::vector<RkCall>& log, size_t index,
                                     RkCallKind service, RkFaultKind kind, size_t sizeBefore)
{
    size_t placementOpen = log.size();
    size_t directoryRead = log.size();
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind == RK_CALL_OPEN && placementOpen == log.size())
            placementOpen = i;
        if (log[i].kind == RK_CALL_READ && i > placementOpen && directoryRead == log.size())
            directoryRead = i;
    }
    bool probe = index < placementOpen;
    switch (service) {
    case RK_CALL_OPEN:
        return {ERROR_CREATE};
    case RK_CALL_WRITE:
        return {ERROR_WRITE};
    case RK_CALL_ALLOC:
        // Before the open, only the probe's blocks are directory areas.
        return {probe && log[index].count == DCX_DIRECTORY_SIZE ? SUCCESS : ERROR_NO_MEMORY};
    case RK_CALL_READ:
        if (probe)
            return {SUCCESS};
        if (index == directoryRead && kind == RK_FAULT_SHORT)
            return {sizeBefore <= DCX_DIRECTORY_SIZE / 2 ? SUCCESS : ERROR_READ};
        return {ERROR_READ};
    case RK_CALL_SEEK:
        return {probe ? SUCCESS : ERROR_SEEK};
    default:
        return {};
    }
}

struct Prepared {
    std::string name;
    saverig::Rig rig;
};

void prepare(const Scenario& s, Prepared* p)
{
    p->name = fixture::memoryName("sweep");
    if (s.original != nullptr)
        fixture::putFile(p->name, s.original());
    else
        rkMemoryFileRemove(p->name.c_str());
    saverig::setUp(p->rig, p->name, WIDTH, HEIGHT, s.depth, s.depth, s.depth);
    p->rig.options.pageNumber = s.pageNumber;
}

std::vector<RkCall> runLogged(saverig::Rig& rig, int32_t* result)
{
    rkLogClear();
    rkLogEnable(1);
    *result = saverig::save(rig);
    rkLogEnable(0);
    return saverig::log();
}

class FaultSweep : public ::testing::TestWithParam<size_t> {};

TEST_P(FaultSweep, EveryFaultReleasesInOrderAndKeepsThePages)
{
    const Scenario& s = kScenarios[GetParam()];
    SCOPED_TRACE(s.name);
    std::vector<Image> images{imageA(), imageB()};
    images.resize(s.pages);

    Prepared clean;
    prepare(s, &clean);
    rkReset();
    int32_t cleanResult = 0;
    std::vector<RkCall> cleanLog = runLogged(clean.rig, &cleanResult);
    ASSERT_EQ(cleanResult, SUCCESS);
    expectReleaseOrder(cleanLog, s.depth);
    Window window = growthWindow(cleanLog);
    rkMemoryFileRemove(clean.name.c_str());

    for (const FaultKind& f : kFaults) {
        std::vector<size_t> cleanCalls = callsOf(cleanLog, f.service);
        for (uint32_t nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(f.name) + " at call " + std::to_string(nth));
            Prepared run;
            prepare(s, &run);
            rkReset();
            rkFaultPlan(f.service, nth, f.kind);
            int32_t result = 0;
            std::vector<RkCall> log = runLogged(run.rig, &result);
            bool fired = rkFaultFired() == 1;
            rkFaultClear();
            if (!fired) {
                EXPECT_EQ(result, SUCCESS);
                EXPECT_EQ(nth - 1, cleanCalls.size()) << "every call of the clean run was tried";
                rkMemoryFileRemove(run.name.c_str());
                break;
            }
            EXPECT_EQ(run.rig.prepareCalls, 1);
            EXPECT_EQ(run.rig.finishCalls, 1);
            EXPECT_EQ(rkOutstandingBlocks(), 0);
            EXPECT_EQ(rkOpenHandles(), 0);
            ASSERT_LE(nth, cleanCalls.size());
            size_t at = cleanCalls[nth - 1];
            size_t sizeBefore = s.original != nullptr ? s.original().size() : 0;
            std::vector<int32_t> allowed =
                expectedResults(cleanLog, at, f.service, f.kind, sizeBefore);
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), result), allowed.end())
                << "result " << result << ", expected " << allowed.front()
                << (allowed.size() > 1 ? " or another" : "");
            expectReleaseOrder(log, s.depth);

            // A save that succeeded appended its page after those listed.
            bool inGrowth = window.to != 0 && at > window.from && at <= window.to;
            if ((result == SUCCESS || !inGrowth) && s.pages > 0)
                roundtrip::expectPagesLoad(run.name, images, "after the faulted save");
            rkMemoryFileRemove(run.name.c_str());
            if (HasFatalFailure())
                return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep,
                         ::testing::Range<size_t>(0, sizeof kScenarios / sizeof kScenarios[0]));

}  // namespace
