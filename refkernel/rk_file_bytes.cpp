// The growing block of a memory file: the C heap for small files, a mapping
// of its own for large ones (see rk_file_bytes.h).
#include "refkernel/rk_file_bytes.h"

#include <cstdlib>
#include <cstring>

#include "refkernel/imgkernel.h"

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace rk {

namespace {

// The room a block that must hold needed bytes gets: twice the room it had,
// so that a file written in small pieces moves O(log n) times, but no more
// than a memory file may hold, which a 32-bit process may not have twice over.
size_t grownCapacity(size_t capacity, size_t needed)
{
    size_t doubled = capacity > RK_MEMORY_FILE_MAX_SIZE / 2 ? RK_MEMORY_FILE_MAX_SIZE : 2 * capacity;
    return needed > doubled ? needed : doubled;
}

#ifndef _WIN32
// A mapping's room is a whole number of these, so that huge pages can back it.
constexpr size_t MAPPING_STEP = size_t{2} << 20;

size_t roundUp(size_t value, size_t step)
{
    return (value + step - 1) / step * step;
}

uint8_t* mapBlock(size_t capacity)
{
    void* block = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
#ifdef MADV_HUGEPAGE
    madvise(block, capacity, MADV_HUGEPAGE);
#endif
    return static_cast<uint8_t*>(block);
}

// A mapping grown to capacity: in place or moved by the system without
// copying where it can (Linux), else a new mapping the bytes are copied to.
uint8_t* growMapping(FileBytes* bytes, size_t capacity)
{
#if defined(__linux__) && defined(MREMAP_MAYMOVE)
    void* moved = mremap(bytes->data, bytes->capacity, capacity, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED)
        return nullptr;
#ifdef MADV_HUGEPAGE
    madvise(moved, capacity, MADV_HUGEPAGE);
#endif
    return static_cast<uint8_t*>(moved);
#else
    uint8_t* block = mapBlock(capacity);
    if (block != nullptr) {
        std::memcpy(block, bytes->data, bytes->size);
        munmap(bytes->data, bytes->capacity);
    }
    return block;
#endif
}
#endif

// A heap block moves to a mapping once it reaches FILE_BYTES_OWN_MAPPING.
bool growBlock(FileBytes* bytes, size_t capacity)
{
#ifndef _WIN32
    if (capacity >= FILE_BYTES_OWN_MAPPING) {
        capacity = roundUp(capacity, MAPPING_STEP);
        uint8_t* block = bytes->mapped ? growMapping(bytes, capacity) : mapBlock(capacity);
        if (block == nullptr)
            return false;
        if (!bytes->mapped) {
            if (bytes->size > 0)
                std::memcpy(block, bytes->data, bytes->size);
            std::free(bytes->data);
        }
        bytes->data = block;
        bytes->capacity = capacity;
        bytes->mapped = true;
        return true;
    }
#endif
    void* block = std::realloc(bytes->data, capacity);
    if (block == nullptr)
        return false;
    bytes->data = static_cast<uint8_t*>(block);
    bytes->capacity = capacity;
    return true;
}

}  // namespace

FileBytes::~FileBytes()
{
    fileBytesClear(this);
}

bool fileBytesReserve(FileBytes* bytes, size_t capacity)
{
    return capacity <= bytes->capacity || growBlock(bytes, capacity);
}

bool fileBytesWrite(FileBytes* bytes, size_t offset, const void* data, size_t count)
{
    if (offset > SIZE_MAX - count)
        return false;
    const size_t end = offset + count;
    if (end > bytes->capacity && !growBlock(bytes, grownCapacity(bytes->capacity, end)))
        return false;
    if (offset > bytes->size)
        std::memset(bytes->data + bytes->size, 0, offset - bytes->size);
    if (count > 0)
        std::memcpy(bytes->data + offset, data, count);
    if (end > bytes->size)
        bytes->size = end;
    return true;
}

void fileBytesClear(FileBytes* bytes)
{
#ifndef _WIN32
    if (bytes->mapped)
        munmap(bytes->data, bytes->capacity);
    else
#endif
        std::free(bytes->data);
    bytes->data = nullptr;
    bytes->size = 0;
    bytes->capacity = 0;
    bytes->mapped = false;
}

}  // namespace rk
