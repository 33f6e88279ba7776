/*
 * Builds test pictures from a formula, passes them through the kernel's bitmaps and the module's
 * save and load calls, and compares what comes back. Rows travel as tightly packed byte vectors
 * with no padding, and palettes as four-byte entries, so the save, load, compare and page-building
 * code all depend on the same layout. Container files can also be assembled directly in memory,
 * without the save path, giving the load an independent source. The page check at the end joins
 * loading and comparing for a list of pictures.
 */
#include "roundtrip_images.h"

#include <gtest/gtest.h>

#include <cstring>

namespace roundtrip {

namespace {

// Rounds up to whole bytes, so a last partly used byte counts: 13 pixels at 1 bit give (13 + 7) /
// 8 = 2. At 24 bits the callers compute three bytes per pixel themselves.
size_t pixelBytes(int32_t width, int32_t depth)
{
    return (static_cast<size_t>(width) * static_cast<size_t>(depth) + 7) / 8;
}

// Reads a packed pixel from the high end of its byte. At 1 bit, x = 10 is bit 10, so byte 1 is
// shifted right by 8 - 1 - 2 = 5 and masked to one bit. The at() call throws if the row is too
// short.
uint32_t indexAt(const Bytes& row, int32_t x, int32_t depth)
{
    if (depth == 8)
        return row.at(static_cast<size_t>(x));
    size_t bit = static_cast<size_t>(x) * static_cast<size_t>(depth);
    int shift = 8 - depth - static_cast<int>(bit % 8);
    return (row.at(bit / 8) >> shift) & ((1u << depth) - 1);
}

// Inverse of indexAt. Below 8 bits the value is ORed in, so the row must start zeroed, each pixel
// may be set once, and the value must already fit in depth bits or it spills into neighbouring
// pixels.
void putIndex(Bytes& row, int32_t x, int32_t depth, uint32_t value)
{
    if (depth == 8) {
        row.at(static_cast<size_t>(x)) = static_cast<uint8_t>(value);
        return;
    }
    size_t bit = static_cast<size_t>(x) * static_cast<size_t>(depth);
    int shift = 8 - depth - static_cast<int>(bit % 8);
    row.at(bit / 8) = static_cast<uint8_t>(row.at(bit / 8) | (value << shift));
}

// Colours without a component of exactly 1, which a two-colour load raises to 255.
uint8_t component(uint32_t value)
{
    // Keeps the low byte, so palette formulas may exceed 255 or go below zero: -5 converted to
    // unsigned ends in 251.
    uint8_t c = static_cast<uint8_t>(value);
    return c == 1 ? 2 : c;
}

}  // namespace

Image makeImage(int32_t width, int32_t height, int32_t depth, uint8_t seed, Colours colours)
{
    Image image;
    image.width = width;
    image.height = height;
    image.depth = depth;
    for (int32_t y = 0; y < height; ++y) {
        Bytes row(depth == 24 ? 3 * static_cast<size_t>(width) : pixelBytes(width, depth), 0);
        for (int32_t x = 0; x < width; ++x) {
            uint32_t value = static_cast<uint32_t>(x * 5 + y * 3 + seed + (x * y) % 7);
            if (depth == 24) {
                // Multiplier and offset depend on k, so swapped channels show up in a comparison.
                // With value 3 and seed 3 the bytes are 12, 79 and 146.
                for (int k = 0; k < 3; ++k)
                    row[3 * static_cast<size_t>(x) + k] =
                        static_cast<uint8_t>(value * (k + 3) + 0x40 * k + seed);
            } else {
                // The mask meets putIndex's need for a value that fits. For x = 3, y = 2, seed 9
                // the value is 15 + 6 + 9 + 6 = 36, stored as 4 at 4 bits.
                putIndex(row, x, depth, value & ((1u << depth) - 1));
            }
        }
        image.rows.push_back(row);
    }
    // A 24-bit image keeps an empty palette and colourCount 0, which saveImage takes as having no
    // palette to set.
    if (depth == 24)
        return image;
    image.colourCount = 1 << depth;
    image.palette.assign(4 * static_cast<size_t>(image.colourCount), 0);
    for (int32_t i = 0; i < image.colourCount; ++i) {
        uint8_t* entry = &image.palette[4 * static_cast<size_t>(i)];
        entry[0] = component(static_cast<uint32_t>(i * 37 + seed));
        entry[1] = component(static_cast<uint32_t>(200 - i * 13 + seed * 3));
        entry[2] = component(static_cast<uint32_t>(i * 91 + 17 + seed * 7));
    }
    // At other depths the WhiteBlack request has no effect. Three bytes are set per entry, leaving
    // the fourth at 0.
    if (colours == Colours::WhiteBlack && depth == 1) {
        std::memset(&image.palette[0], 255, 3);
        std::memset(&image.palette[4], 0, 3);
    }
    return image;
}

int32_t saveImage(const std::string& fileName, const Image& image, const SaveSpec& fields)
{
    BitmapDescriptor* source = rkBitmapCreate(image.width, image.height, image.depth);
    EXPECT_NE(source, nullptr);
    // EXPECT_NE records the failure but lets execution go on, and an ASSERT cannot be used in a
    // function that returns a value, so this return prevents use of the null bitmap.
    if (source == nullptr)
        return 0;
    for (int32_t y = 0; y < image.height; ++y) {
        // With bottomUp and height 3, picture row 0 goes to stored row 2. The rowOrder set below
        // must agree with this placement, or the picture would be saved upside down.
        int32_t stored = fields.bottomUp ? image.height - 1 - y : y;
        const Bytes& row = image.rows[static_cast<size_t>(y)];
        std::memcpy(rkBitmapRow(source, stored), row.data(), row.size());
    }
    if (image.colourCount > 0)
        rkBitmapSetPalette(source, image.palette.data(), image.colourCount);
    source->rowOrder = fields.bottomUp ? ROW_ORDER_BOTTOM_UP : ROW_ORDER_TOP_DOWN;
    source->xResolution = 200;
    source->yResolution = 100;

    int32_t result = fixture::saveBitmap(fileName, source, image.depth, fields.pageNumber,
                                         fields.pageFlags, fields.flags, fields.extraFlags);
    rkBitmapDestroy(source);
    return result;
}

Loaded loadPage(const std::string& fileName, int32_t pageNumber, int32_t width, int32_t height,
                int32_t depth)
{
    Loaded loaded;
    BitmapDescriptor* target = rkBitmapCreate(width, height, depth);
    EXPECT_NE(target, nullptr);
    if (target == nullptr)
        return loaded;
    FilterLoadRequest request;
    PageOptions options;
    rkLoadRequest(&request, &options, fileName.c_str(), pageNumber, target, 1000);
    // The pixels are copied out even when the load fails, so callers check result before they
    // compare images.
    loaded.result = fixture::module().fltLoad(&request);

    Image& image = loaded.image;
    image.width = width;
    image.height = height;
    image.depth = depth;
    size_t rowSize = depth == 24 ? 3 * static_cast<size_t>(width) : pixelBytes(width, depth);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = rkBitmapRow(target, y);
        // A missing row becomes zeros of the normal length, keeping the row count and sizes that
        // expectSameImage indexes by.
        image.rows.push_back(row != nullptr ? Bytes(row, row + rowSize) : Bytes(rowSize, 0));
    }
    int32_t count = 0;
    const uint8_t* entries = rkBitmapPalette(target, &count);
    image.colourCount = count;
    // The palette is copied before the bitmap is destroyed, so the returned image does not depend
    // on the target.
    if (entries != nullptr && count > 0)
        image.palette.assign(entries, entries + 4 * static_cast<size_t>(count));
    rkBitmapDestroy(target);
    return loaded;
}

void expectSameImage(const Image& expected, const Image& loaded, bool comparePalette,
                     const std::string& what)
{
    SCOPED_TRACE(what);
    ASSERT_EQ(loaded.rows.size(), expected.rows.size());
    if (expected.depth == 24) {
        for (size_t y = 0; y < expected.rows.size(); ++y) {
            ASSERT_EQ(loaded.rows[y], expected.rows[y]) << "row " << y;
        }
        return;
    }
    if (comparePalette) {
        // Counts must agree before the loaded palette is indexed with the loaded pixel values.
        ASSERT_EQ(loaded.colourCount, expected.colourCount);
    }
    for (int32_t y = 0; y < expected.height; ++y) {
        for (int32_t x = 0; x < expected.width; ++x) {
            uint32_t want = indexAt(expected.rows[static_cast<size_t>(y)], x, expected.depth);
            uint32_t got = indexAt(loaded.rows[static_cast<size_t>(y)], x, expected.depth);
            if (!comparePalette) {
                ASSERT_EQ(got, want) << "pixel " << x << ", " << y;
                continue;
            }
            // Comparing colours instead of indices lets a load reorder the palette: white at index
            // 0 matches white at index 1 if the pixels are complemented too. The end pointer
            // leaves out the fourth byte.
            Bytes wantColour(&expected.palette[4 * want], &expected.palette[4 * want + 3]);
            Bytes gotColour(&loaded.palette[4 * got], &loaded.palette[4 * got + 3]);
            ASSERT_EQ(gotColour, wantColour) << "pixel " << x << ", " << y;
        }
    }
}

Bytes pageBytes(const Image& image)
{
    // 24 bits are described as three planes of 8 bits, and palette depths as one plane of depth
    // bits.
    bool rgb = image.depth == 24;
    fixture::HeaderFields fields = fixture::headerFor(image.width, image.height,
                                                  static_cast<uint8_t>(rgb ? 8 : image.depth),
                                                  static_cast<uint8_t>(rgb ? 3 : 1));
    int32_t mapped = image.depth == 1 ? 2 : image.depth == 4 ? 16 : 0;
    for (int32_t i = 0; i < mapped; ++i) {
        const uint8_t* entry = &image.palette[4 * static_cast<size_t>(i)];
        // Palette entries run blue, green, red while the file's map runs red, green, blue, so the
        // ends are swapped.
        fields.colorMap[3 * i] = entry[2];
        fields.colorMap[3 * i + 1] = entry[1];
        fields.colorMap[3 * i + 2] = entry[0];
    }
    auto length = static_cast<size_t>(fields.bytesPerLine);
    std::vector<Bytes> lines;
    for (const Bytes& row : image.rows) {
        if (!rgb) {
            Bytes line = row;
            line.resize(length, 0);
            lines.push_back(line);
            continue;
        }
        // Splits interleaved pixels into one padded line per channel: a0 a1 a2 b0 b1 b2 becomes a0
        // b0, then a1 b1, then a2 b2.
        for (size_t k = 0; k < 3; ++k) {
            Bytes line(length, 0);
            for (size_t x = 0; x < static_cast<size_t>(image.width); ++x)
                line[x] = row[3 * x + k];
            lines.push_back(line);
        }
    }
    Bytes trailer;
    if (image.depth == 8) {
        trailer.push_back(0x0C);
        for (int32_t i = 0; i < 256; ++i) {
            const uint8_t* entry = &image.palette[4 * static_cast<size_t>(i)];
            trailer.insert(trailer.end(), {entry[2], entry[1], entry[0]});
        }
    }
    return fixture::page(fields, lines, trailer);
}

Bytes compactContainer(const std::vector<Image>& images)
{
    // Two images give 4 + 8 + 4 = 16 bytes, so the first page starts at 16. The last four bytes
    // are never written and stay zero, ending the list.
    size_t directoryLength = 4 + 4 * images.size() + 4;
    Bytes bytes(directoryLength, 0);
    fixture::putLe32(bytes, 0, DCX_MAGIC);
    for (size_t i = 0; i < images.size(); ++i) {
        // The current size is the offset of the coming page, so the slot must be filled before
        // that page is appended.
        fixture::putLe32(bytes, 4 + 4 * i, static_cast<uint32_t>(bytes.size()));
        Bytes page = pageBytes(images[i]);
        bytes.insert(bytes.end(), page.begin(), page.end());
    }
    return bytes;
}

void expectPagesLoad(const std::string& fileName, const std::vector<Image>& images,
                     const std::string& what)
{
    SCOPED_TRACE(what);
    for (size_t i = 0; i < images.size(); ++i) {
        const Image& image = images[i];
        Loaded loaded = loadPage(fileName, static_cast<int32_t>(i + 1), image.width, image.height,
                                 image.depth);
        ASSERT_EQ(loaded.result, SUCCESS);
        // A mismatch ends only expectSameImage, so later pages are still checked, whereas a failed
        // load ends the loop.
        expectSameImage(image, loaded.image, true, "page " + std::to_string(i + 1));
    }
}

}  // namespace roundtrip
