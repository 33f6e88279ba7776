// Reading a PCX or DCX file as a container: its listing as the module reads
// it, and the stored bytes of each page.
#include "files/container.h"

#include <cstring>
#include <vector>

#include "files/container_io.h"
#include "filter/pcx_format.h"

namespace pcxtool {

namespace {

// Stands for "no page listed yet"; it is above every slotEnd, so the first slot is always read.
constexpr uint32_t NO_OFFSET = 0xFFFFFFFFu;

// The pages a directory lists, counted as the module counts them: a slot
// that would reach into the lowest page listed before it ends the list.
std::vector<uint32_t> listedOffsets(const uint8_t* directory, bool* terminated)
{
    std::vector<uint32_t> offsets;
    uint32_t firstPage = NO_OFFSET;
    *terminated = false;
    while (offsets.size() < static_cast<size_t>(DCX_MAX_PAGES)) {
        const auto index = static_cast<uint32_t>(offsets.size());
        const uint32_t slotEnd = DCX_SLOT_SIZE + DCX_SLOT_SIZE * (index + 1);
        // With the lowest page at 12, slots 0 (bytes 4 to 8) and 1 (8 to 12) are read, and slot 2
        // would end at 16, so the list stops there with terminated still false.
        if (slotEnd > firstPage)
            return offsets;
        const uint32_t offset = littleEndian32(directory + slotEnd - DCX_SLOT_SIZE);
        if (offset == 0) {
            *terminated = true;
            return offsets;
        }
        // An offset below slotEnd points into the magic or the slots read so far. It is still
        // listed as a page, but it does not lower the bound, which would otherwise end the list at
        // the next slot.
        if (offset >= slotEnd && offset < firstPage)
            firstPage = offset;
        offsets.push_back(offset);
    }
    // A full directory: slot 1023 is never a page, and holds its end.
    *terminated = true;
    return offsets;
}

std::string pageLabel(const ContainerFile& file, int32_t page)
{
    return file.name + ": page " + std::to_string(page) + ": ";
}

}  // namespace

bool readListing(const ContainerFile& file, ContainerListing* listing, std::string* error)
{
    *listing = ContainerListing();
    if (!sizeOf(file, &listing->fileSize, error))
        return false;
    if (listing->fileSize >= CONTAINER_POSITION_LIMIT) {
        *error = file.name + ": the file is 2 GiB or larger, past the positions the kernel can "
                             "seek to";
        return false;
    }
    // Zero-filled so that a DCX file shorter than its directory area reads as if zero slots
    // followed its last byte, which ends the list.
    std::vector<uint8_t> directory(DCX_DIRECTORY_SIZE, 0);
    const int64_t got = readAt(file, 0, directory.data(), directory.size(), error);
    if (got < 0)
        return false;
    if (got == 0) {
        *error = file.name + ": the file is empty";
        return false;
    }
    if (got >= 4 && littleEndian32(directory.data()) == DCX_MAGIC) {
        listing->kind = ContainerKind::DCX;
        listing->offsets = listedOffsets(directory.data(), &listing->terminated);
        if (listing->offsets.empty()) {
            *error = file.name + ": the DCX directory lists no page";
            return false;
        }
        return true;
    }
    // At least one byte was read by now, so this tests a byte of the file and not the zero fill.
    if (directory[0] != PCX_FIRST_BYTE) {
        *error = file.name + ": neither a PCX nor a DCX file";
        return false;
    }
    listing->offsets = {0};
    return true;
}

// The slots need not be in file order. For offsets 4100, 9000, 6000 and a size of 12000, page 1 is
// 4100 to 6000, page 2 is 9000 to 12000 and page 3 is 6000 to 9000. Slots with equal offsets share
// one extent. A page out of range gives 0 to 0, and a start past the file's end gives an end below
// the start, so callers compare the two before subtracting.
PageExtent pageExtent(const ContainerListing& listing, int32_t page)
{
    PageExtent extent;
    if (page < 1 || static_cast<size_t>(page) > listing.offsets.size())
        return extent;
    extent.start = listing.offsets[static_cast<size_t>(page) - 1];
    extent.end = listing.fileSize;
    for (uint32_t offset : listing.offsets)
        if (offset > extent.start && offset < extent.end)
            extent.end = offset;
    return extent;
}

StoredPage wholePage(const ContainerListing& listing, int32_t page)
{
    StoredPage stored;
    stored.page = page;
    stored.extent = pageExtent(listing, page);
    stored.keptWhole = true;
    stored.whyWhole = "kept whole";
    // An empty or inverted extent leaves no ranges, since the unsigned subtraction would wrap;
    // storedLength is then 0.
    if (stored.extent.end > stored.extent.start)
        stored.ranges = {{stored.extent.start, stored.extent.end - stored.extent.start}};
    return stored;
}

bool findStoredPage(const ContainerFile& file, const ContainerListing& listing, int32_t page,
                    StoredPage* stored, std::string* error)
{
    const int64_t count = static_cast<int64_t>(listing.offsets.size());
    if (page < 1 || page > count) {
        *error = pageLabel(file, page) + "out of range (the file has " + std::to_string(count) +
                 (count == 1 ? " page)" : " pages)");
        return false;
    }
    *stored = StoredPage();
    stored->page = page;
    stored->extent = pageExtent(listing, page);
    // Past this test the extent holds at least one byte, which walkPage relies on when it
    // subtracts start from end.
    if (stored->extent.start >= listing.fileSize) {
        *error = pageLabel(file, page) + "its slot points at offset " +
                 std::to_string(stored->extent.start) + ", past the end of the file (" +
                 std::to_string(listing.fileSize) + " bytes)";
        return false;
    }
    return walkPage(file, stored, error);
}

uint64_t storedLength(const StoredPage& stored)
{
    uint64_t length = 0;
    for (const ByteRange& range : stored.ranges)
        length += range.length;
    return length;
}

// A page number repeated in order is walked again and gets its own entry. On a failure, pages
// keeps the entries found before it.
bool findStoredPages(const ContainerFile& source, const ContainerListing& listing,
                     const std::vector<int32_t>& order, std::vector<StoredPage>* pages,
                     std::string* error)
{
    pages->clear();
    for (int32_t page : order) {
        StoredPage stored;
        if (!findStoredPage(source, listing, page, &stored, error))
            return false;
        pages->push_back(stored);
    }
    return true;
}

}  // namespace pcxtool
