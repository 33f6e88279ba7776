// The plain file calls the format readers and writers share: whole reads at
// an offset, whole writes, and the first bytes of a file.
#ifndef PCXTOOL_IMAGE_FILE_IO_H
#define PCXTOOL_IMAGE_FILE_IO_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace pcxtool {

// Closes an open file descriptor and sets it to -1; -1 is left alone.
void closeFd(int* fd);

// Reads up to size bytes at offset; fewer only at the end of the file.
// Returns -1 with errno set on a read error.
ssize_t readAt(int fd, uint8_t* bytes, size_t size, off_t offset);

// Writes every byte, in calls of at most LARGEST_TRANSFER; false with errno
// set when a write fails.
bool writeAll(int fd, const uint8_t* bytes, size_t size);

// Copies what from gives, to its end, into to; false with errno set when a
// read or a write fails, and readFailed saying which.
bool copyAll(int from, int to, bool* readFailed);

// Reads rowBytes bytes a row from offset on into rows, row i at rows +
// stride * i: plain reads where the rows lie back to back, else a row an
// iovec. Returns the bytes read, fewer at the end of the file; -1 with errno
// set on a read error.
int64_t readRowsAt(int fd, off_t offset, uint8_t* rows, size_t stride, size_t rowBytes,
                   size_t count);

// Writes rowBytes bytes of each of count rows stride apart, in the same
// way; false with errno set when a write fails.
bool writeRows(int fd, const uint8_t* rows, size_t stride, size_t rowBytes, size_t count);

// The first bytes of a file, fewer when it is shorter; false with why when
// it cannot be opened or read.
bool readFileStart(const std::string& path, uint8_t* bytes, size_t size, size_t* got,
                   std::string* error);

}  // namespace pcxtool

#endif
