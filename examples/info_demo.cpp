// A small host of the module: writes a sample PCX file and a sample DCX file
// of three pages, both built byte by byte here, then loads the module
// through the reference kernel and prints what fltInfo reports for every
// page. Given file names, it reports those files instead.
//
//   info_demo             write samples into the build's samples/ folder and report them
//   info_demo FILE...     report the given PCX or DCX files
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "filter/pcx_format.h"
#include "refkernel/imgkernel.h"

namespace {

using Bytes = std::vector<uint8_t>;

void putLe16(Bytes& bytes, size_t offset, uint32_t value)
{
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void putLe32(Bytes& bytes, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// What a page holds: its size, layout and resolution.
struct PageShape {
    uint32_t width;
    uint32_t height;
    uint8_t bitsPerPixel;  // per plane
    uint8_t planeCount;
    uint32_t dpi;
};

uint32_t bytesPerLine(const PageShape& shape)
{
    uint32_t bytes = (shape.width * shape.bitsPerPixel + 7) / 8;
    return (bytes + 1) & ~1u;  // lines are an even number of bytes
}

// The 128-byte page header.
Bytes pcxHeader(const PageShape& shape)
{
    Bytes header(128, 0);
    header[0] = 0x0A;  // manufacturer
    header[1] = 5;     // version
    header[2] = 1;     // run-length encoding
    header[3] = shape.bitsPerPixel;
    putLe16(header, 8, shape.width - 1);    // xMax; xMin and yMin stay 0
    putLe16(header, 10, shape.height - 1);  // yMax
    putLe16(header, 12, shape.dpi);
    putLe16(header, 14, shape.dpi);
    for (size_t i = 0; i < 48; ++i)  // a grey 16-colour map
        header[16 + i] = static_cast<uint8_t>((i / 3) * 17);
    header[65] = shape.planeCount;
    putLe16(header, 66, bytesPerLine(shape));
    putLe16(header, 68, 1);  // colour palette
    return header;
}

// Run-length codes one line: a run marker holding the count (at most 63)
// before a repeated value, or before a single value that has both top bits
// set.
void appendRleLine(Bytes& out, const Bytes& line)
{
    size_t at = 0;
    while (at < line.size()) {
        uint8_t value = line[at];
        size_t run = 1;
        while (at + run < line.size() && line[at + run] == value && run < PCX_RUN_COUNT_MASK)
            ++run;
        if (run > 1 || value >= PCX_RUN_MARKER)
            out.push_back(static_cast<uint8_t>(PCX_RUN_MARKER | run));
        out.push_back(value);
        at += run;
    }
}

// A page: the header, then for each row one coded line per plane, then for
// 8-bit single-plane pages the 256-colour trailer.
Bytes pcxPage(const PageShape& shape)
{
    Bytes page = pcxHeader(shape);
    uint32_t lineBytes = bytesPerLine(shape);
    for (uint32_t row = 0; row < shape.height; ++row) {
        for (uint32_t plane = 0; plane < shape.planeCount; ++plane) {
            Bytes line(lineBytes, 0);
            for (uint32_t i = 0; i < lineBytes; ++i)  // stripes, some runs, some not
                line[i] = static_cast<uint8_t>(((i / 4) + row + plane) * 0x35);
            appendRleLine(page, line);
        }
    }
    if (shape.bitsPerPixel == 8 && shape.planeCount == 1) {
        page.push_back(0x0C);
        for (uint32_t colour = 0; colour < 256; ++colour)
            page.insert(page.end(), 3, static_cast<uint8_t>(colour));
    }
    return page;
}

// A container: the magic, one slot per page, a zero slot, padded to the
// full directory, then the pages.
Bytes dcxFile(const std::vector<Bytes>& pages)
{
    Bytes file(DCX_DIRECTORY_SIZE, 0);
    putLe32(file, 0, DCX_MAGIC);
    for (size_t i = 0; i < pages.size(); ++i) {
        putLe32(file, DCX_SLOT_SIZE * (i + 1), static_cast<uint32_t>(file.size()));
        file.insert(file.end(), pages[i].begin(), pages[i].end());
    }
    return file;
}

bool writeFile(const std::string& path, const Bytes& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

std::string compressionName(const FileInfoRecord& info)
{
    std::string name;
    for (uint16_t c : info.compression) {
        if (c == 0)
            break;
        name += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return name;
}

// Asks the module about one page of an open file.
int32_t pageInfo(const RkFilter& filter, int32_t handle, int32_t page, FileInfoRecord* info)
{
    PageOptions options;
    FilterInfoRequest request;
    rkInfoRequest(&request, &options, handle, info, page);
    return filter.fltInfo(&request);
}

// Prints every page of one file; false when the file cannot be read or a
// page is refused.
bool reportFile(const RkFilter& filter, const std::string& path)
{
    int32_t handle = kernelOpen(path.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    if (handle == -1) {
        std::printf("%s: cannot open\n", path.c_str());
        return false;
    }
    bool good = true;
    int32_t total = 1;
    for (int32_t page = 1; page <= total; ++page) {
        FileInfoRecord info;
        if (int32_t rc = pageInfo(filter, handle, page, &info); rc != SUCCESS) {
            std::printf("%s page %d: fltInfo refused it, result %d\n", path.c_str(), page, rc);
            good = false;
            break;
        }
        total = info.totalPages;
        std::printf("%s page %d of %d: %d x %d pixels, %d bits per pixel, %u bytes unpacked, "
                    "%d x %d dpi, %s\n",
                    path.c_str(), info.pageNumber, info.totalPages, info.width, info.height,
                    info.bitsPerPixel, info.sizeInBytes, info.xResolution, info.yResolution,
                    compressionName(info).c_str());
    }
    kernelClose(handle);
    return good;
}

// Writes the two sample files into folder; returns their paths, or none.
std::vector<std::string> writeSamples(const std::string& folder)
{
    std::string pcxPath = folder + "/sample.pcx";
    std::string dcxPath = folder + "/sample.dcx";
    Bytes pcx = pcxPage({32, 4, 8, 1, 150});
    Bytes dcx = dcxFile({pcxPage({40, 3, 1, 1, 100}),    // two colours
                         pcxPage({20, 2, 1, 4, 96}),     // 16 colours in four planes
                         pcxPage({8, 2, 8, 3, 300})});   // true colour in three planes
    if (!writeFile(pcxPath, pcx) || !writeFile(dcxPath, dcx)) {
        std::printf("cannot write the samples into %s\n", folder.c_str());
        return {};
    }
    return {pcxPath, dcxPath};
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> paths(argv + 1, argv + argc);
    if (paths.empty()) {
        paths = writeSamples(PCX_DEMO_DIR);
        if (paths.empty())
            return 1;
    }
    RkFilter filter{};
    if (rkFilterLoad(PCX_MODULE_PATH, &filter) != 1 || filter.fltInfo == nullptr) {
        std::printf("cannot load the module %s\n", PCX_MODULE_PATH);
        return 1;
    }
    bool good = true;
    for (const std::string& path : paths)
        good = reportFile(filter, path) && good;
    rkFilterUnload(&filter);
    return good ? 0 : 1;
}
