// Writes held back (rkHoldWrites): a handle gathers small writes into a
// room of HELD_WRITE_BYTES and writes them into the file as one when the
// room is full or before any other file call, so every handle and the file
// look as they would without it once the next call begins. A full room
// after the handle's first goes in from the writer thread while the handle
// fills a second. Held bytes that fail to go in fail a later call of their
// handle, and are counted for the host.
#include <cstring>
#include <new>
#include <utility>

#include "refkernel/rk_buffered.h"
#include "refkernel/rk_io_layer.h"
#include "refkernel/rk_os.h"

namespace rk {

namespace {

// A handle's first full rooms go in at once: a file this short would pay
// more for starting and ending the writer thread than writing behind saves.
constexpr uint32_t ROOMS_WRITTEN_AT_ONCE = 1;

// The writer thread's way of putting a room into the file.
bool writeRoom(int fd, const uint8_t* bytes, uint32_t count)
{
    return writeDescriptor(fd, bytes, count) == static_cast<int32_t>(count);
}

// Tells the handle's call that a room written behind it failed: false
// once, the bytes held after that room dropped with it (they would not
// land where they belong).
bool takeBehindFailure(int32_t handle, BufferedFile& file)
{
    if (!file.behindFailed)
        return true;
    file.behindFailed = false;
    file.heldBytes = 0;
    if (layer().holdingHandle == handle)
        layer().holdingHandle = 0;
    return false;
}

// Makes room for a held write: the full room goes into the file behind the
// caller, who fills the second; written out at once for the handle's first
// rooms or where no second room or writer thread can be had. False when
// that fails or a room written behind the handle before failed.
bool makeRoom(KernelState& s, int32_t handle, int fd, BufferedFile& file)
{
    if (file.roomsFilled++ < ROOMS_WRITTEN_AT_ONCE)
        return settleLayer(s, handle);
    awaitRoom(s);
    if (!takeBehindFailure(handle, file))
        return false;
    if (file.spare == nullptr)
        file.spare.reset(new (std::nothrow) uint8_t[HELD_WRITE_BYTES]);
    if (file.spare == nullptr || !postRoom(handle, writeRoom, fd, file.held.get(), file.heldBytes))
        return settleLayer(s, handle);
    std::swap(file.held, file.spare);
    file.heldBytes = 0;
    layer().holdingHandle = 0;
    return true;
}

}  // namespace

// A failure is counted for the host: false when the bytes were handle's
// (for 0, whoever's they were), or when a room written behind handle
// failed.
bool settleLayer(KernelState& s, int32_t handle)
{
    awaitRoom(s);
    LayerState& io = layer();
    BufferedFile* own = bufferedOf(s, handle);
    const bool told = own == nullptr || takeBehindFailure(handle, *own);
    if (io.holdingHandle == 0)
        return told;
    const int32_t holder = io.holdingHandle;
    io.holdingHandle = 0;
    BufferedFile* file = bufferedOf(s, holder);
    // A holder whose room behind failed drops its bytes when it is told.
    if (file == nullptr || file->heldBytes == 0 || file->behindFailed)
        return told;
    const uint32_t bytes = file->heldBytes;
    file->heldBytes = 0;
    const int fd = s.handles[static_cast<size_t>(holder) - 1].fd;
    if (writeDescriptor(fd, file->held.get(), bytes) == static_cast<int32_t>(bytes))
        return told;
    ++io.heldWriteFailures;
    return told && handle != 0 && handle != holder;
}

void awaitLayer(KernelState& s)
{
    awaitRoom(s);
}

// Kept when it fits after the bytes held, else kept in a new room, or
// written out after the held bytes when it is as large as a room.
int32_t layerWrite(KernelState& s, int32_t handle, FileSlot& slot, const void* buffer,
                   uint32_t count)
{
    BufferedFile& file = *slot.buffered;
    if (layer().holdingHandle != handle && !settleLayer(s, handle))
        return -1;
    if (file.held == nullptr && count < HELD_WRITE_BYTES)
        file.held.reset(new (std::nothrow) uint8_t[HELD_WRITE_BYTES]);
    if (file.held == nullptr || count >= HELD_WRITE_BYTES)
        return settleLayer(s, handle) ? writeDescriptor(slot.fd, buffer, count) : -1;
    if (file.heldBytes + count > HELD_WRITE_BYTES && !makeRoom(s, handle, slot.fd, file))
        return -1;
    if (count > 0)
        std::memcpy(file.held.get() + file.heldBytes, buffer, count);
    file.heldBytes += count;
    layer().holdingHandle = handle;
    return static_cast<int32_t>(count);
}

}  // namespace rk
