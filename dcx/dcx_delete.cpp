// Page deletion: removes one slot from a container's directory and writes the
// shortened list back. Page data never moves and the file keeps its length.
#include "dcx/dcx_delete.h"

#include <cstring>

#include "dcx/dcx_directory.h"
#include "filter/result_codes.h"
#include "kernel/kernel_api.h"

namespace {

constexpr int32_t LAST_PAGE = -1;
constexpr uint32_t SLOT_BYTES = 4;
// Byte offset of slot 0: the magic comes first.
constexpr uint32_t FIRST_SLOT = 4;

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
    dcxReadDirectory(job->handle, job->directory);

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

    // Slots page .. pageCount (the terminator included) move down over the
    // removed slot; the old terminator beyond the written bytes stays as it is.
    auto removed = static_cast<uint32_t>(page - 1);
    auto moved = static_cast<uint32_t>(pageCount - page + 1);
    uint8_t* target = job->directory + FIRST_SLOT + SLOT_BYTES * removed;
    std::memmove(target, target + SLOT_BYTES, SLOT_BYTES * moved);

    // Written anywhere else, the directory would land on page data.
    if (kernelSeek(job->handle, 0, KERNEL_SEEK_START) != 0)
        return ERROR_SEEK;
    uint32_t length = FIRST_SLOT + SLOT_BYTES * static_cast<uint32_t>(pageCount);
    int32_t written = kernelWrite(job->handle, job->directory, length);
    return static_cast<int64_t>(written) == static_cast<int64_t>(length) ? SUCCESS : ERROR_WRITE;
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
