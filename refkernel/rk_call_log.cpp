// The call log and the call counts that tests read.
#include "refkernel/rk_state.h"

namespace rk {

// Takes no lock itself, so the caller must hold the kernel's. While the log is off, the call
// leaves no record, but earlier records stay.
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

RK_API void rkLogEnable(int32_t enabled)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.logEnabled = enabled != 0;
}

// Drops the records only; the call counts and the enabled setting stay as they are.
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
    // The kind indexes callCounts below, so it must be checked first.
    if (!rk::validKind(kind))
        return;
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Counted even while the log is off. This bypasses countCall, so a noted call does not advance
    // the numbering that fault plans go by.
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

}  // extern "C"
