// From an image read from PNG to the reference bitmap a save starts from:
// which PCX depths hold the image without losing a colour, and the bitmap at
// the chosen depth (a palette bitmap for 1, 4 and 8 bits, RGB for 24).
#ifndef PCXTOOL_PAGE_IMAGE_H
#define PCXTOOL_PAGE_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "png_io.h"

namespace pcxtool {

// The largest page side a PCX header window keeps exactly.
constexpr int32_t MAX_PAGE_SIDE = 32768;

// The distinct colours the image uses, in order of first use, up to a
// limit; counting stops past it where nothing else needs the rest of the
// pixels.
struct ColourUse {
    std::vector<Rgb> colours;
    int32_t limit = 0;
    bool overLimit = false;     // the image uses more than limit colours
    bool beyondPalette = false; // indexed: a pixel uses an entry past the palette
};

ColourUse countColours(const Image& image, int32_t limit);

// The depth a page gets when none is asked for: 1 bit for two colours that a
// two-colour page keeps exactly, 4 bits for up to 16 colours, 8 bits for
// palette and grey images, otherwise 24.
int32_t defaultDepth(const Image& image, const ColourUse& use);

// Whether the depth keeps every colour; if not, why (for the message). A
// use counted to a limit below 256 that the image passes may refuse depth 8
// of an RGB image and names no exact count: count again to 256 then.
bool depthKeepsColours(const Image& image, const ColourUse& use, int32_t depth,
                       std::string* why);

// Whether the image fits a PCX page at the depth; if not, why.
bool fitsPage(const Image& image, int32_t depth, std::string* why);

// A reference bitmap at the depth (1, 4, 8 or 24) holding the image, its
// palette and resolution; null when the kernel cannot make it. The caller
// checked depthKeepsColours first. The image's own bitmap becomes the page's
// when it already holds the page's pixels.
BitmapDescriptor* makeSourceBitmap(Image* image, const ColourUse& use, int32_t depth);

}  // namespace pcxtool

#endif
