/*
 * Decides which page depths hold a picture's colours exactly, working from a colour count made
 * beforehand. The default depth comes from putting 1 and then 4 bits to the same test a requested
 * depth faces, so both follow one rule. For some two-entry images a use built from the palette can
 * stand in for the count. Whether the picture's size fits a page is a separate question that does
 * not look at colours.
 */
#include "pages/depth_choice.h"

#include "filter/pcx_format.h"
#include "pages/two_colour.h"

namespace pcxtool {

namespace {

// A scan line's length is a signed 16-bit header field.
constexpr int64_t MAX_LINE_BYTES = 32767;

// The two colours a one-bit page of this image would hold.
bool oneBitPair(const ColourUse& use, Rgb* a, Rgb* b)
{
    // A picture of one colour still needs a second entry, which partnerOf supplies. With no
    // colours or more than two, a and b are left unset.
    if (use.overLimit || use.colours.empty() || use.colours.size() > 2)
        return false;
    *a = use.colours[0];
    *b = use.colours.size() == 2 ? use.colours[1] : partnerOf(use.colours[0]);
    return true;
}

}  // namespace

int32_t defaultDepth(const Image& image, const ColourUse& use)
{
    std::string why;
    if (depthKeepsColours(image, use, 1, &why))
        return 1;
    if (depthKeepsColours(image, use, 4, &why))
        return 4;
    if (image.indexed)
        return 8;
    return 24;
}

bool depthKeepsColours(const Image& image, const ColourUse& use, int32_t depth,
                       std::string* why)
{
    // Past the limit the list holds just the first colours met, so its size is no total and the
    // text says "more than" instead.
    const std::string colours =
        use.overLimit ? "more than " + std::to_string(use.limit) + " colours"
                      : std::to_string(use.colours.size()) + " colours";
    switch (depth) {
    case 24:
        return true;
    case 8:
        // An indexed image has at most 256 colours.
        if (image.indexed || !use.overLimit)
            return true;
        *why = "it has " + colours + "; an 8-bit page holds 256 (use --depth 24)";
        return false;
    case 4:
        // Both tests are needed: 17 colours counted to a limit of 256 fail by the list's size,
        // while counted to a limit of 16 they fail by overLimit.
        if (!use.overLimit && use.colours.size() <= 16)
            return true;
        *why = "it has " + colours + "; a 4-bit page holds 16 (use --depth " +
               (use.overLimit ? "24" : "8 or 24") + ")";
        return false;
    case 1: {
        Rgb a, b;
        if (!oneBitPair(use, &a, &b)) {
            *why = "it has " + colours + "; a 1-bit page holds 2";
            return false;
        }
        std::string reason;
        if (pairSurvivesOneBit(a, b, &reason))
            return true;
        *why = reason + " (use --depth 4)";
        return false;
    }
    default:
        *why = "depth " + std::to_string(depth) + " is not one of 1, 4, 8 and 24";
        return false;
    }
}

bool bothEntriesSuffice(const Image& image, int32_t depth, int32_t limit, ColourUse* use)
{
    std::string why;
    if ((depth != 0 && depth != 1) || !image.indexed || image.bitsPerPixel != 1 || image.palette.size() != 2 ||
        !pairSurvivesOneBit(image.palette[0], image.palette[1], &why))
        return false;
    *use = ColourUse{};
    // The colours stand in palette order here, not in order of first use as a count gives them.
    use->limit = limit;
    use->colours = image.palette;
    return true;
}

bool fitsPage(const Image& image, int32_t depth, std::string* why)
{
    // The side limit alone is not enough: at 8 bits a width of 32768 passes it, but needs a line
    // longer than 32767 bytes. At 1 bit the same width takes about 4096 bytes and fits.
    if (image.width >= 1 && image.height >= 1 && image.width <= MAX_PAGE_SIDE &&
        image.height <= MAX_PAGE_SIDE && PCX_LINE_LENGTH(int64_t{image.width}, depth) <= MAX_LINE_BYTES)
        return true;
    *why = std::to_string(image.width) + " x " + std::to_string(image.height) +
           " pixels is too large for a PCX page at " + std::to_string(depth) +
           " bits (at most 32768 pixels a side, and 32766 wide at 8 and 24 bits)";
    return false;
}

}  // namespace pcxtool
