// Reading a PCX or DCX file as a container: its listing as the module reads
// it, and the stored bytes of each page.
#include "files/container.h"

#include <cstring>
#include <vector>

#include "files/container_io.h"
#include "filter/pcx_format.h"

namespace pcxtool {

namespace {

constexpr uint32_t NO_OFFSET = 0xFFFFFFFFu;
constexpr size_t WALK_CHUNK = 65536;
// Bits per pixel (planes x bits) of the pages the module reads.
constexpr int32_t READABLE_TOTAL_BITS[] = {1, 2, 3, 4, 8, 24};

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
        if (slotEnd > firstPage)
            return offsets;
        const uint32_t offset = littleEndian32(directory + slotEnd - DCX_SLOT_SIZE);
        if (offset == 0) {
            *terminated = true;
            return offsets;
        }
        if (offset >= slotEnd && offset < firstPage)
            firstPage = offset;
        offsets.push_back(offset);
    }
    // A full directory: slot 1023 is never a page, and holds its end.
    *terminated = true;
    return offsets;
}

// The header fields the walk follows.
struct LineLayout {
    bool stored = false;  // encoding 0: lines stored as they stand
    bool trailer = false;  // 256 colours taken from a trailer (not version 3)
    uint64_t windowBytes = 0;  // height x planes x bytes per line
};

int16_t signed16(const uint8_t* bytes)
{
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | bytes[1] << 8));
}

bool readableBits(int32_t totalBits)
{
    for (int32_t bits : READABLE_TOTAL_BITS)
        if (bits == totalBits)
            return true;
    return false;
}

// The layout of a header the module decodes; false (with the reason) for a
// header it refuses or whose window holds nothing.
bool layoutOf(const uint8_t* header, LineLayout* layout, std::string* why)
{
    const int32_t planes = header[65];
    const int32_t totalBits = planes * header[3];
    const int64_t width = int64_t{signed16(header + 8)} - signed16(header + 4) + 1;
    const int64_t height = int64_t{signed16(header + 10)} - signed16(header + 6) + 1;
    const int64_t lineBytes = signed16(header + 66);
    if (header[0] != PCX_FIRST_BYTE || header[1] > 5 || !readableBits(totalBits) ||
        (planes == 2 && totalBits != 2) || width < 1 || height < 1 || lineBytes < 1) {
        *why = "its header is damaged";
        return false;
    }
    layout->stored = header[2] == 0;
    layout->trailer = totalBits == 8 && header[1] != 3;
    layout->windowBytes = static_cast<uint64_t>(height * planes * lineBytes);
    return true;
}

// Run-length codes counted, not decoded: the output bytes still wanted and
// a marker whose value byte is yet to come.
struct LineWalk {
    uint64_t remaining = 0;
    bool valuePending = false;
};

// Takes bytes[0 .. count) and returns how many the data takes, or count when
// it goes on past them.
size_t walkChunk(const uint8_t* bytes, size_t count, LineWalk* walk)
{
    size_t i = 0;
    while (i < count && walk->remaining > 0) {
        const uint8_t code = bytes[i++];
        if (walk->valuePending) {
            walk->valuePending = false;
            continue;
        }
        if (code < PCX_RUN_MARKER) {
            --walk->remaining;
            continue;
        }
        const uint64_t run = code & PCX_RUN_COUNT_MASK;
        walk->remaining -= run < walk->remaining ? run : walk->remaining;
        walk->valuePending = true;
    }
    // The data ends with the value byte of its last run.
    if (walk->remaining == 0 && walk->valuePending && i < count) {
        walk->valuePending = false;
        ++i;
    }
    return i;
}

// Where the page's run-length data ends, walking from from to the extent's
// end; false with found unset when the extent ends first.
bool walkRunLength(const ContainerFile& file, uint64_t from, uint64_t end, uint64_t windowBytes,
                   uint64_t* dataEnd, bool* found, std::string* error)
{
    *found = false;
    LineWalk walk;
    walk.remaining = windowBytes;
    std::vector<uint8_t> chunk(WALK_CHUNK);
    uint64_t position = from;
    while (position < end) {
        const uint64_t left = end - position;
        const size_t wanted = left < WALK_CHUNK ? static_cast<size_t>(left) : WALK_CHUNK;
        if (!readExactly(file, position, chunk.data(), wanted, error))
            return false;
        position += walkChunk(chunk.data(), wanted, &walk);
        if (walk.remaining == 0 && !walk.valuePending) {
            *dataEnd = position;
            *found = true;
            return true;
        }
    }
    return true;
}

bool markerAt(const ContainerFile& file, uint64_t offset, bool* marker, std::string* error)
{
    uint8_t byte = 0;
    if (!readExactly(file, offset, &byte, 1, error))
        return false;
    *marker = byte == PALETTE_MARKER;
    return true;
}

// The ranges of a 256-colour page whose data ends at dataEnd: data and the
// trailer right after it, else data and the trailer that ends the extent.
bool trailerRanges(const ContainerFile& file, uint64_t dataEnd, StoredPage* stored,
                   std::string* error)
{
    const PageExtent& extent = stored->extent;
    bool marker = false;
    if (dataEnd + PALETTE_TRAILER_BYTES <= extent.end) {
        if (!markerAt(file, dataEnd, &marker, error))
            return false;
        if (marker) {
            stored->ranges = {{extent.start, dataEnd + PALETTE_TRAILER_BYTES - extent.start}};
            return true;
        }
    }
    if (extent.end >= PALETTE_TRAILER_BYTES) {
        const uint64_t last = extent.end - PALETTE_TRAILER_BYTES;
        if (!markerAt(file, last, &marker, error))
            return false;
        if (marker) {
            stored->ranges = {{extent.start, dataEnd - extent.start}, {last, PALETTE_TRAILER_BYTES}};
            return true;
        }
    }
    stored->ranges = {{extent.start, extent.end - extent.start}};
    stored->keptWhole = true;
    stored->whyWhole = "its 256 colours come from no palette trailer";
    return true;
}

// Walks the page's lines and sets its ranges.
bool walkPage(const ContainerFile& file, StoredPage* stored, std::string* error)
{
    const PageExtent& extent = stored->extent;
    uint8_t header[PCX_HEADER_BYTES] = {};
    LineLayout layout;
    if (extent.end - extent.start < PCX_HEADER_BYTES) {
        stored->whyWhole = "its header is cut short";
    } else {
        if (!readExactly(file, extent.start, header, sizeof header, error))
            return false;
        layoutOf(header, &layout, &stored->whyWhole);
    }
    if (!stored->whyWhole.empty()) {
        stored->keptWhole = true;
        stored->ranges = {{extent.start, extent.end - extent.start}};
        return true;
    }
    const uint64_t dataStart = extent.start + PCX_HEADER_BYTES;
    uint64_t dataEnd = dataStart + layout.windowBytes;
    bool found = dataEnd <= extent.end;
    if (!layout.stored && !walkRunLength(file, dataStart, extent.end, layout.windowBytes,
                                         &dataEnd, &found, error))
        return false;
    if (!found) {
        stored->keptWhole = true;
        stored->whyWhole = "it is cut short";
        stored->ranges = {{extent.start, extent.end - extent.start}};
        return true;
    }
    if (layout.trailer)
        return trailerRanges(file, dataEnd, stored, error);
    stored->ranges = {{extent.start, dataEnd - extent.start}};
    return true;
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
    if (directory[0] != PCX_FIRST_BYTE) {
        *error = file.name + ": neither a PCX nor a DCX file";
        return false;
    }
    listing->offsets = {0};
    return true;
}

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
