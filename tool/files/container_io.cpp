// Positioned reads and writes for the container code.
#include "files/container_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace pcxtool {

namespace {

// Bounds the copy buffer, however long the page or the file that is moved.
constexpr size_t COPY_CHUNK = size_t{1} << 20;

// Takes its reason from errno, so it must be called before another call can change that.
std::string failure(const ContainerFile& file, const char* what)
{
    return file.name + ": " + what + ": " + std::strerror(errno);
}

}  // namespace

// Each byte is widened to unsigned before its shift, as a top byte of 0x80 or more shifted by 24
// would not fit a signed int. The bytes 04 10 00 00 give 0x1004, which is 4100.
uint32_t littleEndian32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void putLittleEndian32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Repeats pread until count is reached or the file ends, since one call may return less than
// asked. The descriptor's own position is neither used nor moved.
int64_t readAt(const ContainerFile& file, uint64_t offset, uint8_t* bytes, size_t count,
               std::string* error)
{
    size_t got = 0;
    while (got < count) {
        ssize_t n = pread(file.fd, bytes + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = failure(file, "reading failed");
            return -1;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(got);
}

bool readExactly(const ContainerFile& file, uint64_t offset, uint8_t* bytes, size_t count,
                 std::string* error)
{
    int64_t got = readAt(file, offset, bytes, count, error);
    if (got < 0)
        return false;
    // Callers ask only for bytes they expect within the file's known size, so a short count
    // becomes an error here.
    if (static_cast<size_t>(got) != count) {
        *error = file.name + ": the file ended at " + std::to_string(offset + static_cast<uint64_t>(got)) +
                 " while " + std::to_string(count) + " bytes at " + std::to_string(offset) +
                 " were read (it changed while it was read?)";
        return false;
    }
    return true;
}

bool writeAt(const ContainerFile& file, uint64_t offset, const uint8_t* bytes, size_t count,
             std::string* error)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = pwrite(file.fd, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so one is supplied for the message.
            if (n == 0)
                errno = EIO;
            *error = failure(file, "writing failed");
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool copyBytesAt(const ContainerFile& source, uint64_t from, uint64_t length,
                 const ContainerFile& target, uint64_t to, std::string* error)
{
    // A length of 0 makes an empty buffer, and the loop below does not run.
    std::vector<uint8_t> chunk(length < COPY_CHUNK ? static_cast<size_t>(length) : COPY_CHUNK);
    uint64_t left = length;
    while (left > 0) {
        size_t piece = left < chunk.size() ? static_cast<size_t>(left) : chunk.size();
        // Once reduced, left is also the distance of this piece from both starts. For 2.5 MiB the
        // pieces start at 1.5 MiB, 0.5 MiB and 0, and the last one is the short one.
        left -= piece;
        // From the end towards the start, so that a move up within one file
        // never overwrites a byte before it has been read.
        if (!readExactly(source, from + left, chunk.data(), piece, error) ||
            !writeAt(target, to + left, chunk.data(), piece, error))
            return false;
    }
    return true;
}

// Leaves size untouched when fstat fails.
bool sizeOf(const ContainerFile& file, uint64_t* size, std::string* error)
{
    struct stat status {};
    if (fstat(file.fd, &status) != 0) {
        *error = failure(file, "cannot tell its size");
        return false;
    }
    *size = static_cast<uint64_t>(status.st_size);
    return true;
}

}  // namespace pcxtool
