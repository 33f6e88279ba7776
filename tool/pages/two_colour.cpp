/*
 * Decides whether two colours read back unchanged from a 1-bit page, giving a reason only when
 * they do not, and picks black or white to go with a single colour.
 */
#include "pages/two_colour.h"

#include <cstdlib>

#include "filter/pcx_format.h"

namespace pcxtool {

namespace {

std::string describe(const Rgb& c)
{
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ")";
}

bool hasComponentOne(const Rgb& c)
{
    return c.r == 1 || c.g == 1 || c.b == 1;
}

bool nearlyAlike(const Rgb& a, const Rgb& b)
{
    // One component further apart than the tolerance is enough to tell the colours apart.
    return std::abs(a.r - b.r) <= PCX_TWO_COLOUR_TOLERANCE &&
           std::abs(a.g - b.g) <= PCX_TWO_COLOUR_TOLERANCE &&
           std::abs(a.b - b.b) <= PCX_TWO_COLOUR_TOLERANCE;
}

}  // namespace

bool pairSurvivesOneBit(const Rgb& a, const Rgb& b, std::string* why)
{
    if (hasComponentOne(a) || hasComponentOne(b)) {
        *why = "a two-colour page reads a colour component of 1 as 255";
        return false;
    }
    if (nearlyAlike(a, b)) {
        *why = "a two-colour page shows the near-identical colours " + describe(a) + " and " +
               describe(b) + " as black and white";
        return false;
    }
    return true;
}

Rgb partnerOf(const Rgb& c)
{
    // The split is at 3 * 128: (128, 128, 127) sums to 383 and gets white, (128, 128, 128) gets
    // black.
    if (c.r + c.g + c.b < 384)
        return Rgb{255, 255, 255};
    return Rgb{0, 0, 0};
}

}  // namespace pcxtool
