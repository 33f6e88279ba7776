// From an image read from PNG to the reference bitmap a save starts from:
// which PCX depths hold the image without losing a colour, and the bitmap at
// the chosen depth (a palette bitmap for 1, 4 and 8 bits, RGB for 24).
#ifndef PCXTOOL_PAGE_IMAGE_H
#define PCXTOOL_PAGE_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "image/image.h"
#include "refkernel/imgkernel.h"

namespace pcxtool {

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

// The same count over rows met a few at a time, in order: start it for the
// image's shape, then hand it the rows until countRows says nothing more can
// change the use.
struct ColourCount {
    ColourUse use;
    bool finished = false;               // the rest of the rows add nothing
    std::unordered_set<uint32_t> seen;   // colours noted, as RGB keys
    std::vector<uint32_t> memo;          // RGB: a direct-mapped memo of noted colours
    bool entrySeen[256] = {};            // indexed: entries noted
    size_t entriesSeen = 0;
    bool byteSeen[256] = {};             // indexed: byte values already visited
};

void countStart(ColourCount* count, const Image& shape, int32_t limit);
// Counts rowCount rows in the image's layout, stride bytes apart; false once
// finished.
bool countRows(ColourCount* count, const Image& shape, const uint8_t* rows, size_t stride,
               int32_t rowCount);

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

// A reference bitmap at the depth (1, 4, 8 or 24) holding the image, its
// palette and resolution; null when the kernel cannot make it. The caller
// checked depthKeepsColours first. The image's own bitmap becomes the page's
// when it already holds the page's pixels.
BitmapDescriptor* makeSourceBitmap(Image* image, const ColourUse& use, int32_t depth);

// countColours over the rows the source gives, read in pieces of at most a
// megabyte. False with why when a read fails.
bool countSourceColours(const Image& shape, const RowSource& source, int32_t limit,
                        ColourUse* use, std::string* error);

// Whether every row of the source can be read; if not, why.
bool sourceReadsWhole(const Image& shape, const RowSource& source, std::string* error);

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

// Destroys a source bitmap, and a streamed one's source with it.
void releaseSourceBitmap(BitmapDescriptor* bitmap);

}  // namespace pcxtool

#endif
