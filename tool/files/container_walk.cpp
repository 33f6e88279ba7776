// The walk of a page's lines: where its data really ends, found by
// following its header and its run-length lines within its extent.
#include <vector>

#include "files/container_io.h"
#include "filter/pcx_format.h"

namespace pcxtool {

namespace {

constexpr size_t WALK_CHUNK = 65536;
// Bits per pixel (planes x bits) of the pages the module reads.
constexpr int32_t READABLE_TOTAL_BITS[] = {1, 2, 3, 4, 8, 24};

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

}  // namespace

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

}  // namespace pcxtool
