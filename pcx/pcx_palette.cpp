// The colour table of a page being loaded, from the header or the page's
// 256-colour trailer, handed to the kernel with the bitmap's colour count.
#include "pcx/pcx_palette.h"

#include <cstring>

#include "filter/pcx_format.h"
#include "filter/result_codes.h"
#include "kernel/kernel_api.h"
#include "pcx/x86/scan.h"

namespace {

constexpr int32_t MAX_COLOURS = 256;
constexpr uint32_t TRAILER_COLOUR_BYTES = 3 * MAX_COLOURS;
constexpr uint8_t GREY_VERSION = 3;
constexpr uint8_t PRIMARIES_VERSION = 4;
constexpr int32_t PRIMARIES_TOTAL_BITS = 3;
constexpr int32_t PRIMARY_COLOURS = 8;
// Bytes of run-length data taken per read while looking for the data's end.
constexpr uint32_t SCAN_CHUNK_SIZE = 4096;

// Colour count by total bits, 0 to 8; every larger total has none.
constexpr int32_t COLOUR_COUNTS[] = {0, 2, 4, 16, 16, 0, 0, 0, 256};
constexpr int32_t COLOUR_COUNT_BITS = static_cast<int32_t>(sizeof COLOUR_COUNTS / sizeof COLOUR_COUNTS[0]);

// Entries in the kernel's order: blue, green, red, 0.
struct PaletteTable {
    uint8_t entries[MAX_COLOURS][4];
};

void setEntry(PaletteTable* table, int32_t index, uint8_t red, uint8_t green, uint8_t blue)
{
    table->entries[index][0] = blue;
    table->entries[index][1] = green;
    table->entries[index][2] = red;
    table->entries[index][3] = 0;
}

// Entry i takes triplet i (red, green, blue) for i below count.
void setFromTriplets(PaletteTable* table, const uint8_t* triplets, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        setEntry(table, i, triplets[3 * i], triplets[3 * i + 1], triplets[3 * i + 2]);
}

// count greys from black to white in equal steps, rounding down.
void setGreyRamp(PaletteTable* table, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t grey = static_cast<uint8_t>(i * 255 / (count - 1));
        setEntry(table, i, grey, grey, grey);
    }
}

// Entry i is blue, green and red by bits 0, 1 and 2 of i.
void setPrimaries(PaletteTable* table)
{
    for (int32_t i = 0; i < PRIMARY_COLOURS; ++i) {
        const uint8_t blue = (i & 1) ? 255 : 0;
        const uint8_t green = (i & 2) ? 255 : 0;
        const uint8_t red = (i & 4) ? 255 : 0;
        setEntry(table, i, red, green, blue);
    }
}

int32_t difference(uint8_t a, uint8_t b)
{
    const int32_t d = static_cast<int32_t>(a) - static_cast<int32_t>(b);
    return d < 0 ? -d : d;
}

// A component stored as 1 stands for full intensity.
uint8_t raiseOne(uint8_t component)
{
    return component == 1 ? 255 : component;
}

// Two colours: the header's first two entries, unless the palette info does
// not vouch for them or they are too alike to tell apart; then black and white.
void setTwoColours(PaletteTable* table, const PcxHeader* header)
{
    const uint8_t* first = header->colorMap;
    const uint8_t* second = header->colorMap + 3;
    const bool vouched = header->paletteInfo == 1 || header->paletteInfo == 2;
    const bool alike = difference(first[0], second[0]) <= PCX_TWO_COLOUR_TOLERANCE &&
                       difference(first[1], second[1]) <= PCX_TWO_COLOUR_TOLERANCE &&
                       difference(first[2], second[2]) <= PCX_TWO_COLOUR_TOLERANCE;
    if (!vouched || alike) {
        setEntry(table, 0, 0, 0, 0);
        setEntry(table, 1, 255, 255, 255);
        return;
    }
    setEntry(table, 0, raiseOne(first[0]), raiseOne(first[1]), raiseOne(first[2]));
    setEntry(table, 1, raiseOne(second[0]), raiseOne(second[1]), raiseOne(second[2]));
}

// What looking for a 256-colour trailer at one position found. A failed seek
// or read is not an absent trailer: the bytes asked for lie within the page,
// so a kernel that does not deliver them has failed, and the grey ramp must
// not stand in for a palette the page may well have.
enum TrailerOutcome { TRAILER_TAKEN, TRAILER_ABSENT, TRAILER_SEEK_FAILED, TRAILER_READ_FAILED };

// Reads a 256-colour trailer at position, which lies at least 769 bytes
// before the page's end: the marker 0x0C, then 768 colour bytes. The table
// changes only when the whole trailer arrived.
TrailerOutcome readTrailerAt(int32_t handle, uint32_t position, PaletteTable* table)
{
    const int32_t landed = kernelSeek(handle, static_cast<int32_t>(position), KERNEL_SEEK_START);
    if (landed == -1 || static_cast<uint32_t>(landed) != position)
        return TRAILER_SEEK_FAILED;
    uint8_t marker = 0;
    if (kernelRead(handle, &marker, 1) != 1)
        return TRAILER_READ_FAILED;
    if (marker != PCX_PALETTE_MARKER)
        return TRAILER_ABSENT;
    uint8_t colours[TRAILER_COLOUR_BYTES];
    if (kernelRead(handle, colours, TRAILER_COLOUR_BYTES) != static_cast<int32_t>(TRAILER_COLOUR_BYTES))
        return TRAILER_READ_FAILED;
    setFromTriplets(table, colours, MAX_COLOURS);
    return TRAILER_TAKEN;
}

// Bytes of decoded data the header's window holds: height x planes x bytes
// per line, none when any of them is 0 or less.
uint64_t windowDataBytes(const PcxHeader* header)
{
    const int64_t height = pcxHeight(header);
    const int64_t planes = header->planeCount;
    const int64_t lineLength = header->bytesPerLine;
    if (height <= 0 || planes <= 0 || lineLength <= 0)
        return 0;
    return static_cast<uint64_t>(height * planes * lineLength);
}

// Progress through the run-length data: output bytes still wanted, and the
// count of a run marker whose value byte lies in the next chunk.
struct DataScan {
    uint64_t remaining;
    bool markerPending;
    uint8_t pendingCount;
};

#if PCX_X86_64
// Skips whole blocks of the chunk the wide way from at, which is 1 when the
// chunk begins with the value byte of a marker pending from the last one; returns where the skipping
// stopped, on a code, or the chunk's size when the data goes on past it
// (its next byte a value byte when scan says a marker is pending).
uint32_t skipWide(const uint8_t* chunk, uint32_t size, uint32_t at, uint64_t* remaining, DataScan* scan)
{
    bool valueFirst = at == 1;
    const uint32_t stop = pcxSkipBlocksAvx512(chunk, size, remaining, &valueFirst);
    if (stop == size && valueFirst) {
        // The value of the chunk's last marker, already counted, begins the next chunk.
        scan->markerPending = true;
        scan->pendingCount = 0;
    }
    return stop == size ? size : stop + (valueFirst ? 1 : 0);
}
#endif

// Consumes chunk[0 .. size) and returns how many bytes of it the data takes,
// or size when the data goes on past the chunk. Output bytes are counted,
// not produced: a literal is one, a run its count. Whole blocks are counted
// at once by the page's way where it has one; the block in which the data
// ends, and the chunk's last bytes, are counted code by code.
uint32_t scanChunk(const uint8_t* chunk, uint32_t size, PcxScanWay way, DataScan* scan)
{
    uint32_t i = 0;
    if (scan->markerPending) {
        scan->markerPending = false;
        i = 1;  // the value byte of the marker that ended the last chunk
        if (scan->pendingCount >= scan->remaining) {
            scan->remaining = 0;
            return i;
        }
        scan->remaining -= scan->pendingCount;
    }
    uint64_t remaining = scan->remaining;
    switch (way) {
#if PCX_X86_64
    case PCX_SCAN_AVX512:
        i = skipWide(chunk, size, i, &remaining, scan);
        if (scan->markerPending) {
            scan->remaining = remaining;
            return size;
        }
        break;
#endif
#if PCX_X86_SSE2
    case PCX_SCAN_SSE2:
        i = pcxSkipBlocksSse2(chunk, i, size, &remaining);
        break;
#endif
    default:
        break;
    }
    // Code by code, as the format defines them.
    while (i < size) {
        const uint8_t byte = chunk[i++];
        if (byte < PCX_RUN_MARKER) {
            if (--remaining == 0)
                break;
            continue;
        }
        const uint8_t count = byte & PCX_RUN_COUNT_MASK;
        if (i == size) {
            scan->markerPending = true;
            scan->pendingCount = count;
            break;
        }
        ++i;  // the run's value byte
        if (count >= remaining) {
            remaining = 0;
            break;
        }
        remaining -= count;
    }
    scan->remaining = remaining;
    return i;
}

// Where the search for the end of a page's data stopped.
enum DataEndOutcome { DATA_END_FOUND, DATA_END_NOT_FOUND, DATA_END_SEEK_FAILED, DATA_END_READ_FAILED };

// Finds where the page's data ends. Stored data holds exactly the header's
// window; run-length data is scanned, counting the window's output, from
// pageStart + 128 and never past pageEnd. NOT_FOUND when the data ends first;
// SEEK_FAILED or READ_FAILED when the seek there, or a read of bytes the
// page's extent holds, does not succeed.
DataEndOutcome findDataEnd(int32_t handle, const PcxHeader* header, uint32_t pageStart,
                           uint32_t pageEnd, PcxScanWay way, uint64_t* dataEnd)
{
    const uint64_t start = static_cast<uint64_t>(pageStart) + PCX_HEADER_SIZE;
    if (pcxLineCoding(header) == PCX_LINES_STORED) {
        *dataEnd = start + windowDataBytes(header);
        return DATA_END_FOUND;
    }
    DataScan scan = {windowDataBytes(header), false, 0};
    if (scan.remaining == 0) {
        *dataEnd = start;
        return DATA_END_FOUND;
    }
    if (start >= pageEnd)
        return DATA_END_NOT_FOUND;
    const int32_t landed = kernelSeek(handle, static_cast<int32_t>(start), KERNEL_SEEK_START);
    if (landed == -1 || static_cast<uint32_t>(landed) != start)
        return DATA_END_SEEK_FAILED;
    uint8_t chunk[SCAN_CHUNK_SIZE];
    uint64_t position = start;
    while (position < pageEnd) {
        const uint64_t left = pageEnd - position;
        const uint32_t wanted = left < SCAN_CHUNK_SIZE ? static_cast<uint32_t>(left) : SCAN_CHUNK_SIZE;
        const int32_t delivered = kernelRead(handle, chunk, wanted);
        if (delivered <= 0)
            return DATA_END_READ_FAILED;
        const uint32_t size =
            static_cast<uint32_t>(delivered) > wanted ? wanted : static_cast<uint32_t>(delivered);
        const uint32_t taken = scanChunk(chunk, size, way, &scan);
        position += taken;
        if (scan.remaining == 0) {
            *dataEnd = position;
            return DATA_END_FOUND;
        }
    }
    return DATA_END_NOT_FOUND;
}

int32_t trailerFailure(TrailerOutcome outcome)
{
    return outcome == TRAILER_SEEK_FAILED ? ERROR_SEEK : ERROR_READ;
}

// The trailer right after the page's own data, when the data's end is found
// and leaves room for one. TRAILER_ABSENT when there is no such place.
TrailerOutcome trailerAfterData(int32_t handle, const PcxHeader* header, uint32_t pageStart,
                                uint32_t pageEnd, PcxScanWay way, PaletteTable* table)
{
    uint64_t dataEnd = 0;
    switch (findDataEnd(handle, header, pageStart, pageEnd, way, &dataEnd)) {
    case DATA_END_SEEK_FAILED:
        return TRAILER_SEEK_FAILED;
    case DATA_END_READ_FAILED:
        return TRAILER_READ_FAILED;
    case DATA_END_NOT_FOUND:
        return TRAILER_ABSENT;
    case DATA_END_FOUND:
        break;
    }
    if (dataEnd + PCX_PALETTE_TRAILER_SIZE > pageEnd)
        return TRAILER_ABSENT;
    return readTrailerAt(handle, static_cast<uint32_t>(dataEnd), table);
}

// The 256-colour palette. Bytes after a page that belong to no listed page
// (a page rewritten shorter, another page's data left behind) must not lend
// it their trailer, so the trailer right after the page's own data is taken
// first; where there is none, the one that ends at the page's end, else the
// grey ramp (i, i, i). A seek or read that fails on the way is the load's
// failure, never a reason to take the next place or the grey ramp. A page
// ending less than 769 bytes into the file asks for a position before its
// start, which the kernel refuses: ERROR_SEEK. The file is left at the
// page's image data.
int32_t loadTrailerPalette(int32_t handle, const PcxHeader* header, uint32_t pageStart,
                           uint32_t pageEnd, PcxScanWay way, PaletteTable* table)
{
    TrailerOutcome found = trailerAfterData(handle, header, pageStart, pageEnd, way, table);
    if (found == TRAILER_ABSENT)
        found = readTrailerAt(handle, pageEnd - PCX_PALETTE_TRAILER_SIZE, table);
    if (found == TRAILER_SEEK_FAILED || found == TRAILER_READ_FAILED)
        return trailerFailure(found);
    if (found == TRAILER_ABSENT)
        for (int32_t i = 0; i < MAX_COLOURS; ++i)
            setEntry(table, i, static_cast<uint8_t>(i), static_cast<uint8_t>(i),
                     static_cast<uint8_t>(i));
    // The rows are decoded from wherever the file stands: anywhere but the
    // image data would deliver other bytes as the page's rows.
    const uint32_t dataStart = pageStart + PCX_HEADER_SIZE;
    const int32_t landed = kernelSeek(handle, static_cast<int32_t>(dataStart), KERNEL_SEEK_START);
    if (landed == -1 || static_cast<uint32_t>(landed) != dataStart)
        return ERROR_SEEK;
    return SUCCESS;
}

}  // namespace

PcxScanWay pcxScanWayOfProcessor()
{
    return static_cast<PcxScanWay>(pcxFastestWay(PCX_SCAN_NEEDS, PCX_SCAN_WAYS));
}

int32_t pcxColorCount(int32_t totalBits)
{
    if (totalBits < 0 || totalBits >= COLOUR_COUNT_BITS)
        return 0;
    return COLOUR_COUNTS[totalBits];
}

int32_t pcxLoadPalette(int32_t handle, const PcxHeader* header, uint32_t pageStart,
                       uint32_t pageEnd, BitmapDescriptor* bitmap)
{
    return pcxLoadPaletteWith(handle, header, pageStart, pageEnd, bitmap, pcxScanWayOfProcessor());
}

int32_t pcxLoadPaletteWith(int32_t handle, const PcxHeader* header, uint32_t pageStart,
                           uint32_t pageEnd, BitmapDescriptor* bitmap, PcxScanWay way)
{
    PaletteTable table;
    std::memset(&table, 0, sizeof table);
    const int32_t totalBits = pcxTotalBits(header);
    const int32_t count = pcxColorCount(totalBits);
    if (header->version == GREY_VERSION && count > 0) {
        setGreyRamp(&table, count);
    } else if (count == MAX_COLOURS) {
        if (int32_t rc = loadTrailerPalette(handle, header, pageStart, pageEnd, way, &table); rc != SUCCESS)
            return rc;
    } else if (count == 16) {
        if (totalBits == PRIMARIES_TOTAL_BITS && header->version == PRIMARIES_VERSION)
            setPrimaries(&table);
        else
            setFromTriplets(&table, header->colorMap, count);
    } else if (count == 4) {
        setFromTriplets(&table, header->colorMap, count);
    } else if (count == 2) {
        setTwoColours(&table, header);
    }
    bitmap->colorCount = count;
    if (count > 0)
        kernelSetPalette(bitmap, table.entries, count);
    return SUCCESS;
}
