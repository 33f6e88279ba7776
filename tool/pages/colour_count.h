// The distinct colours a picture uses, in order of first use, up to a
// limit: over a picture held whole, over rows met a few at a time, or over
// the rows a source gives.
#ifndef PCXTOOL_PAGES_COLOUR_COUNT_H
#define PCXTOOL_PAGES_COLOUR_COUNT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "image/image.h"

namespace pcxtool {

// The colours counted; counting stops past the limit where nothing else
// needs the rest of the pixels.
struct ColourUse {
    std::vector<Rgb> colours;
    int32_t limit = 0;
    bool overLimit = false;     // the image uses more than limit colours
    bool beyondPalette = false; // indexed: a pixel uses an entry past the palette
};

ColourUse countColours(const Image& image, int32_t limit);

// How many distinct colours the image uses, however many: one bit of a
// 2 MiB table for each colour there can be.
int64_t distinctColours(const Image& image);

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

// countColours over the rows the source gives, read in pieces of at most a
// megabyte. False with why when a read fails.
bool countSourceColours(const Image& shape, const RowSource& source, int32_t limit,
                        ColourUse* use, std::string* error);

// Whether every row of the source can be read; if not, why.
bool sourceReadsWhole(const Image& shape, const RowSource& source, std::string* error);

// The colour of a palette entry; black past the palette, as PNG readers
// show such pixels.
inline Rgb entryColour(const Image& image, uint8_t entry)
{
    return entry < image.palette.size() ? image.palette[entry] : Rgb{};
}

}  // namespace pcxtool

#endif
