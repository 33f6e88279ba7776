/*
 * Wraps the POSIX read and write calls in loops that carry on after short transfers and
 * interrupted calls. Positioned reads leave the descriptor's own offset alone, while writes and
 * copyAll move it. Rows with padding between them go through rowPieces, which builds the iovec
 * list afresh on each pass from the count of bytes already moved.
 */
#include "image/file_io.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace pcxtool {

namespace {

// The most one write call moves.
constexpr size_t LARGEST_TRANSFER = size_t{1} << 30;
// iovecs per preadv or writev call.
constexpr int ROWS_PER_CALL = 1024;

}  // namespace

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
        // An error after some bytes have arrived still gives -1, so the partial count is lost to
        // the caller.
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

bool copyAll(int from, int to, bool* readFailed)
{
    std::vector<uint8_t> chunk(size_t{1} << 20);
    for (;;) {
        ssize_t n = read(from, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        *readFailed = n < 0;
        // Zero is the end of the input and counts as success. If writeAll fails further down,
        // readFailed is already false, which tells the two failures apart.
        if (n <= 0)
            return n == 0;
        if (!writeAll(to, chunk.data(), static_cast<size_t>(n)))
            return false;
    }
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
    // Closing may change errno, so the value left by the read is kept first.
    int readErrno = errno;
    closeFd(&fd);
    if (n < 0) {
        *error = std::string("reading failed: ") + std::strerror(readErrno);
        return false;
    }
    *got = static_cast<size_t>(n);
    return true;
}

namespace {

// The iovecs of up to ROWS_PER_CALL rows from the byte done of the rows on.
int rowPieces(const uint8_t* rows, size_t stride, size_t rowBytes, size_t count, size_t done,
              iovec* pieces)
{
    int pieceCount = 0;
    // Resumes inside a row after a short transfer: with rowBytes 100 and done 250, the first piece
    // is the last 50 bytes of row 2, and the rows after it start at byte 0.
    size_t row = done / rowBytes;
    size_t within = done % rowBytes;
    for (; pieceCount < ROWS_PER_CALL && row < count; ++pieceCount, ++row, within = 0)
        pieces[pieceCount] =
            iovec{const_cast<uint8_t*>(rows) + stride * row + within, rowBytes - within};
    return pieceCount;
}

}  // namespace

int64_t readRowsAt(int fd, off_t offset, uint8_t* rows, size_t stride, size_t rowBytes,
                   size_t count)
{
    const size_t total = rowBytes * count;
    if (stride == rowBytes)
        return readAt(fd, rows, total, offset);
    size_t done = 0;
    // A rowBytes of zero makes total zero, so the loop is skipped and rowPieces never divides by
    // it.
    while (done < total) {
        iovec pieces[ROWS_PER_CALL];
        const int pieceCount = rowPieces(rows, stride, rowBytes, count, done, pieces);
        // done counts row bytes without padding, so it serves as the file offset too: the file is
        // packed even though memory is stride apart.
        ssize_t n = preadv(fd, pieces, pieceCount, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

bool writeRows(int fd, const uint8_t* rows, size_t stride, size_t rowBytes, size_t count)
{
    const size_t total = rowBytes * count;
    if (stride == rowBytes)
        return writeAll(fd, rows, total);
    size_t done = 0;
    while (done < total) {
        iovec pieces[ROWS_PER_CALL];
        const int pieceCount = rowPieces(rows, stride, rowBytes, count, done, pieces);
        ssize_t n = writev(fd, pieces, pieceCount);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace pcxtool
