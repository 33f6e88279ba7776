// The TIFF and JPEG seeds of the image-reader target: small TIFF files of
// every layout and coding the reader takes, written with libtiff, one of
// several directories, a few damaged; JPEG files written with libjpeg,
// baseline and progressive, grey and colour, one cut short.
#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/seedgen_image.h"

namespace fuzz {

namespace {

using Bytes = std::vector<uint8_t>;

// Describes one directory of a TIFF file. The table fills it by position, and bigEndian counts
// only in the first seed of a file.
struct TiffSeed {
    const char* name;
    uint16_t photometric;
    uint16_t bitsPerSample;
    uint16_t samplesPerPixel;
    uint16_t compression;
    uint32_t width;
    uint32_t height;
    uint32_t rowsPerStrip = 0;   // 0: one strip
    uint32_t tileSide = 0;       // tiles of this side instead of strips
    bool resolution = false;
    bool bigEndian = false;
};

// writeTiffSeeds picks entries 0, 6 and 11 by index for the file of several pages, so inserting or
// moving rows changes what that file holds.
const TiffSeed TIFF_SEEDS[] = {
    {"bilevel-g4", PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_CCITTFAX4, 40, 10, 0, 0, true},
    {"bilevel-g3", PHOTOMETRIC_MINISBLACK, 1, 1, COMPRESSION_CCITTFAX3, 23, 6},
    {"bilevel-g3-rle", PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_CCITTRLE, 17, 5},
    {"bilevel-tiles-g4", PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_CCITTFAX4, 40, 20, 0, 16},
    {"grey-2-packbits", PHOTOMETRIC_MINISBLACK, 2, 1, COMPRESSION_PACKBITS, 11, 4},
    {"grey-4-lzw", PHOTOMETRIC_MINISWHITE, 4, 1, COMPRESSION_LZW, 9, 5, 2},
    {"grey-8-deflate", PHOTOMETRIC_MINISBLACK, 8, 1, COMPRESSION_ADOBE_DEFLATE, 9, 6, 0, 0, true},
    {"grey-16-big-endian", PHOTOMETRIC_MINISBLACK, 16, 1, COMPRESSION_NONE, 5, 3, 0, 0, false,
     true},
    {"grey-alpha", PHOTOMETRIC_MINISBLACK, 8, 2, COMPRESSION_NONE, 6, 3},
    {"palette-4-lzw", PHOTOMETRIC_PALETTE, 4, 1, COMPRESSION_LZW, 9, 4},
    {"palette-8-none", PHOTOMETRIC_PALETTE, 8, 1, COMPRESSION_NONE, 8, 8},
    {"rgb-8-deflate", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_ADOBE_DEFLATE, 7, 5, 2},
    {"rgb-16-lzw", PHOTOMETRIC_RGB, 16, 3, COMPRESSION_LZW, 4, 3},
    {"rgba-8", PHOTOMETRIC_RGB, 8, 4, COMPRESSION_PACKBITS, 5, 4},
    {"rgb-tiles-lzw", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_LZW, 20, 18, 0, 16},
    {"rgb-jpeg", PHOTOMETRIC_YCBCR, 8, 3, COMPRESSION_JPEG, 16, 16, 16},
};

// The samples of row y: values cycling through the depth's range.
Bytes tiffRow(const TiffSeed& seed, uint32_t y)
{
    const size_t samples = size_t{seed.width} * seed.samplesPerPixel;
    const size_t bits = samples * seed.bitsPerSample;
    Bytes row((bits + 7) / 8, 0);
    const uint32_t top = seed.bitsPerSample == 16 ? 65535u : (1u << seed.bitsPerSample) - 1;
    for (size_t i = 0; i < samples; ++i) {
        // At depth 1 this gives a checkerboard, since both factors and the step between rows are
        // odd: row 0 starts 0, 1, 0, 1 and row 1 starts 1, 0, 1, 0.
        const uint32_t value = static_cast<uint32_t>(i * 37 + y * 11) * 97 % (top + 1);
        if (seed.bitsPerSample == 16) {
            const auto sample = static_cast<uint16_t>(value);
            // 16-bit samples stay in the machine's own byte order, unlike in the PNG rows, because
            // libtiff swaps them itself when the file has the other order.
            std::memcpy(&row[2 * i], &sample, 2);
        } else if (seed.bitsPerSample == 8) {
            row[i] = static_cast<uint8_t>(value);
        } else {
            const size_t bit = i * seed.bitsPerSample;
            // Packs from the high bits down into a zeroed row. At depth 2, row 0 starts with the
            // samples 0, 1, 2, 3, shifted by 6, 4, 2 and 0, which makes the first byte 0x1B.
            row[bit / 8] |= static_cast<uint8_t>(value << (8 - seed.bitsPerSample - bit % 8));
        }
    }
    return row;
}

// The order matters in places: libtiff sizes the colour map from the bits per sample, checks the
// extra samples against the samples per pixel, and knows the JPEG colour mode tag only once the
// JPEG compression is set.
void setTiffFields(TIFF* tiff, const TiffSeed& seed)
{
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, seed.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, seed.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, seed.bitsPerSample);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, seed.samplesPerPixel);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, seed.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, seed.compression);
    const bool extra = seed.samplesPerPixel == 2 || seed.samplesPerPixel == 4;
    // Two or four samples mean grey or RGB plus one more, which has to be declared as alpha
    // because the photometric value accounts only for the others.
    if (extra) {
        const uint16_t kinds[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, kinds);
    }
    if (seed.photometric == PHOTOMETRIC_PALETTE) {
        const size_t count = size_t{1} << seed.bitsPerSample;
        std::vector<uint16_t> red(count), green(count), blue(count);
        // TIFF colour maps hold 16-bit values, and 257 stretches 0 to 255 over the full range, as
        // 255 * 257 = 65535. Blue wraps from entry 37 on. libtiff copies the three arrays, so they
        // may go away after the call.
        for (size_t i = 0; i < count; ++i) {
            red[i] = static_cast<uint16_t>(i * 257);
            green[i] = static_cast<uint16_t>(65535 - i * 257);
            blue[i] = static_cast<uint16_t>(i * 7 * 257);
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    // Lets the rows be passed as RGB while the file stores YCbCr; libtiff converts between them.
    if (seed.compression == COMPRESSION_JPEG)
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if (seed.resolution) {
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 80.0f);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 77.0f);
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
    }
    // A directory has either tiles or strips, and writeTiffDirectory makes the same choice from
    // tileSide when it writes the data.
    if (seed.tileSide != 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, seed.tileSide);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, seed.tileSide);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                     seed.rowsPerStrip != 0 ? seed.rowsPerStrip : seed.height);
    }
}

// The tiles of a tiled seed, each cut from its rows.
bool writeTiles(TIFF* tiff, const TiffSeed& seed)
{
    const size_t pixelBits = size_t{seed.bitsPerSample} * seed.samplesPerPixel;
    // Needs the side times the bits of a pixel to be a multiple of 8. TIFF wants tile sides in
    // multiples of 16, which ensures this: 16 pixels take 2 bytes at 1 bit and 48 bytes as RGB.
    const size_t tileRowBytes = seed.tileSide * pixelBits / 8;
    Bytes tile(tileRowBytes * seed.tileSide);
    for (uint32_t top = 0; top < seed.height; top += seed.tileSide) {
        for (uint32_t left = 0; left < seed.width; left += seed.tileSide) {
            // Tiles at the right and bottom edges are written in full size too, so the part
            // outside the picture must be cleared of what the previous tile left in the shared
            // buffer.
            std::fill(tile.begin(), tile.end(), 0);
            for (uint32_t r = 0; r < seed.tileSide && top + r < seed.height; ++r) {
                const Bytes row = tiffRow(seed, top + r);
                const size_t at = left * pixelBits / 8;
                // Shortens the copy at the right edge. A 20-pixel RGB row has 60 bytes; the second
                // tile starts at byte 48 and gets min(48, 12) = 12 of them.
                const size_t bytes = std::min(tileRowBytes, row.size() - at);
                std::memcpy(&tile[tileRowBytes * r], &row[at], bytes);
            }
            if (TIFFWriteTile(tiff, tile.data(), left, top, 0, 0) < 0)
                return false;
        }
    }
    return true;
}

// One directory of the seed.
bool writeTiffDirectory(TIFF* tiff, const TiffSeed& seed)
{
    setTiffFields(tiff, seed);
    if (seed.tileSide != 0) {
        if (!writeTiles(tiff, seed))
            return false;
    } else {
        // Rows go in ascending order, as compressed strips are encoded in sequence. Each row is a
        // fresh, writable buffer because libtiff may swap its bytes in place.
        for (uint32_t y = 0; y < seed.height; ++y) {
            Bytes row = tiffRow(seed, y);
            if (TIFFWriteScanline(tiff, row.data(), y, 0) != 1)
                return false;
        }
    }
    // Ends this directory and leaves the handle with an empty one, so the next seed sets its
    // fields from scratch.
    return TIFFWriteDirectory(tiff) == 1;
}

// Writes count seeds as successive directories of one file and stops at the first failure. There
// must be at least one seed, since the first decides the byte order of the whole file.
bool writeTiffSeed(const std::string& path, const TiffSeed* seeds, size_t count)
{
    TIFF* tiff = TIFFOpen(path.c_str(), seeds[0].bigEndian ? "wb" : "wl");
    if (tiff == nullptr)
        return false;
    bool ok = true;
    for (size_t i = 0; i < count && ok; ++i)
        ok = writeTiffDirectory(tiff, seeds[i]);
    TIFFClose(tiff);
    return ok;
}

// Returns an empty vector when the file cannot be opened, which writeDamagedTiffs catches with its
// size check.
Bytes readBytes(const std::string& path)
{
    Bytes bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    uint8_t buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    return bytes;
}

bool writeBytes(const std::string& path, const Bytes& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
    return std::fclose(file) == 0 && written == bytes.size();
}

// A file cut inside its data, and one whose first directory offset points
// past its end.
bool writeDamagedTiffs(const std::string& directory, const std::string& goodPath)
{
    const Bytes good = readBytes(goodPath);
    if (good.size() < 16)
        return false;
    Bytes cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    Bytes lost = good;
    // Bytes 4 to 7 of the header hold the offset of the first directory. The good file is
    // little-endian, so these are the two low bytes and the offset becomes 0xFFF0, or 65520, when
    // the upper two are zero.
    lost[4] = 0xF0;
    lost[5] = 0xFF;
    return writeBytes(directory + "/tiff-cut", cut) && writeBytes(directory + "/tiff-lost", lost);
}

bool writeTiffSeeds(const std::string& directory)
{
    bool ok = true;
    for (const TiffSeed& seed : TIFF_SEEDS)
        ok = writeTiffSeed(directory + "/tiff-" + seed.name, &seed, 1) && ok;
    const TiffSeed pages[] = {TIFF_SEEDS[0], TIFF_SEEDS[6], TIFF_SEEDS[11]};
    ok = writeTiffSeed(directory + "/tiff-pages", pages, 3) && ok;
    // Reads back the pages file from disk, so it has to come after that file is written and
    // closed.
    return writeDamagedTiffs(directory, directory + "/tiff-pages") && ok;
}

struct JpegSeed {
    const char* name;
    bool grey;
    bool progressive;
    uint8_t densityUnit;   // 0 none, 1 per inch, 2 per centimetre
    int width;
    int height;
};

// The last entry is also the one that writeJpegSeeds cuts short.
const JpegSeed JPEG_SEEDS[] = {
    {"grey", true, false, 1, 17, 9},
    {"colour", false, false, 2, 19, 11},
    {"progressive", false, true, 0, 24, 16},
    {"grey-progressive", true, true, 1, 9, 20},
};

bool writeJpegSeed(const JpegSeed& seed, Bytes* out)
{
    jpeg_compress_struct coder{};
    jpeg_error_mgr errors{};
    // The error manager has to be in place before the coder is created. libjpeg's standard handler
    // exits the process on a fatal error, so such an error does not come back as false.
    coder.err = jpeg_std_error(&errors);
    jpeg_create_compress(&coder);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0, libjpeg allocates the memory and enlarges it as needed. The
    // caller owns it and releases it with free.
    jpeg_mem_dest(&coder, &buffer, &size);
    coder.image_width = static_cast<JDIMENSION>(seed.width);
    coder.image_height = static_cast<JDIMENSION>(seed.height);
    coder.input_components = seed.grey ? 1 : 3;
    coder.in_color_space = seed.grey ? JCS_GRAYSCALE : JCS_RGB;
    // Derives its settings from the input colour space, so that must be set first. It also resets
    // quality, density and scan layout, so those come after it.
    jpeg_set_defaults(&coder);
    jpeg_set_quality(&coder, 80, TRUE);
    coder.density_unit = seed.densityUnit;
    // With unit 0 these numbers give only the pixel aspect ratio, here 2 to 1.
    coder.X_density = 300;
    coder.Y_density = 150;
    if (seed.progressive)
        jpeg_simple_progression(&coder);
    jpeg_start_compress(&coder, TRUE);
    const size_t rowBytes = static_cast<size_t>(seed.width) * (seed.grey ? 1 : 3);
    Bytes row(rowBytes);
    // libjpeg expects exactly image_height rows before the finish call. The sample values wrap at
    // 256: row 9 starts with 9 * 29 = 261, stored as 5.
    for (int y = 0; y < seed.height; ++y) {
        for (size_t i = 0; i < rowBytes; ++i)
            row[i] = static_cast<uint8_t>(i * 13 + static_cast<size_t>(y) * 29);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&coder, rows, 1);
    }
    jpeg_finish_compress(&coder);
    jpeg_destroy_compress(&coder);
    // The pointer and size are final only after jpeg_finish_compress, and the bytes must be copied
    // before the buffer is freed.
    out->assign(buffer, buffer + size);
    std::free(buffer);
    return !out->empty();
}

bool writeJpegSeeds(const std::string& directory)
{
    bool ok = true;
    Bytes last;
    for (const JpegSeed& seed : JPEG_SEEDS) {
        Bytes jpeg;
        ok = writeJpegSeed(seed, &jpeg) &&
             writeBytes(directory + "/jpeg-" + seed.name, jpeg) && ok;
        last = jpeg;
    }
    // Keeps the first two thirds, so the end of the scan data and the end marker are gone.
    Bytes cut(last.begin(), last.begin() + static_cast<long>(last.size() * 2 / 3));
    return writeBytes(directory + "/jpeg-cut", cut) && ok;
}

}  // namespace

// The JPEG files are written only if all the TIFF ones succeeded.
bool writeTiffJpegSeeds(const std::string& directory)
{
    return writeTiffSeeds(directory) && writeJpegSeeds(directory);
}

}  // namespace fuzz
