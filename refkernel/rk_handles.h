// The handle table and the memory-file store as the file services share
// them. The caller holds the kernel's lock. Internal to the library.
#ifndef PCXFILTER_RK_HANDLES_H
#define PCXFILTER_RK_HANDLES_H

#include <cstdint>
#include <memory>

#include "refkernel/rk_state.h"

namespace rk {

// The open handle's slot, or null.
FileSlot* slotOf(KernelState& s, int32_t handle);

bool isMemoryName(const char* name);
// The named memory file, made empty when absent and create is set; null
// when absent otherwise or when it cannot be made.
std::shared_ptr<MemoryFile> memoryFileFor(KernelState& s, const char* name, bool create);
// A read from the handle's position: the bytes copied, fewer at the end.
int32_t readMemory(FileSlot& slot, void* buffer, uint32_t count);
// A write at the handle's position; past the end it extends the file, the
// gap reading as zeros. -1 beyond the size limit or without memory.
int32_t writeMemory(FileSlot& slot, const void* buffer, uint32_t count);

}  // namespace rk

#endif
