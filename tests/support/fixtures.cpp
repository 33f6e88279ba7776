/*
 * Builds PCX pages and DCX containers in memory, stores and fetches them by name, and drives the
 * module through one shared instance. Bytes flow upwards: header fields become a 128-byte header,
 * page adds coded lines and a trailer, and dcx puts a directory in front of finished pages. The
 * file helpers choose by name prefix between the kernel's memory files and real files, so a test
 * can use either with the same calls.
 */
#include "fixtures.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

namespace fixture {

HeaderFields headerFor(int32_t width, int32_t height, uint8_t bitsPerPixel, uint8_t planeCount)
{
    HeaderFields fields;
    fields.bitsPerPixel = bitsPerPixel;
    fields.planeCount = planeCount;
    fields.xMax = static_cast<int16_t>(width - 1);
    fields.yMax = static_cast<int16_t>(height - 1);
    // Bits round up to whole bytes, then to an even count: 13 pixels at 4 bits are 52 bits, 7
    // bytes, stored as 8.
    int32_t bytes = (width * bitsPerPixel + 7) / 8;
    fields.bytesPerLine = static_cast<int16_t>((bytes + 1) & ~1);
    return fields;
}

void putLe16(Bytes& bytes, size_t offset, uint16_t value)
{
    // at() throws past the end, so the buffer must already reach offset + 1; nothing here grows
    // it.
    bytes.at(offset) = static_cast<uint8_t>(value);
    bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

void putLe32(Bytes& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t getLe32(const Bytes& bytes, size_t offset)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | bytes.at(offset + i);
    return value;
}

Bytes header(const HeaderFields& fields)
{
    // Bytes that no field below covers stay zero, such as byte 64 and everything from 70 on.
    Bytes bytes(128, 0);
    bytes[0] = fields.manufacturer;
    bytes[1] = fields.version;
    bytes[2] = fields.encoding;
    bytes[3] = fields.bitsPerPixel;
    putLe16(bytes, 4, static_cast<uint16_t>(fields.xMin));
    putLe16(bytes, 6, static_cast<uint16_t>(fields.yMin));
    putLe16(bytes, 8, static_cast<uint16_t>(fields.xMax));
    putLe16(bytes, 10, static_cast<uint16_t>(fields.yMax));
    putLe16(bytes, 12, static_cast<uint16_t>(fields.hDpi));
    putLe16(bytes, 14, static_cast<uint16_t>(fields.vDpi));
    std::memcpy(&bytes[16], fields.colorMap, 48);
    bytes[65] = fields.planeCount;
    putLe16(bytes, 66, static_cast<uint16_t>(fields.bytesPerLine));
    putLe16(bytes, 68, fields.paletteInfo);
    return bytes;
}

Bytes rleEncode(const Bytes& line)
{
    Bytes out;
    size_t i = 0;
    while (i < line.size()) {
        size_t run = 1;
        // The count shares its byte with the marker bits, so a longer run is split and the rest
        // starts a new one.
        while (i + run < line.size() && run < PCX_RUN_COUNT_MASK && line[i + run] == line[i])
            ++run;
        // A lone byte at or above the marker would be read as a count, so it gets a count of one:
        // 0xC5 becomes C1 C5, while a lone 0x05 is written as it is.
        if (run > 1 || line[i] >= PCX_RUN_MARKER)
            out.push_back(static_cast<uint8_t>(PCX_RUN_MARKER + run));
        out.push_back(line[i]);
        i += run;
    }
    return out;
}

Bytes page(const HeaderFields& fields, const std::vector<Bytes>& planeLines, const Bytes& trailerBytes)
{
    Bytes bytes = header(fields);
    for (const Bytes& line : planeLines) {
        Bytes packed = rleEncode(line);
        bytes.insert(bytes.end(), packed.begin(), packed.end());
    }
    bytes.insert(bytes.end(), trailerBytes.begin(), trailerBytes.end());
    return bytes;
}

Bytes storedPage(const HeaderFields& fields, const std::vector<Bytes>& planeLines, const Bytes& trailerBytes)
{
    HeaderFields stored = fields;
    stored.encoding = 0;
    Bytes bytes = header(stored);
    for (const Bytes& line : planeLines)
        bytes.insert(bytes.end(), line.begin(), line.end());
    bytes.insert(bytes.end(), trailerBytes.begin(), trailerBytes.end());
    return bytes;
}

Bytes trailer(uint8_t seed)
{
    Bytes bytes(769, 0);
    bytes[0] = 0x0C;
    for (int i = 0; i < 256; ++i) {
        // The casts wrap modulo 256, so every seed gives valid bytes: seed 1 makes colour 0 (1, 2,
        // 11), its green being 258 - 256.
        bytes[1 + 3 * i] = static_cast<uint8_t>(i + seed);
        bytes[2 + 3 * i] = static_cast<uint8_t>(255 - i + seed * 3);
        bytes[3 + 3 * i] = static_cast<uint8_t>(i * 7 + seed * 11);
    }
    return bytes;
}

Bytes directory(const std::vector<uint32_t>& slots)
{
    // Zero filling supplies the terminator after the last given slot; slots beyond DCX_SLOT_COUNT
    // are dropped silently.
    Bytes bytes(DCX_DIRECTORY_SIZE, 0);
    putLe32(bytes, 0, DCX_MAGIC);
    for (size_t i = 0; i < slots.size() && i < DCX_SLOT_COUNT; ++i)
        putLe32(bytes, DCX_SLOT_SIZE * (i + 1), slots[i]);
    return bytes;
}

std::vector<uint32_t> directoryOffsets(const Bytes& file)
{
    std::vector<uint32_t> offsets;
    // The size is tested first because getLe32 throws on a file shorter than the magic.
    if (file.size() < DCX_SLOT_SIZE || getLe32(file, 0) != DCX_MAGIC)
        return offsets;
    // A slot counts when its last byte is in the file: 46 bytes hold slots up to 10, which ends at
    // 44, while slot 11 would need 48.
    for (size_t slot = 1; slot <= DCX_MAX_PAGES && DCX_SLOT_SIZE * (slot + 1) <= file.size(); ++slot) {
        uint32_t offset = getLe32(file, DCX_SLOT_SIZE * slot);
        if (offset == 0)
            break;
        offsets.push_back(offset);
    }
    return offsets;
}

Bytes dcx(const std::vector<Bytes>& pages)
{
    std::vector<uint32_t> slots;
    // Offsets count from the start of the container: after the 4100-byte directory, a first page
    // of 200 bytes puts the second at 4300.
    uint32_t offset = DCX_DIRECTORY_SIZE;
    for (const Bytes& p : pages) {
        slots.push_back(offset);
        offset += static_cast<uint32_t>(p.size());
    }
    Bytes bytes = directory(slots);
    for (const Bytes& p : pages)
        bytes.insert(bytes.end(), p.begin(), p.end());
    return bytes;
}

std::string memoryName(const std::string& tag)
{
    // One counter serves all tags, so two calls with the same tag still get different names.
    static std::atomic<int> counter{0};
    return std::string(RK_MEMORY_FILE_PREFIX) + tag + "-" + std::to_string(counter++);
}

// ASSERT_EQ needs a void function and returns from this one alone; the caller runs on after a
// failure unless it checks for one.
void putFile(const std::string& name, const Bytes& bytes)
{
    if (name.rfind(RK_MEMORY_FILE_PREFIX, 0) == 0)
        ASSERT_EQ(rkMemoryFileSet(name.c_str(), bytes.data(), bytes.size()), 1);
    else
        writeRealFile(name, bytes);
}

Bytes getFile(const std::string& name)
{
    if (name.rfind(RK_MEMORY_FILE_PREFIX, 0) != 0)
        return readRealFile(name);
    // The first call, without a buffer, asks for the size; a negative one means no such file. That
    // gives the same empty result as an empty file, and fileExists tells the two apart.
    int64_t size = rkMemoryFileGet(name.c_str(), nullptr, 0);
    if (size < 0)
        return {};
    Bytes bytes(static_cast<size_t>(size));
    rkMemoryFileGet(name.c_str(), bytes.data(), bytes.size());
    return bytes;
}

bool fileExists(const std::string& name)
{
    if (name.rfind(RK_MEMORY_FILE_PREFIX, 0) == 0)
        return rkMemoryFileGet(name.c_str(), nullptr, 0) >= 0;
    FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr)
        return false;
    std::fclose(file);
    return true;
}

std::string scratchPath(const std::string& tag)
{
    static std::atomic<int> counter{0};
    std::string path = std::string(PCX_TEST_TMP) + "/" + tag + "-" + std::to_string(counter++);
    // The counter restarts at 0 in each process, so a file left by an earlier run may hold this
    // name.
    std::remove(path.c_str());
    return path;
}

// A file that cannot be opened reads as empty, so callers that need content check for that.
Bytes readRealFile(const std::string& path)
{
    Bytes bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    return bytes;
}

void writeRealFile(const std::string& path, const Bytes& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    // An empty vector's data() may be null, so fwrite is skipped; opening with "wb" has already
    // left an empty file.
    size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    ASSERT_EQ(written, bytes.size()) << path;
}

std::string corpusPath(const std::string& relative)
{
    return std::string(PCX_CORPUS_DIR) + "/" + relative;
}

bool corpusPresent()
{
    std::error_code error;
    // With the error code overload a failed lookup gives false instead of throwing.
    return std::filesystem::is_directory(PCX_CORPUS_DIR, error);
}

bool corpusRequired()
{
    const char* ci = std::getenv("CI");
    // The match is exact: CI=1 or CI=TRUE leaves the corpus optional.
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

std::string corpusMissing()
{
    return std::string("no sample files at ") + PCX_CORPUS_DIR +
           ": put the corpus there or configure with -DPCX_CORPUS_DIR=<folder>" +
           (corpusRequired() ? " (CI=true: required)" : "");
}

const RkFilter& module()
{
    // The static initialiser runs once, even with several threads, on the first call. A module
    // that fails to load aborts the whole program, since callers get a reference and have no
    // result to test.
    static RkFilter filter = [] {
        RkFilter loaded{};
        if (rkFilterLoad(PCX_MODULE_PATH, &loaded) != 1) {
            std::fprintf(stderr, "cannot load the module %s\n", PCX_MODULE_PATH);
            std::abort();
        }
        return loaded;
    }();
    return filter;
}

int32_t saveBitmap(const std::string& name, BitmapDescriptor* bitmap, int32_t depth,
                   int32_t pageNumber, uint32_t pageFlags, uint32_t flags, uint32_t extraFlags)
{
    PageOptions options;
    FilterSaveRequest request;
    rkSaveRequest(&request, &options, name.c_str(), bitmap, depth, pageNumber, pageFlags);
    // Set after rkSaveRequest has prepared the request, so these are the values fltSave receives.
    request.flags = flags;
    request.extraFlags = extraFlags;
    return module().fltSave(&request);
}

}  // namespace fixture
