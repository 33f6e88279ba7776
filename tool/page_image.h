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

// The distinct colours the image uses, in order of first use; counting stops
// past 256.
struct ColourUse {
    std::vector<Rgb> colours;
    bool moreThan256 = false;
};

ColourUse countColours(const Image& image);

// The depth a page gets when none is asked for: 1 bit for two colours that a
// two-colour page keeps exactly, 4 bits for up to 16 colours, 8 bits for
// palette and grey images, otherwise 24.
int32_t defaultDepth(const Image& image, const ColourUse& use);

// Whether the depth keeps every colour; if not, why (for the message).
bool depthKeepsColours(const Image& image, const ColourUse& use, int32_t depth,
                       std::string* why);

// Whether the image fits a PCX page at the depth; if not, why.
bool fitsPage(const Image& image, int32_t depth, std::string* why);

// A reference bitmap at the depth (1, 4, 8 or 24) holding the image, its
// palette and resolution; null when the kernel cannot make it. The caller
// checked depthKeepsColours first.
BitmapDescriptor* makeSourceBitmap(const Image& image, const ColourUse& use, int32_t depth);

}  // namespace pcxtool

#endif
