// kernelAlloc and kernelFree over malloc, keeping every live block's size so
// that outstanding blocks, bytes and the peak can be reported exactly.
#include <cstdio>
#include <cstdlib>

#include "refkernel/rk_state.h"

using rk::KernelState;
using rk::state;

namespace {

int64_t addressOf(const void* block)
{
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(block));
}

}  // namespace

extern "C" {

KERNEL_SERVICE void* KERNEL_CALL kernelAlloc(uint32_t size)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    RkFaultKind how;
    void* block = nullptr;
    if (!rk::countCall(s, RK_CALL_ALLOC, &how)) {
        // A zero-byte request still gets a distinct block of its own.
        block = std::malloc(size > 0 ? size : 1);
        if (block != nullptr) {
            s.liveBlocks.emplace(block, size);
            ++s.outstandingBlocks;
            s.outstandingBytes += size;
            if (s.outstandingBytes > s.peakBytes)
                s.peakBytes = s.outstandingBytes;
        }
    }
    rk::logCall(s, RK_CALL_ALLOC, -1, 0, size, addressOf(block));
    return block;
}

KERNEL_SERVICE void KERNEL_CALL kernelFree(void* block)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    RkFaultKind how;
    rk::countCall(s, RK_CALL_FREE, &how);
    if (block == nullptr) {
        rk::logCall(s, RK_CALL_FREE, -1, 0, 0, 0);
        return;
    }
    auto found = s.liveBlocks.find(block);
    if (found == s.liveBlocks.end()) {
        // Freeing twice or freeing a foreign pointer is a bug of the caller;
        // stop here, where it happens, rather than corrupt the heap.
        std::fprintf(
            stderr, "kernelFree: %p was not allocated by kernelAlloc or is already freed\n", block);
        std::fflush(stderr);
        std::abort();
    }
    uint32_t size = found->second;
    s.liveBlocks.erase(found);
    --s.outstandingBlocks;
    s.outstandingBytes -= size;
    rk::logCall(s, RK_CALL_FREE, -1, addressOf(block), size, 0);
    std::free(block);
}

}  // extern "C"
