// The plain model of a reader: written pixel by pixel and byte by byte, with
// nothing shared with the module's code.
#include "fuzz/harness_model.h"

#include <cstring>

namespace fuzz {

namespace {

// Decodes a page the slow, obvious way. modelDirectory reads the page offsets, modelLocate turns
// one into a byte range and header fields, and ModelRows feeds that range to a ModelDecoder, whose
// lines modelMerge packs when there are several planes. The decoder's position and pending run
// carry over between calls, so rows can only be taken in order from the first. The file bytes are
// borrowed, not copied, and must outlive the ModelPage and ModelRows made from them.
constexpr size_t HEADER_BYTES = 128;

// Bytes FE FF give 0xFFFE and so -2.
int16_t signed16(const uint8_t* bytes)
{
    return static_cast<int16_t>(le16(bytes));
}

// Bit 7 - k of plane p's byte x.
int32_t planeBit(const uint8_t* planes, int32_t lineLength, int32_t plane, int32_t x, int32_t k)
{
    uint8_t byte = planes[static_cast<size_t>(plane) * static_cast<size_t>(lineLength) +
                          static_cast<size_t>(x)];
    return (byte >> (7 - k)) & 1;
}

}  // namespace

uint32_t le32(const uint8_t* bytes)
{
    // Each byte is widened to unsigned first, since a top byte of 0x80 or more shifted by 24 would
    // overflow int.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint16_t le16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

ModelDirectory modelDirectory(const uint8_t* file, size_t size)
{
    ModelDirectory directory;
    // The zeroed copy lets a short file be read without further bounds checks; its missing slots
    // come out as 0 and end the list.
    uint8_t area[DCX_DIRECTORY_SIZE] = {};
    if (size > 0)
        std::memcpy(area, file, size < DCX_DIRECTORY_SIZE ? size : DCX_DIRECTORY_SIZE);
    directory.magic = le32(area) == DCX_MAGIC;
    for (size_t i = 0; i < DCX_SLOT_COUNT; ++i)
        directory.slots[i] = le32(area + DCX_SLOT_SIZE * (i + 1));
    // A slot is a page while its four bytes lie below every page listed
    // before it past the slot that lists it: a directory without its zero
    // ends where its first page begins.
    uint32_t firstPage = 0xFFFFFFFFu;
    while (directory.pageCount < DCX_MAX_PAGES) {
        uint32_t slotEnd = DCX_SLOT_SIZE * (static_cast<uint32_t>(directory.pageCount) + 2);
        uint32_t slot = directory.slots[directory.pageCount];
        if (slotEnd > firstPage || slot == 0)
            break;
        // Only an offset at or past its own slot's end lowers the limit. With magic, 12, 0, slot 0
        // ends at 8 and sets firstPage to 12; slot 1 ends at 12, still fits, and its zero stops
        // the count at 1. Were the offset 8, slot 1 would overlap the page and end the list
        // whatever it held.
        if (slot >= slotEnd && slot < firstPage)
            firstPage = slot;
        ++directory.pageCount;
    }
    return directory;
}

int32_t modelPageCount(const uint8_t* file, size_t size)
{
    ModelDirectory directory = modelDirectory(file, size);
    return directory.magic ? directory.pageCount : 1;
}

ModelPage modelLocate(const uint8_t* file, size_t size, int32_t page)
{
    return modelLocate(file, size, modelDirectory(file, size), page);
}

ModelPage modelLocate(const uint8_t* file, size_t size, const ModelDirectory& directory,
                      int32_t page)
{
    ModelPage located;
    auto fileSize = static_cast<uint32_t>(size);
    int32_t wanted = page < 1 ? 1 : (page > DCX_MAX_PAGES ? DCX_MAX_PAGES : page);
    if (!directory.magic) {
        located.page = 1;
        located.start = 0;
        located.end = fileSize;
    } else {
        // A number past the last page gives the last page: 9 of 3 locates page 3. An empty
        // directory gives page 0 with start 0.
        located.page = wanted < directory.pageCount ? wanted : directory.pageCount;
        located.start = located.page > 0 ? directory.slots[located.page - 1] : 0;
        located.end = fileSize;
        for (int32_t i = 0; i < directory.pageCount; ++i) {
            uint32_t offset = directory.slots[i];
            // Slots need not ascend, so the end is the nearest larger offset among them all. The
            // strict comparison keeps a slot that repeats this page's own offset from cutting the
            // page to nothing.
            if (offset > located.start && offset < located.end)
                located.end = offset;
        }
    }
    // The sum is 64-bit because an offset near 4 GiB plus 128 would wrap in 32 bits and pass. The
    // size test comes first so that the byte is read only inside the file. On failure the page
    // number and extent stay set.
    if (static_cast<uint64_t>(located.start) + HEADER_BYTES > size ||
        file[located.start] != 0x0A)
        return located;
    const uint8_t* header = file + located.start;
    located.headerRead = true;
    located.headerInPage = static_cast<uint64_t>(located.start) + HEADER_BYTES <= located.end;
    located.stored = header[2] == 0;
    located.version = header[1];
    located.bitsPerPixel = header[3];
    located.planeCount = header[65];
    located.lineLength = signed16(header + 66);
    located.totalBits = located.planeCount * located.bitsPerPixel;
    // Both corners are inclusive: 0 to 15 gives 16. Reversed corners give zero or less, which is
    // kept as it is.
    located.width = signed16(header + 8) - signed16(header + 4) + 1;
    located.height = signed16(header + 10) - signed16(header + 6) + 1;
    located.hDpi = signed16(header + 12);
    located.vDpi = signed16(header + 14);
    located.colorMap = header + 16;
    return located;
}

int32_t modelReportedDepth(int32_t totalBits)
{
    switch (totalBits) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 24:
        return totalBits;
    case 3:
        return 4;
    default:
        return 0;
    }
}

int32_t modelColourCount(int32_t totalBits)
{
    switch (totalBits) {
    case 1:
        return 2;
    case 2:
        return 4;
    case 3:
    case 4:
        return 16;
    case 8:
        return 256;
    default:
        return 0;
    }
}

int32_t ModelDecoder::line(uint8_t* out, int32_t length)
{
    int32_t filled = 0;
    while (stored && filled < length && position < size)
        out[filled++] = data[position++];
    while (!stored && filled < length) {
        // A pending run goes out before any new input is read, even when the input is used up.
        // With 2-byte lines, C5 AA fills one line and leaves 3, fills the next and leaves 1, and
        // the third line starts with that last AA.
        if (runLeft > 0) {
            int32_t count = runLeft < length - filled ? runLeft : length - filled;
            std::memset(out + filled, runByte, static_cast<size_t>(count));
            filled += count;
            runLeft -= count;
            continue;
        }
        if (ended || position >= size) {
            ended = true;
            break;
        }
        uint8_t code = data[position++];
        if (code < PCX_RUN_MARKER) {
            out[filled++] = code;
            continue;
        }
        if (position >= size) {
            ended = true;
            break;
        }
        // A count of 0 uses up both bytes and yields nothing.
        runByte = data[position++];
        runLeft = code & PCX_RUN_COUNT_MASK;
    }
    std::memset(out + filled, 0, static_cast<size_t>(length - filled));
    return filled;
}

ModelRows::ModelRows(const uint8_t* file, size_t size, const ModelPage& located) : page(located)
{
    uint64_t dataStart = static_cast<uint64_t>(located.start) + HEADER_BYTES;
    size_t dataEnd = located.end < size ? located.end : size;
    decoder.data = file;
    decoder.size = dataEnd;
    // Clamped so that a page ending inside its header leaves an empty range, from which lines
    // decode 0 bytes.
    decoder.position = dataStart < dataEnd ? static_cast<size_t>(dataStart) : dataEnd;
    decoder.stored = located.stored;
    int32_t length = located.lineLength > 0 ? located.lineLength : 0;
    int32_t planeCount = located.planeCount > 1 ? located.planeCount : 1;
    planes.assign(static_cast<size_t>(planeCount) * static_cast<size_t>(length), 0);
}

bool ModelRows::next(uint8_t* row, int32_t rowBytes)
{
    std::memset(row, 0, static_cast<size_t>(rowBytes));
    int32_t length = page.lineLength;
    if (length <= 0)
        return truncated;
    const std::vector<uint8_t>* source = &planes;
    if (page.planeCount <= 1) {
        if (decoder.line(planes.data(), length) < length)
            truncated = true;
    } else {
        // The plane lines of a row follow one another in the data, so even those modelMerge
        // ignores must be decoded to keep the position right. Each call fills its whole line, so
        // nothing of the previous row survives.
        for (int32_t p = 0; p < page.planeCount; ++p)
            if (decoder.line(planes.data() + static_cast<size_t>(p) * static_cast<size_t>(length),
                             length) < length)
                truncated = true;
        merged = modelMerge(planes.data(), length, page.planeCount, page.totalBits);
        source = &merged;
    }
    size_t copied = source->size() < static_cast<size_t>(rowBytes) ? source->size()
                                                                   : static_cast<size_t>(rowBytes);
    std::memcpy(row, source->data(), copied);
    return truncated;
}

std::vector<uint8_t> modelMerge(const uint8_t* planes, int32_t lineLength, int32_t planeCount,
                                int32_t totalBits)
{
    std::vector<uint8_t> row;
    if (totalBits == 2) {
        // Eight 2-bit pixels per plane byte, four to an output byte.
        row.assign(2 * static_cast<size_t>(lineLength), 0);
        for (int32_t x = 0; x < lineLength; ++x)
            for (int32_t k = 0; k < 8; ++k) {
                int32_t value = planeBit(planes, lineLength, 0, x, k) +
                                2 * planeBit(planes, lineLength, 1, x, k);
                size_t pixel = 8 * static_cast<size_t>(x) + static_cast<size_t>(k);
                // The first pixel takes the top two bits. Plane bytes 0x80 and 0xC0 give pixels 3
                // and 2, so the output byte starts as 0xC0 and becomes 0xE0.
                row[pixel / 4] |= static_cast<uint8_t>(value << (6 - 2 * (pixel % 4)));
            }
        return row;
    }
    if (totalBits == 3 || totalBits == 4) {
        // Eight 4-bit pixels per plane byte, two to an output byte.
        row.assign(4 * static_cast<size_t>(lineLength), 0);
        for (int32_t x = 0; x < lineLength; ++x)
            for (int32_t k = 0; k < 8; ++k) {
                int32_t value = 0;
                for (int32_t p = 0; p < totalBits; ++p)
                    value += planeBit(planes, lineLength, p, x, k) << p;
                size_t pixel = 8 * static_cast<size_t>(x) + static_cast<size_t>(k);
                row[pixel / 2] |= static_cast<uint8_t>(value << (pixel % 2 == 0 ? 4 : 0));
            }
        return row;
    }
    // Any other total: planes 0, 1 and 2 side by side, one byte each per pixel.
    row.assign(3 * static_cast<size_t>(lineLength), 0);
    // With two planes the third byte stays 0; planes from the fourth on are left out.
    for (int32_t x = 0; x < lineLength; ++x)
        for (int32_t p = 0; p < 3 && p < planeCount; ++p)
            row[3 * static_cast<size_t>(x) + static_cast<size_t>(p)] =
                planes[static_cast<size_t>(p) * static_cast<size_t>(lineLength) +
                       static_cast<size_t>(x)];
    return row;
}

}  // namespace fuzz
