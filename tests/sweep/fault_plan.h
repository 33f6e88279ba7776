// The fault sweep's machinery: the faults a clean run's log offers (every
// way each kernel call can fail, a failure from each hook call), the second
// faults a faulted run's own calls offer, arming a plan, and the sweep that
// runs an operation once for each.
//
// The calls a faulted run makes that the clean run did not (a write-back
// after a short write, a fallback read, a refill after a short one) are its
// failure path's own; each is failed in turn as a second fault on top of
// the first.
#ifndef PCXFILTER_TESTS_SWEEP_FAULT_PLAN_H
#define PCXFILTER_TESTS_SWEEP_FAULT_PLAN_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sweep_support.h"

namespace sweep {

// One planned failure: a kernel service's nth call failing in one way, or a
// hook's nth call returning a failure value. logIndex: where the call stands
// in the log of the run it was taken from.
struct Fault {
    bool hook = false;
    RkCallKind kind = RK_CALL_OPEN;
    uint32_t nth = 0;
    RkFaultKind how = RK_FAULT_FAIL;
    int32_t value = 0;  // what a failing hook returns
    size_t logIndex = 0;
    RkCall call{};  // as the log has it

    std::string describe() const;
};

// A first fault, taken from the clean run, and maybe a second one on a call
// that only the first fault's path makes.
struct Plan {
    Fault first;
    bool twice = false;
    Fault second;

    std::string describe() const;
};

// The plan of the clean run: no fault.
extern const Plan CLEAN;

// Every way to fail each service call of the log from index `from` on,
// numbered as the kernel counts them from the start of the log; `only`
// (when given) picks the calls.
std::vector<Fault> serviceFaults(const std::vector<RkCall>& log, size_t from = 0,
                                 const std::vector<bool>* only = nullptr);
// Each call of the hook in the log returning each of the values.
std::vector<Fault> hookFaults(const std::vector<RkCall>& log, RkCallKind hook,
                              const std::vector<int32_t>& values);

// Turns the log on and arms the plan for the next operation; the counts
// start from here.
void arm(const Plan& plan);
// Whether every fault of the plan was injected.
bool fired(const Plan& plan);

bool allows(const std::vector<int32_t>& results, int32_t result);

struct SweepCounts {
    int32_t first = 0;
    int32_t second = 0;
};

// One operation under the sweep: run arms the plan, runs the operation and
// checks its outcome; it returns the run's call log. The first faults come
// from the clean run's log (and hookPlans), the second from each faulted
// run's own.
SweepCounts sweepAll(const std::vector<RkCall>& clean, const std::vector<Fault>& hookPlans,
                     const std::function<std::vector<RkCall>(const Plan&)>& run);

// Prints the sweep's counts and adds them to the program's total, which is
// printed once every sweep has run.
void report(const std::string& label, const SweepCounts& counts);

}  // namespace sweep

#endif
