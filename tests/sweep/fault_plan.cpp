/*
 * Turns the call log of one run into a list of faults, then reruns the operation once for each. A
 * fault names its call by kind and by its count within that kind, so a plan hits the intended call
 * only if the rerun repeats the logged calls up to that point. The sweep takes first faults from
 * the clean log, compares each faulted log with it to find the calls the failure caused, and fails
 * those in turn as second faults. Arming must come just before the operation, and the check that
 * the plan fired before the faults are cleared.
 */
#include "fault_plan.h"

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "fault_calls.h"

namespace sweep {

namespace {

bool sameCall(const RkCall& a, const RkCall& b)
{
    return a.kind == b.kind && a.offset == b.offset && a.count == b.count;
}

// The service calls of the faulted run, after its fault, that the clean run
// did not make: each is matched, in order, against the clean run's calls
// after the same point, and those without a match are the failure path's own.
std::vector<bool> callsOnlyFaultedRunMade(const std::vector<RkCall>& clean,
                                          const std::vector<RkCall>& faulted, size_t faultIndex)
{
    // Both vectors are indexed by log position; entries up to the fault stay false, since both
    // runs are taken to agree that far.
    std::vector<bool> own(faulted.size(), false);
    std::vector<bool> matched(clean.size(), false);
    for (size_t i = faultIndex + 1; i < faulted.size(); ++i) {
        if (!fixture::isPlannableService(faulted[i].kind))
            continue;
        // A clean call can be matched only once, so repeats count: if the clean run writes 100
        // bytes at 0 once and the faulted run does so twice, the second write is its own.
        bool found = false;
        for (size_t j = faultIndex + 1; j < clean.size() && !found; ++j)
            if (!matched[j] && sameCall(clean[j], faulted[i]))
                matched[j] = found = true;
        own[i] = !found;
    }
    return own;
}

// Faults injected by every sweep of this program.
int64_t injectedTotal = 0;

// The total, printed once every sweep has run.
class InjectedFaults : public testing::Environment {
public:
    void TearDown() override
    {
        std::printf("[ sweep    ] %lld faults injected in all\n",
                    static_cast<long long>(injectedTotal));
    }
};
// Registered during static initialization, ahead of the test run; googletest takes ownership of
// the object and deletes it.
const testing::Environment* const injectedFaults =
    testing::AddGlobalTestEnvironment(new InjectedFaults);

}  // namespace

// Calls are numbered from 1, so nth 0 matches none and marks the plan as fault-free.
const Plan CLEAN{Fault{false, RK_CALL_OPEN, 0}, false, {}};

std::string Fault::describe() const
{
    std::string text = std::string(callName(kind)) + " #" + std::to_string(nth);
    if (hook)
        return text + " returning " + std::to_string(value);
    // For a seek, the logged count holds the origin rather than a length.
    if (kind == RK_CALL_SEEK)
        text += " (to " + std::to_string(call.offset) + " from " + std::to_string(call.count) + ")";
    else if (kind == RK_CALL_READ || kind == RK_CALL_WRITE)
        text += " (" + std::to_string(call.count) + " bytes at " + std::to_string(call.offset) + ")";
    return text + " " + faultName(how);
}

std::string Plan::describe() const
{
    return first.describe() + (twice ? ", then " + second.describe() : "");
}

std::vector<Fault> serviceFaults(const std::vector<RkCall>& log, size_t from,
                                 const std::vector<bool>* only)
{
    std::vector<Fault> faults;
    for (const fixture::NumberedCall& call : fixture::serviceCalls(log, from)) {
        const RkCall& logged = log[call.index];
        // The filter is looked up by log position, so it must be as long as the log.
        if (only != nullptr && !(*only)[call.index])
            continue;
        // A read or write of nothing has nothing to lose: a decoder whose
        // data has ended may go on asking for 0 bytes.
        if ((call.kind == RK_CALL_READ || call.kind == RK_CALL_WRITE) && logged.count == 0)
            continue;
        for (RkFaultKind how : fixture::waysToFail(call.kind))
            faults.push_back(Fault{false, call.kind, call.nth, how, 0, call.index, logged});
    }
    return faults;
}

std::vector<Fault> hookFaults(const std::vector<RkCall>& log, RkCallKind hook,
                              const std::vector<int32_t>& values)
{
    std::vector<Fault> faults;
    uint32_t nth = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind != hook)
            continue;
        // Counted before use, so the hook's first call is number 1; two values over three calls
        // give six faults.
        ++nth;
        for (int32_t value : values)
            faults.push_back(Fault{true, hook, nth, RK_FAULT_FAIL, value, i, log[i]});
    }
    return faults;
}

void arm(const Plan& plan)
{
    rkReset();
    rkLogEnable(1);
    if (plan.first.hook) {
        planHook(HookPlan{plan.first.kind, plan.first.nth, plan.first.value});
        return;
    }
    // Replaces any hook plan left by an earlier run, which could otherwise fire in this one.
    planHook(HookPlan{});
    if (plan.first.nth == 0)
        return;  // the clean run
    rkFaultPlan(plan.first.kind, plan.first.nth, plan.first.how);
    if (plan.twice)
        rkFaultPlanAlso(plan.second.kind, plan.second.nth, plan.second.how);
}

bool fired(const Plan& plan)
{
    if (plan.first.hook)
        return hookRecord().fired;
    // The count must match exactly: a double plan whose second fault was never reached has not
    // fired.
    return rkFaultsFired() == (plan.twice ? 2 : 1);
}

bool allows(const std::vector<int32_t>& results, int32_t result)
{
    return std::find(results.begin(), results.end(), result) != results.end();
}

SweepCounts sweepAll(const std::vector<RkCall>& clean, const std::vector<Fault>& hookPlans,
                     const std::function<std::vector<RkCall>(const Plan&)>& run)
{
    SweepCounts counts;
    for (const Fault& fault : serviceFaults(clean)) {
        Plan plan{fault, false, {}};
        std::vector<RkCall> log = run(plan);
        ++counts.first;
        std::vector<bool> own = callsOnlyFaultedRunMade(clean, log, fault.logIndex);
        // Starts past the first fault, yet the numbering still runs from the start of the log, as
        // the armed count does. The log of the doubly faulted run is dropped, so faults never go
        // deeper than two.
        for (const Fault& second : serviceFaults(log, fault.logIndex + 1, &own)) {
            run(Plan{fault, true, second});
            ++counts.second;
        }
    }
    for (const Fault& fault : hookPlans) {
        run(Plan{fault, false, {}});
        ++counts.first;
    }
    return counts;
}

void report(const std::string& label, const SweepCounts& counts)
{
    std::printf("[ sweep    ] %s: %d faults (%d first, %d second)\n", label.c_str(),
                counts.first + counts.second, counts.first, counts.second);
    injectedTotal += counts.first + counts.second;
}

}  // namespace sweep
