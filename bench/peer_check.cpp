// Colours of rows in the layouts the codecs use, compared with the input's.
#include <cstring>
#include <vector>

#include "peer_codecs.h"

namespace bench {

// Turns rows of packed pixels into 0xRRGGBB colours and judges a codec's picture by those colours,
// so a page matches whatever depth or palette order the codec chose. comparePage builds the
// palette once, expands each expected row through rowColours and asks the caller's callback for
// the actual one.
Palette inputPalette(const Image& image)
{
    Palette palette{};
    for (size_t i = 0; i < palette.size(); ++i)
        palette[i] = uint32_t{image.palette[3 * i]} << 16 | uint32_t{image.palette[3 * i + 1]} << 8 |
                     image.palette[3 * i + 2];
    return palette;
}

void rowColours(const uint8_t* row, int32_t width, int32_t depth, const Palette& palette, uint32_t* out)
{
    if (depth == 24) {
        for (int32_t x = 0; x < width; ++x, row += 3)
            out[x] = uint32_t{row[0]} << 16 | uint32_t{row[1]} << 8 | row[2];
        return;
    }
    const int32_t perByte = 8 / depth;
    const uint32_t mask = (1u << depth) - 1;
    for (int32_t x = 0; x < width; ++x) {
        // The first pixel sits in the high bits: at depth 4, pixel 0 shifts by 4 and pixel 1 by 0.
        const int32_t shift = 8 - depth * (x % perByte + 1);
        out[x] = palette[(row[x / perByte] >> shift) & mask];
    }
}

Match comparePage(const Image& image, const Bytes& raster, const RowSource& rows)
{
    const Palette palette = inputPalette(image);
    const int32_t depth = image.bitsPerPixel * image.planeCount;
    const size_t rowBytes = static_cast<size_t>(deliveredRowBytes(image));
    const size_t width = static_cast<size_t>(image.width);
    std::vector<uint32_t> expected(width);
    std::vector<uint32_t> actual(width);
    bool same = true;
    bool inverted = true;
    // Both verdicts start true and rows can only disprove them, so the loop ends once neither can
    // hold.
    for (int32_t y = 0; y < image.height && (same || inverted); ++y) {
        rowColours(raster.data() + rowBytes * static_cast<size_t>(y), image.width, depth, palette, expected.data());
        if (!rows(y, actual.data()))
            return Match::Differs;
        if (same && std::memcmp(expected.data(), actual.data(), width * sizeof(uint32_t)) != 0)
            same = false;
        for (size_t x = 0; inverted && x < width; ++x)
            inverted = actual[x] == (expected[x] ^ 0xFFFFFFu);
    }
    if (same)
        return Match::Same;
    return inverted ? Match::Inverted : Match::Differs;
}

int32_t pcxDepth(const Bytes& file, size_t start)
{
    // The length test also covers the reads of bytes 3 and 65 below.
    if (start + 128 > file.size() || file[start] != 0x0A)
        return 0;
    // Bits per pixel in a plane times the number of planes: 8 and 3 give 24.
    return file[start + 3] * file[start + 65];
}

}  // namespace bench
