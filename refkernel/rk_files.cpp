// The five file services over the C runtime's descriptors and, for names
// starting with "mem:", over the in-memory file store. Handles index the
// kernel's own table, so real and memory files look the same to a caller.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "refkernel/rk_state.h"

using rk::FileSlot;
using rk::KernelState;
using rk::MemoryFile;
using rk::SlotKind;
using rk::state;

namespace {

constexpr int32_t KNOWN_MODE_BITS = KERNEL_OPEN_READ_WRITE | KERNEL_OPEN_CREATE;
constexpr uintptr_t HUGE_PAGE_BYTES = uintptr_t{2} << 20;
constexpr size_t HUGE_PAGE_ADVICE_BYTES = size_t{4} << 20;
// rkMemoryFileSave writes at most this much at a time.
constexpr size_t SAVE_PIECE_BYTES = size_t{1} << 20;
// A read-only handle reads this much ahead for reads smaller than it; a
// module that scans a file a few KiB at a time then makes a system call
// per READ_AHEAD_BYTES rather than per read. Reads of this size or more go
// straight into the caller's buffer.
constexpr uint32_t READ_AHEAD_BYTES = uint32_t{64} << 10;
// While writes are held back, a handle gathers writes smaller than this
// into one of this size, so a module writing a row at a time makes a
// system call per HELD_WRITE_BYTES; a full room is written behind the
// module while it fills a second. Large rooms make few hand-overs, each
// of which may wait for the writer thread to wake.
constexpr uint32_t HELD_WRITE_BYTES = uint32_t{1} << 20;
// A handle's first full rooms go in at once: a file this short would pay
// more for starting and ending the writer thread than writing behind saves.
constexpr uint32_t ROOMS_WRITTEN_AT_ONCE = 1;

// ---- the C runtime, spelled the way each platform spells it ----
#ifdef _WIN32
int osOpen(const char* name, bool readWrite, bool create, int32_t permission)
{
    int flags = _O_BINARY | (readWrite ? _O_RDWR : _O_RDONLY) | (create ? _O_CREAT : 0);
    int bits = 0;
    if (permission & KERNEL_PERMISSION_READ)
        bits |= _S_IREAD;
    if (permission & KERNEL_PERMISSION_WRITE)
        bits |= _S_IWRITE;
    return _open(name, flags, bits);
}
int64_t osSeek(int fd, int64_t offset, int whence)
{
    return _lseek(fd, static_cast<long>(offset), whence);
}
int64_t osRead(int fd, void* buffer, uint32_t count)
{
    return _read(fd, buffer, count);
}
int64_t osWrite(int fd, const void* buffer, uint32_t count)
{
    return _write(fd, buffer, count);
}
void osClose(int fd)
{
    _close(fd);
}
bool osIsRegularFile(int fd)
{
    struct _stat status;
    return _fstat(fd, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
}
#else
// A file is always readable, as on the runtime whose permission bits these
// are; the write bit makes it writable for everyone the umask allows.
int osOpen(const char* name, bool readWrite, bool create, int32_t permission)
{
    int flags = O_CLOEXEC | (readWrite ? O_RDWR : O_RDONLY) | (create ? O_CREAT : 0);
    mode_t bits = S_IRUSR | S_IRGRP | S_IROTH;
    if (permission & KERNEL_PERMISSION_WRITE)
        bits |= S_IWUSR | S_IWGRP | S_IWOTH;
    return ::open(name, flags, bits);
}
int64_t osSeek(int fd, int64_t offset, int whence)
{
    return ::lseek(fd, static_cast<off_t>(offset), whence);
}
int64_t osRead(int fd, void* buffer, uint32_t count)
{
    return ::read(fd, buffer, count);
}
int64_t osWrite(int fd, const void* buffer, uint32_t count)
{
    return ::write(fd, buffer, count);
}
void osClose(int fd)
{
    ::close(fd);
}
bool osIsRegularFile(int fd)
{
    struct stat status;
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}
#endif

// Asks the system to back the whole 2 MiB pages inside a large block with
// huge pages: the block is filled once from start to end, and a page fault
// per 4 KiB costs more than the filling.
void adviseHugePages(void* start, size_t length)
{
#ifdef MADV_HUGEPAGE
    const uintptr_t page = HUGE_PAGE_BYTES;
    if (length < HUGE_PAGE_ADVICE_BYTES)
        return;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + length) & ~(page - 1);
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)start;
    (void)length;
#endif
}

bool isMemoryName(const char* name)
{
    return std::strncmp(name, RK_MEMORY_FILE_PREFIX, sizeof RK_MEMORY_FILE_PREFIX - 1) == 0;
}

FileSlot* slotOf(KernelState& s, int32_t handle)
{
    if (handle < 1 || static_cast<size_t>(handle) > s.handles.size())
        return nullptr;
    FileSlot& slot = s.handles[static_cast<size_t>(handle) - 1];
    return slot.kind == SlotKind::FREE ? nullptr : &slot;
}

// Takes the lowest free handle, so handles stay small.
int32_t takeSlot(KernelState& s, FileSlot slot)
{
    size_t index = 0;
    while (index < s.handles.size() && s.handles[index].kind != SlotKind::FREE)
        ++index;
    if (index == s.handles.size())
        s.handles.emplace_back();
    s.handles[index] = std::move(slot);
    ++s.openHandles;
    return static_cast<int32_t>(index + 1);
}

bool writeOutHeld(KernelState& s, int32_t handle);

int32_t openMemory(KernelState& s, const char* name, bool readWrite, bool create)
{
    auto found = s.memoryFiles.find(name);
    std::shared_ptr<MemoryFile> file;
    if (found != s.memoryFiles.end())
        file = found->second;
    else if (!create)
        return -1;
    else {
        file = std::make_shared<MemoryFile>();
        s.memoryFiles.emplace(name, file);
    }
    FileSlot slot;
    slot.kind = SlotKind::MEMORY;
    slot.memory = std::move(file);
    slot.writable = readWrite;
    return takeSlot(s, std::move(slot));
}

int32_t openLocked(KernelState& s, const char* name, int32_t mode, int32_t permission)
{
    writeOutHeld(s, 0);
    if (name == nullptr || (mode & ~KNOWN_MODE_BITS) != 0)
        return -1;
    bool readWrite = (mode & KERNEL_OPEN_READ_WRITE) != 0;
    bool create = (mode & KERNEL_OPEN_CREATE) != 0;
    if (isMemoryName(name))
        return openMemory(s, name, readWrite, create);
    int fd = osOpen(name, readWrite, create, permission);
    if (fd < 0)
        return -1;
    FileSlot slot;
    slot.kind = SlotKind::REAL;
    slot.fd = fd;
    slot.writable = readWrite;
    // Only a file nobody writes through this handle, and whose position can
    // be moved back, reads ahead; only a regular file holds writes back.
    const bool regular = osIsRegularFile(fd);
    slot.readsAhead = !readWrite && regular;
    slot.holdsWrites = readWrite && regular && s.holdWrites;
    return takeSlot(s, std::move(slot));
}

// Whether an open handle still has a second room for writing behind.
bool anyWritesBehind(const KernelState& s)
{
    for (const FileSlot& slot : s.handles)
        if (slot.spare != nullptr)
            return true;
    return false;
}

int32_t closeLocked(KernelState& s, int32_t handle)
{
    FileSlot* slot = slotOf(s, handle);
    if (slot == nullptr)
        return -1;
    const bool written = writeOutHeld(s, handle);
    if (slot->kind == SlotKind::REAL)
        osClose(slot->fd);
    *slot = FileSlot{};
    --s.openHandles;
    // The writer thread lives only while a handle may write behind.
    if (!anyWritesBehind(s))
        rk::stopWriter(s);
    return written ? 0 : -1;
}

// The bytes a handle has read ahead of its position.
uint32_t heldAhead(const FileSlot& slot)
{
    return slot.aheadEnd - slot.aheadNext;
}

int64_t positionOf(const FileSlot& slot)
{
    if (slot.kind == SlotKind::MEMORY)
        return slot.position;
    int64_t system = osSeek(slot.fd, 0, SEEK_CUR);
    return system < 0 ? system : system - heldAhead(slot) + slot.heldBytes;
}

// The position a read or write logs as its offset; the log alone needs it,
// and finding it costs a real file a system call.
int64_t loggedPosition(const KernelState& s, const FileSlot* slot)
{
    if (!s.logEnabled || slot == nullptr)
        return -1;
    return positionOf(*slot);
}

int32_t readMemory(FileSlot& slot, void* buffer, uint32_t count)
{
    const std::vector<uint8_t>& bytes = slot.memory->bytes;
    int64_t size = static_cast<int64_t>(bytes.size());
    int64_t available = slot.position < size ? size - slot.position : 0;
    int64_t got = std::min<int64_t>(available, count);
    if (got > 0)
        std::memcpy(buffer, bytes.data() + slot.position, static_cast<size_t>(got));
    slot.position += got;
    return static_cast<int32_t>(got);
}

// Reads until count bytes, the end of the file or a failure.
int32_t readReal(const FileSlot& slot, void* buffer, uint32_t count)
{
    uint32_t done = 0;
    while (done < count) {
        int64_t got = osRead(slot.fd, static_cast<uint8_t*>(buffer) + done, count - done);
        if (got < 0)
            return done > 0 ? static_cast<int32_t>(done) : -1;
        if (got == 0)
            break;
        done += static_cast<uint32_t>(got);
    }
    return static_cast<int32_t>(done);
}

// Forgets what was read ahead, moving the descriptor back to the handle's
// position; false when it cannot be moved.
bool dropReadAhead(FileSlot& slot)
{
    const uint32_t held = heldAhead(slot);
    if (osSeek(slot.fd, -static_cast<int64_t>(held), SEEK_CUR) < 0)
        return false;
    slot.aheadNext = 0;
    slot.aheadEnd = 0;
    slot.aheadPastEnd = false;
    return true;
}

// Before a read: what was read ahead before the last write to a real file
// may be stale. The descriptor goes back to the handle's position where it
// holds bytes or has met the end (a runtime may keep reporting the end
// until the next seek, however the file has grown).
bool refreshReadAhead(const KernelState& s, FileSlot& slot)
{
    if (slot.aheadGeneration == s.writeGeneration)
        return true;
    if ((heldAhead(slot) > 0 || slot.aheadPastEnd) && !dropReadAhead(slot))
        return false;
    slot.aheadGeneration = s.writeGeneration;
    return true;
}

// Refills the read-ahead buffer from the descriptor: the bytes read, 0 at
// the end of the file, -1 on a failure.
int64_t fillReadAhead(FileSlot& slot)
{
    int64_t got = osRead(slot.fd, slot.ahead.get(), READ_AHEAD_BYTES);
    slot.aheadNext = 0;
    slot.aheadEnd = got > 0 ? static_cast<uint32_t>(got) : 0;
    if (got >= 0 && got < READ_AHEAD_BYTES)
        slot.aheadPastEnd = true;
    return got;
}

// Hands out the bytes held first, reads a rest of READ_AHEAD_BYTES or more
// straight into the caller's buffer and a smaller one from a refill.
int32_t readThroughAhead(FileSlot& slot, uint8_t* to, uint32_t count)
{
    uint32_t done = 0;
    while (done < count) {
        const uint32_t left = count - done;
        if (heldAhead(slot) == 0 && left >= READ_AHEAD_BYTES) {
            int32_t got = readReal(slot, to + done, left);
            if (got < 0)
                return done > 0 ? static_cast<int32_t>(done) : -1;
            return static_cast<int32_t>(done + static_cast<uint32_t>(got));
        }
        if (heldAhead(slot) == 0) {
            int64_t got = fillReadAhead(slot);
            if (got < 0)
                return done > 0 ? static_cast<int32_t>(done) : -1;
            if (got == 0)
                break;
        }
        const uint32_t piece = std::min(left, heldAhead(slot));
        std::memcpy(to + done, slot.ahead.get() + slot.aheadNext, piece);
        slot.aheadNext += piece;
        done += piece;
    }
    return static_cast<int32_t>(done);
}

// A read of a read-only handle, with the results readReal gives.
int32_t readAhead(const KernelState& s, FileSlot& slot, void* buffer, uint32_t count)
{
    if (!refreshReadAhead(s, slot))
        return -1;
    if (slot.ahead == nullptr)
        slot.ahead.reset(new (std::nothrow) uint8_t[READ_AHEAD_BYTES]);
    if (slot.ahead == nullptr)
        return readReal(slot, buffer, count);
    int32_t result = readThroughAhead(slot, static_cast<uint8_t*>(buffer), count);
    if (result >= 0 && static_cast<uint32_t>(result) < count)
        slot.aheadPastEnd = true;  // a long read straight in met it too
    return result;
}

// Writes past the end extend the file, the gap reading as zeros.
int32_t writeMemory(FileSlot& slot, const void* buffer, uint32_t count)
{
    std::vector<uint8_t>& bytes = slot.memory->bytes;
    int64_t end = slot.position + count;
    if (end > static_cast<int64_t>(RK_MEMORY_FILE_MAX_SIZE))
        return -1;
    const auto* from = static_cast<const uint8_t*>(buffer);
    const auto size = static_cast<int64_t>(bytes.size());
    try {
        if (slot.position == size) {
            // Appended: copied in once, without zeroing the room first.
            bytes.insert(bytes.end(), from, from + count);
            slot.position = end;
            return static_cast<int32_t>(count);
        }
        if (end > size)
            bytes.resize(static_cast<size_t>(end));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (count > 0)
        std::memcpy(bytes.data() + slot.position, from, count);
    slot.position = end;
    return static_cast<int32_t>(count);
}

int32_t writeDescriptor(int fd, const void* buffer, uint32_t count)
{
    uint32_t done = 0;
    while (done < count) {
        int64_t put = osWrite(fd, static_cast<const uint8_t*>(buffer) + done, count - done);
        if (put <= 0)
            return done > 0 ? static_cast<int32_t>(done) : -1;
        done += static_cast<uint32_t>(put);
    }
    return static_cast<int32_t>(done);
}

int32_t writeReal(const FileSlot& slot, const void* buffer, uint32_t count)
{
    return writeDescriptor(slot.fd, buffer, count);
}

// The writer thread's way of putting a room into the file.
bool writeRoom(int fd, const uint8_t* bytes, uint32_t count)
{
    return writeDescriptor(fd, bytes, count) == static_cast<int32_t>(count);
}

// Tells the handle's call that a room written behind it failed: false
// once, the bytes held after that room dropped with it (they would not
// land where they belong).
bool takeBehindFailure(KernelState& s, int32_t handle, FileSlot& slot)
{
    if (!slot.behindFailed)
        return true;
    slot.behindFailed = false;
    slot.heldBytes = 0;
    if (s.holdingHandle == handle)
        s.holdingHandle = 0;
    return false;
}

// Writes the held bytes into the file, as every call but a held write does
// first (after the room in flight), so that each handle and the file itself
// look as if every write had gone straight in. A failure is counted for the
// host: false when the bytes were handle's (for 0, whoever's they were),
// or when a room written behind handle failed.
bool writeOutHeld(KernelState& s, int32_t handle)
{
    rk::awaitRoom(s);
    FileSlot* own = slotOf(s, handle);
    const bool told = own == nullptr || takeBehindFailure(s, handle, *own);
    if (s.holdingHandle == 0)
        return told;
    const int32_t holder = s.holdingHandle;
    FileSlot* slot = slotOf(s, holder);
    s.holdingHandle = 0;
    if (slot == nullptr || slot->heldBytes == 0)
        return told;
    if (slot->behindFailed) {
        // Dropped when the holder is told.
        return told;
    }
    const uint32_t bytes = slot->heldBytes;
    slot->heldBytes = 0;
    if (writeReal(*slot, slot->held.get(), bytes) == static_cast<int32_t>(bytes))
        return told;
    ++s.heldWriteFailures;
    return told && handle != 0 && handle != holder;
}

// Makes room for a held write: the full room goes into the file behind the
// caller, who fills the second; written out at once for the handle's first
// rooms or where no second room or writer thread can be had. False when
// that fails or a room written behind the handle before failed.
bool makeRoom(KernelState& s, int32_t handle, FileSlot& slot)
{
    if (slot.roomsFilled++ < ROOMS_WRITTEN_AT_ONCE)
        return writeOutHeld(s, handle);
    rk::awaitRoom(s);
    if (!takeBehindFailure(s, handle, slot))
        return false;
    if (slot.spare == nullptr)
        slot.spare.reset(new (std::nothrow) uint8_t[HELD_WRITE_BYTES]);
    if (slot.spare == nullptr ||
        !rk::postRoom(s, handle, writeRoom, slot.fd, slot.held.get(), slot.heldBytes))
        return writeOutHeld(s, handle);
    std::swap(slot.held, slot.spare);
    slot.heldBytes = 0;
    s.holdingHandle = 0;
    return true;
}

// A write of a handle that holds writes back: kept when it fits after the
// bytes held, else kept in a new room, or written out after the held bytes
// when it is as large as a room.
int32_t holdWrite(KernelState& s, int32_t handle, FileSlot& slot, const void* buffer,
                  uint32_t count)
{
    if (s.holdingHandle != handle && !writeOutHeld(s, handle))
        return -1;
    if (slot.held == nullptr && count < HELD_WRITE_BYTES)
        slot.held.reset(new (std::nothrow) uint8_t[HELD_WRITE_BYTES]);
    if (slot.held == nullptr || count >= HELD_WRITE_BYTES)
        return writeOutHeld(s, handle) ? writeReal(slot, buffer, count) : -1;
    if (slot.heldBytes + count > HELD_WRITE_BYTES && !makeRoom(s, handle, slot))
        return -1;
    if (count > 0)
        std::memcpy(slot.held.get() + slot.heldBytes, buffer, count);
    slot.heldBytes += count;
    s.holdingHandle = handle;
    return static_cast<int32_t>(count);
}

// The target of a seek from the origin, or -1 when the origin is unknown
// or the file's end cannot be found.
int64_t seekTarget(const FileSlot& slot, int32_t offset, int32_t origin)
{
    int64_t base;
    if (origin == KERNEL_SEEK_START)
        base = 0;
    else if (origin == KERNEL_SEEK_CURRENT)
        base = positionOf(slot);
    else if (origin != KERNEL_SEEK_END)
        return -1;
    else if (slot.kind == SlotKind::MEMORY)
        base = static_cast<int64_t>(slot.memory->bytes.size());
    else {
        int64_t here = osSeek(slot.fd, 0, SEEK_CUR);
        base = osSeek(slot.fd, 0, SEEK_END);
        if (here >= 0)
            osSeek(slot.fd, here, SEEK_SET);
    }
    return base < 0 ? -1 : base + offset;
}

// A seek that succeeds forgets what was read ahead; one that fails keeps
// it, the descriptor not having moved.
int32_t moveTo(FileSlot& slot, int64_t target)
{
    if (target < 0 || target > INT32_MAX)
        return -1;
    if (slot.kind == SlotKind::MEMORY)
        slot.position = target;
    else if (osSeek(slot.fd, target, SEEK_SET) != target)
        return -1;
    slot.aheadNext = 0;
    slot.aheadEnd = 0;
    slot.aheadPastEnd = false;
    return static_cast<int32_t>(target);
}

}  // namespace

namespace rk {

int32_t openFile(const char* name, int32_t mode, int32_t permission)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return openLocked(s, name, mode, permission);
}

void closeFile(int32_t handle)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    closeLocked(s, handle);
}

}  // namespace rk

extern "C" {

KERNEL_SERVICE int32_t KERNEL_CALL kernelOpen(const char* name, int32_t mode, int32_t permission)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    RkFaultKind how;
    int32_t handle =
        rk::countCall(s, RK_CALL_OPEN, &how) ? -1 : openLocked(s, name, mode, permission);
    rk::logCall(s, RK_CALL_OPEN, handle, 0, mode, handle);
    return handle;
}

KERNEL_SERVICE int32_t KERNEL_CALL kernelClose(int32_t handle)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    RkFaultKind how;
    rk::countCall(s, RK_CALL_CLOSE, &how);
    int32_t result = closeLocked(s, handle);
    rk::logCall(s, RK_CALL_CLOSE, handle, 0, 0, result);
    return result;
}

KERNEL_SERVICE int32_t KERNEL_CALL kernelRead(int32_t handle, void* buffer, uint32_t count)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    RkFaultKind how = RK_FAULT_FAIL;
    bool faulted = rk::countCall(s, RK_CALL_READ, &how);
    bool written = writeOutHeld(s, handle);
    FileSlot* slot = slotOf(s, handle);
    int64_t before = loggedPosition(s, slot);
    uint32_t asked = std::min<uint32_t>(count, INT32_MAX);
    int32_t result = -1;
    if (slot == nullptr || !written || (buffer == nullptr && count > 0) ||
        (faulted && how != RK_FAULT_SHORT))
        result = -1;
    else {
        if (faulted)
            asked /= 2;
        if (slot->kind == SlotKind::MEMORY)
            result = readMemory(*slot, buffer, asked);
        else if (slot->readsAhead)
            result = readAhead(s, *slot, buffer, asked);
        else
            result = readReal(*slot, buffer, asked);
    }
    rk::logCall(s, RK_CALL_READ, handle, before, count, result);
    return result;
}

KERNEL_SERVICE int32_t KERNEL_CALL kernelWrite(int32_t handle, const void* buffer, uint32_t count)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    RkFaultKind how = RK_FAULT_FAIL;
    bool faulted = rk::countCall(s, RK_CALL_WRITE, &how);
    FileSlot* slot = slotOf(s, handle);
    // A logged position counts the room in flight once it is in the file;
    // waiting for it tells no handle anything, so the log changes no result.
    if (s.logEnabled)
        rk::awaitRoom(s);
    int64_t before = loggedPosition(s, slot);
    uint32_t asked = std::min<uint32_t>(count, INT32_MAX);
    int32_t result = -1;
    if (slot == nullptr || !slot->writable || (buffer == nullptr && count > 0) ||
        (faulted && how != RK_FAULT_SHORT))
        result = -1;
    else {
        if (faulted)
            asked /= 2;
        if (slot->kind == SlotKind::MEMORY) {
            writeOutHeld(s, handle);
            result = writeMemory(*slot, buffer, asked);
        } else if (slot->holdsWrites) {
            ++s.writeGeneration;
            result = holdWrite(s, handle, *slot, buffer, asked);
        } else {
            ++s.writeGeneration;
            result = writeOutHeld(s, handle) ? writeReal(*slot, buffer, asked) : -1;
        }
    }
    rk::logCall(s, RK_CALL_WRITE, handle, before, count, result);
    return result;
}

KERNEL_SERVICE int32_t KERNEL_CALL kernelSeek(int32_t handle, int32_t offset, int32_t origin)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    RkFaultKind how = RK_FAULT_FAIL;
    bool faulted = rk::countCall(s, RK_CALL_SEEK, &how);
    bool written = writeOutHeld(s, handle);
    FileSlot* slot = slotOf(s, handle);
    int32_t result = -1;
    if (slot != nullptr && written && (!faulted || how == RK_FAULT_ELSEWHERE)) {
        int64_t target = seekTarget(*slot, offset, origin);
        if (target >= 0)
            result = moveTo(*slot, faulted ? target + 1 : target);
    }
    rk::logCall(s, RK_CALL_SEEK, handle, offset, origin, result);
    return result;
}

RK_API int32_t rkMemoryFileSet(const char* name, const void* data, size_t size)
{
    if (name == nullptr || !isMemoryName(name) || size > RK_MEMORY_FILE_MAX_SIZE ||
        (data == nullptr && size > 0))
        return 0;
    std::shared_ptr<MemoryFile> file(new (std::nothrow) MemoryFile);
    if (file == nullptr)
        return 0;
    try {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        file->bytes.assign(bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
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
    const std::vector<uint8_t>& bytes = found->second->bytes;
    size_t copied = data != nullptr ? std::min(capacity, bytes.size()) : 0;
    if (copied > 0)
        std::memcpy(data, bytes.data(), copied);
    return static_cast<int64_t>(bytes.size());
}

RK_API int32_t rkMemoryFileReserve(const char* name, size_t size)
{
    if (name == nullptr || !isMemoryName(name) || size > RK_MEMORY_FILE_MAX_SIZE)
        return 0;
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    try {
        std::shared_ptr<MemoryFile>& file = s.memoryFiles[name];
        if (file == nullptr)
            file = std::make_shared<MemoryFile>();
        file->bytes.reserve(size);
        adviseHugePages(file->bytes.data(), file->bytes.capacity());
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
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
    writeOutHeld(s, 0);
    int fd = osOpen(path, true, true, KERNEL_PERMISSION_READ | KERNEL_PERMISSION_WRITE);
    if (fd < 0)
        return -1;
    ++s.writeGeneration;
    const std::vector<uint8_t>& bytes = found->second->bytes;
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t piece = std::min<size_t>(bytes.size() - done, SAVE_PIECE_BYTES);
        int64_t put = osWrite(fd, bytes.data() + done, static_cast<uint32_t>(piece));
        if (put <= 0)
            break;
        done += static_cast<size_t>(put);
    }
    osClose(fd);
    return static_cast<int64_t>(done);
}

RK_API void rkHoldWrites(int32_t enabled)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.holdWrites = enabled != 0;
}

RK_API uint32_t rkHeldWriteFailures(void)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    rk::awaitRoom(s);
    return s.heldWriteFailures;
}

RK_API void rkMemoryFileRemove(const char* name)
{
    if (name == nullptr)
        return;
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.memoryFiles.erase(name);
}

}  // extern "C"
