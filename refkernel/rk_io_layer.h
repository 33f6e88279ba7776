// What the file services ask of the buffered I/O layer: read-ahead for
// handles that only read, held writes (rkHoldWrites) and writing full rooms
// of them behind the caller. A handle opened while the layer is off
// (rkBufferedIo) has no part in it, and every call below is then a plain
// pass-through or does nothing. The caller holds the kernel's lock.
// Internal to the library.
#ifndef PCXFILTER_RK_IO_LAYER_H
#define PCXFILTER_RK_IO_LAYER_H

#include <cstdint>

#include "refkernel/rk_state.h"

namespace rk {

// The layer's part for a regular file opened now, or null (the layer off,
// or nothing for it to do for such a handle).
BufferedPart attachLayer(bool readWrite);

// Before every file call but a held write of the handle holding bytes:
// the room in flight and the held bytes go into the file, so that the call
// sees every handle and the file as if each write had gone straight in.
// False when bytes of handle failed to go in (for handle 0, anyone's), or
// a room written behind handle failed; either is counted for the host.
bool settleLayer(KernelState& s, int32_t handle);
// Waits for the room in flight, if any, telling no handle anything.
void awaitLayer(KernelState& s);
// After a handle is closed: ends the writer thread once no open handle
// can write a room behind.
void layerHandleClosed(KernelState& s);

// The handle's position less its descriptor's.
int64_t layerPositionShift(const FileSlot& slot);
// The descriptor of the handle was moved by a seek.
void layerMoved(FileSlot& slot);
// A real file is about to be written, by any handle or a memory file's save:
// what handles have read ahead may be stale.
void layerFileChanged();

// Whether the handle reads or writes through the layer.
bool layerReads(const FileSlot& slot);
bool layerHoldsWrites(const FileSlot& slot);
// A read with the results of a plain read of the descriptor.
int32_t layerRead(FileSlot& slot, void* buffer, uint32_t count);
// A write held back: the bytes asked, or -1 when held bytes before it
// failed to go in.
int32_t layerWrite(KernelState& s, int32_t handle, FileSlot& slot, const void* buffer,
                   uint32_t count);

}  // namespace rk

#endif
