// The writer thread of held writes: a full room goes into the file while
// the caller fills the next, so copying it into the system's cache overlaps
// the caller's work. One room is in flight at most, and every file call
// that could see the file waits for it first.
#include <system_error>

#include "refkernel/rk_buffered.h"

namespace rk {

namespace {

// Writes each posted room, then says it is done, until told to stop.
void writerLoop(WriteBehind* behind)
{
    std::unique_lock<std::mutex> guard(behind->lock);
    for (;;) {
        behind->posted.wait(guard, [behind] { return behind->stopping || behind->busy; });
        if (!behind->busy)
            return;
        const RoomWriter write = behind->write;
        const int fd = behind->fd;
        const uint8_t* bytes = behind->bytes;
        const uint32_t count = behind->count;
        guard.unlock();
        const bool written = write(fd, bytes, count);
        guard.lock();
        behind->failed = !written;
        behind->busy = false;
        behind->finished.notify_all();
    }
}

bool startWriter(WriteBehind& behind)
{
    if (behind.running)
        return true;
    behind.stopping = false;
    try {
        behind.thread = std::thread(writerLoop, &behind);
    } catch (const std::system_error&) {
        return false;
    }
    behind.running = true;
    return true;
}

}  // namespace

bool postRoom(int32_t handle, RoomWriter write, int fd, const uint8_t* bytes, uint32_t count)
{
    WriteBehind& behind = layer().behind;
    if (!startWriter(behind))
        return false;
    {
        std::lock_guard<std::mutex> guard(behind.lock);
        behind.write = write;
        behind.fd = fd;
        behind.bytes = bytes;
        behind.count = count;
        behind.failed = false;
        behind.busy = true;
    }
    behind.posted.notify_one();
    layer().behindHandle = handle;
    return true;
}

void awaitRoom(KernelState& s)
{
    LayerState& io = layer();
    if (io.behindHandle == 0)
        return;
    WriteBehind& behind = io.behind;
    bool failed = false;
    {
        std::unique_lock<std::mutex> guard(behind.lock);
        behind.finished.wait(guard, [&behind] { return !behind.busy; });
        failed = behind.failed;
    }
    BufferedFile* file = bufferedOf(s, io.behindHandle);
    io.behindHandle = 0;
    if (!failed)
        return;
    ++io.heldWriteFailures;
    if (file != nullptr)
        file->behindFailed = true;
}

void stopWriter(KernelState& s)
{
    awaitRoom(s);
    WriteBehind& behind = layer().behind;
    if (!behind.running)
        return;
    {
        std::lock_guard<std::mutex> guard(behind.lock);
        behind.stopping = true;
    }
    behind.posted.notify_one();
    behind.thread.join();
    behind.running = false;
}

}  // namespace rk
