// Reading a DCX directory and turning a page number into the page's extent.
#include "dcx/dcx_directory.h"

#include <cstring>

#include "filter/result_codes.h"
#include "kernel/kernel_api.h"

namespace {

constexpr uint32_t NO_OFFSET = 0xFFFFFFFFu;

uint32_t loadLe32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The clamped page number a locating call works with: 1 to DCX_MAX_PAGES.
int32_t clampPage(int32_t page)
{
    if (page < 1)
        return 1;
    if (page > DCX_MAX_PAGES)
        return DCX_MAX_PAGES;
    return page;
}

// The file size, as the seek to the end reports it (untested: -1 wraps).
// Readers bound pages by it; a page of a file whose size is unknown has no
// end before the largest offset.
uint32_t fileEnd(int32_t handle)
{
    return static_cast<uint32_t>(kernelSeek(handle, 0, KERNEL_SEEK_END));
}

// The smallest directory offset above pageStart and below pageEnd, else pageEnd.
// Every listed page takes part, the requested page's own included.
uint32_t nextPageOffset(const uint8_t* directory, int32_t pageCount, uint32_t pageStart,
                        uint32_t pageEnd)
{
    for (uint32_t i = 0; i < static_cast<uint32_t>(pageCount); ++i) {
        uint32_t offset = dcxSlot(directory, i);
        if (offset > pageStart && offset < pageEnd)
            pageEnd = offset;
    }
    return pageEnd;
}

// A read that delivered fewer bytes than asked is the end of the file only if
// the file's size says so.
int32_t checkReadToEnd(int32_t handle, uint32_t delivered, uint32_t size)
{
    if (size == delivered)
        return SUCCESS;
    // A size below what was read is a seek that did not report the end.
    if (size < delivered)
        return ERROR_SEEK;
    // A larger size means a short read, unless the end measured again
    // disagrees: then it was the seek that misreported it.
    uint32_t again = 0;
    if (int32_t rc = dcxFileSize(handle, &again); rc != SUCCESS)
        return rc;
    return again == size ? ERROR_READ : ERROR_SEEK;
}

}  // namespace

uint32_t dcxSlot(const uint8_t* directory, uint32_t index)
{
    return loadLe32(directory + DCX_SLOT_SIZE + DCX_SLOT_SIZE * index);
}

void dcxSetSlot(uint8_t* directory, uint32_t index, uint32_t value)
{
    uint8_t* slot = directory + DCX_SLOT_SIZE + DCX_SLOT_SIZE * index;
    for (uint32_t i = 0; i < 4; ++i)
        slot[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool dcxHasMagic(const uint8_t* directory)
{
    return loadLe32(directory) == DCX_MAGIC;
}

int32_t dcxCountPages(const uint8_t* directory)
{
    // firstPage: the lowest offset listed so far that lies past the slot
    // listing it. An offset inside the directory itself is no page a later
    // slot could run into, so it bounds nothing.
    uint32_t firstPage = NO_OFFSET;
    int32_t count = 0;
    while (count < DCX_MAX_PAGES) {
        auto index = static_cast<uint32_t>(count);
        uint32_t slotEnd = DCX_SLOT_SIZE + DCX_SLOT_SIZE * (index + 1);
        if (slotEnd > firstPage)
            break;
        uint32_t offset = dcxSlot(directory, index);
        if (offset == 0)
            break;
        if (offset >= slotEnd && offset < firstPage)
            firstPage = offset;
        ++count;
    }
    return count;
}

void dcxReadDirectory(int32_t handle, uint8_t* directory)
{
    kernelSeek(handle, 0, KERNEL_SEEK_START);
    std::memset(directory, 0, DCX_DIRECTORY_SIZE);
    kernelRead(handle, directory, DCX_DIRECTORY_SIZE);
}

int32_t dcxFileSize(int32_t handle, uint32_t* size)
{
    int32_t end = kernelSeek(handle, 0, KERNEL_SEEK_END);
    if (end < 0)
        return ERROR_SEEK;
    *size = static_cast<uint32_t>(end);
    return SUCCESS;
}

int32_t dcxReadDirectoryForChange(int32_t handle, uint8_t* directory, uint32_t* fileSize)
{
    if (kernelSeek(handle, 0, KERNEL_SEEK_START) != 0)
        return ERROR_SEEK;
    std::memset(directory, 0, DCX_DIRECTORY_SIZE);
    int32_t delivered = kernelRead(handle, directory, DCX_DIRECTORY_SIZE);
    if (delivered < 0)
        return ERROR_READ;
    bool whole = static_cast<uint32_t>(delivered) == DCX_DIRECTORY_SIZE;
    if (whole && fileSize == nullptr)
        return SUCCESS;
    uint32_t size = 0;
    if (int32_t rc = dcxFileSize(handle, &size); rc != SUCCESS)
        return rc;
    if (fileSize != nullptr)
        *fileSize = size;
    if (whole)
        return size >= DCX_DIRECTORY_SIZE ? SUCCESS : ERROR_SEEK;
    return checkReadToEnd(handle, static_cast<uint32_t>(delivered), size);
}

int32_t dcxLocatePage(int32_t handle, int32_t* page, uint32_t* pageStart, uint32_t* pageEnd)
{
    auto* directory = static_cast<uint8_t*>(kernelAlloc(DCX_DIRECTORY_SIZE));
    if (directory == nullptr)
        return ERROR_NO_MEMORY;

    int32_t wanted = clampPage(*page);
    dcxReadDirectory(handle, directory);

    if (!dcxHasMagic(directory)) {
        // A plain PCX file: its one page runs from 0 to the end of the file.
        *page = 1;
        *pageStart = 0;
        *pageEnd = fileEnd(handle);
    } else {
        // Pages are numbered by their slots; a page beyond the directory's
        // last resolves to the last.
        int32_t pageCount = dcxCountPages(directory);
        int32_t found = wanted < pageCount ? wanted : pageCount;
        uint32_t start = found > 0 ? dcxSlot(directory, static_cast<uint32_t>(found - 1)) : 0;
        *page = found;
        *pageStart = start;
        *pageEnd = nextPageOffset(directory, pageCount, start, fileEnd(handle));
    }

    kernelFree(directory);
    return SUCCESS;
}
