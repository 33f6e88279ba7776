// The fault sweep of info, on a plain page and on a middle page of a
// container: each failed call is labelled from the clean run's log with
// what it was doing, and each label says what the info must then report -
// the clean run's record, a container counted as one page, or a failure.
// The caller's handle stays open; no block is left outstanding.
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fault_plan.h"
#include "filter/result_codes.h"
#include "sweep_pages.h"

namespace {

using fixture::Bytes;
using sweep::Fault;
using sweep::Plan;

// What a failed call was doing, read from the clean run's log.
enum class Role {
    NONE,
    I_SEEK_START, I_ALLOC, I_SEEK_DIRECTORY_COUNT, I_READ_DIRECTORY_COUNT, I_SEEK_END,
    I_SEEK_DIRECTORY_PAGE, I_READ_DIRECTORY_PAGE, I_SEEK_HEADER, I_READ_HEADER,
};

const char* roleName(Role role)
{
    switch (role) {
    case Role::NONE: return "unlabelled call";
    case Role::I_SEEK_START: return "the seek to the start";
    case Role::I_ALLOC: return "a directory area";
    case Role::I_SEEK_DIRECTORY_COUNT: return "the seek to the directory (counting)";
    case Role::I_READ_DIRECTORY_COUNT: return "the directory read (counting)";
    case Role::I_SEEK_END: return "a seek to the end";
    case Role::I_SEEK_DIRECTORY_PAGE: return "the seek to the directory (the page)";
    case Role::I_READ_DIRECTORY_PAGE: return "the directory read (the page)";
    case Role::I_SEEK_HEADER: return "the seek to the header";
    case Role::I_READ_HEADER: return "the header read";
    }
    return "?";
}

// What one faulted info must show: its result among these, or (sameAsClean)
// the clean run's result and record.
struct Expect {
    std::vector<int32_t> results;
    bool sameAsClean = false;
};

Expect same()
{
    Expect e;
    e.sameAsClean = true;
    return e;
}

Expect fails(std::vector<int32_t> results)
{
    Expect e;
    e.results = std::move(results);
    return e;
}

struct InfoOutcome {
    int32_t result = 0;
    Bytes record;
};

InfoOutcome runInfo(int32_t handle, int32_t page)
{
    FileInfoRecord info;
    PageOptions options;
    FilterInfoRequest request;
    rkInfoRequest(&request, &options, handle, &info, page);
    InfoOutcome outcome;
    outcome.result = fixture::module().fltInfo(&request);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
    outcome.record.assign(bytes, bytes + sizeof info);
    return outcome;
}

std::vector<Role> labelInfo(const std::vector<RkCall>& log)
{
    std::vector<Role> roles(log.size(), Role::NONE);
    int32_t allocs = 0;
    bool started = false;
    for (size_t i = 0; i < log.size(); ++i) {
        const RkCall& call = log[i];
        bool counting = allocs == 1;
        switch (call.kind) {
        case RK_CALL_ALLOC:
            roles[i] = Role::I_ALLOC;
            ++allocs;
            break;
        case RK_CALL_SEEK:
            if (!started)
                roles[i] = Role::I_SEEK_START;
            else if (call.count == KERNEL_SEEK_END)
                roles[i] = Role::I_SEEK_END;
            else if (allocs == 2 && i > 0 && log[i - 1].kind == RK_CALL_FREE)
                roles[i] = Role::I_SEEK_HEADER;
            else
                roles[i] = counting ? Role::I_SEEK_DIRECTORY_COUNT : Role::I_SEEK_DIRECTORY_PAGE;
            started = true;
            break;
        case RK_CALL_READ:
            roles[i] = call.count == 128 ? Role::I_READ_HEADER
                       : counting       ? Role::I_READ_DIRECTORY_COUNT
                                        : Role::I_READ_DIRECTORY_PAGE;
            break;
        default:
            break;
        }
    }
    return roles;
}

// onlyCountDiffers: the record equals the clean one but for the page count
// (a container read as a plain file counts 1 page).
Expect expectInfo(Role role, const Fault& fault, bool container, bool* onlyCountDiffers)
{
    bool fail = fault.how == RK_FAULT_FAIL;
    *onlyCountDiffers = false;
    switch (role) {
    // The caller's handle is at 0; the search seeks there again.
    case Role::I_SEEK_START:
    case Role::I_SEEK_END: return same();
    case Role::I_ALLOC: return fails({ERROR_FORMAT});
    case Role::I_SEEK_DIRECTORY_COUNT:
        if (fail || !container)
            return same();
        *onlyCountDiffers = true;
        return fails({SUCCESS});
    case Role::I_READ_DIRECTORY_COUNT:
        if (!fail || !container)
            return same();
        *onlyCountDiffers = true;
        return fails({SUCCESS});
    // After counting, the file stands at its end: a failed seek reads nothing.
    case Role::I_SEEK_DIRECTORY_PAGE: return container ? fails({ERROR_FORMAT}) : same();
    case Role::I_READ_DIRECTORY_PAGE: return !fail || !container ? same() : fails({ERROR_FORMAT});
    case Role::I_SEEK_HEADER:
    case Role::I_READ_HEADER: return fails({ERROR_FORMAT});
    default: return fails({});
    }
}

void sweepInfo(const char* label, const Bytes& file, int32_t page, bool container)
{
    SCOPED_TRACE(label);
    const std::string name = fixture::memoryName(label);
    fixture::putFile(name, file);
    auto runOnce = [&](const Plan& plan) {
        int32_t handle = kernelOpen(name.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
        sweep::arm(plan);
        InfoOutcome outcome = runInfo(handle, page);
        std::vector<RkCall> log = sweep::callLog();
        bool wasFired = plan.first.nth == 0 || sweep::fired(plan);
        EXPECT_EQ(rkOutstandingBlocks(), 0);
        EXPECT_EQ(rkOpenHandles(), 1);
        rkFaultClear();
        kernelClose(handle);
        return std::make_tuple(outcome, log, wasFired);
    };
    auto [clean, log, unused] = runOnce(sweep::CLEAN);
    ASSERT_EQ(clean.result, SUCCESS);
    std::vector<Role> roles = labelInfo(log);

    sweep::SweepCounts counts;
    for (const Fault& fault : sweep::serviceFaults(log)) {
        SCOPED_TRACE(fault.describe() + ": " + roleName(roles[fault.logIndex]));
        ASSERT_NE(roles[fault.logIndex], Role::NONE);
        bool onlyCount = false;
        Expect expect = expectInfo(roles[fault.logIndex], fault, container, &onlyCount);
        auto [outcome, faultLog, wasFired] = runOnce(Plan{fault, false, {}});
        ASSERT_TRUE(wasFired);
        ++counts.first;
        if (expect.sameAsClean) {
            EXPECT_EQ(outcome.result, clean.result);
            EXPECT_EQ(outcome.record, clean.record);
            continue;
        }
        EXPECT_TRUE(sweep::allows(expect.results, outcome.result)) << "result " << outcome.result;
        if (onlyCount) {
            auto* info = reinterpret_cast<FileInfoRecord*>(outcome.record.data());
            EXPECT_EQ(info->totalPages, 1);
            info->totalPages = reinterpret_cast<const FileInfoRecord*>(clean.record.data())->totalPages;
            EXPECT_EQ(outcome.record, clean.record);
        }
    }
    sweep::report(std::string("info ") + label, counts);
    rkMemoryFileRemove(name.c_str());
}

TEST(FaultSweep, Info)
{
    sweepInfo("info-plain", sweep::eightBitPage(), 1, false);
    sweepInfo("info-container", sweep::threePageContainer(), 2, true);
}

}  // namespace
