// The C runtime's descriptors, spelled the way each platform spells them,
// and whole reads and writes over them. Internal to the library.
#ifndef PCXFILTER_RK_OS_H
#define PCXFILTER_RK_OS_H

#include <cstdint>

namespace rk {

int osOpen(const char* name, bool readWrite, bool create, int32_t permission);
int64_t osSeek(int fd, int64_t offset, int whence);
int64_t osRead(int fd, void* buffer, uint32_t count);
int64_t osWrite(int fd, const void* buffer, uint32_t count);
void osClose(int fd);
bool osIsRegularFile(int fd);

// Reads until count bytes, the end of the file or a failure: the bytes
// read, or -1 when the first read failed.
int32_t readDescriptor(int fd, void* buffer, uint32_t count);
// Writes until count bytes or a failure: the bytes written, or -1 when the
// first write failed.
int32_t writeDescriptor(int fd, const void* buffer, uint32_t count);

}  // namespace rk

#endif
