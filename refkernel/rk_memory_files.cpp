// The in-memory file store: files named with the prefix "mem:", shared by
// the handles open on them, each with its own position.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "refkernel/rk_handles.h"
#include "refkernel/rk_io_layer.h"
#include "refkernel/rk_os.h"

using rk::FileBytes;
using rk::FileSlot;
using rk::KernelState;
using rk::MemoryFile;
using rk::state;

namespace {

// rkMemoryFileSave writes at most this much at a time.
constexpr size_t SAVE_PIECE_BYTES = size_t{1} << 20;

// The null check has to come first, because isMemoryName passes the name straight to strncmp.
bool validName(const char* name)
{
    return name != nullptr && rk::isMemoryName(name);
}

// The bytes written from the start of the descriptor, up to the first
// write that fails.
int64_t writeBytesTo(int fd, const rk::FileBytes& bytes)
{
    size_t done = 0;
    while (done < bytes.size) {
        // A piece is at most 1 MiB, so the cast to 32 bits below loses nothing. A file of 2.5 MiB
        // goes out as 1, 1 and 0.5 MiB when each write is complete.
        const size_t piece = std::min<size_t>(bytes.size - done, SAVE_PIECE_BYTES);
        int64_t put = rk::osWrite(fd, bytes.data + done, static_cast<uint32_t>(piece));
        if (put <= 0)
            break;
        // Advances by what was really written, so after a short write the next piece starts at the
        // first byte not yet out.
        done += static_cast<size_t>(put);
    }
    return static_cast<int64_t>(done);
}

}  // namespace

namespace rk {

bool isMemoryName(const char* name)
{
    // The length leaves out the prefix's terminating zero, so only the leading characters are
    // compared and anything may follow them.
    return std::strncmp(name, RK_MEMORY_FILE_PREFIX, sizeof RK_MEMORY_FILE_PREFIX - 1) == 0;
}

std::shared_ptr<MemoryFile> memoryFileFor(KernelState& s, const char* name, bool create)
{
    // An existing file is returned as it is, whether or not create is set: opening with create
    // never empties it.
    auto found = s.memoryFiles.find(name);
    if (found != s.memoryFiles.end())
        return found->second;
    if (!create)
        return nullptr;
    // Running out of memory becomes a null result here, so that this exception does not travel out
    // through the C functions that call this.
    try {
        auto file = std::make_shared<MemoryFile>();
        s.memoryFiles.emplace(name, file);
        return file;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int32_t readMemory(FileSlot& slot, void* buffer, uint32_t count)
{
    const FileBytes& bytes = slot.memory->bytes;
    int64_t size = static_cast<int64_t>(bytes.size);
    // A position at or past the end leaves nothing available, and the read gives 0 rather than an
    // error. With 10 bytes, position 8 and count 5, available is 2, 2 bytes are copied and the
    // position becomes 10.
    int64_t available = slot.position < size ? size - slot.position : 0;
    int64_t got = std::min<int64_t>(available, count);
    // Skipped for zero bytes, since memcpy may not be given a null pointer even then, and an empty
    // file or a caller reading nothing may have one.
    if (got > 0)
        std::memcpy(buffer, bytes.data + slot.position, static_cast<size_t>(got));
    slot.position += got;
    return static_cast<int32_t>(got);
}

int32_t writeMemory(FileSlot& slot, const void* buffer, uint32_t count)
{
    // Computed in 64 bits, so that adding a large count cannot wrap and slip under the size limit.
    int64_t end = slot.position + count;
    if (end > static_cast<int64_t>(RK_MEMORY_FILE_MAX_SIZE))
        return -1;
    if (!fileBytesWrite(&slot.memory->bytes, static_cast<size_t>(slot.position), buffer, count))
        return -1;
    // The position moves only once the bytes are stored; after either failure above it is where it
    // was.
    slot.position = end;
    return static_cast<int32_t>(count);
}

}  // namespace rk

extern "C" {

RK_API int32_t rkMemoryFileSet(const char* name, const void* data, size_t size)
{
    if (!validName(name) || size > RK_MEMORY_FILE_MAX_SIZE || (data == nullptr && size > 0))
        return 0;
    // The new file is built completely before the lock is taken, so other threads are not held up
    // by the copy and a failure leaves any earlier file of this name untouched.
    std::shared_ptr<MemoryFile> file(new (std::nothrow) MemoryFile);
    if (file == nullptr)
        return 0;
    if (size > 0 && !rk::fileBytesWrite(&file->bytes, 0, data, size))
        return 0;
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Replaces the store's entry, not the contents of the old file: handles already open on the
    // name go on with the old bytes, and later opens see the new ones.
    s.memoryFiles[name] = std::move(file);
    return 1;
}

RK_API int64_t rkMemoryFileGet(const char* name, void* data, size_t capacity)
{
    if (name == nullptr)
        return -1;
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.memoryFiles.find(name);
    if (found == s.memoryFiles.end())
        return -1;
    const rk::FileBytes& bytes = found->second->bytes;
    // The result is the full size even when less is copied: for a file of 100 bytes and a capacity
    // of 40, 40 are copied and 100 is returned. A null data copies nothing and just asks for the
    // size.
    size_t copied = data != nullptr ? std::min(capacity, bytes.size) : 0;
    if (copied > 0)
        std::memcpy(data, bytes.data, copied);
    return static_cast<int64_t>(bytes.size);
}

RK_API int32_t rkMemoryFileReserve(const char* name, size_t size)
{
    if (!validName(name) || size > RK_MEMORY_FILE_MAX_SIZE)
        return 0;
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Creates the file when it is absent. It stays in the store even if the reservation below then
    // fails.
    std::shared_ptr<MemoryFile> file = rk::memoryFileFor(s, name, true);
    if (file == nullptr)
        return 0;
    return rk::fileBytesReserve(&file->bytes, size) ? 1 : 0;
}

RK_API int64_t rkMemoryFileSave(const char* name, const char* path)
{
    if (name == nullptr || path == nullptr)
        return -1;
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto found = s.memoryFiles.find(name);
    if (found == s.memoryFiles.end())
        return -1;
    // The path may name a file that an open handle holds writes for. Those go in first, so they
    // cannot land later on top of the saved bytes.
    rk::settleLayer(s, 0);
    int fd = rk::osOpen(path, true, true, KERNEL_PERMISSION_READ | KERNEL_PERMISSION_WRITE);
    if (fd < 0)
        return -1;
    // Called before the first write, because even a save that fails part way may have changed what
    // handles have read ahead.
    rk::layerFileChanged();
    // The lock is held throughout, so no service call can change the bytes meanwhile. A result
    // smaller than the file's size means that a write failed.
    const int64_t written = writeBytesTo(fd, found->second->bytes);
    rk::osClose(fd);
    return written;
}

RK_API void rkMemoryFileRemove(const char* name)
{
    if (name == nullptr)
        return;
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Only the name goes: handles open on the file keep it alive until they are closed. A name
    // that is not in the store is ignored.
    s.memoryFiles.erase(name);
}

}  // extern "C"
