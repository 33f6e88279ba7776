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
    uint32_t slotAfterListing = 0;  // slot m as read, before the terminator replaced it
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
    if (update->pageCount < DCX_MAX_PAGES) {
        auto terminator = static_cast<uint32_t>(update->pageCount);
        update->slotAfterListing = dcxSlot(update->directory, terminator);
        dcxSetSlot(update->directory, terminator, 0);
    }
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

// How far a growth of the directory area has got, so that a failure on the
// way can put the file back as it was read. R and the offsets listed before
// are the update's; F is fileEnd, S is shift.
struct Growth {
    uint32_t fileEnd = 0;
    uint32_t shift = 0;
    bool extending = false;         // the write that gives the file its length F + S was made
    bool extended = false;          // and it succeeded
    uint32_t movedFrom = 0;         // all of [movedFrom, F) has been copied to +S
    bool pieceWriteFailed = false;  // the piece at pieceStart did not reach +S whole
    uint32_t pieceStart = 0;        // its bytes as read are still in the move buffer
    uint32_t pieceLength = 0;
    bool directoryBegun = false;    // the moved directory's write at 0 has begun
};

// Copies [start, end) up by shift, top piece first, so that every byte is
// read before a piece written above it can reach it. movedFrom follows each
// piece written whole; a piece whose write fails is left in the move buffer.
int32_t moveUp(const ContainerUpdate* update, uint32_t start, uint32_t end, uint32_t shift,
               Growth* growth)
{
    growth->movedFrom = end;
    uint32_t readPos = end;
    while (readPos > start) {
        uint32_t left = readPos - start;
        uint32_t piece = left < DCX_MOVE_CHUNK ? left : DCX_MOVE_CHUNK;
        readPos -= piece;
        if (int32_t rc = seekTo(update->handle, readPos); rc != SUCCESS)
            return rc;
        if (int32_t rc = readExactly(update->handle, update->moveBuffer, piece); rc != SUCCESS)
            return rc;
        if (int32_t rc = seekTo(update->handle, readPos + shift); rc != SUCCESS)
            return rc;
        if (int32_t rc = writeExactly(update->handle, update->moveBuffer, piece); rc != SUCCESS) {
            growth->pieceWriteFailed = true;
            growth->pieceStart = readPos;
            growth->pieceLength = piece;
            return rc;
        }
        growth->movedFrom = readPos;
    }
    return SUCCESS;
}

// Copies [start + shift, end + shift) back down to [start, end), lowest piece
// first: moving down, no piece written reaches a byte not yet read.
int32_t moveDown(const ContainerUpdate* update, uint32_t start, uint32_t end, uint32_t shift)
{
    for (uint32_t at = start; at < end;) {
        uint32_t left = end - at;
        uint32_t piece = left < DCX_MOVE_CHUNK ? left : DCX_MOVE_CHUNK;
        if (int32_t rc = seekTo(update->handle, at + shift); rc != SUCCESS)
            return rc;
        if (int32_t rc = readExactly(update->handle, update->moveBuffer, piece); rc != SUCCESS)
            return rc;
        if (int32_t rc = seekTo(update->handle, at); rc != SUCCESS)
            return rc;
        if (int32_t rc = writeExactly(update->handle, update->moveBuffer, piece); rc != SUCCESS)
            return rc;
        at += piece;
    }
    return SUCCESS;
}

// Puts the page data back at [R, F). A piece whose write failed may have
// overwritten part of its own source, which it overlaps when S is smaller
// than the piece: its bytes go back first. The file stays S bytes longer;
// where nothing reached the range past F, it is filled as the move would
// have filled it, so that the file ends with the bytes it ended with before
// (a last page's 256-colour trailer stays the last bytes of its extent).
int32_t undoMove(const ContainerUpdate* update, const Growth* growth)
{
    if (growth->pieceWriteFailed) {
        if (int32_t rc = seekTo(update->handle, growth->pieceStart); rc != SUCCESS)
            return rc;
        if (int32_t rc = writeExactly(update->handle, update->moveBuffer, growth->pieceLength);
            rc != SUCCESS)
            return rc;
    }
    if (growth->movedFrom < growth->fileEnd)
        return moveDown(update, growth->movedFrom, growth->fileEnd, growth->shift);
    if (!growth->extending)
        return SUCCESS;
    // A failed extension may still have lengthened the file.
    if (!growth->extended) {
        uint32_t end = 0;
        if (int32_t rc = dcxFileSize(update->handle, &end); rc != SUCCESS)
            return rc;
        if (end <= growth->fileEnd)
            return SUCCESS;
    }
    uint32_t tailStart = growth->fileEnd - update->dataStart > growth->shift
                             ? growth->fileEnd - growth->shift
                             : update->dataStart;
    Growth tail;
    return moveUp(update, tailStart, growth->fileEnd, growth->shift, &tail);
}

// Writes back the directory bytes below R as they were read: the listed
// offsets without the shift, the slot after them as it stood.
int32_t undoDirectory(ContainerUpdate* update, const Growth* growth)
{
    for (int32_t i = 0; i < update->pageCount; ++i) {
        auto index = static_cast<uint32_t>(i);
        dcxSetSlot(update->directory, index, dcxSlot(update->directory, index) - growth->shift);
    }
    if (update->pageCount < DCX_MAX_PAGES)
        dcxSetSlot(update->directory, static_cast<uint32_t>(update->pageCount),
                   update->slotAfterListing);
    uint32_t listedLength = DCX_SLOT_SIZE * static_cast<uint32_t>(update->pageCount) + 8;
    uint32_t length = listedLength < update->dataStart ? listedLength : update->dataStart;
    if (length == 0)
        return SUCCESS;
    return writeDirectory(update->handle, update->directory, length);
}

// After a failed growth: every page listed before is listed again at the
// bytes it had. SUCCESS, or the code of the undo's own failure, after which
// nothing more can be done.
int32_t undoGrowth(ContainerUpdate* update, const Growth* growth)
{
    if (int32_t rc = undoMove(update, growth); rc != SUCCESS)
        return rc;
    if (!growth->directoryBegun)
        return SUCCESS;
    return undoDirectory(update, growth);
}

// The data at and after R moves up by S, the range freed below 4100 is
// zeroed, and the directory is written with the listed offsets following
// the data. Sets N.
int32_t moveDataUp(ContainerUpdate* update, Growth* growth)
{
    uint32_t fileEnd = growth->fileEnd;
    uint32_t shift = growth->shift;
    uint32_t zeroStart = fileEnd;
    growth->movedFrom = fileEnd;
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
        growth->extending = true;
        if (int32_t rc = writeExactly(update->handle, &zero, 1); rc != SUCCESS)
            return rc;
        growth->extended = true;
        // Until the directory below is written, the file's directory lists
        // the old offsets while the data under them is being overwritten: a
        // failure from here on must be undone (growDirectoryArea does).
        if (int32_t rc = moveUp(update, update->dataStart, fileEnd, shift, growth); rc != SUCCESS)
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
    update->fileLength = update->pageOffset;

    for (int32_t i = 0; i < update->pageCount; ++i) {
        auto index = static_cast<uint32_t>(i);
        dcxSetSlot(update->directory, index, dcxSlot(update->directory, index) + shift);
    }
    setMagic(update->directory);
    uint32_t movedLength = DCX_SLOT_SIZE * static_cast<uint32_t>(update->pageCount) + 8;
    growth->directoryBegun = true;
    return writeDirectory(update->handle, update->directory, movedLength);
}

// Makes the first DCX_DIRECTORY_SIZE bytes of the file the directory area:
// page data at and after R moves up by S = 4100 - R, the freed range is
// zeroed, the listed offsets follow the data, and the directory as it stands
// then (the pages listed before, no new slot) is written, so the moved pages
// stay reachable whatever happens to the rest of the save. Sets N. A growth
// that fails is undone, as far as the kernel lets it: the pages listed
// before are listed at the bytes they had, in a file that may be S bytes
// longer; the first failure's code is returned.
int32_t growDirectoryArea(ContainerUpdate* update)
{
    Growth growth;
    growth.shift = DCX_DIRECTORY_SIZE - update->dataStart;
    update->moveBuffer = static_cast<uint8_t*>(kernelAlloc(DCX_MOVE_CHUNK));
    if (update->moveBuffer == nullptr)
        return ERROR_NO_MEMORY;

    // The end measured again must be the end the directory was read against:
    // a seek that reported another, moving data by it, would lose bytes.
    if (int32_t rc = dcxFileSize(update->handle, &growth.fileEnd); rc != SUCCESS)
        return rc;
    if (growth.fileEnd != update->fileSize)
        return ERROR_SEEK;
    if (int32_t rc = moveDataUp(update, &growth); rc != SUCCESS) {
        // The growth's failure is what the save reports, whether or not the
        // undo could be completed: a failing undo tells nothing more.
        undoGrowth(update, &growth);
        return rc;
    }
    // The buffer is kept until the directory is written: undoing a failed
    // write of it moves the data back.
    kernelFree(update->moveBuffer);
    update->moveBuffer = nullptr;
    return SUCCESS;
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
    placement->listedLength = DCX_SLOT_SIZE * count + 8;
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
    uint32_t count = (placement->listedLength - 8) / DCX_SLOT_SIZE;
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
    update->directoryLength = DCX_SLOT_SIZE * slots + 4;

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
