/*
 * Manages the memory behind a picture's rows and a row source, with small helpers for palettes,
 * row sizes and file names. Rows live either in a kernel bitmap or in the image's own buffer, and
 * rows and stride describe both alike.
 */
#include "image/image.h"

#include <strings.h>

namespace pcxtool {

void allocateImageRows(Image* image)
{
    image->bitmap = rkBitmapCreate(image->width, image->height, image->bitsPerPixel);
    if (image->bitmap != nullptr) {
        image->rows = rkBitmapRow(image->bitmap, 0);
        image->stride = static_cast<size_t>(image->bitmap->bytesPerLine);
        return;
    }
    // Rounds up to whole bytes: 10 pixels at 1 bit take 2 bytes.
    image->stride = (static_cast<size_t>(image->width) * image->bitsPerPixel + 7) / 8;
    image->buffer.assign(image->stride * image->height, 0);
    image->rows = image->buffer.data();
}

void setGreyRamp(Image* image, int levels)
{
    image->palette.resize(static_cast<size_t>(levels));
    for (int i = 0; i < levels; ++i) {
        // Four levels give 0, 85, 170 and 255; levels must be at least 2, or this divides by zero.
        auto v = static_cast<uint8_t>(i * 255 / (levels - 1));
        image->palette[static_cast<size_t>(i)] = Rgb{v, v, v};
    }
}

void releaseImage(Image* image)
{
    if (image->bitmap != nullptr)
        rkBitmapDestroy(image->bitmap);
    image->bitmap = nullptr;
    image->rows = nullptr;
}

void releaseRowSource(RowSource* source)
{
    if (source->release != nullptr)
        source->release(source->context);
    *source = RowSource{};
}

size_t imageRowBytes(const Image& image)
{
    return (static_cast<size_t>(image.width) * static_cast<size_t>(image.bitsPerPixel) + 7) / 8;
}

bool hasExtension(const std::string& path, const char* extension)
{
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a directory, as in "a.png/b".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    return strcasecmp(path.c_str() + dot + 1, extension) == 0;
}
}  // namespace pcxtool
