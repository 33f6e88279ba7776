// What a two-colour (1-bit) page keeps: readers take a colour component
// stored as 1 for 255, and show two near-identical colours as black and
// white, so only some pairs of colours survive such a page.
#ifndef PCXTOOL_PAGES_TWO_COLOUR_H
#define PCXTOOL_PAGES_TWO_COLOUR_H

#include <string>

#include "image/image.h"

namespace pcxtool {

// Whether a two-colour page keeps this pair of colours; if not, why. (White
// then black is stored as black then white with the bits complemented,
// which reads back exactly.)
bool pairSurvivesOneBit(const Rgb& a, const Rgb& b, std::string* why);

// The second colour of a one-colour image on a two-colour page.
Rgb partnerOf(const Rgb& c);

}  // namespace pcxtool

#endif
