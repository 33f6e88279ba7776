// The plain file calls the format readers and writers share: whole reads at
// an offset, whole writes, and the first bytes of a file.
#ifndef PCXTOOL_IMAGE_FILE_IO_H
#define PCXTOOL_IMAGE_FILE_IO_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace pcxtool {

// The most one read or write call moves.
constexpr size_t LARGEST_TRANSFER = size_t{1} << 30;
// iovecs per preadv or writev call.
constexpr int ROWS_PER_CALL = 1024;

// Closes an open file descriptor and sets it to -1; -1 is left alone.
void closeFd(int* fd);

// Reads up to size bytes at offset; fewer only at the end of the file.
// Returns -1 with errno set on a read error.
ssize_t readAt(int fd, uint8_t* bytes, size_t size, off_t offset);

// Writes every byte, in calls of at most LARGEST_TRANSFER; false with errno
// set when a write fails.
bool writeAll(int fd, const uint8_t* bytes, size_t size);

// The first bytes of a file, fewer when it is shorter; false with why when
// it cannot be opened or read.
bool readFileStart(const std::string& path, uint8_t* bytes, size_t size, size_t* got,
                   std::string* error);

}  // namespace pcxtool

#endif
