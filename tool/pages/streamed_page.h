// A page whose rows are read from the picture's row source as a save asks
// for them, so that a picture is never held whole.
#ifndef PCXTOOL_PAGES_STREAMED_PAGE_H
#define PCXTOOL_PAGES_STREAMED_PAGE_H

#include <cstdint>
#include <string>

#include "image/image.h"
#include "pages/colour_count.h"
#include "refkernel/imgkernel.h"

namespace pcxtool {

// A streamed reference bitmap at the depth whose rows are those
// makeSourceBitmap would store for the image (of which only the shape,
// palette and resolution count), each read from the source when a save asks
// for it. Takes the source over, also when it gives null because the kernel
// cannot make the bitmap. Release it with releaseSourceBitmap.
BitmapDescriptor* makeStreamedSourceBitmap(const Image& shape, const ColourUse& use,
                                           int32_t depth, RowSource source);

// Why a streamed source bitmap's rows could not be read; empty when they
// could, or for another bitmap.
std::string sourceProblem(const BitmapDescriptor* bitmap);

// Destroys a source bitmap, streamed or not, and a streamed one's source
// with it.
void releaseSourceBitmap(BitmapDescriptor* bitmap);

}  // namespace pcxtool

#endif
