/*
 * Generates PNG and Netpbm sample files for a fuzz target, then passes the same directory on for
 * the TIFF and JPEG ones. Each row of the PNG table goes through seedRows for its samples and
 * setChunks for its extra header chunks into libpng, whose output gathers in a byte vector that
 * writeSeed saves. The bytes of one palette picture are kept for the damaged PNGs, so the table
 * has to be walked before those are made. A table row that fails does not stop the rows after it;
 * it only makes the final result false.
 */
#include "fuzz/seedgen_image.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace fuzz {

namespace {

using Bytes = std::vector<uint8_t>;

// What one PNG seed holds: a small picture of a pattern of samples.
struct PngSeed {
    const char* name;
    int colorType;
    int bitDepth;
    int width;
    int height;
    bool interlaced = false;
    bool transparency = false;   // tRNS: some palette entries, or one colour
    size_t idatSize = 0;         // image data split into chunks of this size; 0: one
    bool resolution = false;     // pHYs in metres
};

// The rows fill PngSeed by position, so a new field belongs at the end of the struct with a
// default. The name palette-8 is also looked up in writeImageSeeds to choose the picture that gets
// damaged.
constexpr PngSeed PNG_SEEDS[] = {
    {"grey-1", PNG_COLOR_TYPE_GRAY, 1, 13, 5},
    {"grey-2", PNG_COLOR_TYPE_GRAY, 2, 11, 4},
    {"grey-4", PNG_COLOR_TYPE_GRAY, 4, 7, 4},
    {"grey-8", PNG_COLOR_TYPE_GRAY, 8, 9, 6, false, false, 0, true},
    {"grey-16", PNG_COLOR_TYPE_GRAY, 16, 5, 3},
    {"grey-trns", PNG_COLOR_TYPE_GRAY, 8, 6, 3, false, true},
    {"grey-alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 6, 3},
    {"palette-1", PNG_COLOR_TYPE_PALETTE, 1, 17, 3},
    {"palette-2", PNG_COLOR_TYPE_PALETTE, 2, 9, 3},
    {"palette-4", PNG_COLOR_TYPE_PALETTE, 4, 9, 4},
    {"palette-8", PNG_COLOR_TYPE_PALETTE, 8, 8, 8},
    {"palette-trns", PNG_COLOR_TYPE_PALETTE, 4, 8, 4, false, true},
    {"rgb-8", PNG_COLOR_TYPE_RGB, 8, 7, 5, false, false, 0, true},
    {"rgb-16", PNG_COLOR_TYPE_RGB, 16, 4, 3},
    {"rgb-trns", PNG_COLOR_TYPE_RGB, 8, 5, 3, false, true},
    {"rgba-8", PNG_COLOR_TYPE_RGB_ALPHA, 8, 5, 4},
    {"rgba-16", PNG_COLOR_TYPE_RGB_ALPHA, 16, 3, 3},
    {"interlaced-grey-4", PNG_COLOR_TYPE_GRAY, 4, 11, 9, true},
    {"interlaced-palette", PNG_COLOR_TYPE_PALETTE, 8, 10, 10, true, true},
    {"interlaced-rgb", PNG_COLOR_TYPE_RGB, 8, 9, 9, true},
    {"idats-rgb", PNG_COLOR_TYPE_RGB, 8, 40, 12, false, false, 64},
    {"idats-grey-1", PNG_COLOR_TYPE_GRAY, 1, 70, 20, false, false, 16},
};

// libpng's write callback. The io pointer is the vector given to png_set_write_fn, and libpng
// calls this many times per file, so the data must be appended and not assigned.
void appendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flushNothing(png_structp) {}

// Samples a pixel: palette indices and grey one, colour three, and one more
// for alpha.
int channelsOf(int colorType)
{
    // A palette type has the colour bit set as well, yet stores one index a pixel, so the palette
    // bit has to be ruled out before counting three channels.
    const bool colour =
        (colorType & PNG_COLOR_MASK_COLOR) != 0 && (colorType & PNG_COLOR_MASK_PALETTE) == 0;
    return (colour ? 3 : 1) + ((colorType & PNG_COLOR_MASK_ALPHA) != 0 ? 1 : 0);
}

// The rows of the seed: samples cycling through the values of its depth,
// packed as PNG stores them (big-endian 16-bit samples).
std::vector<Bytes> seedRows(const PngSeed& seed)
{
    const int samples = seed.width * channelsOf(seed.colorType);
    // Rounds up to whole bytes, as each PNG row starts on a byte boundary: 13 samples of 1 bit
    // give (13 + 7) / 8 = 2 bytes.
    const size_t rowBytes = (static_cast<size_t>(samples) * seed.bitDepth + 7) / 8;
    const unsigned top = seed.colorType == PNG_COLOR_TYPE_PALETTE && seed.bitDepth == 8
                             ? 255u
                             : (1u << seed.bitDepth) - 1;
    std::vector<Bytes> rows(static_cast<size_t>(seed.height), Bytes(rowBytes, 0));
    for (int y = 0; y < seed.height; ++y) {
        for (int i = 0; i < samples; ++i) {
            const unsigned value = static_cast<unsigned>(i * 37 + y * 11) % (top + 1);
            Bytes& row = rows[static_cast<size_t>(y)];
            if (seed.bitDepth == 16) {
                row[2 * i] = static_cast<uint8_t>(value >> 8);
                row[2 * i + 1] = static_cast<uint8_t>(value);
            } else {
                const size_t bit = static_cast<size_t>(i) * seed.bitDepth;
                // The leftmost sample takes the high bits. With depth 4, sample 1 of row 0 is 37 %
                // 16 = 5 at bit 4, so the shift is 8 - 4 - 4 = 0 and it lands in the low half of
                // byte 0. Depths 1, 2, 4 and 8 divide 8, so a sample never straddles two bytes and
                // the shift never goes below zero. The OR relies on the rows starting as zeros.
                row[bit / 8] |= static_cast<uint8_t>(value << (8 - seed.bitDepth - bit % 8));
            }
        }
    }
    return rows;
}

// The header chunks beyond IHDR: palette, transparency, resolution.
void setChunks(png_structp png, png_infop info, const PngSeed& seed)
{
    if (seed.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[256];
        for (int i = 0; i < 256; ++i)
            palette[i] = png_color{static_cast<png_byte>(i), static_cast<png_byte>(255 - i),
                                   static_cast<png_byte>(i * 7)};
        // All 256 entries are filled, but only as many as the depth can index are handed over,
        // such as 16 for depth 4.
        png_set_PLTE(png, info, palette, 1 << seed.bitDepth);
    }
    if (seed.transparency) {
        png_byte alpha[4] = {255, 0, 128, 255};
        png_color_16 colour = {};
        // This colour does occur in the picture: row 1 starts with the samples 11, 11 + 37 = 48
        // and 11 + 74 = 85, so its first pixel matches in both the grey and the RGB seed. Palette
        // seeds use the four alpha values instead, and their later entries stay opaque.
        colour.gray = 11;
        colour.red = 11;
        colour.green = 48;
        colour.blue = 85;
        png_set_tRNS(png, info, alpha, seed.colorType == PNG_COLOR_TYPE_PALETTE ? 4 : 0, &colour);
    }
    // The two densities differ, about 96 and 72 dots per inch, so the pixels are not square.
    if (seed.resolution)
        png_set_pHYs(png, info, 3780, 2835, PNG_RESOLUTION_METER);
}

// Encodes one seed into out. On false, out may already hold the part written before the error.
bool writePngSeed(const PngSeed& seed, Bytes* out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // The pointers refer into the rows, so rows must neither change nor go away until the image is
    // written.
    std::vector<Bytes> rows = seedRows(seed);
    std::vector<png_bytep> pointers;
    for (Bytes& row : rows)
        pointers.push_back(row.data());
    // libpng reports an error by jumping back here, which skips destructors. Both vectors are
    // therefore built above this point, and nothing with a destructor should be declared between
    // here and the end of the function.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, appendBytes, flushNothing);
    if (seed.idatSize != 0)
        png_set_compression_buffer_size(png, seed.idatSize);
    png_set_IHDR(png, info, static_cast<png_uint_32>(seed.width),
                 static_cast<png_uint_32>(seed.height), seed.bitDepth, seed.colorType,
                 seed.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    setChunks(png, info, seed);
    png_write_info(png, info);
    // Takes whole rows for interlaced seeds too; libpng goes over them once for each Adam7 pass
    // and picks out the pixels.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The offset of the first chunk of the type, or 0.
size_t chunkAt(const Bytes& png, const char* type)
{
    // The chunks follow the 8-byte signature, so 0 can never be a real offset. Each chunk has 12
    // bytes around its data: length, type and CRC. IHDR holds 13 bytes, which puts the next chunk
    // at 8 + 12 + 13 = 33.
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length = size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 |
                              size_t{png[at + 2]} << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], type, 4) == 0)
            return at;
        at += 12 + length;
    }
    return 0;
}

// The offset must be one that chunkAt found, pointing at the big-endian length field; nothing is
// checked here.
size_t chunkLength(const Bytes& png, size_t at)
{
    return size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 | size_t{png[at + 2]} << 8 |
           png[at + 3];
}

bool writeSeed(const std::string& directory, const std::string& name, const Bytes& bytes)
{
    const std::string path = directory + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
    // fclose comes first so that the file is closed even after a short write, and its result
    // counts because buffered bytes may only reach the disk then.
    return std::fclose(file) == 0 && written == bytes.size();
}

// A header followed by rasterSize filler bytes that wrap at 256: with seed 1 they run 1, 30, 59
// and so on. The size is taken as given and not compared with the header.
Bytes text(const std::string& header, size_t rasterSize, uint8_t seed)
{
    Bytes bytes(header.begin(), header.end());
    for (size_t i = 0; i < rasterSize; ++i)
        bytes.push_back(static_cast<uint8_t>(i * 29 + seed));
    return bytes;
}

// Damaged PNGs made from a good one: a wrong CRC on the image data and on
// the palette, the file cut inside its image data, and the image data's
// zlib check wrong.
bool writeDamagedPngs(const std::string& directory, const Bytes& good)
{
    bool ok = true;
    const size_t idat = chunkAt(good, "IDAT");
    const size_t plte = chunkAt(good, "PLTE");
    if (idat == 0 || plte == 0)
        return false;
    Bytes crc = good;
    // The data starts 8 bytes into the chunk, so adding its length reaches the first CRC byte; 3
    // more, as used for the palette, reaches the last.
    crc[idat + 8 + chunkLength(good, idat)] ^= 0x01;
    ok = writeSeed(directory, "png-idat-crc", crc) && ok;
    Bytes paletteCrc = good;
    paletteCrc[plte + 8 + chunkLength(good, plte) + 3] ^= 0x80;
    ok = writeSeed(directory, "png-plte-crc", paletteCrc) && ok;
    Bytes cut(good.begin(), good.begin() + static_cast<long>(idat + 8 + chunkLength(good, idat) / 2));
    ok = writeSeed(directory, "png-cut", cut) && ok;
    Bytes adler = good;
    // A zlib stream ends with its Adler-32 value, so the last data byte belongs to it. This counts
    // on the image data being in a single IDAT chunk.
    adler[idat + 8 + chunkLength(good, idat) - 1] ^= 0x10;
    return writeSeed(directory, "png-adler", adler) && ok;
}

}  // namespace

bool writeImageSeeds(const std::string& directory)
{
    bool ok = true;
    Bytes damageBase;
    for (const PngSeed& seed : PNG_SEEDS) {
        Bytes png;
        // The work stands before ok in the chain, here and below, so an earlier failure does not
        // keep later files from being written.
        ok = writePngSeed(seed, &png) && writeSeed(directory, std::string("png-") + seed.name, png) &&
             ok;
        if (std::strcmp(seed.name, "palette-8") == 0)
            damageBase = png;
    }
    ok = writeDamagedPngs(directory, damageBase) && ok;

    // Netpbm: every binary kind, comments, a header at its limits, short
    // data, and kinds that are refused by name.
    struct NetpbmSeed {
        const char* name;
        const char* header;
        size_t rasterSize;
    };
    // A full raster is rows rounded up to bytes times height: 13 by 5 bits need 2 * 5 = 10 bytes,
    // and a maxval of 65535 takes two bytes a sample, so 2 by 2 needs 8. The short ones stop
    // early, such as 20 bytes of 64.
    const NetpbmSeed netpbmSeeds[] = {
        {"pbm", "P4\n13 5\n", 10},
        {"pbm-wide", "P4 64 2\n", 16},
        {"pgm", "P5\n9 4\n255\n", 36},
        {"ppm", "P6\n5 3\n255\n", 45},
        {"pgm-comments", "P5 # a comment\n3\n#another\n2 255\n", 6},
        {"ppm-comment-last", "P6 2 2 255#to the line end\n", 12},
        {"pgm-short", "P5\n8 8\n255\n", 20},
        {"pbm-short", "P4\n20 4\n", 5},
        {"pgm-maxval-16", "P5\n2 2\n65535\n", 8},
        {"pgm-crlf", "P5\r\n4\r\n2\r\n255\r", 8},
        {"plain-pbm", "P1\n2 2\n", 8},
        {"pam", "P7\nWIDTH 2\n", 4},
    };
    uint8_t fill = 1;
    for (const NetpbmSeed& seed : netpbmSeeds)
        ok = writeSeed(directory, std::string("pnm-") + seed.name,
                       text(seed.header, seed.rasterSize, fill++)) &&
             ok;
    return writeTiffJpegSeeds(directory) && ok;
}

}  // namespace fuzz
