// Pages decoded through the module for the container tests.
#include "container_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tool_support.h"

namespace containertest {

using fixture::HeaderFields;

// Rows compare byte for byte over their whole stored length. Two decodes that both failed in
// fltInfo with the same code are equal, as their other fields are still 0 or empty.
bool Decoded::operator==(const Decoded& o) const
{
    return result == o.result && width == o.width && height == o.height && depth == o.depth &&
           xResolution == o.xResolution && yResolution == o.yResolution &&
           rowsDelivered == o.rowsDelivered && rows == o.rows && palette == o.palette;
}

// Works in two steps: fltInfo gives the size and depth, and these shape the bitmap that fltLoad
// fills. A failure before the load returns early with its code; after the load, rows and palette
// are copied whatever the result, so a partly loaded page can be compared too.
Decoded decode(const std::string& path, int32_t page)
{
    Decoded d;
    int32_t handle = kernelOpen(path.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    if (handle == -1) {
        d.result = ERROR_OPEN;
        return d;
    }
    FileInfoRecord info;
    PageOptions options;
    FilterInfoRequest infoRequest;
    rkInfoRequest(&infoRequest, &options, handle, &info, page);
    d.result = fixture::module().fltInfo(&infoRequest);
    // Only fltInfo reads through the handle, as the load is given the path. Closing it before the
    // result is checked releases it on both ways out.
    kernelClose(handle);
    if (d.result != SUCCESS)
        return d;
    d.width = info.width;
    d.height = info.height;
    d.depth = info.bitsPerPixel;
    BitmapDescriptor* bitmap = rkBitmapCreate(info.width, info.height, info.bitsPerPixel);
    if (bitmap == nullptr) {
        d.result = ERROR_NO_MEMORY;
        return d;
    }
    FilterLoadRequest request;
    rkLoadRequest(&request, &options, path.c_str(), page, bitmap, 65536);
    d.result = fixture::module().fltLoad(&request);
    d.xResolution = bitmap->xResolution;
    d.yResolution = bitmap->yResolution;
    d.rowsDelivered = rkBitmapRowsDelivered(bitmap);
    // Copies the full height, not just rowsDelivered rows, and bytesPerLine bytes of each, which
    // takes in any padding at the end of a row.
    for (int32_t y = 0; y < info.height; ++y) {
        const uint8_t* row = rkBitmapRow(bitmap, y);
        d.rows.emplace_back(row, row + bitmap->bytesPerLine);
    }
    int32_t colours = 0;
    // Entries take four bytes each; a null palette leaves d.palette empty.
    const uint8_t* entries = rkBitmapPalette(bitmap, &colours);
    if (entries != nullptr)
        d.palette.assign(entries, entries + 4 * colours);
    rkBitmapDestroy(bitmap);
    return d;
}

std::vector<Decoded> decodeAll(const std::string& path)
{
    const Bytes file = fixture::readRealFile(path);
    size_t pages = fixture::directoryOffsets(file).size();
    // Without the DCX magic the file counts as one page, whatever the directory count came to. The
    // size test comes first so that getLe32 has four bytes to read.
    if (file.size() < 4 || fixture::getLe32(file, 0) != DCX_MAGIC)
        pages = 1;
    std::vector<Decoded> all;
    for (size_t page = 1; page <= pages; ++page)
        all.push_back(decode(path, static_cast<int32_t>(page)));
    return all;
}

// An empty file gives 0 as well, so 0 alone does not prove that the file is absent.
uint64_t fileSize(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

Opened::Opened(const std::string& path, int flags)
{
    // The mode matters only when flags create the file. O_CLOEXEC keeps the descriptor out of
    // programs started while it is open. A failed open leaves -1 in file.fd.
    file.fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    file.name = path;
}

Opened::~Opened()
{
    close(file.fd);
}

std::vector<uint8_t> pattern(size_t count, int step)
{
    std::vector<uint8_t> values;
    // The i / 7 term breaks up the even steps: with step 3, value 6 is 18 and value 7 is 22, not
    // 21.
    for (size_t i = 0; i < count; ++i)
        values.push_back(static_cast<uint8_t>((i * static_cast<size_t>(step) + i / 7) & 0xFF));
    return values;
}

Bytes onePlanePage(int32_t width, int32_t height, uint8_t bits, const Bytes& trailer)
{
    HeaderFields fields = fixture::headerFor(width, height, bits, 1);
    // Resolution and header colours shift with the depth: 8 bits gives 108 x 58, 1 bit gives 101 x
    // 51.
    fields.hDpi = static_cast<int16_t>(100 + bits);
    fields.vDpi = static_cast<int16_t>(50 + bits);
    for (int i = 0; i < 48; ++i)
        fields.colorMap[i] = static_cast<uint8_t>(i * 5 + bits);
    std::vector<uint8_t> pixels = pattern(static_cast<size_t>(width * height), 3);
    // Keeps each value within the depth: at 4 bits the mask is 15, so 22 becomes 6.
    for (uint8_t& pixel : pixels)
        pixel = static_cast<uint8_t>(pixel & ((1 << bits) - 1));
    return tooltest::packedPage(fields, pixels, trailer);
}

Bytes rgbPicturePage()
{
    return tooltest::rgbPage(fixture::headerFor(5, 3, 8, 3), pattern(5 * 3 * 3, 11));
}

// An 8-bit page with its lines stored as they stand (encoding 0).
Bytes storedEightBitPage()
{
    HeaderFields fields = fixture::headerFor(6, 3, 8, 1);
    // Each line is six bytes, one per pixel. 0xC7 and 0xFF have their two top bits set, which
    // run-length decoding would take for run counts, so they come back unchanged only if the lines
    // are read as stored.
    std::vector<Bytes> lines;
    for (int y = 0; y < 3; ++y)
        lines.push_back(Bytes{static_cast<uint8_t>(y), 0xC7, 0xFF, 5, static_cast<uint8_t>(9 * y), 0x40});
    return fixture::storedPage(fields, lines, fixture::trailer(7));
}

Bytes joined(std::vector<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes filler(size_t count, uint8_t value)
{
    return Bytes(count, value);
}

// A container of the given page bodies laid out one after the other from
// 4100, listing those whose index is in listed (in that order).
Bytes laidOut(const std::vector<Bytes>& bodies, const std::vector<size_t>& listed,
              std::vector<uint32_t>* offsetsOut)
{
    // Every body gets a position, listed or not, so an unlisted one still takes up room in the
    // file. Bodies of 100 and 50 bytes lie at 4100 and 4200, and listed {1, 0} gives the slots
    // 4200, 4100. Each index must be below bodies.size().
    std::vector<uint32_t> at;
    uint32_t position = DCX_DIRECTORY_SIZE;
    for (const Bytes& body : bodies) {
        at.push_back(position);
        position += static_cast<uint32_t>(body.size());
    }
    std::vector<uint32_t> slots;
    for (size_t index : listed)
        slots.push_back(at[index]);
    if (offsetsOut != nullptr)
        *offsetsOut = slots;
    // The bodies follow straight after the directory, so the offsets hold only while it is exactly
    // DCX_DIRECTORY_SIZE bytes long.
    Bytes file = fixture::directory(slots);
    for (const Bytes& body : bodies)
        file.insert(file.end(), body.begin(), body.end());
    return file;
}

}  // namespace containertest
