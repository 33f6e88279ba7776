// Page placement on save: chooses between a plain PCX file and a page of a
// DCX container, opens the file accordingly and, for a container, makes room
// in the directory area and prepares the directory that lists the new page.
#include "dcx/dcx_place.h"

#include <cstring>

#include "dcx/dcx_directory.h"
#include "filter/result_codes.h"
#include "kernel/kernel_api.h"

namespace {

constexpr int32_t OPEN_EXISTING = KERNEL_OPEN_READ_WRITE;                    // 2
constexpr int32_t OPEN_CREATE = KERNEL_OPEN_READ_WRITE | KERNEL_OPEN_CREATE;  // 0x102
constexpr uint32_t PAGE_POSITION_FLAGS = PAGE_REPLACE | PAGE_INSERT;
constexpr int32_t PROBE_FORMAT_PCX = 1;
constexpr uint32_t NO_PAGE_OFFSET = 0xFFFFFFFFu;
// The magic and one zero slot: where the data of a container without pages may start.
constexpr uint32_t EMPTY_DIRECTORY_END = 8;
constexpr uint32_t SLOT_BYTES = 4;

// What the container update holds and works out. Released by releaseUpdate
// in the order move buffer, directory copy, file.
struct ContainerUpdate {
    int32_t handle = -1;
    uint8_t* directory = nullptr;
    uint8_t* moveBuffer = nullptr;
    uint32_t fileSize = 0;         // as the seek to the end reported it after the open
    uint32_t fileLength = 0;       // the file's length once the directory area is complete
    int32_t pageCount = 0;         // m: pages listed before the save
    uint32_t dataStart = 0;        // R: lowest page offset, clamped to the directory area
    uint32_t directoryLength = 0;  // L: magic and slots up to the terminator, new page included
    uint32_t pageOffset = 0;       // N: where the new page's header goes
};

void releaseUpdate(ContainerUpdate* update)
{
    if (update->moveBuffer != nullptr)
        kernelFree(update->moveBuffer);
    update->moveBuffer = nullptr;
    if (update->directory != nullptr)
        kernelFree(update->directory);
    update->directory = nullptr;
    if (update->handle != -1)
        kernelClose(update->handle);
    update->handle = -1;
}

void setMagic(uint8_t* directory)
{
    for (uint32_t i = 0; i < 4; ++i)
        directory[i] = static_cast<uint8_t>(DCX_MAGIC >> (8 * i));
}

// Offsets are unsigned 32-bit values that travel through the kernel as int32_t.
int32_t seekTo(int32_t handle, uint32_t offset)
{
    int32_t landed = kernelSeek(handle, static_cast<int32_t>(offset), KERNEL_SEEK_START);
    return static_cast<uint32_t>(landed) == offset ? SUCCESS : ERROR_SEEK;
}

// The kernel's positions are signed 32-bit: no offset of the file may pass this.
constexpr uint32_t LARGEST_POSITION = 0x7FFFFFFFu;

int32_t writeExactly(int32_t handle, const uint8_t* data, uint32_t count)
{
    int32_t written = kernelWrite(handle, data, count);
    return static_cast<int64_t>(written) == static_cast<int64_t>(count) ? SUCCESS : ERROR_WRITE;
}

int32_t readExactly(int32_t handle, uint8_t* data, uint32_t count)
{
    int32_t got = kernelRead(handle, data, count);
    return static_cast<int64_t>(got) == static_cast<int64_t>(count) ? SUCCESS : ERROR_READ;
}

// The first length bytes of a directory copy, written at offset 0.
int32_t writeDirectory(int32_t handle, const uint8_t* directory, uint32_t length)
{
    if (int32_t rc = seekTo(handle, 0); rc != SUCCESS)
        return rc;
    return writeExactly(handle, directory, length);
}

// A first page, no append flag and no page flags: the page is the whole file.
bool isPlainWithoutProbe(const FilterSaveRequest* request)
{
    return request->pageOptions->pageNumber <= 1 && (request->flags & SAVE_FLAG_APPEND) == 0 &&
           (request->pageOptions->pageFlags & PAGE_POSITION_FLAGS) == 0;
}

struct OpenChoice {
    int32_t mode;
    bool container;
};

// Asks the kernel what the file holds and chooses the open mode and the path:
//   recognised,     T == 1, extraFlags 0x400  -> 0x102, plain
//   recognised,     any other T (0 or less included: a container without
//                   pages gets its page 1 like any other container) -> 2, container
//   not recognised, T == 1, extraFlags 0x400  -> 0x102, plain
//   not recognised, T <= 0                    -> 0x102, plain
//   not recognised, otherwise                 -> 0x102, container
// T is totalPages after the probe, preset to 1: a missing file keeps it.
OpenChoice chooseOpen(const FilterSaveRequest* request)
{
    FileInfoRecord info;
    std::memset(&info, 0, sizeof info);
    info.structSize = FILE_INFO_RECORD_SIZE;
    info.totalPages = 1;
    int32_t probed = 0;
    if (request->probeFileInfo != nullptr)
        probed = request->probeFileInfo(request->fileName, &info, FILE_INFO_RECORD_SIZE, 0, 0);

    bool recognised = probed == 1 && info.format == PROBE_FORMAT_PCX;
    bool keepPlain = info.totalPages == 1 && (request->extraFlags & SAVE_EXTRA_PLAIN) != 0;
    if (recognised)
        return {keepPlain ? OPEN_CREATE : OPEN_EXISTING, !keepPlain};
    return {OPEN_CREATE, !keepPlain && info.totalPages > 0};
}

// m and R from the directory as read. Content without the magic (a plain PCX
// file, an empty file, anything else) counts as one page at offset 0, or as
// none when the file is empty. Slot m becomes the terminator in the copy:
// where the file's directory ran into its first page, those bytes were the
// page's, and every listing written from the copy ends with that slot.
void countPages(ContainerUpdate* update)
{
    if (!dcxHasMagic(update->directory)) {
        std::memset(update->directory, 0, DCX_DIRECTORY_SIZE);
        update->pageCount = update->fileSize != 0 ? 1 : 0;
        update->dataStart = 0;
        return;
    }
    update->pageCount = dcxCountPages(update->directory);
    if (update->pageCount < DCX_MAX_PAGES)
        dcxSetSlot(update->directory, static_cast<uint32_t>(update->pageCount), 0);
    uint32_t lowest = NO_PAGE_OFFSET;
    for (int32_t i = 0; i < update->pageCount; ++i) {
        uint32_t offset = dcxSlot(update->directory, static_cast<uint32_t>(i));
        if (offset < lowest)
            lowest = offset;
    }
    if (lowest == NO_PAGE_OFFSET)
        update->dataStart = EMPTY_DIRECTORY_END;
    else
        update->dataStart = lowest < DCX_DIRECTORY_SIZE ? lowest : DCX_DIRECTORY_SIZE;
}

// Moves the bytes from dataStart to fileEnd - 1 up by shift, top piece first,
// so that every byte is read before a piece written above it can reach it.
int32_t moveData(const ContainerUpdate* update, uint32_t fileEnd, uint32_t shift)
{
    uint32_t readPos = fileEnd;
    uint32_t writePos = fileEnd + shift;
    uint32_t left = fileEnd - update->dataStart;
    while (left > 0) {
        uint32_t piece = left < DCX_MOVE_CHUNK ? left : DCX_MOVE_CHUNK;
        readPos -= piece;
        writePos -= piece;
        if (int32_t rc = seekTo(update->handle, readPos); rc != SUCCESS)
            return rc;
        if (int32_t rc = readExactly(update->handle, update->moveBuffer, piece); rc != SUCCESS)
            return rc;
        if (int32_t rc = seekTo(update->handle, writePos); rc != SUCCESS)
            return rc;
        if (int32_t rc = writeExactly(update->handle, update->moveBuffer, piece); rc != SUCCESS)
            return rc;
        left -= piece;
    }
    return SUCCESS;
}

// Makes the first DCX_DIRECTORY_SIZE bytes of the file the directory area:
// page data at and after R moves up by S = 4100 - R, the freed range is
// zeroed, the listed offsets follow the data, and the directory as it stands
// then (the pages listed before, no new slot) is written, so the moved pages
// stay reachable whatever happens to the rest of the save. Sets N.
int32_t growDirectoryArea(ContainerUpdate* update)
{
    uint32_t shift = DCX_DIRECTORY_SIZE - update->dataStart;
    update->moveBuffer = static_cast<uint8_t*>(kernelAlloc(DCX_MOVE_CHUNK));
    if (update->moveBuffer == nullptr)
        return ERROR_NO_MEMORY;

    // The end measured again must be the end the directory was read against:
    // a seek that reported another, moving data by it, would lose bytes.
    uint32_t fileEnd = 0;
    if (int32_t rc = dcxFileSize(update->handle, &fileEnd); rc != SUCCESS)
        return rc;
    if (fileEnd != update->fileSize)
        return ERROR_SEEK;
    uint32_t zeroStart = fileEnd;
    update->pageOffset = DCX_DIRECTORY_SIZE;
    if (update->dataStart < fileEnd) {
        if (static_cast<uint64_t>(fileEnd) + shift > LARGEST_POSITION)
            return ERROR_SEEK;
        // The file first takes its final length, so that no write of the move
        // depends on the kernel extending the file part-way.
        uint32_t lastByte = fileEnd + shift - 1;
        if (int32_t rc = seekTo(update->handle, lastByte); rc != SUCCESS)
            return rc;
        const uint8_t zero = 0;
        if (int32_t rc = writeExactly(update->handle, &zero, 1); rc != SUCCESS)
            return rc;
        // From the first piece moved until the directory below is written,
        // the file's directory still lists the old offsets while the data
        // under them is being overwritten: a failure in this window leaves
        // those pages unreachable. It is the one step of a save that cannot
        // fail without damage, and it happens at most once per container.
        if (int32_t rc = moveData(update, fileEnd, shift); rc != SUCCESS)
            return rc;
        zeroStart = update->dataStart;
        update->pageOffset = fileEnd + shift;
    }

    // The zero range never exceeds the directory area, so one buffer and one write do.
    uint32_t zeroLength = DCX_DIRECTORY_SIZE - zeroStart;
    std::memset(update->moveBuffer, 0, zeroLength);
    if (int32_t rc = seekTo(update->handle, zeroStart); rc != SUCCESS)
        return rc;
    if (int32_t rc = writeExactly(update->handle, update->moveBuffer, zeroLength); rc != SUCCESS)
        return rc;
    kernelFree(update->moveBuffer);
    update->moveBuffer = nullptr;
    update->fileLength = update->pageOffset;

    for (int32_t i = 0; i < update->pageCount; ++i) {
        auto index = static_cast<uint32_t>(i);
        dcxSetSlot(update->directory, index, dcxSlot(update->directory, index) + shift);
    }
    setMagic(update->directory);
    uint32_t movedLength = SLOT_BYTES * static_cast<uint32_t>(update->pageCount) + 8;
    return writeDirectory(update->handle, update->directory, movedLength);
}

// Leaves the handle at N. Where N is the end of the file, the end is measured
// once more and must be N: a size that a seek misreported is found here,
// before anything of the page is written.
int32_t seekToPage(const ContainerUpdate* update)
{
    if (update->pageOffset != update->fileLength)
        return seekTo(update->handle, update->pageOffset);
    uint32_t end = 0;
    if (int32_t rc = dcxFileSize(update->handle, &end); rc != SUCCESS)
        return rc;
    return end == update->pageOffset ? SUCCESS : ERROR_SEEK;
}

// Records N in the copy: over the replaced page's slot, in the inserted
// page's slot with the later slots moved up, or after the last slot. The
// placement keeps what undoEntry needs to take it out again.
void enterPage(ContainerUpdate* update, const PageOptions* options, DcxPlacement* placement)
{
    auto count = static_cast<uint32_t>(update->pageCount);
    auto index = static_cast<uint32_t>(options->pageNumber - 1);
    uint8_t* directory = update->directory;
    placement->listedLength = SLOT_BYTES * count + 8;
    if ((options->pageFlags & PAGE_REPLACE) != 0) {
        placement->entryKind = DCX_ENTRY_REPLACE;
        placement->replacedOffset = dcxSlot(directory, index);
        dcxSetSlot(directory, index, update->pageOffset);
    } else if ((options->pageFlags & PAGE_INSERT) != 0) {
        placement->entryKind = DCX_ENTRY_INSERT;
        for (uint32_t slot = count; slot > index; --slot)
            dcxSetSlot(directory, slot, dcxSlot(directory, slot - 1));
        dcxSetSlot(directory, index, update->pageOffset);
        dcxSetSlot(directory, count + 1, 0);
    } else {
        placement->entryKind = DCX_ENTRY_APPEND;
        index = count;
        dcxSetSlot(directory, count, update->pageOffset);
        dcxSetSlot(directory, count + 1, 0);
    }
    placement->entryIndex = index;
    setMagic(directory);
}

// Takes the new page out of the copy again: the m slots listed before the
// save, then the terminator.
void undoEntry(DcxPlacement* placement)
{
    uint8_t* directory = placement->directory;
    uint32_t count = (placement->listedLength - 8) / SLOT_BYTES;
    uint32_t index = placement->entryIndex;
    if (placement->entryKind == DCX_ENTRY_REPLACE) {
        dcxSetSlot(directory, index, placement->replacedOffset);
        return;
    }
    if (placement->entryKind == DCX_ENTRY_INSERT) {
        for (uint32_t slot = index; slot < count; ++slot)
            dcxSetSlot(directory, slot, dcxSlot(directory, slot + 1));
    }
    dcxSetSlot(directory, count, 0);
}

// The container path after the open: reads the directory, grows the area
// when the new directory does not fit below the first page, and leaves the
// handle at N with the copy listing the new page.
int32_t updateContainer(FilterSaveRequest* request, ContainerUpdate* update,
                        DcxPlacement* placement)
{
    PageOptions* options = request->pageOptions;
    if (options->pageNumber < 1)
        options->pageNumber = 1;

    update->directory = static_cast<uint8_t*>(kernelAlloc(DCX_DIRECTORY_SIZE));
    if (update->directory == nullptr)
        return ERROR_NO_MEMORY;
    // A directory that cannot be read whole is never taken for another: a
    // failed or short read would make the container look like plain content.
    if (int32_t rc = dcxReadDirectoryForChange(update->handle, update->directory,
                                               &update->fileSize);
        rc != SUCCESS)
        return rc;
    countPages(update);

    if (options->pageNumber > update->pageCount)
        options->pageFlags &= ~static_cast<uint32_t>(PAGE_POSITION_FLAGS);
    bool replace = (options->pageFlags & PAGE_REPLACE) != 0;
    // A full directory takes only a replace of one of its pages.
    if (update->pageCount == DCX_MAX_PAGES && !replace)
        return ERROR_WRITE;
    auto slots = static_cast<uint32_t>(update->pageCount) + (replace ? 1u : 2u);
    update->directoryLength = SLOT_BYTES * slots + 4;

    update->pageOffset = update->fileSize;
    update->fileLength = update->fileSize;
    if (update->directoryLength > update->dataStart) {
        if (int32_t rc = growDirectoryArea(update); rc != SUCCESS)
            return rc;
    }
    // Only a damaged container, all of whose slots lie beyond the end of the
    // file, can end before its directory does.
    if (update->directoryLength > update->pageOffset)
        update->pageOffset = update->directoryLength;

    enterPage(update, options, placement);
    return seekToPage(update);
}

}  // namespace

void dcxInitPlacement(DcxPlacement* placement)
{
    placement->handle = -1;
    placement->directory = nullptr;
    placement->directoryLength = 0;
    placement->listedLength = 0;
    placement->entryIndex = 0;
    placement->entryKind = DCX_ENTRY_APPEND;
    placement->replacedOffset = 0;
}

int32_t dcxPlacePage(FilterSaveRequest* request, DcxPlacement* placement)
{
    dcxInitPlacement(placement);
    if (request == nullptr || request->pageOptions == nullptr)
        return ERROR_INVALID_ARGUMENT;
    if (request->fileName == nullptr)
        return ERROR_CREATE;

    if (isPlainWithoutProbe(request)) {
        placement->handle = kernelOpen(request->fileName, OPEN_CREATE, KERNEL_PERMISSION_WRITE);
        return placement->handle != -1 ? SUCCESS : ERROR_CREATE;
    }

    // An append request appends whatever page it names.
    if ((request->flags & SAVE_FLAG_APPEND) != 0)
        request->pageOptions->pageFlags &= ~static_cast<uint32_t>(PAGE_POSITION_FLAGS);

    OpenChoice choice = chooseOpen(request);
    int32_t handle = kernelOpen(request->fileName, choice.mode, KERNEL_PERMISSION_WRITE);
    if (handle == -1)
        return ERROR_CREATE;
    if (!choice.container) {
        placement->handle = handle;
        return SUCCESS;
    }

    ContainerUpdate update;
    update.handle = handle;
    if (int32_t rc = updateContainer(request, &update, placement); rc != SUCCESS) {
        releaseUpdate(&update);
        return rc;
    }
    placement->handle = update.handle;
    placement->directory = update.directory;
    placement->directoryLength = update.directoryLength;
    return SUCCESS;
}

int32_t dcxCommitPlacement(DcxPlacement* placement)
{
    if (placement->directory == nullptr)
        return SUCCESS;
    int32_t rc = writeDirectory(placement->handle, placement->directory, placement->directoryLength);
    if (rc != ERROR_WRITE)
        return rc;
    // Whatever the short write left after the old listing's terminator is
    // ignored by every reader, so writing the old listing back is enough.
    undoEntry(placement);
    writeDirectory(placement->handle, placement->directory, placement->listedLength);
    return ERROR_WRITE;
}
