/*
 * Builds each benchmark input on first request and keeps it until the process ends. Every page is
 * drawn, turned into delivered rows and coded as a PCX file; the saved run-length data is derived
 * from those pages and rasters, so it must come after them. The finished file then goes into the
 * kernel's memory store, where benchmarks open it by name.
 */
#include "bench_cache.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "filter/pcx_format.h"
#include "refkernel/imgkernel.h"

namespace bench {
namespace {

Bytes savedImageData(const Input& in, size_t page)
{
    SavedLines lines = savedLines(in, page);
    Bytes data;
    for (int32_t i = 0; i < lines.lineCount; ++i)
        rleEncodeLine(lines.base + static_cast<size_t>(i) * static_cast<size_t>(lines.lineLength),
                      lines.lineLength, data);
    return data;
}

Input makeInput(InputKind kind)
{
    Input in;
    in.kind = kind;
    in.name = inputName(kind);
    in.memoryName = std::string(RK_MEMORY_FILE_PREFIX) + "bench-" + in.name;
    const int32_t pageCount = kind == InputKind::FaxDcx ? DCX_PAGES : 1;
    std::vector<Bytes> pageFiles;
    for (int32_t page = 0; page < pageCount; ++page) {
        in.pages.push_back(makeImage(kind, defaultWidth(kind), defaultHeight(kind), page));
        in.rasters.push_back(deliveredRaster(in.pages.back()));
        in.rasterBytes += static_cast<int64_t>(in.rasters.back().size());
        pageFiles.push_back(pcxFile(in.pages.back()));
    }
    if (kind == InputKind::FaxDcx) {
        in.file = dcxFile(pageFiles);
        // Pages are taken to lie back to back after the directory, so each start is the previous
        // one plus that page's file size.
        uint32_t start = DCX_DIRECTORY_SIZE;
        for (const Bytes& pageFile : pageFiles) {
            in.pageStarts.push_back(start);
            start += static_cast<uint32_t>(pageFile.size());
        }
    } else {
        in.file = pageFiles.front();
        in.pageStarts.push_back(0);
    }
    for (size_t page = 0; page < in.pages.size(); ++page)
        in.imageData.push_back(savedImageData(in, page));
    rkMemoryFileSet(in.memoryName.c_str(), in.file.data(), in.file.size());
    // Asking for the size shows whether the store took the whole file.
    if (rkMemoryFileGet(in.memoryName.c_str(), nullptr, 0) != static_cast<int64_t>(in.file.size())) {
        std::fprintf(stderr, "bench: cannot store %s\n", in.memoryName.c_str());
        std::exit(2);
    }
    return in;
}

}  // namespace

const Input& input(InputKind kind)
{
    // A map's nodes stay put when others are added, so references already handed out remain valid.
    static std::map<InputKind, Input> made;
    auto found = made.find(kind);
    if (found == made.end())
        found = made.emplace(kind, makeInput(kind)).first;
    return found->second;
}

// The base pointer borrows from in and lasts only as long as that input does.
SavedLines savedLines(const Input& in, size_t page)
{
    const Image& image = in.pages[page];
    if (image.planeCount == 4 && image.bitsPerPixel == 1)
        return {in.rasters[page].data(), deliveredRowBytes(image), image.height};
    return {image.planes.data(), image.lineLength, image.height * image.planeCount};
}

}  // namespace bench
