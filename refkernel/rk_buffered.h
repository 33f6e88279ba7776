// The buffered I/O layer's own records, shared by its files (read-ahead,
// held writes, the writer thread). Guarded by the kernel's lock, except the
// writer thread's, which has a lock of its own. Internal to the library.
#ifndef PCXFILTER_RK_BUFFERED_H
#define PCXFILTER_RK_BUFFERED_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "refkernel/rk_state.h"

namespace rk {

// A read-only handle reads this much ahead for reads smaller than it; a
// module that scans a file a few KiB at a time then makes a system call
// per READ_AHEAD_BYTES rather than per read. Reads of this size or more go
// straight into the caller's buffer.
constexpr uint32_t READ_AHEAD_BYTES = uint32_t{64} << 10;
// A handle holding writes gathers writes smaller than this into one of this
// size, so a module writing a row at a time makes a system call per
// HELD_WRITE_BYTES; a full room is written behind the module while it
// fills a second. Large rooms make few hand-overs, each of which may wait
// for the writer thread to wake.
constexpr uint32_t HELD_WRITE_BYTES = uint32_t{1} << 20;

struct BufferedFile {
    // A read-only handle reads ahead: ahead[aheadNext, aheadEnd) are the
    // file's bytes from the handle's position on, and the descriptor's
    // position lies past them. They were read at the layer's write
    // generation aheadGeneration and are stale once it has moved on.
    // aheadPastEnd: a read of the descriptor met the end of the file since
    // the descriptor last moved.
    bool readsAhead = false;
    std::unique_ptr<uint8_t[]> ahead;
    uint32_t aheadNext = 0;
    uint32_t aheadEnd = 0;
    uint64_t aheadGeneration = 0;
    bool aheadPastEnd = false;
    // A writable handle opened while writes are held back keeps small
    // writes in held[0, heldBytes) until a call needs them in the file.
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

struct LayerState {
    // Whether handles opened from now on use the layer (rkBufferedIo), and
    // whether writable ones hold writes (rkHoldWrites).
    bool on = true;
    bool holdWrites = false;
    // Moves on with every write to a real file, so that no handle reads
    // ahead past a change made through another.
    uint64_t writeGeneration = 0;
    // The one handle holding bytes (0 for none), and the held writes that
    // failed when written out.
    int32_t holdingHandle = 0;
    uint32_t heldWriteFailures = 0;
    // The handle whose room is being written behind (0 for none); guarded
    // by the kernel's lock, so a call with nothing in flight never touches
    // the writer's.
    int32_t behindHandle = 0;
    WriteBehind behind;
};

// The one instance, never destroyed, like the kernel's state.
LayerState& layer();

// The layer's part of a handle, or null for a free or plain handle.
BufferedFile* bufferedOf(KernelState& s, int32_t handle);

// Writes a room behind the caller on the writer thread, started when not
// running; false (nothing posted) when it cannot be started. A room must
// not be in flight.
bool postRoom(int32_t handle, RoomWriter write, int fd, const uint8_t* bytes, uint32_t count);
// Waits until the room in flight, if any, is in the file; one that failed
// is counted and marks its handle.
void awaitRoom(KernelState& s);
// Ends the writer thread once nothing is in flight.
void stopWriter(KernelState& s);

}  // namespace rk

#endif
