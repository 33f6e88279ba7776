// The fault plan: the nth call of a service fails in the planned way.
#include "refkernel/rk_state.h"

namespace rk {

namespace {

bool faultable(RkCallKind kind)
{
    switch (kind) {
    case RK_CALL_OPEN:
    case RK_CALL_READ:
    case RK_CALL_SEEK:
    case RK_CALL_WRITE:
    case RK_CALL_ALLOC:
        return true;
    default:
        return false;
    }
}

// A plan fires once, and how is written only when this returns true.
bool takePlanned(FaultPlan& plan, RkCallKind kind, uint32_t nth, RkFaultKind* how)
{
    if (!plan.active || plan.fired || plan.service != kind || plan.nth != nth)
        return false;
    plan.fired = true;
    *how = plan.kind;
    return true;
}

}  // namespace

bool countCall(KernelState& s, RkCallKind kind, RkFaultKind* how)
{
    // This total covers every kind and survives rkFaultClear, unlike faultCounts, which numbers
    // calls for the plans.
    ++s.callCounts[kind];
    if (!faultable(kind))
        return false;
    // Numbered from the last rkFaultClear, not from when the plan was set: after three reads, a
    // plan for read 4 hits the next one, while a plan for read 2 no longer matches.
    uint32_t nth = ++s.faultCounts[kind];
    // If both plans name the same call, the first takes it and the second stays unfired, as that
    // number has then passed.
    return takePlanned(s.plan, kind, nth, how) || takePlanned(s.second, kind, nth, how);
}

}  // namespace rk

using rk::KernelState;
using rk::state;

extern "C" {

RK_API void rkFaultPlan(RkCallKind service, uint32_t nth, RkFaultKind kind)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // An nth of 0 or an invalid service stores an inactive plan, which still replaces the earlier
    // one.
    bool valid = rk::validKind(service) && nth > 0;
    s.plan = rk::FaultPlan{valid, service, nth, kind, false};
    // Setting the first plan drops the second, so rkFaultPlanAlso must come after this call.
    s.second = rk::FaultPlan{};
}

RK_API void rkFaultPlanAlso(RkCallKind service, uint32_t nth, RkFaultKind kind)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    bool valid = rk::validKind(service) && nth > 0;
    s.second = rk::FaultPlan{valid, service, nth, kind, false};
}

RK_API void rkFaultClear(void)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.plan = rk::FaultPlan{};
    s.second = rk::FaultPlan{};
    for (uint32_t& count : s.faultCounts)
        count = 0;
}

RK_API int32_t rkFaultFired(void)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.plan.fired ? 1 : 0;
}

RK_API int32_t rkFaultsFired(void)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return (s.plan.fired ? 1 : 0) + (s.second.fired ? 1 : 0);
}

}  // extern "C"
