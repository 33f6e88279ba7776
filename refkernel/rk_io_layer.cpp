// The buffered I/O layer's switches and the parts of it every handle
// shares: which handles use it, their position, and the end of the writer
// thread.
#include "refkernel/rk_buffered.h"
#include "refkernel/rk_io_layer.h"

namespace rk {

void BufferedFileFree::operator()(BufferedFile* file) const
{
    delete file;
}

LayerState& layer()
{
    static LayerState* instance = new LayerState;
    return *instance;
}

BufferedFile* bufferedOf(KernelState& s, int32_t handle)
{
    if (handle < 1 || static_cast<size_t>(handle) > s.handles.size())
        return nullptr;
    return s.handles[static_cast<size_t>(handle) - 1].buffered.get();
}

// Only a file nobody writes through the handle, and whose position can be
// moved back, reads ahead; a writable one holds writes while asked to.
BufferedPart attachLayer(bool readWrite)
{
    const LayerState& io = layer();
    if (!io.on || (readWrite && !io.holdWrites))
        return nullptr;
    BufferedPart part(new (std::nothrow) BufferedFile);
    if (part == nullptr)
        return nullptr;
    part->readsAhead = !readWrite;
    part->holdsWrites = readWrite;
    return part;
}

void layerHandleClosed(KernelState& s)
{
    for (const FileSlot& slot : s.handles)
        if (slot.buffered != nullptr && slot.buffered->spare != nullptr)
            return;
    stopWriter(s);
}

int64_t layerPositionShift(const FileSlot& slot)
{
    const BufferedFile* file = slot.buffered.get();
    if (file == nullptr)
        return 0;
    return int64_t{file->heldBytes} - (file->aheadEnd - file->aheadNext);
}

void layerMoved(FileSlot& slot)
{
    BufferedFile* file = slot.buffered.get();
    if (file == nullptr)
        return;
    file->aheadNext = 0;
    file->aheadEnd = 0;
    file->aheadPastEnd = false;
}

void layerFileChanged()
{
    ++layer().writeGeneration;
}

bool layerReads(const FileSlot& slot)
{
    return slot.buffered != nullptr && slot.buffered->readsAhead;
}

bool layerHoldsWrites(const FileSlot& slot)
{
    return slot.buffered != nullptr && slot.buffered->holdsWrites;
}

}  // namespace rk

using rk::KernelState;
using rk::state;

extern "C" {

RK_API void rkBufferedIo(int32_t enabled)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    rk::layer().on = enabled != 0;
}

RK_API void rkHoldWrites(int32_t enabled)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    rk::layer().holdWrites = enabled != 0;
}

RK_API uint32_t rkHeldWriteFailures(void)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    rk::awaitRoom(s);
    return rk::layer().heldWriteFailures;
}

}  // extern "C"
