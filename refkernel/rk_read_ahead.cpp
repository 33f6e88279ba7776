// Reads of a read-only regular file through a buffer of READ_AHEAD_BYTES,
// so that small reads make few system calls. The results are those a
// plain read of the descriptor gives.
#include <algorithm>
#include <cstring>
#include <new>

#include "refkernel/rk_buffered.h"
#include "refkernel/rk_io_layer.h"
#include "refkernel/rk_os.h"

namespace rk {

namespace {

uint32_t heldAhead(const BufferedFile& file)
{
    return file.aheadEnd - file.aheadNext;
}

// Forgets what was read ahead, moving the descriptor back to the handle's
// position; false when it cannot be moved.
bool dropReadAhead(int fd, BufferedFile& file)
{
    const uint32_t held = heldAhead(file);
    if (osSeek(fd, -static_cast<int64_t>(held), SEEK_CUR) < 0)
        return false;
    file.aheadNext = 0;
    file.aheadEnd = 0;
    file.aheadPastEnd = false;
    return true;
}

// Before a read: what was read ahead before the last write to a real file
// may be stale. The descriptor goes back to the handle's position where it
// holds bytes or has met the end (a runtime may keep reporting the end
// until the next seek, however the file has grown).
bool refreshReadAhead(int fd, BufferedFile& file)
{
    const uint64_t generation = layer().writeGeneration;
    if (file.aheadGeneration == generation)
        return true;
    if ((heldAhead(file) > 0 || file.aheadPastEnd) && !dropReadAhead(fd, file))
        return false;
    file.aheadGeneration = generation;
    return true;
}

// Refills the read-ahead buffer from the descriptor: the bytes read, 0 at
// the end of the file, -1 on a failure.
int64_t fillReadAhead(int fd, BufferedFile& file)
{
    int64_t got = osRead(fd, file.ahead.get(), READ_AHEAD_BYTES);
    file.aheadNext = 0;
    file.aheadEnd = got > 0 ? static_cast<uint32_t>(got) : 0;
    if (got >= 0 && got < READ_AHEAD_BYTES)
        file.aheadPastEnd = true;
    return got;
}

// Hands out the bytes held first, reads a rest of READ_AHEAD_BYTES or more
// straight into the caller's buffer and a smaller one from a refill.
int32_t readThroughAhead(int fd, BufferedFile& file, uint8_t* to, uint32_t count)
{
    uint32_t done = 0;
    while (done < count) {
        const uint32_t left = count - done;
        if (heldAhead(file) == 0 && left >= READ_AHEAD_BYTES) {
            int32_t got = readDescriptor(fd, to + done, left);
            if (got < 0)
                return done > 0 ? static_cast<int32_t>(done) : -1;
            return static_cast<int32_t>(done + static_cast<uint32_t>(got));
        }
        if (heldAhead(file) == 0) {
            int64_t got = fillReadAhead(fd, file);
            if (got < 0)
                return done > 0 ? static_cast<int32_t>(done) : -1;
            if (got == 0)
                break;
        }
        const uint32_t piece = std::min(left, heldAhead(file));
        std::memcpy(to + done, file.ahead.get() + file.aheadNext, piece);
        file.aheadNext += piece;
        done += piece;
    }
    return static_cast<int32_t>(done);
}

}  // namespace

int32_t layerRead(FileSlot& slot, void* buffer, uint32_t count)
{
    BufferedFile& file = *slot.buffered;
    if (!refreshReadAhead(slot.fd, file))
        return -1;
    if (file.ahead == nullptr)
        file.ahead.reset(new (std::nothrow) uint8_t[READ_AHEAD_BYTES]);
    if (file.ahead == nullptr)
        return readDescriptor(slot.fd, buffer, count);
    int32_t result = readThroughAhead(slot.fd, file, static_cast<uint8_t*>(buffer), count);
    if (result >= 0 && static_cast<uint32_t>(result) < count)
        file.aheadPastEnd = true;  // a long read straight in met it too
    return result;
}

}  // namespace rk
