// The pixel memory of reference bitmaps. A large bitmap gets a mapping of
// its own, which the system may back with huge pages: extracting a large
// page to a Netpbm file is a third faster for it (see bench/README.md).
#include <cstdlib>

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include "refkernel/rk_bitmap.h"

namespace rk {

namespace {

// Pixels from this size on get a mapping of their own, which the system
// may back with huge pages: a load or save touches every page, and a page
// fault per 4 KiB costs a large bitmap more than filling it.
constexpr size_t OWN_MAPPING_BYTES = size_t{4} << 20;

}  // namespace

bool allocatePixels(RkBitmap* bitmap, size_t bytes)
{
#ifndef _WIN32
    if (bytes >= OWN_MAPPING_BYTES) {
        void* block =
            mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block != MAP_FAILED) {
#ifdef MADV_HUGEPAGE
            madvise(block, bytes, MADV_HUGEPAGE);
#endif
            bitmap->pixels = static_cast<uint8_t*>(block);
            bitmap->mappedBytes = bytes;
            return true;
        }
    }
#endif
    bitmap->pixels = static_cast<uint8_t*>(std::calloc(1, bytes));
    bitmap->mappedBytes = 0;
    return bitmap->pixels != nullptr;
}

void freePixels(RkBitmap* bitmap)
{
#ifndef _WIN32
    if (bitmap->mappedBytes > 0)
        munmap(bitmap->pixels, bitmap->mappedBytes);
    else
#endif
        std::free(bitmap->pixels);
    bitmap->pixels = nullptr;
    bitmap->mappedBytes = 0;
}

}  // namespace rk
