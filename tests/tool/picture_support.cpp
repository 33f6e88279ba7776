/*
 * Lets tests compare pictures read by the tool's own code with what ImageMagick makes of the same
 * file, and builds inputs for such tests. imageRgb and magickRgb both end in three bytes per
 * pixel, row by row without padding, so their results can be compared directly. makeBitmap packs
 * plain values into a bitmap and bitmapRows takes the packed rows out again, while varied supplies
 * repeatable values. tiffFile puts a TIFF together from entries and data, at offsets a test can
 * work out beforehand.
 */
#include "picture_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tool_support.h"

namespace picturetest {

using tooltest::q;

const char* const IMAGEMAGICK = "/usr/bin/convert";

// Asserts nothing: the outcome goes to picture->read and picture->error, so a test can expect a
// refusal too.
void readPicture(const std::string& path, int32_t index, Picture* picture, bool dropAlpha,
                 int64_t maxPixels)
{
    pcxtool::ImageReadOptions options;
    options.maxPixels = maxPixels;
    options.dropAlpha = dropAlpha;
    options.image = index;
    picture->read = pcxtool::readImageFile(path, options, &picture->image, &picture->error);
}

Bytes imageRgb(const pcxtool::Image& image)
{
    Bytes rgb;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = pcxtool::imageRow(image, y);
        for (int32_t x = 0; x < image.width; ++x) {
            if (!image.indexed) {
                rgb.insert(rgb.end(), row + 3 * x, row + 3 * x + 3);
                continue;
            }
            const uint8_t entry = pcxtool::entryAt(row, static_cast<size_t>(x), image.bitsPerPixel);
            // An entry beyond the palette becomes the colour 1, 2, 3 instead of reading past its
            // end.
            const Rgb colour = entry < image.palette.size() ? image.palette[entry] : Rgb{1, 2, 3};
            rgb.insert(rgb.end(), {colour.r, colour.g, colour.b});
        }
    }
    return rgb;
}

// One byte per pixel whatever the depth, so images that pack their pixels differently can be
// compared.
Bytes imageIndices(const pcxtool::Image& image)
{
    Bytes indices;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
            indices.push_back(pcxtool::entryAt(pcxtool::imageRow(image, y),
                                               static_cast<size_t>(x), image.bitsPerPixel));
    return indices;
}

Bytes magickRgb(const std::string& path, int32_t index)
{
    // The number in brackets picks one image of the file, counted from 0; q keeps the shell from
    // expanding the brackets. Samples arrive as two bytes, high byte first.
    const tooltest::ToolRun run = tooltest::runCommand(
        std::string(IMAGEMAGICK) + " " + q(path + "[" + std::to_string(index) + "]") +
        " -depth 16 -endian MSB rgb:-");
    EXPECT_EQ(run.exitCode, 0) << path << ": " << run.err;
    Bytes rgb;
    for (size_t i = 0; i + 1 < run.out.size(); i += 2) {
        const uint32_t value = static_cast<uint32_t>(static_cast<uint8_t>(run.out[i])) << 8 |
                               static_cast<uint8_t>(run.out[i + 1]);
        // Scales 16 bits to 8, with half the divisor added to round to the nearest: 257 gives 1,
        // 32768 gives 128 and 65535 gives 255. The product stays within 32 bits.
        rgb.push_back(static_cast<uint8_t>((value * 255 + 32767) / 65535));
    }
    return rgb;
}

// A fatal assertion needs a void function and leaves only this one: the calling test runs on
// unless it checks for the failure.
void mustRun(const std::string& commandLine)
{
    const tooltest::ToolRun run = tooltest::runCommand(commandLine);
    ASSERT_EQ(run.exitCode, 0) << commandLine << ": " << run.err;
}

// values holds one byte per pixel, or three at depth 24, without row padding. The caller owns the
// bitmap and releases it with rkBitmapDestroy.
BitmapDescriptor* makeBitmap(int32_t width, int32_t height, int32_t depth, const Bytes& values,
                             const std::vector<Rgb>& palette, int32_t xDpi, int32_t yDpi)
{
    BitmapDescriptor* bitmap = rkBitmapCreate(width, height, depth);
    if (bitmap == nullptr)
        return nullptr;
    const size_t perPixel = depth == 24 ? 3 : 1;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = rkBitmapRow(bitmap, y);
        for (int32_t x = 0; x < width; ++x) {
            const size_t at = (static_cast<size_t>(y) * width + x) * perPixel;
            if (depth == 24) {
                std::memcpy(row + 3 * x, values.data() + at, 3);
                continue;
            }
            const size_t bit = static_cast<size_t>(x) * depth;
            // The leftmost pixel takes the highest bits: at depth 1, pixel 10 is bit 10, so it
            // goes to byte 1 with a shift of 8 - 1 - 2 = 5. The OR below needs rows that start at
            // zero and values that fit the depth.
            const int shift = 8 - depth - static_cast<int>(bit % 8);
            row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | values[at] << shift);
        }
    }
    if (!palette.empty()) {
        // Palette entries are stored as blue, green, red and a zero byte.
        Bytes entries;
        for (const Rgb& c : palette)
            entries.insert(entries.end(), {c.b, c.g, c.r, 0});
        rkBitmapSetPalette(bitmap, entries.data(), static_cast<int32_t>(palette.size()));
    }
    bitmap->xResolution = xDpi;
    bitmap->yResolution = yDpi;
    return bitmap;
}

Bytes bitmapRows(BitmapDescriptor* bitmap)
{
    // Counts only the bytes that hold pixels, so padding cannot upset a comparison: 10 pixels at 1
    // bit take (10 + 7) / 8 = 2 bytes.
    const size_t rowBytes =
        (static_cast<size_t>(bitmap->width) * static_cast<size_t>(bitmap->bitsPerPixel) + 7) / 8;
    Bytes rows;
    for (int32_t y = 0; y < bitmap->height; ++y) {
        const uint8_t* row = rkBitmapRow(bitmap, y);
        rows.insert(rows.end(), row, row + rowBytes);
    }
    return rows;
}

Bytes varied(size_t count, uint32_t levels, uint32_t seed)
{
    Bytes values;
    uint32_t state = seed;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        // The first values count up from 0, so every level occurs once count reaches levels, which
        // must be from 1 to 256. The rest come from the upper half of the state, because the low
        // bits of such a generator repeat quickly.
        values.push_back(static_cast<uint8_t>(i < levels ? i : (state >> 16) % levels));
    }
    return values;
}

uint32_t tiffDirectoryOffset(const Bytes& data)
{
    // TIFF wants directories at even offsets: with TIFF_DATA at 8, five bytes of data end at 13
    // and the directory starts at 14.
    const auto end = static_cast<uint32_t>(TIFF_DATA + data.size());
    return end + end % 2;
}

Bytes tiffFile(std::vector<TiffEntry> entries, const Bytes& data, uint32_t nextDirectory)
{
    // TIFF requires entries in ascending order of tag. The vector is a copy, so the caller's order
    // is untouched.
    std::sort(entries.begin(), entries.end(),
              [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    const uint32_t directory = tiffDirectoryOffset(data);
    Bytes file = {'I', 'I', 42, 0, 0, 0, 0, 0};
    fixture::putLe32(file, 4, directory);
    file.insert(file.end(), data.begin(), data.end());
    file.resize(directory, 0);
    // Two bytes for the count, twelve per entry and four for the next directory's offset: three
    // entries take 42.
    file.resize(directory + 2 + 12 * entries.size() + 4, 0);
    fixture::putLe16(file, directory, static_cast<uint16_t>(entries.size()));
    size_t at = directory + 2;
    for (const TiffEntry& entry : entries) {
        fixture::putLe16(file, at, entry.tag);
        fixture::putLe16(file, at + 2, entry.type);
        fixture::putLe32(file, at + 4, entry.count);
        // A single 16-bit value fills the first two bytes of the field and leaves the others zero;
        // anything else is written as four bytes, a value or an offset.
        if (entry.type == 3 && entry.count == 1)
            fixture::putLe16(file, at + 8, static_cast<uint16_t>(entry.value));
        else
            fixture::putLe32(file, at + 8, entry.value);
        at += 12;
    }
    // at now stands right behind the last entry; an offset of 0 ends the chain of directories.
    fixture::putLe32(file, at, nextDirectory);
    return file;
}

}  // namespace picturetest
