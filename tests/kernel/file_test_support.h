// Shared by the tests of the file services: open modes, permissions and
// small helpers over handles.
#ifndef PCXFILTER_TESTS_KERNEL_FILE_TEST_SUPPORT_H
#define PCXFILTER_TESTS_KERNEL_FILE_TEST_SUPPORT_H

#include <cstring>

#include "kernel_test.h"
#include "support/fixtures.h"

namespace file_test {

using fixture::Bytes;

constexpr int32_t READ = KERNEL_OPEN_READ;
constexpr int32_t READ_WRITE = KERNEL_OPEN_READ_WRITE;
constexpr int32_t CREATE_READ_WRITE = KERNEL_OPEN_CREATE | KERNEL_OPEN_READ_WRITE;
constexpr int32_t PERMIT_READ = KERNEL_PERMISSION_READ;
constexpr int32_t PERMIT_WRITE = KERNEL_PERMISSION_WRITE;

inline Bytes bytesOf(const char* text)
{
    return Bytes(text, text + std::strlen(text));
}

// Up to count bytes read from the handle; none when the read fails.
inline Bytes readAll(int32_t handle, uint32_t count)
{
    Bytes bytes(count, 0xEE);
    int32_t got = kernelRead(handle, bytes.data(), count);
    bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return bytes;
}

// Bytes that repeat only after far more than a read-ahead's worth.
inline Bytes longFile(uint32_t size)
{
    Bytes bytes(size);
    for (uint32_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

}  // namespace file_test

#endif
