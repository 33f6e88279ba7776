// The C runtime's descriptors on each platform.
#include "refkernel/rk_os.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "refkernel/imgkernel.h"

namespace rk {

#ifdef _WIN32
int osOpen(const char* name, bool readWrite, bool create, int32_t permission)
{
    // Binary mode keeps the runtime from translating line ends, which would change the bytes and
    // the counts.
    int flags = _O_BINARY | (readWrite ? _O_RDWR : _O_RDONLY) | (create ? _O_CREAT : 0);
    // These bits matter only when the call creates the file; an existing one keeps its own.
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
    // A descriptor whose status cannot be read counts as not regular, so openReal gives it no
    // buffering.
    return _fstat(fd, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
}
#else
// A file is always readable, as on the runtime whose permission bits these
// are; the write bit makes it writable for everyone the umask allows.
int osOpen(const char* name, bool readWrite, bool create, int32_t permission)
{
    // O_CLOEXEC keeps the descriptor from leaking into programs the process starts through exec.
    int flags = O_CLOEXEC | (readWrite ? O_RDWR : O_RDONLY) | (create ? O_CREAT : 0);
    mode_t bits = S_IRUSR | S_IRGRP | S_IROTH;
    // With the write bit the request is 0666, which a umask of 022 turns into 0644; without it,
    // 0444 stays 0444.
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
    // Pipes, terminals and devices give false, as does a failed fstat.
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}
#endif

int32_t readDescriptor(int fd, void* buffer, uint32_t count)
{
    uint32_t done = 0;
    // One system call may deliver less than asked, so the loop goes on from where it stopped. A
    // count of 0 returns 0 without touching the descriptor.
    while (done < count) {
        int64_t got = osRead(fd, static_cast<uint8_t*>(buffer) + done, count - done);
        if (got < 0)
            return done > 0 ? static_cast<int32_t>(done) : -1;
        if (got == 0)
            break;
        done += static_cast<uint32_t>(got);
    }
    return static_cast<int32_t>(done);
}

int32_t writeDescriptor(int fd, const void* buffer, uint32_t count)
{
    uint32_t done = 0;
    while (done < count) {
        int64_t put = osWrite(fd, static_cast<const uint8_t*>(buffer) + done, count - done);
        // A write that puts nothing counts as a failure too; otherwise the loop would never end.
        // Callers find an incomplete write by comparing the result with count, as settleLayer
        // does.
        if (put <= 0)
            return done > 0 ? static_cast<int32_t>(done) : -1;
        done += static_cast<uint32_t>(put);
    }
    return static_cast<int32_t>(done);
}

}  // namespace rk
