// A picture held whole as the reference bitmap a save starts from, at the
// chosen depth: a palette bitmap for 1, 4 and 8 bits, RGB for 24.
#ifndef PCXTOOL_PAGES_PAGE_BITMAP_H
#define PCXTOOL_PAGES_PAGE_BITMAP_H

#include <cstdint>

#include "image/image.h"
#include "pages/colour_count.h"
#include "pages/page_rows.h"
#include "refkernel/imgkernel.h"

namespace pcxtool {

// A reference bitmap at the depth (1, 4, 8 or 24) holding the image, its
// palette and resolution; null when the kernel cannot make it. The caller
// checked depthKeepsColours first. The image's own bitmap becomes the page's
// when it already holds the page's pixels. Release it with
// releaseSourceBitmap.
BitmapDescriptor* makeSourceBitmap(Image* image, const ColourUse& use, int32_t depth);

// Gives the bitmap the image's resolution and, at a palette depth (page not
// null), every entry of the depth (those the page's palette lacks black).
void describePage(BitmapDescriptor* bitmap, const Image& image, const PageColours* page,
                  int32_t depth);

}  // namespace pcxtool

#endif
