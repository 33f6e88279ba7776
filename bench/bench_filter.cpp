/*
 * Loads the module under measurement once, on the first request, and fills kernel bitmaps with an
 * input's rows and palette for a save to read. A module that does not load, or lacks its load or
 * save entry, ends the process.
 */
#include "bench_filter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

const RkFilter& benchFilter()
{
    static RkFilter filter = [] {
        RkFilter loaded{};
        const char* path = std::getenv("PCXBENCH_MODULE");
        // An empty variable counts as unset.
        if (path == nullptr || *path == '\0')
            path = PCXBENCH_MODULE_PATH;
        if (rkFilterLoad(path, &loaded) != 1 || loaded.fltLoad == nullptr || loaded.fltSave == nullptr) {
            std::fprintf(stderr, "cannot load the module %s\n", path);
            std::exit(2);
        }
        return loaded;
    }();
    return filter;
}

BitmapDescriptor* sourceBitmap(const Input& in, size_t page)
{
    const Image& image = in.pages[page];
    const int32_t depth = kernelDepth(in.kind);
    BitmapDescriptor* bitmap = rkBitmapCreate(image.width, image.height, depth);
    if (bitmap == nullptr)
        return nullptr;
    const size_t rowBytes = static_cast<size_t>(deliveredRowBytes(image));
    // The two row lengths may differ, so the shorter one bounds the copy.
    for (int32_t y = 0; y < image.height; ++y)
        std::memcpy(rkBitmapRow(bitmap, y), in.rasters[page].data() + rowBytes * static_cast<size_t>(y),
                    std::min(rowBytes, static_cast<size_t>(bitmap->bytesPerLine)));
    // Depth 8 gives 256 colours and depth 1 gives 2; 24-bit rows need no palette.
    const int32_t colours = depth == 24 ? 0 : 1 << depth;
    uint8_t entries[256 * 4] = {};
    for (int32_t i = 0; i < colours; ++i) {
        // Entries go blue first, with the fourth byte left 0.
        entries[4 * i] = image.palette[3 * i + 2];
        entries[4 * i + 1] = image.palette[3 * i + 1];
        entries[4 * i + 2] = image.palette[3 * i];
    }
    if (colours > 0)
        rkBitmapSetPalette(bitmap, entries, colours);
    return bitmap;
}

}  // namespace bench
