// Reading, writing and seeking an open handle, real or memory file, with
// the fault plan and the call log. A handle with a part in the buffered I/O
// layer reads and writes through it; every call first lets the layer put
// what it holds into the file, so each call sees the file as if every
// write had gone straight in.
#include <algorithm>
#include <climits>
#include <cstdio>

#include "refkernel/rk_handles.h"
#include "refkernel/rk_io_layer.h"
#include "refkernel/rk_os.h"

using rk::FileSlot;
using rk::KernelState;
using rk::SlotKind;
using rk::state;

namespace {

int64_t positionOf(const FileSlot& slot)
{
    if (slot.kind == SlotKind::MEMORY)
        return slot.position;
    int64_t system = rk::osSeek(slot.fd, 0, SEEK_CUR);
    return system < 0 ? system : system + rk::layerPositionShift(slot);
}

// The position a read or write logs as its offset; the log alone needs it,
// and finding it costs a real file a system call.
int64_t loggedPosition(const KernelState& s, const FileSlot* slot)
{
    if (!s.logEnabled || slot == nullptr)
        return -1;
    return positionOf(*slot);
}

int32_t readSlot(FileSlot& slot, void* buffer, uint32_t count)
{
    if (slot.kind == SlotKind::MEMORY)
        return rk::readMemory(slot, buffer, count);
    if (rk::layerReads(slot))
        return rk::layerRead(slot, buffer, count);
    // Moving the descriptor where it is lets the read see what another
    // handle has written past the end it met.
    if (slot.metEnd && rk::osSeek(slot.fd, 0, SEEK_CUR) < 0)
        return -1;
    const int32_t got = rk::readDescriptor(slot.fd, buffer, count);
    slot.metEnd = got >= 0 && static_cast<uint32_t>(got) < count;
    return got;
}

int32_t writeSlot(KernelState& s, int32_t handle, FileSlot& slot, const void* buffer,
                  uint32_t count)
{
    if (slot.kind == SlotKind::MEMORY)
        return rk::settleLayer(s, handle) ? rk::writeMemory(slot, buffer, count) : -1;
    rk::layerFileChanged();
    if (rk::layerHoldsWrites(slot))
        return rk::layerWrite(s, handle, slot, buffer, count);
    return rk::settleLayer(s, handle) ? rk::writeDescriptor(slot.fd, buffer, count) : -1;
}

// The target of a seek from the origin, or -1 when the origin is unknown
// or the file's end cannot be found.
int64_t seekTarget(const FileSlot& slot, int32_t offset, int32_t origin)
{
    int64_t base;
    if (origin == KERNEL_SEEK_START)
        base = 0;
    else if (origin == KERNEL_SEEK_CURRENT)
        base = positionOf(slot);
    else if (origin != KERNEL_SEEK_END)
        return -1;
    else if (slot.kind == SlotKind::MEMORY)
        base = static_cast<int64_t>(slot.memory->bytes.size);
    else {
        int64_t here = rk::osSeek(slot.fd, 0, SEEK_CUR);
        base = rk::osSeek(slot.fd, 0, SEEK_END);
        if (here >= 0)
            rk::osSeek(slot.fd, here, SEEK_SET);
    }
    return base < 0 ? -1 : base + offset;
}

// A seek that fails leaves the handle where it was.
int32_t moveTo(FileSlot& slot, int64_t target)
{
    if (target < 0 || target > INT32_MAX)
        return -1;
    if (slot.kind == SlotKind::MEMORY)
        slot.position = target;
    else if (rk::osSeek(slot.fd, target, SEEK_SET) != target)
        return -1;
    slot.metEnd = false;
    rk::layerMoved(slot);
    return static_cast<int32_t>(target);
}

}  // namespace

extern "C" {

KERNEL_SERVICE int32_t KERNEL_CALL kernelRead(int32_t handle, void* buffer, uint32_t count)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    RkFaultKind how = RK_FAULT_FAIL;
    bool faulted = rk::countCall(s, RK_CALL_READ, &how);
    bool settled = rk::settleLayer(s, handle);
    FileSlot* slot = rk::slotOf(s, handle);
    int64_t before = loggedPosition(s, slot);
    uint32_t asked = std::min<uint32_t>(count, INT32_MAX);
    int32_t result = -1;
    if (slot != nullptr && settled && (buffer != nullptr || count == 0) &&
        (!faulted || how == RK_FAULT_SHORT))
        result = readSlot(*slot, buffer, faulted ? asked / 2 : asked);
    rk::logCall(s, RK_CALL_READ, handle, before, count, result);
    return result;
}

KERNEL_SERVICE int32_t KERNEL_CALL kernelWrite(int32_t handle, const void* buffer, uint32_t count)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    RkFaultKind how = RK_FAULT_FAIL;
    bool faulted = rk::countCall(s, RK_CALL_WRITE, &how);
    FileSlot* slot = rk::slotOf(s, handle);
    // A logged position counts the room in flight once it is in the file;
    // waiting for it tells no handle anything, so the log changes no result.
    if (s.logEnabled)
        rk::awaitLayer(s);
    int64_t before = loggedPosition(s, slot);
    uint32_t asked = std::min<uint32_t>(count, INT32_MAX);
    int32_t result = -1;
    if (slot != nullptr && slot->writable && (buffer != nullptr || count == 0) &&
        (!faulted || how == RK_FAULT_SHORT))
        result = writeSlot(s, handle, *slot, buffer, faulted ? asked / 2 : asked);
    rk::logCall(s, RK_CALL_WRITE, handle, before, count, result);
    return result;
}

KERNEL_SERVICE int32_t KERNEL_CALL kernelSeek(int32_t handle, int32_t offset, int32_t origin)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    RkFaultKind how = RK_FAULT_FAIL;
    bool faulted = rk::countCall(s, RK_CALL_SEEK, &how);
    bool settled = rk::settleLayer(s, handle);
    FileSlot* slot = rk::slotOf(s, handle);
    int32_t result = -1;
    if (slot != nullptr && settled && (!faulted || how == RK_FAULT_ELSEWHERE)) {
        int64_t target = seekTarget(*slot, offset, origin);
        if (target >= 0)
            result = moveTo(*slot, faulted ? target + 1 : target);
    }
    rk::logCall(s, RK_CALL_SEEK, handle, offset, origin, result);
    return result;
}

}  // extern "C"
