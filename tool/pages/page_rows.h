// The rows of a page made from a picture's rows: the page's palette and the
// index of every picture colour in it, and each row mapped to those indices
// and packed at the page's depth (or, at 24 bits, spread to RGB).
#ifndef PCXTOOL_PAGES_PAGE_ROWS_H
#define PCXTOOL_PAGES_PAGE_ROWS_H

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "image/image.h"
#include "pages/colour_count.h"
#include "pages/rgb_blocks.h"

namespace pcxtool {

// The palette of the page and, for every pixel, its index in it.
struct PageColours {
    std::vector<Rgb> palette;
    bool sameIndices = false;  // every pixel keeps its index
    std::vector<uint8_t> indexOfEntry;  // indexed images: source entry -> page index
    std::unordered_map<uint32_t, uint8_t> indexOfColour;  // RGB images
};

// The page's colours at a palette depth (1, 4 or 8) for an image whose
// colours were counted; the depth keeps them all.
PageColours pageColours(const Image& image, const ColourUse& use, int32_t depth);

// What the mapping of RGB rows keeps from row to row: the memo of colours
// looked up, and the indices of the row mapped last.
struct ColourMemo {
    uint32_t keys[MEMO_SLOTS];
    uint8_t indices[MEMO_SLOTS];
    std::vector<uint8_t> rowIndices;    // one row's page indices, one a pixel, before packing
    std::vector<uint8_t> aboveIndices;  // those of the row mapped before it
};

// An empty memo, with room for the indices of a row of the image.
void startMemo(ColourMemo* memo, const Image& shape);

// Row source (in the image's layout) as a page row at a palette depth,
// into a row that starts zeroed. above is the source row filled last, when
// it is the row above this one, else null.
void fillPaletteRow(const Image& image, const PageColours& page, int32_t depth,
                    const uint8_t* source, const uint8_t* above, ColourMemo* memo, uint8_t* row);

// Row source as a page row at 24 bits.
void fillRgbRow(const Image& image, const uint8_t* source, uint8_t* row);

}  // namespace pcxtool

#endif
