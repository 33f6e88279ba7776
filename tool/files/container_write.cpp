// Writing containers of stored pages: a page copied into a PCX or DCX file,
// a directory rewritten in place, and a container rewritten whole.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "files/container.h"
#include "files/container_io.h"
#include "filter/pcx_format.h"

namespace pcxtool {

namespace {

// What a copy into a DCX target works on: the target's pages, where its page
// data begins and where the new page goes.
struct TargetUpdate {
    // Empty for an empty target; a plain PCX target has the single offset 0.
    std::vector<uint32_t> offsets;
    // Kept in step by growDirectoryArea when the data moves.
    uint64_t fileSize = 0;
    uint64_t dataStart = 0;  // R: lowest page offset, at most 4100
    // False for an empty target as well as a plain PCX one, and both then need a directory area
    // made.
    bool hasMagic = false;
};

bool writeStoredBytes(const ContainerFile& source, const StoredPage& stored,
                      const ContainerFile& target, uint64_t at, std::string* error)
{
    for (const ByteRange& range : stored.ranges) {
        if (!copyBytesAt(source, range.offset, range.length, target, at, error))
            return false;
        // The ranges land without a gap, so a palette trailer that stood apart from its data in
        // the source follows it directly in the copy.
        at += range.length;
    }
    return true;
}

// The directory's bytes: the magic, the slots and the terminating zero.
std::vector<uint8_t> directoryBytes(const std::vector<uint32_t>& offsets)
{
    // Two more than the pages: one for the magic, one for the terminator that the zero fill
    // provides. Three pages take 20 bytes, and 1023 take the full 4100.
    std::vector<uint8_t> bytes(DCX_SLOT_SIZE * (offsets.size() + 2), 0);
    putLittleEndian32(bytes.data(), DCX_MAGIC);
    for (size_t i = 0; i < offsets.size(); ++i)
        putLittleEndian32(&bytes[DCX_SLOT_SIZE * (i + 1)], offsets[i]);
    return bytes;
}

bool readTarget(const ContainerFile& target, TargetUpdate* update, std::string* error)
{
    if (!sizeOf(target, &update->fileSize, error))
        return false;
    // An empty target is valid here but refused by readListing, so it returns first, with no pages
    // and dataStart 0.
    if (update->fileSize == 0)
        return true;
    ContainerListing listing;
    if (!readListing(target, &listing, error))
        return false;
    update->hasMagic = listing.kind == ContainerKind::DCX;
    update->offsets = listing.offsets;
    // Starting at 4100 caps dataStart, so the shift computed from it cannot go below zero.
    uint64_t lowest = DCX_DIRECTORY_SIZE;
    for (uint32_t offset : update->offsets)
        if (offset < lowest)
            lowest = offset;
    update->dataStart = lowest;
    return true;
}

std::string rangeWords(const ContainerFile& target, int32_t pages, bool insert)
{
    return target.name + ": no page " + (insert ? "to insert as" : "to replace") +
           " there (the file has " + std::to_string(pages) + (pages == 1 ? " page" : " pages") +
           "; " + (insert ? "insert as page 1 to " + std::to_string(pages + 1)
                          : "replace page 1 to " + std::to_string(pages)) +
           ")";
}

bool placementOk(const ContainerFile& target, const TargetUpdate& update,
                 const PagePlacement& placement, std::string* error)
{
    const auto pages = static_cast<int32_t>(update.offsets.size());
    // A replacement adds no slot, so a full container still accepts one.
    if (placement.place != PagePlace::REPLACE && pages >= DCX_MAX_PAGES) {
        *error = target.name + ": the DCX file is full (" + std::to_string(DCX_MAX_PAGES) +
                 " pages)";
        return false;
    }
    // For four pages an insert takes 1 to 5, where 5 has the effect of an append, and a
    // replacement takes 1 to 4. An empty target takes an insert only as page 1.
    if (placement.place == PagePlace::INSERT && (placement.page < 1 || placement.page > pages + 1)) {
        *error = rangeWords(target, pages, true);
        return false;
    }
    if (placement.place == PagePlace::REPLACE && (placement.page < 1 || placement.page > pages)) {
        *error = rangeWords(target, pages, false);
        return false;
    }
    return true;
}

// Makes the first 4100 bytes the directory area: page data at and after R
// moves up by 4100 - R, the bytes freed below 4100 become zero.
bool growDirectoryArea(const ContainerFile& target, TargetUpdate* update, std::string* error)
{
    // A plain PCX file of 5000 bytes has R at 0, so it moves by 4100 and ends at 9100. A container
    // of 10000 bytes with R at 64 moves by 4036 and ends at 14036.
    const uint64_t shift = DCX_DIRECTORY_SIZE - update->dataStart;
    uint64_t zeroFrom = update->fileSize;
    if (update->dataStart < update->fileSize) {
        // The move must come before the zeros are written, since they cover the place the data
        // leaves.
        if (!copyBytesAt(target, update->dataStart, update->fileSize - update->dataStart, target,
                         update->dataStart + shift, error))
            return false;
        zeroFrom = update->dataStart;
        update->fileSize += shift;
    } else {
        // No byte lies at or after R, so nothing moves. The file is at most R long, hence at most
        // 4100, and the zeros extend it from its old end to 4100.
        update->fileSize = DCX_DIRECTORY_SIZE;
    }
    const std::vector<uint8_t> zeros(DCX_DIRECTORY_SIZE - zeroFrom, 0);
    if (!writeAt(target, zeroFrom, zeros.data(), zeros.size(), error))
        return false;
    // The slots in the file are stale from here until copyPageIntoDcx writes the directory from
    // these offsets.
    for (uint32_t& offset : update->offsets)
        offset += static_cast<uint32_t>(shift);
    update->dataStart = DCX_DIRECTORY_SIZE;
    return true;
}

// Relies on placementOk having checked the page, which counts from 1 while the vector counts from
// 0. Inserting as page count + 1 lands at the vector's end.
void enterPage(TargetUpdate* update, const PagePlacement& placement, uint32_t offset)
{
    std::vector<uint32_t>& offsets = update->offsets;
    if (placement.place == PagePlace::REPLACE)
        offsets[static_cast<size_t>(placement.page) - 1] = offset;
    else if (placement.place == PagePlace::INSERT)
        offsets.insert(offsets.begin() + (placement.page - 1), offset);
    else
        offsets.push_back(offset);
}

// True means refused, with the message set; an end of exactly 2 GiB is refused too.
bool pastPositions(const ContainerFile& file, uint64_t end, std::string* error)
{
    if (end < CONTAINER_POSITION_LIMIT)
        return false;
    *error = file.name + ": the file would reach 2 GiB, past the positions the kernel can seek to";
    return true;
}

}  // namespace

bool copyPageAsPcx(const ContainerFile& source, const StoredPage& stored,
                   const ContainerFile& target, std::string* error)
{
    const uint64_t length = storedLength(stored);
    if (pastPositions(target, length, error) ||
        !writeStoredBytes(source, stored, target, 0, error))
        return false;
    // Cuts off what a longer earlier content of target leaves behind the page.
    if (ftruncate(target.fd, static_cast<off_t>(length)) != 0) {
        *error = target.name + ": cannot set its length: " + std::strerror(errno);
        return false;
    }
    return true;
}

// Works out the whole result first, so that each refusal comes before the first write. Then it
// makes room for the directory if needed, stores the page's bytes and writes the directory last,
// so that no slot names the new page before its bytes are there.
bool copyPageIntoDcx(const ContainerFile& source, const StoredPage& stored,
                     const ContainerFile& target, const PagePlacement& placement,
                     std::string* error)
{
    TargetUpdate update;
    if (!readTarget(target, &update, error) || !placementOk(target, update, placement, error))
        return false;
    const uint64_t slots = update.offsets.size() + (placement.place == PagePlace::REPLACE ? 0 : 1);
    const uint64_t directoryLength = DCX_SLOT_SIZE * (slots + 2);
    // With 20 pages and data from 88, the directory takes exactly 88 bytes. An append needs 92 and
    // so moves the data, while a replacement still fits.
    const bool grows = !update.hasMagic || directoryLength > update.dataStart;
    const uint64_t shift = grows ? DCX_DIRECTORY_SIZE - update.dataStart : 0;
    // Foretells the size growDirectoryArea will leave, and must change with it, or the page would
    // not go at the file's end.
    const uint64_t grownSize = grows && update.dataStart >= update.fileSize
                                   ? DCX_DIRECTORY_SIZE
                                   : update.fileSize + shift;
    // A file can end before its directory does when its slots point past its end. Starting no
    // lower than directoryLength keeps the directory written below from covering the new page.
    const uint64_t pageAt = grownSize > directoryLength ? grownSize : directoryLength;
    if (pastPositions(target, pageAt + storedLength(stored), error))
        return false;
    if (grows && !growDirectoryArea(target, &update, error))
        return false;
    if (!writeStoredBytes(source, stored, target, pageAt, error))
        return false;
    // The cast loses nothing, since pastPositions has bounded pageAt below 2 GiB.
    enterPage(&update, placement, static_cast<uint32_t>(pageAt));
    const std::vector<uint8_t> directory = directoryBytes(update.offsets);
    return writeAt(target, 0, directory.data(), directory.size(), error);
}

bool writeDirectoryInPlace(const ContainerFile& file, const ContainerListing& listing,
                           const std::vector<uint32_t>& offsets, std::string* error)
{
    std::vector<uint32_t> now = listing.offsets;
    std::vector<uint32_t> wanted = offsets;
    // Sorted copies are compared, so an offset listed twice must also appear twice in the new
    // order.
    std::sort(now.begin(), now.end());
    std::sort(wanted.begin(), wanted.end());
    if (listing.kind != ContainerKind::DCX || now != wanted) {
        *error = file.name + ": the new directory must list the same pages";
        return false;
    }
    // Built from offsets and not from wanted, which has lost the requested order by being sorted.
    std::vector<uint8_t> directory = directoryBytes(offsets);
    // A list that ended at the first page's data rather than at a zero slot
    // keeps ending there: its terminator would overwrite page data.
    if (!listing.terminated)
        directory.resize(directory.size() - DCX_SLOT_SIZE);
    if (!writeAt(file, 0, directory.data(), directory.size(), error))
        return false;
    if (fsync(file.fd) != 0) {
        *error = file.name + ": flushing it to disk failed: " + std::strerror(errno);
        return false;
    }
    return true;
}

// Pages of 5000 and 3000 bytes give 12100. A page listed twice counts twice, as rewriteContainer
// writes it twice.
uint64_t rewrittenSize(const std::vector<StoredPage>& pages)
{
    uint64_t size = DCX_DIRECTORY_SIZE;
    for (const StoredPage& stored : pages)
        size += storedLength(stored);
    return size;
}

bool rewriteContainer(const ContainerFile& source, const std::vector<StoredPage>& pages,
                      const ContainerFile& target, std::string* error)
{
    if (pages.empty() || pages.size() > static_cast<size_t>(DCX_MAX_PAGES)) {
        *error = target.name + ": a DCX file holds 1 to " + std::to_string(DCX_MAX_PAGES) +
                 " pages, not " + std::to_string(pages.size());
        return false;
    }
    // Checking the total up front also keeps each offset cast below within 32 bits.
    if (pastPositions(target, rewrittenSize(pages), error))
        return false;
    std::vector<uint32_t> offsets;
    uint64_t at = DCX_DIRECTORY_SIZE;
    for (const StoredPage& stored : pages) {
        offsets.push_back(static_cast<uint32_t>(at));
        if (!writeStoredBytes(source, stored, target, at, error))
            return false;
        at += storedLength(stored);
    }
    std::vector<uint8_t> area = directoryBytes(offsets);
    // Pads the directory to the full 4100 bytes, so the space between the last slot and page 1 is
    // written as zeros.
    area.resize(DCX_DIRECTORY_SIZE, 0);
    if (!writeAt(target, 0, area.data(), area.size(), error))
        return false;
    if (ftruncate(target.fd, static_cast<off_t>(at)) != 0) {
        *error = target.name + ": cannot set its length: " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace pcxtool
