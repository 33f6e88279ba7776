// The kernel's one state, its reset, and the counts of what is outstanding.
#include "refkernel/rk_state.h"

namespace rk {

KernelState& state()
{
    // Only the pointer is static, so no destructor runs at exit; the language makes its first
    // initialisation safe between threads.
    static KernelState* instance = new KernelState;
    return *instance;
}

}  // namespace rk

using rk::KernelState;
using rk::state;

extern "C" {

RK_API void rkReset(void)
{
    // Live blocks, open handles, memory files and the bitmap registries are left alone, so what is
    // still held stays counted across a reset.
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
    // The peak restarts from what is held now, not 0: with 4096 bytes outstanding it begins at
    // 4096.
    s.peakBytes = s.outstandingBytes;
    s.bitmapLimit = rk::DEFAULT_BITMAP_LIMIT;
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
