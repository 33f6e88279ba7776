// Page deletion: removes one slot from a container's directory and writes the
// shortened list back. Page data never moves and the file keeps its length.
#include "dcx/dcx_delete.h"

#include <cstring>

#include "dcx/dcx_directory.h"
#include "filter/result_codes.h"
#include "kernel/kernel_api.h"

namespace {

constexpr int32_t LAST_PAGE = -1;
// Byte offset of slot 0: the magic comes first.
constexpr uint32_t FIRST_SLOT = DCX_SLOT_SIZE;

// What a deletion holds; released in the order directory copy, file.
struct DeleteJob {
    int32_t handle = -1;
    uint8_t* directory = nullptr;
};

void releaseDelete(DeleteJob* job)
{
    if (job->directory != nullptr)
        kernelFree(job->directory);
    if (job->handle != -1)
        kernelClose(job->handle);
}

// The first length bytes of the copy, written at offset 0. Written anywhere
// else, the directory would land on page data.
int32_t writeListing(int32_t handle, const uint8_t* directory, uint32_t length)
{
    if (kernelSeek(handle, 0, KERNEL_SEEK_START) != 0)
        return ERROR_SEEK;
    int32_t written = kernelWrite(handle, directory, length);
    return static_cast<int64_t>(written) == static_cast<int64_t>(length) ? SUCCESS : ERROR_WRITE;
}

// Takes slot `removed` out of the first pageCount slots: the later ones move
// down over it and the last becomes the terminator. The copy's bytes past
// the listing (in a directory without a terminating zero, the first page's)
// are never moved in.
void removeSlot(uint8_t* directory, uint32_t removed, uint32_t pageCount)
{
    uint8_t* target = directory + FIRST_SLOT + DCX_SLOT_SIZE * removed;
    std::memmove(target, target + DCX_SLOT_SIZE, DCX_SLOT_SIZE * (pageCount - 1 - removed));
    dcxSetSlot(directory, pageCount - 1, 0);
}

// The listing as read, from the copy that removeSlot changed.
void restoreSlot(uint8_t* directory, uint32_t removed, uint32_t pageCount, uint32_t offset)
{
    uint8_t* target = directory + FIRST_SLOT + DCX_SLOT_SIZE * removed;
    std::memmove(target + DCX_SLOT_SIZE, target, DCX_SLOT_SIZE * (pageCount - 1 - removed));
    dcxSetSlot(directory, removed, offset);
}

// Writes the listing without slot `removed`: the magic, the remaining slots
// and a zero, as many bytes as the listing held before, so the old
// terminator (or the first page) stays as it is. A short write leaves a mix
// of the old and new slots: the listing as it was is written back over it,
// so a failed delete lists what it did.
int32_t writeWithout(DeleteJob* job, uint32_t removed, uint32_t pageCount)
{
    uint32_t removedOffset = dcxSlot(job->directory, removed);
    uint32_t length = FIRST_SLOT + DCX_SLOT_SIZE * pageCount;
    removeSlot(job->directory, removed, pageCount);
    int32_t rc = writeListing(job->handle, job->directory, length);
    if (rc != ERROR_WRITE)
        return rc;
    restoreSlot(job->directory, removed, pageCount, removedOffset);
    writeListing(job->handle, job->directory, length);
    return ERROR_WRITE;
}

// The page to remove, 1 to pageCount, or 0 when the request names none.
int32_t chosenPage(int32_t requested, int32_t pageCount)
{
    if (requested == LAST_PAGE)
        return pageCount;
    if (requested < 1 || requested > pageCount)
        return 0;
    return requested;
}

int32_t deletePage(const FilterDeleteRequest* request, DeleteJob* job)
{
    job->handle = kernelOpen(request->fileName, KERNEL_OPEN_READ_WRITE, KERNEL_PERMISSION_WRITE);
    if (job->handle == -1)
        return ERROR_OPEN;
    job->directory = static_cast<uint8_t*>(kernelAlloc(DCX_DIRECTORY_SIZE));
    if (job->directory == nullptr)
        return ERROR_NO_MEMORY;
    // A directory not read whole could count fewer pages than it lists, and
    // writing that count back would drop the rest.
    if (int32_t rc = dcxReadDirectoryForChange(job->handle, job->directory, nullptr);
        rc != SUCCESS)
        return rc;

    if (!dcxHasMagic(job->directory))
        return ERROR_NOT_MULTIPAGE;
    // A container keeps at least one page.
    int32_t pageCount = dcxCountPages(job->directory);
    if (pageCount < 2)
        return ERROR_NOT_MULTIPAGE;
    if (pageCount == DCX_MAX_PAGES)
        return ERROR_PAGE_RANGE;
    int32_t page = chosenPage(request->pageNumber, pageCount);
    if (page == 0)
        return ERROR_PAGE_RANGE;

    return writeWithout(job, static_cast<uint32_t>(page - 1), static_cast<uint32_t>(pageCount));
}

}  // namespace

int32_t pcxDeletePage(FilterDeleteRequest* request)
{
    if (request == nullptr)
        return ERROR_INVALID_ARGUMENT;
    if (request->fileName == nullptr)
        return ERROR_NO_FILE_NAME;
    DeleteJob job;
    int32_t rc = deletePage(request, &job);
    releaseDelete(&job);
    return rc;
}
