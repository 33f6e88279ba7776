// Reading a DCX directory and turning a page number into the page's extent.
#include "dcx/dcx_directory.h"

#include <cstring>

#include "filter/result_codes.h"
#include "kernel/kernel_api.h"

namespace {

constexpr uint32_t MAGIC_BYTES = 4;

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
uint32_t fileEnd(int32_t handle)
{
    return static_cast<uint32_t>(kernelSeek(handle, 0, KERNEL_SEEK_END));
}

// The smallest directory offset above pageStart and below pageEnd, else pageEnd.
// Every slot up to the first zero takes part, the requested page's own included.
uint32_t nextPageOffset(const uint8_t* directory, uint32_t pageStart, uint32_t pageEnd)
{
    for (uint32_t i = 0; i < static_cast<uint32_t>(DCX_MAX_PAGES); ++i) {
        uint32_t offset = dcxSlot(directory, i);
        if (offset == 0)
            break;
        if (offset > pageStart && offset < pageEnd)
            pageEnd = offset;
    }
    return pageEnd;
}

}  // namespace

uint32_t dcxSlot(const uint8_t* directory, uint32_t index)
{
    return loadLe32(directory + MAGIC_BYTES + 4 * index);
}

void dcxSetSlot(uint8_t* directory, uint32_t index, uint32_t value)
{
    uint8_t* slot = directory + MAGIC_BYTES + 4 * index;
    for (uint32_t i = 0; i < 4; ++i)
        slot[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool dcxHasMagic(const uint8_t* directory)
{
    return loadLe32(directory) == DCX_MAGIC;
}

int32_t dcxCountPages(const uint8_t* directory)
{
    int32_t count = 0;
    while (count < DCX_MAX_PAGES && dcxSlot(directory, static_cast<uint32_t>(count)) != 0)
        ++count;
    return count;
}

void dcxReadDirectory(int32_t handle, uint8_t* directory)
{
    kernelSeek(handle, 0, KERNEL_SEEK_START);
    std::memset(directory, 0, DCX_DIRECTORY_SIZE);
    kernelRead(handle, directory, DCX_DIRECTORY_SIZE);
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
        // Pages are numbered by their slots; the walk stops at the first zero
        // slot, so a page beyond the directory's last resolves to the last.
        uint32_t start = 0;
        int32_t found = 0;
        while (found < wanted && dcxSlot(directory, static_cast<uint32_t>(found)) != 0) {
            start = dcxSlot(directory, static_cast<uint32_t>(found));
            ++found;
        }
        *page = found;
        *pageStart = start;
        *pageEnd = nextPageOffset(directory, start, fileEnd(handle));
    }

    kernelFree(directory);
    return SUCCESS;
}
