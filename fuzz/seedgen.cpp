// Writes the seed inputs of the fuzz targets: pages and containers the
// module itself writes (as the tests do), hand-built headers of every
// plane layout, and the parameter bytes of saves and deletions in front of
// such files. Usage: fuzz_seeds OUTPUT_DIRECTORY (makes load/, save/,
// delete/ and codec/ under it, and image/ where the image target is built).
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "filter/pcx_format.h"
#include "filter/result_codes.h"
#include "fuzz/fuzz_harness.h"
#include "fuzz/harness_support.h"
#ifdef PCX_FUZZ_IMAGE_SEEDS
#include "fuzz/seedgen_image.h"
#endif
#include "ops/pcx_ops.h"

namespace {

using fuzz::Bytes;

const char* const WORK_FILE = "mem:seed-work";

bool writeSeed(const std::string& directory, const std::string& name, const Bytes& bytes)
{
    std::string path = directory + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return written == bytes.size();
}

BitmapDescriptor* patternBitmap(int32_t width, int32_t height, int32_t depth)
{
    BitmapDescriptor* bitmap = rkBitmapCreate(width, height, depth);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = rkBitmapRow(bitmap, y);
        for (int32_t i = 0; i < bitmap->bytesPerLine; ++i)
            row[i] = static_cast<uint8_t>(i < 4 ? 0xC3 : (i * 7 + y * 13) / 5);
    }
    uint8_t entries[256][4] = {};
    for (int32_t i = 0; i < 256; ++i) {
        entries[i][0] = static_cast<uint8_t>(i);
        entries[i][1] = static_cast<uint8_t>(255 - i);
        entries[i][2] = static_cast<uint8_t>(i * 3);
    }
    if (depth != 24)
        rkBitmapSetPalette(bitmap, &entries[0][0], 1 << (depth < 8 ? depth : 8));
    return bitmap;
}

// One page saved by the module into WORK_FILE through the reference hooks.
int32_t savePage(int32_t width, int32_t height, int32_t depth, int32_t pageNumber,
                 uint32_t pageFlags)
{
    BitmapDescriptor* bitmap = patternBitmap(width, height, depth);
    PageOptions options;
    FilterSaveRequest request;
    rkSaveRequest(&request, &options, WORK_FILE, bitmap, depth, pageNumber, pageFlags);
    int32_t rc = pcxSave(&request);
    rkBitmapDestroy(bitmap);
    return rc;
}

// A header of the given layout followed by a few run-length coded bytes.
Bytes handPage(uint8_t version, uint8_t bitsPerPixel, uint8_t planes, int16_t bytesPerLine,
               int16_t width, int16_t height)
{
    Bytes page(128, 0);
    page[0] = 0x0A;
    page[1] = version;
    page[2] = 1;
    page[3] = bitsPerPixel;
    page[8] = static_cast<uint8_t>(width - 1);
    page[9] = static_cast<uint8_t>((width - 1) >> 8);
    page[10] = static_cast<uint8_t>(height - 1);
    page[11] = static_cast<uint8_t>((height - 1) >> 8);
    page[12] = 72;
    page[14] = 72;
    for (int32_t i = 0; i < 48; ++i)
        page[16 + i] = static_cast<uint8_t>(i * 5);
    page[65] = planes;
    page[66] = static_cast<uint8_t>(bytesPerLine);
    page[67] = static_cast<uint8_t>(bytesPerLine >> 8);
    page[68] = 1;
    const uint8_t data[] = {0xC5, 0xAA, 0x12, 0x34, 0xFF, 0x00, 0xC1, 0xC7, 0x55, 0x01, 0xC0, 0x09};
    page.insert(page.end(), data, data + sizeof data);
    return page;
}

Bytes withParameters(const uint8_t* parameters, size_t count, const Bytes& file)
{
    Bytes input(parameters, parameters + count);
    input.insert(input.end(), file.begin(), file.end());
    return input;
}

struct Generated {
    std::vector<std::pair<std::string, Bytes>> files;
    void add(const std::string& name, const Bytes& bytes) { files.emplace_back(name, bytes); }
};

// Files of the kinds the tests write: plain pages at every depth, containers
// grown page by page, inserted and replaced pages, hand-built layouts.
Generated generateFiles()
{
    Generated out;
    constexpr int32_t depths[] = {1, 4, 8, 24};
    for (int32_t depth : depths) {
        rkMemoryFileRemove(WORK_FILE);
        if (savePage(13, 5, depth, 1, 0) == SUCCESS)
            out.add("plain-" + std::to_string(depth), fuzz::getFile(WORK_FILE));
    }
    rkMemoryFileRemove(WORK_FILE);
    savePage(9, 3, 8, 2, 0);
    savePage(6, 4, 24, 2, 0);
    savePage(17, 2, 1, 3, 0);
    out.add("dcx-3", fuzz::getFile(WORK_FILE));
    savePage(5, 5, 4, 2, PAGE_INSERT);
    savePage(7, 2, 8, 1, PAGE_REPLACE);
    out.add("dcx-edited", fuzz::getFile(WORK_FILE));

    // A plain page turned into page 1 of a container.
    rkMemoryFileRemove(WORK_FILE);
    savePage(11, 3, 8, 1, 0);
    savePage(4, 4, 1, 2, 0);
    out.add("converted", fuzz::getFile(WORK_FILE));

    // A compact directory right before its page: magic, slot 12, zero slot.
    Bytes compact;
    for (uint32_t word : {DCX_MAGIC, 12u, 0u})
        for (int32_t b = 0; b < 4; ++b)
            compact.push_back(static_cast<uint8_t>(word >> (8 * b)));
    Bytes page = handPage(5, 8, 1, 4, 4, 2);
    compact.insert(compact.end(), page.begin(), page.end());
    out.add("compact", compact);

    struct Layout {
        const char* name;
        uint8_t version, bits, planes;
        int16_t bytesPerLine, width, height;
    };
    constexpr Layout layouts[] = {
        {"2x1", 5, 1, 2, 2, 16, 3},  {"3x1", 5, 1, 3, 2, 16, 3},  {"4x1", 5, 1, 4, 2, 9, 3},
        {"3x8", 5, 8, 3, 4, 4, 3},   {"4x8", 5, 8, 4, 4, 4, 2},   {"2x2", 5, 2, 2, 2, 8, 2},
        {"1x2", 5, 2, 1, 2, 8, 2},   {"v3grey", 3, 8, 1, 4, 4, 2}, {"v4prim", 4, 1, 3, 2, 16, 2},
        {"bpl0", 5, 8, 1, 0, 4, 2},  {"bplneg", 5, 8, 1, -2, 4, 2}, {"v9", 9, 1, 1, 2, 16, 2},
    };
    for (const Layout& layout : layouts)
        out.add(std::string("layout-") + layout.name,
                handPage(layout.version, layout.bits, layout.planes, layout.bytesPerLine,
                         layout.width, layout.height));

    // Stored pages (encoding 0), an 8-bit one with its trailer right after
    // its data and a stale one at the end.
    constexpr Layout storedLayouts[] = {
        {"1x1", 5, 1, 1, 2, 16, 6}, {"4x1", 5, 1, 4, 2, 9, 2}, {"3x8", 5, 8, 3, 2, 2, 2},
        {"1x8", 5, 8, 1, 4, 4, 3},
    };
    for (const Layout& layout : storedLayouts) {
        Bytes stored = handPage(layout.version, layout.bits, layout.planes, layout.bytesPerLine,
                                layout.width, layout.height);
        stored[2] = 0;
        if (layout.bits == 8 && layout.planes == 1)
            for (int32_t seed : {0x11, 0x77}) {
                stored.push_back(0x0C);
                for (int32_t i = 0; i < 768; ++i)
                    stored.push_back(static_cast<uint8_t>(i * seed));
            }
        out.add(std::string("stored-") + layout.name, stored);
    }

    // A container whose first page claims more rows than its data before
    // the second page holds, run-length coded and stored.
    for (uint8_t encoding : {uint8_t{1}, uint8_t{0}}) {
        Bytes first = handPage(5, 1, 1, 4, 32, 9);
        first[2] = encoding;
        Bytes second = handPage(5, 1, 1, 2, 16, 3);
        Bytes cut;
        for (uint32_t word : {DCX_MAGIC, DCX_DIRECTORY_SIZE, DCX_DIRECTORY_SIZE + static_cast<uint32_t>(first.size()), 0u})
            for (int32_t b = 0; b < 4; ++b)
                cut.push_back(static_cast<uint8_t>(word >> (8 * b)));
        cut.resize(DCX_DIRECTORY_SIZE, 0);
        cut.insert(cut.end(), first.begin(), first.end());
        cut.insert(cut.end(), second.begin(), second.end());
        out.add(encoding == 0 ? "dcx-cut-stored" : "dcx-cut", cut);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
        return 2;
    }
    fuzz::useModuleAsProbe();
    std::string root = argv[1];
    const std::string kinds[] = {"load", "save", "delete", "codec"};
    mkdir(root.c_str(), 0755);
    for (const std::string& kind : kinds)
        mkdir((root + "/" + kind).c_str(), 0755);

    Generated files = generateFiles();
    bool ok = true;
    int32_t count = 0;
    // Save parameters: depth and flags, page number, width, height, seed,
    // fault, fault position, palette choice.
    const uint8_t saveParameters[][fuzz::SAVE_PARAMETER_BYTES] = {
        {0x02, 2, 9, 3, 1, 0, 0, 0},   {0x06, 1, 5, 2, 2, 0, 0, 0},  {0x09, 2, 7, 4, 3, 0, 0, 0},
        {0x13, 3, 3, 3, 4, 0, 0, 1},   {0x20, 1, 8, 1, 5, 0, 0, 0},  {0x0F, 0, 6, 2, 6, 0, 0, 0},
        {0x02, 9, 12, 2, 7, 0x0F, 4, 0}, {0x03, 2, 4, 2, 8, 0x33, 2, 0},
    };
    const uint8_t deleteParameters[][fuzz::DELETE_PARAMETER_BYTES] = {
        {1, 0}, {2, 0}, {0, 1}, {3, 0}};
    for (const auto& [name, bytes] : files.files) {
        ok = writeSeed(root + "/load", name, bytes) && ok;
        for (size_t i = 0; i < sizeof saveParameters / sizeof saveParameters[0]; ++i)
            ok = writeSeed(root + "/save", name + "-" + std::to_string(i),
                           withParameters(saveParameters[i], fuzz::SAVE_PARAMETER_BYTES, bytes)) &&
                 ok;
        for (size_t i = 0; i < sizeof deleteParameters / sizeof deleteParameters[0]; ++i)
            ok = writeSeed(root + "/delete", name + "-" + std::to_string(i),
                           withParameters(deleteParameters[i], fuzz::DELETE_PARAMETER_BYTES,
                                          bytes)) &&
                 ok;
        count += 1;
    }
    ok = writeSeed(root + "/save", "new-file",
                   withParameters(saveParameters[1], fuzz::SAVE_PARAMETER_BYTES, {})) && ok;

    // Codec: lines to pack, streams to decode, planes to merge.
    const Bytes codecSeeds[] = {
        {0, 1, 1, 1, 1, 0xC0, 0xC1, 0xFF, 0xFF, 0xFF, 7, 7, 7, 7, 7, 7, 7, 7},
        {3, 1, 1, 0xFF, 0xFF, 2, 3, 4, 0xC0, 0xC0, 0x3F},
        {1, 16, 0x30, 0xC5, 0x11, 0xFF, 0x22, 0x33, 0xC3},
        {4, 40, 0x10, 0xFF, 0x01, 0xC2, 0xC2, 0xC1},
        {2, 1, 0, 8, 0xA5, 0x0F, 0x00, 0xFF},
        {5, 2, 0, 4, 0xFF, 0x00, 0xCC, 0x81},
        {8, 1, 2, 3, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66},
    };
    int32_t index = 0;
    for (const Bytes& seed : codecSeeds)
        ok = writeSeed(root + "/codec", "seed-" + std::to_string(index++), seed) && ok;
#ifdef PCX_FUZZ_IMAGE_SEEDS
    mkdir((root + "/image").c_str(), 0755);
    ok = fuzz::writeImageSeeds(root + "/image") && ok;
#endif
    rkMemoryFileRemove(WORK_FILE);
    std::printf("wrote seeds from %d files into %s\n", count, root.c_str());
    return ok ? 0 : 1;
}
