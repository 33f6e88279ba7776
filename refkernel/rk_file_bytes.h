// The bytes of a memory file: one block that grows to at least twice its
// room whenever a write needs more. Internal to the library.
#ifndef PCXFILTER_RK_FILE_BYTES_H
#define PCXFILTER_RK_FILE_BYTES_H

#include <cstddef>
#include <cstdint>

namespace rk {

// Small files live in the C heap, which hands a file made again after one
// was removed the memory it already touched. From FILE_BYTES_OWN_MAPPING
// on, the block is a mapping of its own, advised to be backed with huge
// pages and, where the system can, grown without copying what it holds: a
// large file written a row at a time otherwise spends most of its time in
// fresh 4 KiB pages and in copies of itself as it doubles.
struct FileBytes {
    uint8_t* data = nullptr;
    size_t size = 0;      // bytes the file holds
    size_t capacity = 0;  // bytes of the block
    bool mapped = false;  // the block is a mapping of its own, not from the heap

    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes();
};

constexpr size_t FILE_BYTES_OWN_MAPPING = size_t{8} << 20;

// Makes room for capacity bytes, keeping the bytes held. False when there
// is no memory for it; the bytes are then as they were.
bool fileBytesReserve(FileBytes* bytes, size_t capacity);

// Puts count bytes at offset, growing the file to offset + count when it is
// shorter; bytes between its old end and offset read as zero. False when
// there is no memory for it; the file is then as it was.
bool fileBytesWrite(FileBytes* bytes, size_t offset, const void* data, size_t count);

// Frees the block; the file is then empty.
void fileBytesClear(FileBytes* bytes);

}  // namespace rk

#endif
