#include "host/context.h"

#include <algorithm>

namespace pcxtool {

bool ensureHost(Context* context, std::string* error)
{
    if (context->hostReady)
        return true;
    if (!hostOpen(resolveModulePath(context->modulePath), &context->host, error))
        return false;
    context->hostReady = true;
    return true;
}

void allowBitmapsFor(int64_t maxPixels)
{
    // 24 bits a pixel and up to 3 bytes of padding on each of up to 65536 rows.
    constexpr int64_t BYTES_PER_PIXEL = 3;
    constexpr int64_t PADDING = int64_t{3} * 65536;
    const int64_t needed = maxPixels * BYTES_PER_PIXEL + PADDING;
    rkSetBitmapLimit(std::max(needed, rkBitmapLimit()));
}

}  // namespace pcxtool
