// TIFF read through libtiff a row at a time: strips by scanline, tiles a
// row of tiles at a time.
#include <cmath>
#include <cstring>
#include <vector>

#include "image/tiff_format.h"
#include "image/tiff_session.h"

namespace pcxtool {

namespace {

constexpr int32_t MAX_HEADER_DPI = 32767;
constexpr double CENTIMETRES_PER_INCH = 2.54;
// One tile of a file is never larger: a tiled file whose tiles are is
// refused before they are allocated.
constexpr uint64_t LARGEST_TILE_BYTES = uint64_t{64} << 20;
// Read, without mapping the file: a mapped file cut short by another
// program while it is read would end the process, and reads keep what is
// held to a strip's coded bytes instead of the file's.
constexpr const char* TIFF_READ_MODE = "rm";

// What the directory says of its samples and how they are stored.
struct TiffLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitsPerSample = 1;
    uint16_t samplesPerPixel = 1;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    int colourSamples = 1;       // 1 (grey, palette) or 3 (RGB)
    int alphaSample = -1;        // the sample holding alpha, or -1
    bool tiled = false;
    uint32_t tileWidth = 0;
    uint32_t tileLength = 0;
    size_t scanlineBytes = 0;    // one row as libtiff gives it
};

struct TiffState {
    TiffSession session;
    TiffLayout layout;
    bool direct = false;           // libtiff's rows are the image's rows
    std::vector<uint8_t> scanline; // a row as libtiff gives it, when not direct
    std::vector<uint8_t> tile;     // tiled: one tile
    std::vector<uint8_t> band;     // tiled: the rows of the row of tiles read last
    uint32_t bandFirst = 0;
    uint32_t bandRows = 0;
    bool transparent = false;      // a pixel read so far is not opaque
};

TiffState* stateOf(ImageReader* reader)
{
    return static_cast<TiffState*>(reader->state);
}

std::string damaged(const TiffState& state, const char* fallback)
{
    return "damaged TIFF: " + tiffMessage(state.session, fallback);
}

// 16-bit samples to 8 as PNG's are scaled: to the nearest of 255 levels.
uint8_t scaleSample(uint16_t sample)
{
    return static_cast<uint8_t>((uint32_t{sample} * 255 + 32767) / 65535);
}

// Whether an alpha sample (a value in the sample's range) is fully opaque.
bool opaque(const uint8_t* samples, int index, int bits)
{
    if (bits == 8)
        return samples[index] == 255;
    uint16_t value = 0;
    std::memcpy(&value, samples + 2 * index, 2);
    return value == 65535;
}

uint8_t sampleAt(const uint8_t* samples, int index, int bits)
{
    if (bits == 8)
        return samples[index];
    uint16_t value = 0;
    std::memcpy(&value, samples + 2 * index, 2);
    return scaleSample(value);
}

// The interpretation: grey, palette or RGB (JPEG-compressed YCbCr, which
// libjpeg gives as RGB, too), in a compression libtiff decodes. False with
// why.
bool readInterpretation(TIFF* tiff, TiffLayout* layout, std::string* error)
{
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout->photometric) != 1) {
        *error = "damaged TIFF: no photometric interpretation";
        return false;
    }
    if (!TIFFIsCODECConfigured(compression)) {
        *error = "compression " + std::to_string(compression) + " is not read";
        return false;
    }
    if (compression == COMPRESSION_JPEG && layout->photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        layout->photometric = PHOTOMETRIC_RGB;
    }
    const uint16_t photometric = layout->photometric;
    layout->colourSamples = photometric == PHOTOMETRIC_RGB ? 3 : 1;
    if (photometric != PHOTOMETRIC_RGB && photometric != PHOTOMETRIC_MINISWHITE &&
        photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_PALETTE) {
        *error = "photometric interpretation " + std::to_string(photometric) +
                 " is not read (grey, palette and RGB are)";
        return false;
    }
    return true;
}

// The samples: unsigned, stored together, packed indices of 1 to 8 bits
// (16 for grey), or 8 or 16 bits a sample with or without more samples
// after the colour ones, the first of which may be alpha. False with why.
bool readSamples(TIFF* tiff, TiffLayout* layout, std::string* error)
{
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout->bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout->samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    if (sampleFormat != SAMPLEFORMAT_UINT) {
        *error = "samples that are not unsigned integers are not read";
        return false;
    }
    if (planar != PLANARCONFIG_CONTIG && layout->samplesPerPixel > 1) {
        *error = "samples stored in separate planes are not read";
        return false;
    }
    const int bits = layout->bitsPerSample;
    const bool palette = layout->photometric == PHOTOMETRIC_PALETTE;
    const int extra = layout->samplesPerPixel - layout->colourSamples;
    const bool packed = layout->colourSamples == 1 && extra == 0 &&
                        (bits == 1 || bits == 2 || bits == 4 || bits == 8 ||
                         (bits == 16 && !palette));
    const bool wide = (bits == 8 || bits == 16) && !palette;
    if (extra < 0 || (!packed && !wide)) {
        *error = "pixels of " + std::to_string(layout->samplesPerPixel) + " sample" +
                 (layout->samplesPerPixel == 1 ? "" : "s") + " of " + std::to_string(bits) +
                 " bits are not read";
        return false;
    }
    uint16_t extraCount = 0;
    uint16_t* extraKinds = nullptr;
    if (extra > 0 && TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) == 1 &&
        extraCount > 0 &&
        (extraKinds[0] == EXTRASAMPLE_ASSOCALPHA || extraKinds[0] == EXTRASAMPLE_UNASSALPHA))
        layout->alphaSample = layout->colourSamples;
    return true;
}

// Reads the fields of the current directory that say what its pixels are,
// and refuses what is not read. False with why.
bool readLayout(TIFF* tiff, TiffLayout* layout, std::string* error)
{
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout->width) != 1 ||
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout->height) != 1 || layout->width == 0 ||
        layout->height == 0) {
        *error = "damaged TIFF: no image size";
        return false;
    }
    if (!readInterpretation(tiff, layout, error) || !readSamples(tiff, layout, error))
        return false;
    layout->tiled = TIFFIsTiled(tiff) != 0;
    layout->scanlineBytes = static_cast<size_t>(TIFFScanlineSize64(tiff));
    if (layout->scanlineBytes == 0) {
        *error = "damaged TIFF: rows of no bytes";
        return false;
    }
    return true;
}

// The size against the limit and a page's sides.
bool checkSize(const TiffLayout& layout, int64_t maxPixels, std::string* error)
{
    const std::string size =
        std::to_string(layout.width) + " x " + std::to_string(layout.height) + " pixels";
    if (static_cast<uint64_t>(layout.width) * layout.height > static_cast<uint64_t>(maxPixels)) {
        *error = size + " is over the limit of " + std::to_string(maxPixels) +
                 " pixels (raise it with --max-pixels)";
        return false;
    }
    if (layout.width > static_cast<uint32_t>(MAX_PAGE_SIDE) ||
        layout.height > static_cast<uint32_t>(MAX_PAGE_SIDE)) {
        *error = size + " is too large for a PCX page (at most " + std::to_string(MAX_PAGE_SIDE) +
                 " pixels a side)";
        return false;
    }
    return true;
}

// A tiled directory's tiles: whole bytes a tile row, within the size a
// tile may have. Makes room for a tile and for the rows of a row of tiles.
bool prepareTiles(TIFF* tiff, TiffState* state, std::string* error)
{
    TiffLayout& layout = state->layout;
    if (TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &layout.tileWidth) != 1 ||
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &layout.tileLength) != 1 ||
        layout.tileWidth == 0 || layout.tileLength == 0) {
        *error = "damaged TIFF: no tile size";
        return false;
    }
    const uint64_t pixelBits = uint64_t{layout.bitsPerSample} * layout.samplesPerPixel;
    const uint64_t tileBytes = TIFFTileSize64(tiff);
    const uint64_t bandRows = layout.tileLength < layout.height ? layout.tileLength : layout.height;
    if (layout.tileWidth * pixelBits % 8 != 0 || tileBytes == 0 ||
        tileBytes > LARGEST_TILE_BYTES ||
        layout.tileWidth * pixelBits / 8 * layout.tileLength > tileBytes ||
        bandRows * layout.scanlineBytes > LARGEST_TILE_BYTES) {
        *error = "tiles of " + std::to_string(layout.tileWidth) + " x " +
                 std::to_string(layout.tileLength) + " pixels are not read";
        return false;
    }
    state->tile.resize(tileBytes);
    state->band.resize(bandRows * layout.scanlineBytes);
    return true;
}

// The row of tiles holding row y, decoded into the band.
bool readBand(TiffState* state, uint32_t y)
{
    const TiffLayout& layout = state->layout;
    TIFF* tiff = state->session.tiff;
    const uint32_t first = y - y % layout.tileLength;
    const uint32_t rows =
        layout.height - first < layout.tileLength ? layout.height - first : layout.tileLength;
    const size_t pixelBits = size_t{layout.bitsPerSample} * layout.samplesPerPixel;
    const size_t tileRowBytes = layout.tileWidth * pixelBits / 8;
    for (uint32_t x = 0; x < layout.width; x += layout.tileWidth) {
        if (TIFFReadTile(tiff, state->tile.data(), x, first, 0, 0) < 0)
            return false;
        const size_t at = x * pixelBits / 8;
        const size_t bytes = layout.scanlineBytes - at < tileRowBytes ? layout.scanlineBytes - at
                                                                      : tileRowBytes;
        for (uint32_t r = 0; r < rows; ++r)
            std::memcpy(state->band.data() + layout.scanlineBytes * r + at,
                        state->tile.data() + tileRowBytes * r, bytes);
    }
    state->bandFirst = first;
    state->bandRows = rows;
    return true;
}

// Row y as libtiff gives it, read into into when in strips; null with the
// session's message on a failure.
const uint8_t* readTiffRow(TiffState* state, uint32_t y, uint8_t* into)
{
    if (!state->layout.tiled)
        return TIFFReadScanline(state->session.tiff, into, y, 0) == 1 ? into : nullptr;
    if ((y < state->bandFirst || y >= state->bandFirst + state->bandRows) && !readBand(state, y))
        return nullptr;
    return state->band.data() + state->layout.scanlineBytes * (y - state->bandFirst);
}

// A row libtiff gave into the image's row: packed samples as they are, the
// bits past the last pixel cleared; wider ones to 8 bits a sample, alpha
// dropped and noted.
void takeRow(TiffState* state, const Image& shape, const uint8_t* read, uint8_t* out)
{
    const TiffLayout& layout = state->layout;
    const size_t width = layout.width;
    const int bits = layout.bitsPerSample;
    if (state->direct) {
        if (read != out)
            std::memcpy(out, read, imageRowBytes(shape));
        const size_t rowBits = width * static_cast<size_t>(bits);
        if (rowBits % 8 != 0)
            out[rowBits / 8] &= static_cast<uint8_t>(0xFF00u >> (rowBits % 8));
        return;
    }
    const size_t pixelBytes = size_t{layout.samplesPerPixel} * static_cast<size_t>(bits) / 8;
    const auto colours = static_cast<size_t>(layout.colourSamples);
    for (size_t x = 0; x < width; ++x) {
        const uint8_t* pixel = read + pixelBytes * x;
        for (size_t c = 0; c < colours; ++c)
            out[colours * x + c] = sampleAt(pixel, static_cast<int>(c), bits);
        if (layout.alphaSample >= 0 && !opaque(pixel, layout.alphaSample, bits))
            state->transparent = true;
    }
}

// The resolution in dots per inch: inches as stated, centimetres converted,
// both rounded; none when the unit is none or a value is missing or out of
// range.
void readResolution(TIFF* tiff, Image* shape)
{
    float x = 0;
    float y = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) != 1 ||
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) != 1 ||
        (unit != RESUNIT_INCH && unit != RESUNIT_CENTIMETER))
        return;
    const double scale = unit == RESUNIT_CENTIMETER ? CENTIMETRES_PER_INCH : 1.0;
    const double xDpi = std::round(x * scale);
    const double yDpi = std::round(y * scale);
    if (!(xDpi >= 1 && yDpi >= 1))
        return;
    shape->xDpi = xDpi > MAX_HEADER_DPI ? MAX_HEADER_DPI : static_cast<int32_t>(xDpi);
    shape->yDpi = yDpi > MAX_HEADER_DPI ? MAX_HEADER_DPI : static_cast<int32_t>(yDpi);
}

// A TIFF colour map's entries to 8 bits. Some writers store 8-bit values in
// it; a map whose every value is below 256 is taken as one of those. False
// when there is none.
bool readColourMap(TIFF* tiff, int bits, Image* shape)
{
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    const size_t count = size_t{1} << bits;
    shape->palette.assign(count, Rgb{});
    if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) != 1)
        return false;
    bool eightBit = true;
    for (size_t i = 0; i < count; ++i)
        eightBit = eightBit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
    for (size_t i = 0; i < count; ++i) {
        shape->palette[i] = eightBit ? Rgb{static_cast<uint8_t>(red[i]),
                                           static_cast<uint8_t>(green[i]),
                                           static_cast<uint8_t>(blue[i])}
                                     : Rgb{scaleSample(red[i]), scaleSample(green[i]),
                                           scaleSample(blue[i])};
    }
    return true;
}

// The image's shape and palette from the layout; false with why when a
// palette image has no colour map.
bool describeImage(TIFF* tiff, const TiffLayout& layout, Image* shape, std::string* error)
{
    shape->width = static_cast<int32_t>(layout.width);
    shape->height = static_cast<int32_t>(layout.height);
    if (layout.colourSamples == 3) {
        shape->indexed = false;
        shape->bitsPerPixel = 24;
    } else {
        const int bits = layout.bitsPerSample > 8 ? 8 : layout.bitsPerSample;
        shape->indexed = true;
        shape->bitsPerPixel = bits;
        if (layout.photometric == PHOTOMETRIC_PALETTE && !readColourMap(tiff, bits, shape)) {
            *error = "damaged TIFF: a palette image without its colour map";
            return false;
        }
        if (layout.photometric != PHOTOMETRIC_PALETTE) {
            setGreyRamp(shape, 1 << bits);
            if (layout.photometric == PHOTOMETRIC_MINISWHITE)
                for (Rgb& entry : shape->palette)
                    entry = Rgb{static_cast<uint8_t>(255 - entry.r),
                                static_cast<uint8_t>(255 - entry.g),
                                static_cast<uint8_t>(255 - entry.b)};
        }
    }
    readResolution(tiff, shape);
    return true;
}

// Deflate data inflated by zlib's stream, which writes what the data holds
// and warns of what it lacks. libtiff's other way for a whole strip or tile
// at once, a single call into libdeflate, reports a strip whose data says
// it holds more than the strip's rows as read while leaving the rows
// unwritten, so such a page would be whatever the buffer held before.
bool inflateByStream(TIFF* tiff)
{
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_ADOBE_DEFLATE && compression != COMPRESSION_DEFLATE)
        return true;
    return TIFFSetField(tiff, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB) == 1;
}

bool openDirectory(ImageReader* reader, std::string* error)
{
    TiffState* state = stateOf(reader);
    TIFF* tiff = state->session.tiff;
    const int32_t image = reader->options.image;
    if (TIFFSetDirectory(tiff, static_cast<tdir_t>(image)) != 1) {
        const tdir_t count = TIFFNumberOfDirectories(tiff);
        *error = static_cast<int64_t>(count) <= image
                     ? "holds no picture " + std::to_string(image + 1) + " (it holds " +
                           std::to_string(count) + ")"
                     : damaged(*state, "a directory cannot be read");
        return false;
    }
    if (!inflateByStream(tiff)) {
        *error = damaged(*state, "its Deflate data cannot be read");
        return false;
    }
    TiffLayout& layout = state->layout;
    if (!readLayout(tiff, &layout, error) ||
        !checkSize(layout, reader->options.maxPixels, error) ||
        !describeImage(tiff, layout, &reader->shape, error))
        return false;
    state->direct = layout.colourSamples == 1 && layout.samplesPerPixel == 1 &&
                    layout.bitsPerSample <= 8;
    if (!state->direct && !layout.tiled)
        state->scanline.resize(layout.scanlineBytes);
    if (layout.tiled && !prepareTiles(tiff, state, error))
        return false;
    reader->streamable = layout.alphaSample < 0;
    return true;
}

}  // namespace

bool countTiffImages(const std::string& path, int32_t* count, std::string* error)
{
    TiffSession session;
    if (!openTiffSession(&session, path, TIFF_READ_MODE, error))
        return false;
    const tdir_t directories = TIFFNumberOfDirectories(session.tiff);
    closeTiffSession(&session);
    if (directories == 0) {
        *error = "damaged TIFF: " + tiffMessage(session, "no directory");
        return false;
    }
    *count = static_cast<int32_t>(directories);
    return true;
}

bool openTiff(ImageReader* reader, std::string* error)
{
    auto* state = new TiffState;
    reader->state = state;
    return openTiffSession(&state->session, reader->path, TIFF_READ_MODE, error) &&
           openDirectory(reader, error);
}

bool readTiffRows(ImageReader* reader, int32_t count, uint8_t* rows, size_t stride,
                  std::string* error)
{
    TiffState* state = stateOf(reader);
    // The pixels are wrong where libtiff warns while decoding them.
    state->session.warningsFail = true;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* out = rows + stride * static_cast<size_t>(i);
        const auto y = static_cast<uint32_t>(reader->nextRow + i);
        uint8_t* into = state->direct ? out : state->scanline.data();
        const uint8_t* read = readTiffRow(state, y, into);
        if (read == nullptr || !state->session.message.empty()) {
            *error = damaged(*state, "a row cannot be read");
            return false;
        }
        takeRow(state, reader->shape, read, out);
    }
    return true;
}

bool finishTiff(ImageReader* reader, std::string* error)
{
    if (stateOf(reader)->transparent && !reader->options.dropAlpha) {
        *error = "has transparent pixels, which a PCX page cannot hold (--drop-alpha keeps "
                 "their colours and drops the transparency)";
        return false;
    }
    return true;
}

void closeTiff(ImageReader* reader)
{
    TiffState* state = stateOf(reader);
    closeTiffSession(&state->session);
    delete state;
    reader->state = nullptr;
}

}  // namespace pcxtool
