// Which PCX depths hold a picture without losing a colour, the depth a page
// gets when none is asked for, and whether the picture fits a page at all.
#ifndef PCXTOOL_PAGES_DEPTH_CHOICE_H
#define PCXTOOL_PAGES_DEPTH_CHOICE_H

#include <cstdint>
#include <string>

#include "image/image.h"
#include "pages/colour_count.h"

namespace pcxtool {

// The depth a page gets when none is asked for: 1 bit for two colours that a
// two-colour page keeps exactly, 4 bits for up to 16 colours, 8 bits for
// palette and grey images, otherwise 24.
int32_t defaultDepth(const Image& image, const ColourUse& use);

// Whether the depth keeps every colour; if not, why (for the message). A
// use counted to a limit below 256 that the image passes may refuse depth 8
// of an RGB image and names no exact count: count again to 256 then.
bool depthKeepsColours(const Image& image, const ColourUse& use, int32_t depth,
                       std::string* why);

// For an image of one bit per pixel whose two palette entries a two-colour
// page keeps exactly, at depth 1 or with no depth asked (1 for it): a use of
// both entries, with which the depth and page come out as from a count
// whichever entries the pixels use, so the pixels need not be counted.
// False for any other image or depth.
bool bothEntriesSuffice(const Image& image, int32_t depth, int32_t limit, ColourUse* use);

// Whether the image fits a PCX page at the depth; if not, why.
bool fitsPage(const Image& image, int32_t depth, std::string* why);

}  // namespace pcxtool

#endif
