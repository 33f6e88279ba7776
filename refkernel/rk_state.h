// The reference kernel's shared state: one lock over counters, the fault
// plan, the call log, the handle table, the memory-file store and the
// registries of live bitmaps. Internal to the library.
#ifndef PCXFILTER_RK_STATE_H
#define PCXFILTER_RK_STATE_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "refkernel/imgkernel.h"

namespace rk {

// Contents of one in-memory file; handles share it, each with its own position.
struct MemoryFile {
    std::vector<uint8_t> bytes;
};

enum class SlotKind { FREE, REAL, MEMORY };

// One entry of the handle table; handle n lives at index n - 1.
struct FileSlot {
    SlotKind kind = SlotKind::FREE;
    int fd = -1;
    std::shared_ptr<MemoryFile> memory;
    int64_t position = 0;  // memory files only; real files keep their own
    bool writable = false;
    // A read-only regular file reads ahead: ahead[aheadNext, aheadEnd) are
    // the file's bytes from the handle's position on, and the descriptor's
    // position lies past them. They were read at write generation
    // aheadGeneration of the kernel and are stale once it has moved on.
    // aheadPastEnd: a read of the descriptor met the end of the file since
    // the descriptor last moved.
    bool readsAhead = false;
    std::unique_ptr<uint8_t[]> ahead;
    uint32_t aheadNext = 0;
    uint32_t aheadEnd = 0;
    uint64_t aheadGeneration = 0;
    bool aheadPastEnd = false;
    // A writable regular file opened while writes are held back keeps
    // small writes in held[0, heldBytes) until a call needs them in the file.
    // A full room goes into the file from the writer thread while the next
    // fills the second room, spare. behindFailed: a room written behind
    // failed, and the handle's next call that waits for it has not yet
    // been told.
    bool holdsWrites = false;
    std::unique_ptr<uint8_t[]> held;
    uint32_t heldBytes = 0;
    std::unique_ptr<uint8_t[]> spare;
    uint32_t roomsFilled = 0;
    bool behindFailed = false;
};

// Writes a room into a descriptor; true when every byte went in.
using RoomWriter = bool (*)(int fd, const uint8_t* bytes, uint32_t count);

// The writer thread that writes full rooms of held writes behind the
// caller, one at a time. Its fields are guarded by its own lock, which the
// thread takes without the kernel's, so a caller holding the kernel's lock
// may wait for it.
struct WriteBehind {
    std::mutex lock;
    std::condition_variable posted;
    std::condition_variable finished;
    std::thread thread;
    bool running = false;
    bool stopping = false;
    // The room posted: busy from the post until it is in the file.
    bool busy = false;
    RoomWriter write = nullptr;
    int fd = -1;
    const uint8_t* bytes = nullptr;
    uint32_t count = 0;
    bool failed = false;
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
    // Moves on with every write to a real file, so that no handle reads
    // ahead past a change made through another.
    uint64_t writeGeneration = 0;
    // Writes held back (rkHoldWrites): the one handle holding bytes (0 for
    // none), and the held writes that failed when written out.
    bool holdWrites = false;
    int32_t holdingHandle = 0;
    uint32_t heldWriteFailures = 0;
    // The handle whose room is being written behind (0 for none); guarded
    // by the kernel's lock, so a call with nothing in flight never touches
    // the writer's.
    int32_t behindHandle = 0;
    WriteBehind behind;
    std::unordered_map<std::string, std::shared_ptr<MemoryFile>> memoryFiles;

    std::unordered_set<const void*> bitmaps;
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

// Writes a room behind the caller on the writer thread, started when not
// running; false (nothing posted) when it cannot be started. A room must
// not be in flight. The caller holds the kernel's lock.
bool postRoom(KernelState& s, int32_t handle, RoomWriter write, int fd, const uint8_t* bytes,
              uint32_t count);
// Waits until the room in flight, if any, is in the file; one that failed
// is counted and marks its handle's slot. The caller holds the kernel's lock.
void awaitRoom(KernelState& s);
// Ends the writer thread once nothing is in flight. The caller holds the
// kernel's lock.
void stopWriter(KernelState& s);

// Files opened and closed by the kernel itself: neither counted, logged nor faulted.
int32_t openFile(const char* name, int32_t mode, int32_t permission);
void closeFile(int32_t handle);

}  // namespace rk

#endif
