// Counters, the fault plan and the call log that tests read.
#include "refkernel/rk_state.h"

namespace rk {

KernelState& state()
{
    static KernelState* instance = new KernelState;
    return *instance;
}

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

}  // namespace

namespace {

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
    ++s.callCounts[kind];
    if (!faultable(kind))
        return false;
    uint32_t nth = ++s.faultCounts[kind];
    return takePlanned(s.plan, kind, nth, how) || takePlanned(s.second, kind, nth, how);
}

void logCall(KernelState& s, RkCallKind kind, int32_t handle, int64_t offset, int64_t count,
             int64_t result)
{
    if (!s.logEnabled)
        return;
    s.log.push_back(RkCall{static_cast<int32_t>(kind), handle, offset, count, result});
}

}  // namespace rk

using rk::KernelState;
using rk::state;

extern "C" {

RK_API void rkReset(void)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (uint32_t& count : s.callCounts)
        count = 0;
    for (uint32_t& count : s.faultCounts)
        count = 0;
    s.plan = rk::FaultPlan{};
    s.second = rk::FaultPlan{};
    s.logEnabled = false;
    s.log.clear();
    s.peakBytes = s.outstandingBytes;
}

RK_API void rkFaultPlan(RkCallKind service, uint32_t nth, RkFaultKind kind)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    bool valid = rk::validKind(service) && nth > 0;
    s.plan = rk::FaultPlan{valid, service, nth, kind, false};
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

RK_API void rkLogEnable(int32_t enabled)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.logEnabled = enabled != 0;
}

RK_API void rkLogClear(void)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.log.clear();
}

RK_API uint32_t rkLogSize(void)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<uint32_t>(s.log.size());
}

RK_API int32_t rkLogGet(uint32_t index, RkCall* call)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (call == nullptr || index >= s.log.size())
        return 0;
    *call = s.log[index];
    return 1;
}

RK_API void rkLogNote(RkCallKind kind, int32_t handle, int64_t offset, int64_t count,
                      int64_t result)
{
    if (!rk::validKind(kind))
        return;
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.callCounts[kind];
    rk::logCall(s, kind, handle, offset, count, result);
}

RK_API uint32_t rkCallCount(RkCallKind kind)
{
    if (!rk::validKind(kind))
        return 0;
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.callCounts[kind];
}

RK_API int64_t rkOutstandingBlocks(void)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.outstandingBlocks;
}

RK_API int64_t rkOutstandingBytes(void)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.outstandingBytes;
}

RK_API int64_t rkPeakBytes(void)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.peakBytes;
}

RK_API int32_t rkOpenHandles(void)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.openHandles;
}

}  // extern "C"
