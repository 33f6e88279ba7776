/*
 * Turns a picture into a bitmap at a page's depth, complete with resolution and, below 24 bits, a
 * palette. The picture's own bitmap is handed over when its pixels can stay as they are; otherwise
 * a new one is filled row by row. The page's colours are settled before any row, because the rows
 * are filled against them and the same colours then become the bitmap's palette.
 */
#include "pages/page_bitmap.h"

#include <memory>
#include <vector>

namespace pcxtool {

namespace {

// The image's own bitmap when it holds the page's pixels as they are (the
// image gives it up), else a new bitmap of the depth filled by fill(y, row).
template <typename Fill>
BitmapDescriptor* pageBitmap(Image* image, int32_t depth, bool asStored, Fill fill)
{
    if (asStored && image->bitmap != nullptr && image->bitsPerPixel == depth) {
        BitmapDescriptor* bitmap = image->bitmap;
        // Ownership moves to the caller, and clearing the pointer keeps the image from holding the
        // same bitmap.
        image->bitmap = nullptr;
        return bitmap;
    }
    BitmapDescriptor* bitmap = rkBitmapCreate(image->width, image->height, depth);
    if (bitmap == nullptr)
        return nullptr;
    for (int32_t y = 0; y < image->height; ++y)
        fill(y, rkBitmapRow(bitmap, y));
    return bitmap;
}

}  // namespace

void describePage(BitmapDescriptor* bitmap, const Image& image, const PageColours* page,
                  int32_t depth)
{
    bitmap->xResolution = image.xDpi;
    bitmap->yResolution = image.yDpi;
    if (page == nullptr)
        return;
    const size_t entries = size_t{1} << depth;
    // Four bytes an entry, in the order blue, green, red and an unused zero. The table has the
    // depth's full size, 16 entries or 64 bytes at 4 bits, and entries beyond the page's colours
    // stay black.
    std::vector<uint8_t> palette(entries * 4, 0);
    for (size_t i = 0; i < page->palette.size() && i < entries; ++i) {
        palette[4 * i] = page->palette[i].b;
        palette[4 * i + 1] = page->palette[i].g;
        palette[4 * i + 2] = page->palette[i].r;
    }
    rkBitmapSetPalette(bitmap, palette.data(), static_cast<int32_t>(entries));
}

BitmapDescriptor* makeSourceBitmap(Image* image, const ColourUse& use, int32_t depth)
{
    BitmapDescriptor* bitmap = nullptr;
    if (depth == 24) {
        bitmap = pageBitmap(image, depth, !image->indexed, [&](int32_t y, uint8_t* row) {
            fillRgbRow(*image, imageRow(*image, y), row);
        });
        if (bitmap != nullptr)
            describePage(bitmap, *image, nullptr, depth);
        return bitmap;
    }
    PageColours page = pageColours(*image, use, depth);
    std::unique_ptr<ColourMemo> memo(new ColourMemo);
    // One memo serves all the rows, so it is started once, before the first is filled.
    startMemo(memo.get(), *image);
    bitmap = pageBitmap(image, depth, image->indexed && page.sameIndices,
                        [&](int32_t y, uint8_t* row) {
                            fillPaletteRow(*image, page, depth, imageRow(*image, y),
                                           y > 0 ? imageRow(*image, y - 1) : nullptr,
                                           memo.get(), row);
                        });
    // A bitmap taken over from the image is described too, so it gets the page's palette in place
    // of its own.
    if (bitmap != nullptr)
        describePage(bitmap, *image, &page, depth);
    return bitmap;
}

}  // namespace pcxtool
