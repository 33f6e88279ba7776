// The picture a command reads from an outside format and turns into a page:
// its shape, palette, resolution and rows, and the row source through which a
// page's rows are read as the save asks for them.
#ifndef PCXTOOL_IMAGE_IMAGE_H
#define PCXTOOL_IMAGE_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "refkernel/imgkernel.h"

namespace pcxtool {

// The largest page side a PCX header window keeps exactly.
constexpr int32_t MAX_PAGE_SIDE = 32768;

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
};

inline bool operator==(const Rgb& a, const Rgb& b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

// A picture read from an outside format: palette indices packed at bitsPerPixel (1, 2, 4
// or 8, most significant bits first, the bits past the last pixel of a row
// zero) with their palette, or red, green, blue bytes at 24 bits. The rows
// live in a reference bitmap at that depth when the kernel can make one, so
// a page at the same depth takes the bitmap over instead of copying it;
// otherwise in buffer.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    bool indexed = false;
    int32_t bitsPerPixel = 0;
    std::vector<Rgb> palette;       // indexed only; at most 256 entries
    BitmapDescriptor* bitmap = nullptr;  // owned; see releaseImage
    std::vector<uint8_t> buffer;    // the rows when there is no bitmap
    uint8_t* rows = nullptr;        // row y starts at rows + stride * y
    size_t stride = 0;
    int32_t xDpi = 0;               // 0 when the PNG states no resolution in metres
    int32_t yDpi = 0;
};

inline const uint8_t* imageRow(const Image& image, int32_t y)
{
    return image.rows + image.stride * static_cast<size_t>(y);
}

// Calls visit(entry) for the pixels of an indexed image in order, skipping
// those in a byte whose value an earlier byte held: every entry's first use
// is among the visited pixels, in order. Stops when visit returns false.
template <typename Visit>
void visitFirstUses(const Image& image, Visit visit)
{
    const int depth = image.bitsPerPixel;
    const unsigned mask = (1u << depth) - 1;
    const int perByte = 8 / depth;
    const size_t bits = static_cast<size_t>(image.width) * static_cast<size_t>(depth);
    const size_t fullBytes = bits / 8;
    bool byteSeen[256] = {};
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = imageRow(image, y);
        for (size_t i = 0; i < fullBytes; ++i) {
            const uint8_t value = row[i];
            if (byteSeen[value])
                continue;
            byteSeen[value] = true;
            for (int k = perByte - 1; k >= 0; --k)
                if (!visit(static_cast<uint8_t>(value >> (k * depth) & mask)))
                    return;
        }
        // A partly filled last byte: its pixels one by one.
        for (size_t bit = fullBytes * 8; bit < bits; bit += static_cast<size_t>(depth)) {
            const int shift = 8 - depth - static_cast<int>(bit % 8);
            if (!visit(static_cast<uint8_t>(row[fullBytes] >> shift & mask)))
                return;
        }
    }
}

// Room for the image's rows at its size and depth: a reference bitmap, or
// buffer when the kernel cannot make one. Both start zeroed.
void allocateImageRows(Image* image);

// The palette of grey samples of levels (2 to 256) values: entry i is the
// grey i * 255 / (levels - 1).
void setGreyRamp(Image* image, int levels);

// Frees the image's bitmap, if it still holds one.
void releaseImage(Image* image);

// Where the rows of a streamed page come from: read fills count rows from
// row first on into rows, back to back in the image's layout (imageRowBytes
// apart, the bits past each row's last pixel zero), or says why not and
// gives false. release frees the context; either may be null.
struct RowSource {
    bool (*read)(void* context, int32_t first, int32_t count, uint8_t* rows,
                 std::string* error) = nullptr;
    void (*release)(void* context) = nullptr;
    // Called once the colour count, if any, is over: a source that holds
    // the rows it reads for a second pass holds no more. May be null.
    void (*countOver)(void* context) = nullptr;
    void* context = nullptr;
};

void releaseRowSource(RowSource* source);

// Bytes of one row in the image's layout, without padding.
size_t imageRowBytes(const Image& image);

// The palette index of pixel x of a row packed at depth bits (1, 2, 4 or 8).
inline uint8_t entryAt(const uint8_t* row, size_t x, int32_t depth)
{
    if (depth == 8)
        return row[x];
    const size_t bit = x * static_cast<size_t>(depth);
    const int shift = 8 - depth - static_cast<int>(bit % 8);
    return static_cast<uint8_t>(row[bit / 8] >> shift & ((1u << depth) - 1));
}

// Whether the file name ends in "." and the extension, in any case: how an
// output's format is told from its name.
bool hasExtension(const std::string& path, const char* extension);

}  // namespace pcxtool

#endif
