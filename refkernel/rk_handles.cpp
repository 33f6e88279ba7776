// Opening and closing files: handles index the kernel's own table, so real
// files (the C runtime's descriptors) and memory files look the same to a
// caller.
#include "refkernel/rk_handles.h"

#include "refkernel/rk_io_layer.h"
#include "refkernel/rk_os.h"

using rk::FileSlot;
using rk::KernelState;
using rk::SlotKind;
using rk::state;

namespace {

// openLocked refuses a mode with any bit outside these.
constexpr int32_t KNOWN_MODE_BITS = KERNEL_OPEN_READ_WRITE | KERNEL_OPEN_CREATE;

// Takes the lowest free handle, so handles stay small.
int32_t takeSlot(KernelState& s, FileSlot slot)
{
    // Stops at the first free slot, or at the size of the table when all are taken, in which case
    // the table grows by one.
    size_t index = 0;
    while (index < s.handles.size() && s.handles[index].kind != SlotKind::FREE)
        ++index;
    if (index == s.handles.size())
        s.handles.emplace_back();
    s.handles[index] = std::move(slot);
    ++s.openHandles;
    // Handles are the index plus one: with slots 0 and 1 taken, the next file gets index 2 and
    // handle 3. Handle 0 is therefore never given out, and settleLayer can use it to mean no
    // particular handle.
    return static_cast<int32_t>(index + 1);
}

// The slot shares ownership of the memory file, so the file outlives its removal or replacement in
// the store while a handle is open on it.
int32_t openMemory(KernelState& s, const char* name, bool readWrite, bool create)
{
    FileSlot slot;
    slot.memory = rk::memoryFileFor(s, name, create);
    if (slot.memory == nullptr)
        return -1;
    slot.kind = SlotKind::MEMORY;
    slot.writable = readWrite;
    return takeSlot(s, std::move(slot));
}

// The slot takes over the descriptor, which closeLocked closes. Without a layer part the handle
// works on the descriptor directly.
int32_t openReal(KernelState& s, const char* name, bool readWrite, bool create,
                 int32_t permission)
{
    int fd = rk::osOpen(name, readWrite, create, permission);
    if (fd < 0)
        return -1;
    FileSlot slot;
    slot.kind = SlotKind::REAL;
    slot.fd = fd;
    slot.writable = readWrite;
    // Only a regular file can be read ahead (its position moved back) or
    // have its writes held.
    if (rk::osIsRegularFile(fd))
        slot.buffered = rk::attachLayer(readWrite);
    return takeSlot(s, std::move(slot));
}

int32_t openLocked(KernelState& s, const char* name, int32_t mode, int32_t permission)
{
    // Bytes held by another handle go into their file first, so the file opened here already shows
    // them. The result is ignored: a failed write is counted by settleLayer and is no reason to
    // refuse this open.
    rk::settleLayer(s, 0);
    if (name == nullptr || (mode & ~KNOWN_MODE_BITS) != 0)
        return -1;
    bool readWrite = (mode & KERNEL_OPEN_READ_WRITE) != 0;
    bool create = (mode & KERNEL_OPEN_CREATE) != 0;
    // The name alone decides the kind of file; permission has no meaning for a memory file and is
    // dropped.
    if (rk::isMemoryName(name))
        return openMemory(s, name, readWrite, create);
    return openReal(s, name, readWrite, create, permission);
}

// Gives -1 for a handle that is not open, and also when held bytes were lost. In the second case
// the handle is closed all the same and must not be closed again.
int32_t closeLocked(KernelState& s, int32_t handle)
{
    FileSlot* slot = rk::slotOf(s, handle);
    if (slot == nullptr)
        return -1;
    // Has to come before osClose, since the held bytes are written through this descriptor.
    const bool written = rk::settleLayer(s, handle);
    if (slot->kind == SlotKind::REAL)
        rk::osClose(slot->fd);
    *slot = FileSlot{};
    --s.openHandles;
    // Must follow the clearing of the slot: it looks through the table for handles with a second
    // room, and this one's would keep the writer thread running.
    rk::layerHandleClosed(s);
    return written ? 0 : -1;
}

}  // namespace

namespace rk {

// Valid handles run from 1 to the size of the table. The range is checked before the subtraction,
// so zero, negative and too large handles all give null, as does a slot that has been closed.
FileSlot* slotOf(KernelState& s, int32_t handle)
{
    if (handle < 1 || static_cast<size_t>(handle) > s.handles.size())
        return nullptr;
    FileSlot& slot = s.handles[static_cast<size_t>(handle) - 1];
    return slot.kind == SlotKind::FREE ? nullptr : &slot;
}

int32_t openFile(const char* name, int32_t mode, int32_t permission)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return openLocked(s, name, mode, permission);
}

// Drops the result, so a caller is not told of held bytes that failed to go in.
void closeFile(int32_t handle)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    closeLocked(s, handle);
}

}  // namespace rk

extern "C" {

KERNEL_SERVICE int32_t KERNEL_CALL kernelOpen(const char* name, int32_t mode, int32_t permission)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    RkFaultKind how;
    // When countCall answers true the open is skipped entirely: no file is created, no slot is
    // taken and held writes are not settled.
    int32_t handle =
        rk::countCall(s, RK_CALL_OPEN, &how) ? -1 : openLocked(s, name, mode, permission);
    rk::logCall(s, RK_CALL_OPEN, handle, 0, mode, handle);
    return handle;
}

KERNEL_SERVICE int32_t KERNEL_CALL kernelClose(int32_t handle)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    RkFaultKind how;
    // The answer is not used here: the close goes ahead whatever countCall says, so the slot and
    // descriptor are released.
    rk::countCall(s, RK_CALL_CLOSE, &how);
    int32_t result = closeLocked(s, handle);
    rk::logCall(s, RK_CALL_CLOSE, handle, 0, 0, result);
    return result;
}

}  // extern "C"
