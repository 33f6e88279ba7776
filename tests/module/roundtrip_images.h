// Images for round trips through the reference kernel's save hooks and the
// module's load: made in a reference bitmap, saved with fltSave, loaded back
// with fltLoad and compared pixel by pixel, each pixel by its colour.
#ifndef PCXFILTER_TESTS_ROUNDTRIP_IMAGES_H
#define PCXFILTER_TESTS_ROUNDTRIP_IMAGES_H

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"

namespace roundtrip {

using fixture::Bytes;

enum class Colours { Pattern, WhiteBlack };

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    std::vector<Bytes> rows;  // packed pixels, MSB first, unpadded; 3 bytes per pixel at 24
    Bytes palette;            // 4 bytes per entry (blue, green, red, 0)
    int32_t colourCount = 0;
};

Image makeImage(int32_t width, int32_t height, int32_t depth, uint8_t seed,
                Colours colours = Colours::Pattern);

// A plain-path or container save of the image through the reference hooks.
struct SaveSpec {
    int32_t pageNumber = 1;
    uint32_t pageFlags = 0;
    uint32_t flags = 0;
    uint32_t extraFlags = 0;
    bool bottomUp = false;  // the source bitmap's rows stored bottom row first
};
int32_t saveImage(const std::string& fileName, const Image& image, const SaveSpec& fields);

struct Loaded {
    int32_t result = 0;
    Image image;
};
// Loads a page into a fresh reference bitmap of the given geometry.
Loaded loadPage(const std::string& fileName, int32_t pageNumber, int32_t width, int32_t height,
                int32_t depth);

// Every pixel the same colour (palette depths) or the same bytes (24 bits).
// With comparePalette false, palette indices are compared instead.
void expectSameImage(const Image& expected, const Image& loaded, bool comparePalette,
                     const std::string& what);

// The image as a PCX page built byte by byte by the test (independent of the
// module's encoder): header with the 2- or 16-colour map, padded plane lines,
// the trailer at 8 bits.
Bytes pageBytes(const Image& image);

// A container whose directory is compact: the magic, the slots and the zero
// slot right before the first page, so the next save must grow it.
Bytes compactContainer(const std::vector<Image>& images);

// Every image listed at the given offsets loads back the same, colours included.
void expectPagesLoad(const std::string& fileName, const std::vector<Image>& images,
                     const std::string& what);

}  // namespace roundtrip

#endif
