#include "image/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pcxtool {

void closeFd(int* fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

ssize_t readAt(int fd, uint8_t* bytes, size_t size, off_t offset)
{
    size_t got = 0;
    while (got < size) {
        ssize_t n = pread(fd, bytes + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool writeAll(int fd, const uint8_t* bytes, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, bytes, size < LARGEST_TRANSFER ? size : LARGEST_TRANSFER);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool readFileStart(const std::string& path, uint8_t* bytes, size_t size, size_t* got,
                   std::string* error)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    ssize_t n = readAt(fd, bytes, size, 0);
    int readErrno = errno;
    closeFd(&fd);
    if (n < 0) {
        *error = std::string("reading failed: ") + std::strerror(readErrno);
        return false;
    }
    *got = static_cast<size_t>(n);
    return true;
}

}  // namespace pcxtool
