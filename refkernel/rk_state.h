// The reference kernel's shared state: one lock over counters, the fault
// plan, the call log, the handle table, the memory-file store and the
// registries of live bitmaps. The buffered I/O layer keeps its own state
// (rk_buffered.h) under the same lock. Internal to the library.
#ifndef PCXFILTER_RK_STATE_H
#define PCXFILTER_RK_STATE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "refkernel/imgkernel.h"
#include "refkernel/rk_file_bytes.h"

namespace rk {

// Contents of one in-memory file; handles share it, each with its own position.
struct MemoryFile {
    FileBytes bytes;
};

enum class SlotKind { FREE, REAL, MEMORY };

// The buffered I/O layer's part of a handle (rk_buffered.h), freed by the
// layer, which alone knows what it holds.
struct BufferedFile;
struct BufferedFileFree {
    void operator()(BufferedFile* file) const;
};
using BufferedPart = std::unique_ptr<BufferedFile, BufferedFileFree>;

// One entry of the handle table; handle n lives at index n - 1.
struct FileSlot {
    SlotKind kind = SlotKind::FREE;
    int fd = -1;
    std::shared_ptr<MemoryFile> memory;
    int64_t position = 0;  // memory files only; real files keep their own
    bool writable = false;
    // A read of the real file's descriptor met the end of the file since
    // the descriptor last moved: a runtime may keep reporting the end until
    // the next seek, however the file has grown.
    bool metEnd = false;
    // Null for a handle whose calls go straight to its descriptor: every
    // memory file, and every real file opened while the layer was off.
    BufferedPart buffered;
};

struct FaultPlan {
    bool active = false;
    RkCallKind service = RK_CALL_OPEN;
    uint32_t nth = 0;
    RkFaultKind kind = RK_FAULT_FAIL;
    bool fired = false;
};

// What a block made by the save hooks is, so finishSave frees only its own.
enum class SaveBlock { WORK_BITMAP, ROW_BUFFER, PALETTE };

// The most pixel bytes one reference bitmap may hold unless set otherwise.
constexpr int64_t DEFAULT_BITMAP_LIMIT = int64_t{1} << 30;

struct KernelState {
    std::mutex lock;
    uint32_t callCounts[RK_CALL_KIND_COUNT] = {};
    uint32_t faultCounts[RK_CALL_KIND_COUNT] = {};
    // The planned fault and a second one, planned on a call that only the
    // first fault's path makes.
    FaultPlan plan;
    FaultPlan second;
    bool logEnabled = false;
    std::vector<RkCall> log;

    int64_t outstandingBlocks = 0;
    int64_t outstandingBytes = 0;
    int64_t peakBytes = 0;
    std::unordered_map<void*, uint32_t> liveBlocks;

    std::vector<FileSlot> handles;
    int32_t openHandles = 0;
    std::unordered_map<std::string, std::shared_ptr<MemoryFile>> memoryFiles;

    std::unordered_set<const void*> bitmaps;
    int64_t bitmapLimit = DEFAULT_BITMAP_LIMIT;
    std::unordered_map<const void*, SaveBlock> saveBlocks;
    RkFilter probeFilter = {};
};

// The one instance, made on first use and never destroyed, so that calls
// from static destructors of a test program still find it.
KernelState& state();

inline bool validKind(RkCallKind kind)
{
    int value = static_cast<int>(kind);
    return value >= 0 && value < RK_CALL_KIND_COUNT;
}

// Counts a call of a service or hook and, for the services that can fail
// (open, read, seek, write, alloc), says how the fault plan makes it fail:
// true with *how set when this is the planned call. The caller holds the lock.
bool countCall(KernelState& s, RkCallKind kind, RkFaultKind* how);

// Appends to the log when it is on. The caller holds the lock.
void logCall(KernelState& s, RkCallKind kind, int32_t handle, int64_t offset, int64_t count,
             int64_t result);

// Files opened and closed by the kernel itself: neither counted, logged nor faulted.
int32_t openFile(const char* name, int32_t mode, int32_t permission);
void closeFile(int32_t handle);

}  // namespace rk

#endif
