/*
 * Builds the benchmark pictures from fixed seeds, codes them as PCX or DCX files, and works out
 * the rows a load should deliver. makeImage picks a generator, which fills an Image whose plane
 * lines lie interleaved row by row; planeLine finds a line in that layout for writers and readers
 * alike. From the Image, pcxFile joins header, run-length data and trailer, while deliveredRow and
 * pixelValue read the planes directly, without going through the file. The pictures depend on the
 * order of the random draws, so adding or moving one changes what follows it.
 */
#include "bench_inputs.h"

#include <algorithm>
#include <cstring>

#include "filter/pcx_format.h"

namespace bench {
namespace {

// xorshift32: cheap, deterministic, good enough for test pictures.
struct Random {
    // Must not be zero: the shifts and xors would then give zero for ever.
    uint32_t state;
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // bound must be positive; the result runs from 0 to bound - 1.
    int32_t below(int32_t bound) { return static_cast<int32_t>(next() % static_cast<uint32_t>(bound)); }
};

// The multiplication spreads neighbouring seeds apart (the colour planes use 24, 25 and 26), and
// the eight discarded draws mix the bits further before the first one counts.
Random seeded(uint32_t seed)
{
    Random random{seed * 2654435761u + 0x9E3779B9u};
    for (int i = 0; i < 8; ++i)
        random.next();
    return random;
}

// Rounds up to whole bytes, then to an even count: 17 one-bit pixels need 3 bytes and get 4. The
// product is 64-bit so that a large width does not overflow it.
int32_t evenLineLength(int32_t width, int32_t bitsPerPixel)
{
    int32_t bytes = static_cast<int32_t>((int64_t{width} * bitsPerPixel + 7) / 8);
    return (bytes + 1) & ~1;
}

// makeEga relies on the zeroed planes, because it only sets bits. Padding after the last pixel
// stays zero where a generator stops at width.
Image blankImage(int32_t width, int32_t height, uint8_t bitsPerPixel, uint8_t planeCount)
{
    Image image;
    image.width = width;
    image.height = height;
    image.bitsPerPixel = bitsPerPixel;
    image.planeCount = planeCount;
    image.lineLength = evenLineLength(width, bitsPerPixel);
    image.planes.assign(static_cast<size_t>(height) * planeCount * image.lineLength, 0);
    return image;
}

uint8_t* planeLine(Image& image, int32_t y, int32_t plane)
{
    size_t row = static_cast<size_t>(y) * image.planeCount + static_cast<size_t>(plane);
    return image.planes.data() + row * static_cast<size_t>(image.lineLength);
}

const uint8_t* planeLine(const Image& image, int32_t y, int32_t plane)
{
    size_t row = static_cast<size_t>(y) * image.planeCount + static_cast<size_t>(plane);
    return image.planes.data() + row * static_cast<size_t>(image.lineLength);
}

void greyPalette(Image& image)
{
    for (int i = 0; i < 256; ++i)
        image.palette[3 * i] = image.palette[3 * i + 1] = image.palette[3 * i + 2] = static_cast<uint8_t>(i);
}

// ---- Fax: lines of "words" made of stroke glyphs, black (bit 0) on white (bit 1).

constexpr int32_t GLYPH_COUNT = 80;
constexpr int32_t GLYPH_HEIGHT = 34;
// Exclusive limit: widths run from 12 to 27, so a glyph row fits a 32-bit mask.
constexpr int32_t GLYPH_MAX_WIDTH = 28;

struct Glyph {
    int32_t width;
    // bit x of rows[y] set: black
    uint32_t rows[GLYPH_HEIGHT];
};

// Lays two to four strokes over each other per glyph: kind 0 is an upright bar, kind 1 a
// horizontal one, kind 2 a slanted one. The fixed seed gives the same set in every run.
std::vector<Glyph> makeGlyphs()
{
    Random random = seeded(77);
    std::vector<Glyph> glyphs(GLYPH_COUNT);
    for (Glyph& glyph : glyphs) {
        glyph.width = 12 + random.below(GLYPH_MAX_WIDTH - 12);
        std::memset(glyph.rows, 0, sizeof glyph.rows);
        int32_t strokes = 2 + random.below(3);
        for (int32_t s = 0; s < strokes; ++s) {
            int32_t kind = random.below(3);
            // top is at most 16 and bottom at least 17, so no stroke comes out empty.
            int32_t top = random.below(GLYPH_HEIGHT / 2);
            int32_t bottom = GLYPH_HEIGHT / 2 + random.below(GLYPH_HEIGHT / 2);
            // Leaves room for three pixels inside the glyph. It is drawn for horizontal bars too,
            // which ignore it.
            int32_t at = random.below(glyph.width - 3);
            for (int32_t y = top; y <= bottom; ++y) {
                int32_t x0 = at;
                int32_t thick = 3;
                if (kind == 1 && y > top + 2)
                    continue;  // a horizontal bar: three rows across
                if (kind == 1) {
                    x0 = 0;
                    thick = glyph.width;
                }
                // The slant moves right by about half the glyph over its full height: with width
                // 23, at 10 and 17 rows below top, x0 is 5 + 17 * 20 / 68 = 10.
                if (kind == 2)
                    x0 = std::min(glyph.width - 3, at / 2 + (y - top) * (glyph.width - 3) / (2 * GLYPH_HEIGHT));
                for (int32_t x = x0; x < x0 + thick && x < glyph.width; ++x)
                    glyph.rows[y] |= 1u << x;
            }
        }
    }
    return glyphs;
}

// Clears the bit, since 0 is black; the top bit of a byte is its leftmost pixel, so x = 10 clears
// 0x20 in byte 1. Pixels outside the page are dropped, which lets makeFax draw glyphs without
// clipping them.
void blacken(Image& image, int32_t x, int32_t y)
{
    if (x < 0 || y < 0 || x >= image.width || y >= image.height)
        return;
    planeLine(image, y, 0)[x >> 3] &= static_cast<uint8_t>(~(0x80u >> (x & 7)));
}

Image makeFax(int32_t width, int32_t height, int32_t page)
{
    // Made once and shared by all pages, which differ only in the glyphs picked and the layout.
    static const std::vector<Glyph> glyphs = makeGlyphs();
    Image image = blankImage(width, height, 1, 1);
    image.dpi = 300;
    // Whole bytes are set, so the padding bits are white as well.
    std::fill(image.planes.begin(), image.planes.end(), uint8_t{0xFF});
    image.palette.fill(0);
    image.palette[3] = image.palette[4] = image.palette[5] = 255;  // colour 1 white

    Random random = seeded(1000u + static_cast<uint32_t>(page));
    const int32_t left = width / 10;
    const int32_t right = width - width / 10;
    const int32_t pitch = 56;
    int32_t lineInParagraph = 0;
    int32_t paragraphLength = 6 + random.below(10);
    for (int32_t top = height / 12; top + pitch < height - height / 12; top += pitch) {
        // The test uses the count before the increment: with a length of 6, counts 0 to 5 give
        // text and 6 gives the gap. Inside the loop body the count is therefore 1 for the first
        // line and paragraphLength for the last.
        if (lineInParagraph++ == paragraphLength) {  // a blank line between paragraphs
            lineInParagraph = 0;
            paragraphLength = 6 + random.below(10);
            continue;
        }
        // A paragraph's last line stops early, the others end up to 119 pixels short of the
        // margin. At width 2480 the text spans 248 to 2232, and a last line ends between 909 and
        // 1900.
        int32_t end = lineInParagraph == paragraphLength ? left + (right - left) / 3 + random.below((right - left) / 2)
                                                          : right - random.below(120);
        int32_t x = left + (lineInParagraph == 1 ? 80 : 0);
        // A glyph that starts before end is drawn whole, so a line may run slightly past it.
        while (x < end) {
            int32_t letters = 2 + random.below(8);
            for (int32_t l = 0; l < letters && x < end; ++l) {
                const Glyph& glyph = glyphs[static_cast<size_t>(random.below(GLYPH_COUNT))];
                for (int32_t gy = 0; gy < GLYPH_HEIGHT; ++gy)
                    for (int32_t gx = 0; gx < glyph.width; ++gx)
                        if (glyph.rows[gy] & (1u << gx))
                            blacken(image, x + gx, top + gy);
                x += glyph.width + 3;
            }
            x += 18 + random.below(8);
        }
    }
    return image;
}

// ---- Photo planes: a coarse random grid, interpolated, with noise whose
// strength varies from cell to cell.

constexpr int32_t CELL = 64;

// Blends the four grid corners around each pixel, then adds noise. Noise strength is taken per
// cell without blending, so smooth cells with long runs sit beside rough ones with hardly any.
void photoPlane(Image& image, int32_t plane, uint32_t seed)
{
    Random random = seeded(seed);
    // One extra for the partial last cell and one for the right-hand neighbour: at width 6000 the
    // last pixel is in cell 93 and reads column 94 of 95.
    const int32_t cellsX = image.width / CELL + 2;
    const int32_t cellsY = image.height / CELL + 2;
    std::vector<int32_t> grid(static_cast<size_t>(cellsX) * cellsY);
    std::vector<int32_t> noise(grid.size());
    for (size_t i = 0; i < grid.size(); ++i) {
        grid[i] = random.below(256);
        static constexpr int32_t AMPLITUDES[] = {0, 1, 2, 3, 5, 8};
        noise[i] = AMPLITUDES[random.below(6)];
    }
    std::vector<int32_t> column(static_cast<size_t>(cellsX));
    for (int32_t y = 0; y < image.height; ++y) {
        const int32_t cy = y / CELL;
        const int32_t fy = y % CELL;
        // Blending vertically once per row leaves only the horizontal step for each pixel. The
        // sums are still scaled by CELL.
        for (int32_t cx = 0; cx < cellsX; ++cx)
            column[cx] = grid[static_cast<size_t>(cy) * cellsX + cx] * (CELL - fy) +
                         grid[static_cast<size_t>(cy + 1) * cellsX + cx] * fy;
        uint8_t* line = planeLine(image, y, plane);
        for (int32_t x = 0; x < image.width; ++x) {
            const int32_t cx = x / CELL;
            const int32_t fx = x % CELL;
            // Both blends scale by 64, together 4096, hence the shift by 12. It must change along
            // with CELL.
            int32_t value = (column[cx] * (CELL - fx) + column[cx + 1] * fx) >> 12;
            // For example 200 becomes 254 and 60 becomes 9, while 208 becomes 268 and needs the
            // clamp below; a bare cast would wrap it to 12.
            value = 128 + (value - 128) * 7 / 4;  // more contrast: interpolation gathers values in the middle
            const int32_t amplitude = noise[static_cast<size_t>(cy) * cellsX + cx];
            if (amplitude > 0)
                value += random.below(2 * amplitude + 1) - amplitude;
            line[x] = static_cast<uint8_t>(std::clamp(value, 0, 255));
        }
    }
}

Image makePhoto8(int32_t width, int32_t height)
{
    Image image = blankImage(width, height, 8, 1);
    greyPalette(image);
    photoPlane(image, 0, 8);
    return image;
}

// Each plane has its own seed, so the colours vary independently. The palette stays zero, as
// pcxFile writes none for 24 bits.
Image makePhoto24(int32_t width, int32_t height)
{
    Image image = blankImage(width, height, 8, 3);
    for (int32_t plane = 0; plane < 3; ++plane)
        photoPlane(image, plane, 24u + static_cast<uint32_t>(plane));
    return image;
}

// Runs are 16 to 2015 pixels long, cut at the row's end. Neighbours may draw the same value and
// merge into a longer run.
Image makeRuns8(int32_t width, int32_t height)
{
    Image image = blankImage(width, height, 8, 1);
    greyPalette(image);
    Random random = seeded(88);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* line = planeLine(image, y, 0);
        int32_t x = 0;
        while (x < width) {
            int32_t run = std::min(width - x, 16 + random.below(2000));
            std::memset(line + x, random.below(256), static_cast<size_t>(run));
            x += run;
        }
    }
    return image;
}

// ---- Sixteen colours: flat cells, some dithered or striped, in four planes.

constexpr uint8_t EGA_COLOURS[16][3] = {
    {0, 0, 0},       {0, 0, 170},     {0, 170, 0},     {0, 170, 170},   {170, 0, 0},     {170, 0, 170},
    {170, 85, 0},    {170, 170, 170}, {85, 85, 85},    {85, 85, 255},   {85, 255, 85},   {85, 255, 255},
    {255, 85, 85},   {255, 85, 255},  {255, 255, 85},  {255, 255, 255}};

// Each cell's look comes from one random word, and each pixel's colour index is then split over
// the planes, bit p going to plane p.
Image makeEga(int32_t width, int32_t height)
{
    Image image = blankImage(width, height, 1, 4);
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c)
            image.palette[3 * i + c] = EGA_COLOURS[i][c];
    constexpr int32_t CELL_W = 120;
    constexpr int32_t CELL_H = 90;
    Random random = seeded(16);
    const int32_t cellsX = width / CELL_W + 1;
    const int32_t cellsY = height / CELL_H + 1;
    std::vector<uint32_t> cells(static_cast<size_t>(cellsX) * cellsY);
    for (uint32_t& cell : cells)
        cell = random.next();
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* lines[4];
        for (int32_t p = 0; p < 4; ++p)
            lines[p] = planeLine(image, y, p);
        for (int32_t x = 0; x < width; ++x) {
            uint32_t cell = cells[static_cast<size_t>(y / CELL_H) * cellsX + x / CELL_W];
            // The word 0x0A3, for example, gives colour 3, other 10 and style 0, a checkerboard.
            // Styles 3 to 7 match no pattern below and leave the cell flat.
            uint32_t colour = cell & 15;
            uint32_t other = (cell >> 4) & 15;
            uint32_t style = (cell >> 8) & 7;
            if (style == 0 && ((x ^ y) & 1))
                colour = other;  // checkerboard dither
            else if (style == 1 && (y & 2))
                colour = other;  // stripes
            else if (style == 2 && ((x * 7 + y * 3) % 11) < 3)
                colour = other;  // sparse pattern
            // Colour 10 has bits 1 and 3 set, so it marks planes 1 and 3 only.
            for (int32_t p = 0; p < 4; ++p)
                if (colour & (1u << p))
                    lines[p][x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
        }
    }
    return image;
}

// Writes the low byte first whatever the host's byte order: 2479 becomes AF 09. Bits above the
// sixteenth are lost.
void putLe16(Bytes& bytes, size_t offset, int32_t value)
{
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

Bytes pcxHeader(const Image& image)
{
    Bytes header(128, 0);
    header[0] = 0x0A;
    header[1] = 5;
    header[2] = 1;
    header[3] = image.bitsPerPixel;
    // The header holds the last coordinates, not the size; the first ones, at offsets 4 to 7, stay
    // zero.
    putLe16(header, 8, image.width - 1);
    putLe16(header, 10, image.height - 1);
    putLe16(header, 12, image.dpi);
    putLe16(header, 14, image.dpi);
    // Sixteen entries of three bytes fit here. The 256-colour palette goes into pcxFile's trailer
    // instead.
    if (image.bitsPerPixel * image.planeCount <= 4)
        std::memcpy(&header[16], image.palette.data(), 48);
    header[65] = image.planeCount;
    putLe16(header, 66, image.lineLength);
    putLe16(header, 68, 1);
    return header;
}

}  // namespace

// The reporter compares these names with the text after the first slash of a benchmark's name, so
// both must stay equal.
const char* inputName(InputKind kind)
{
    switch (kind) {
    case InputKind::Fax: return "fax1";
    case InputKind::Photo8: return "photo8";
    case InputKind::Runs8: return "runs8";
    case InputKind::Photo24: return "photo24";
    case InputKind::Ega: return "ega4";
    case InputKind::FaxDcx: return "fax-dcx";
    }
    return "?";
}

int32_t defaultWidth(InputKind kind)
{
    switch (kind) {
    case InputKind::Fax:
    case InputKind::FaxDcx: return 2480;
    case InputKind::Photo8:
    case InputKind::Runs8: return 8000;
    case InputKind::Photo24: return 6000;
    case InputKind::Ega: return 4000;
    }
    return 0;
}

int32_t defaultHeight(InputKind kind)
{
    switch (kind) {
    case InputKind::Fax:
    case InputKind::FaxDcx: return 3508;
    case InputKind::Photo8:
    case InputKind::Runs8: return 6000;
    case InputKind::Photo24: return 4000;
    case InputKind::Ega: return 3000;
    }
    return 0;
}

// Must equal bitsPerPixel times planeCount of the matching generator, for example 1 * 4 for Ega.
int32_t kernelDepth(InputKind kind)
{
    switch (kind) {
    case InputKind::Fax:
    case InputKind::FaxDcx: return 1;
    case InputKind::Photo8:
    case InputKind::Runs8: return 8;
    case InputKind::Photo24: return 24;
    case InputKind::Ega: return 4;
    }
    return 0;
}

// Fax always takes page 0, so it is the same picture as the first page of FaxDcx.
Image makeImage(InputKind kind, int32_t width, int32_t height, int32_t page)
{
    switch (kind) {
    case InputKind::Fax: return makeFax(width, height, 0);
    case InputKind::FaxDcx: return makeFax(width, height, page);
    case InputKind::Photo8: return makePhoto8(width, height);
    case InputKind::Runs8: return makeRuns8(width, height);
    case InputKind::Photo24: return makePhoto24(width, height);
    case InputKind::Ega: return makeEga(width, height);
    }
    return Image{};
}

// Three one-bit planes take four bits per pixel, like four planes, so both need 4 * length. An Ega
// row 4000 pixels wide has 500-byte lines and is delivered as 2000 bytes.
int32_t deliveredRowBytes(const Image& image)
{
    const int32_t length = image.lineLength;
    if (image.planeCount <= 1)
        return length;
    switch (image.planeCount * image.bitsPerPixel) {
    case 2: return 2 * length;
    case 3:
    case 4: return 4 * length;
    default: return 3 * length;
    }
}

// out must hold deliveredRowBytes(image) bytes. Padding at the end of the lines is merged like
// pixels, so the whole output row is defined.
void deliveredRow(const Image& image, int32_t y, uint8_t* out)
{
    const int32_t length = image.lineLength;
    const int32_t totalBits = image.planeCount * image.bitsPerPixel;
    if (image.planeCount <= 1) {
        std::memcpy(out, planeLine(image, y, 0), static_cast<size_t>(length));
        return;
    }
    if (totalBits == 2 || totalBits == 3 || totalBits == 4) {
        const int32_t pixelBits = totalBits == 2 ? 2 : 4;
        // Pixels are or-ed in below, so old contents would show through.
        std::memset(out, 0, static_cast<size_t>(deliveredRowBytes(image)));
        for (int32_t pixel = 0; pixel < 8 * length; ++pixel) {
            uint32_t value = 0;
            // Plane 0 supplies the lowest bit of the index, the reverse of makeEga's split.
            for (int32_t p = 0; p < image.planeCount; ++p)
                value |= ((planeLine(image, y, p)[pixel >> 3] >> (7 - (pixel & 7))) & 1u) << p;
            const int32_t bit = pixel * pixelBits;
            // The left pixel goes into the high bits: with four bits, pixel 2 starts at bit 8 and
            // shifts by 4, pixel 3 starts at bit 12 and shifts by 0.
            out[bit >> 3] |= static_cast<uint8_t>(value << (8 - pixelBits - (bit & 7)));
        }
        return;
    }
    for (int32_t x = 0; x < length; ++x)
        for (int32_t p = 0; p < 3; ++p)
            out[3 * x + p] = planeLine(image, y, p)[x];
}

Bytes deliveredRaster(const Image& image)
{
    const size_t rowBytes = static_cast<size_t>(deliveredRowBytes(image));
    Bytes raster(rowBytes * static_cast<size_t>(image.height));
    for (int32_t y = 0; y < image.height; ++y)
        deliveredRow(image, y, raster.data() + rowBytes * static_cast<size_t>(y));
    return raster;
}

// Uses the same plane order as deliveredRow, with plane 0 as the highest byte for 8-bit planes and
// the lowest bit otherwise.
uint32_t pixelValue(const Image& image, int32_t x, int32_t y)
{
    if (image.bitsPerPixel == 8) {
        uint32_t value = 0;
        for (int32_t p = 0; p < image.planeCount && p < 3; ++p)
            value = (value << 8) | planeLine(image, y, p)[x];
        return value;
    }
    uint32_t value = 0;
    for (int32_t p = 0; p < image.planeCount; ++p)
        value |= ((planeLine(image, y, p)[x >> 3] >> (7 - (x & 7))) & 1u) << p;
    return value;
}

// Takes the longest run at each position, up to the count limit of 63 in PCX: 100 bytes of 0xFF
// become FF FF E5 FF, runs of 63 and 37. An empty line appends nothing.
void rleEncodeLine(const uint8_t* line, int32_t length, Bytes& out)
{
    int32_t i = 0;
    while (i < length) {
        int32_t run = 1;
        while (i + run < length && run < PCX_RUN_COUNT_MASK && line[i + run] == line[i])
            ++run;
        // A single byte at or above the marker needs a count of one, or a decoder would read it as
        // a count: C5 becomes C1 C5, while 12 stays 12.
        if (run > 1 || line[i] >= PCX_RUN_MARKER)
            out.push_back(static_cast<uint8_t>(PCX_RUN_MARKER + run));
        out.push_back(line[i]);
        i += run;
    }
}

// Coding line by line keeps a run from crossing into the next plane or row. The reserve is only a
// guess; noisy data can grow past it.
Bytes pcxImageData(const Image& image)
{
    Bytes data;
    data.reserve(image.planes.size() / 2);
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t p = 0; p < image.planeCount; ++p)
            rleEncodeLine(planeLine(image, y, p), image.lineLength, data);
    return data;
}

Bytes pcxFile(const Image& image)
{
    Bytes file = pcxHeader(image);
    Bytes data = pcxImageData(image);
    file.insert(file.end(), data.begin(), data.end());
    if (image.bitsPerPixel == 8 && image.planeCount == 1) {
        file.push_back(0x0C);
        file.insert(file.end(), image.palette.begin(), image.palette.end());
    }
    return file;
}

// Slot 0 holds the magic and slot i + 1 the offset of page i, so the pages must fit the directory.
// Unused slots stay zero, which ends the list. The values are copied in host byte order, which
// matches the format on little-endian machines.
Bytes dcxFile(const std::vector<Bytes>& pages)
{
    Bytes file(DCX_DIRECTORY_SIZE, 0);
    const uint32_t magic = DCX_MAGIC;
    std::memcpy(file.data(), &magic, DCX_SLOT_SIZE);
    for (size_t i = 0; i < pages.size(); ++i) {
        // Taken before the page is appended, so it is where the page will start. The insert may
        // move the buffer, hence the fresh file.data() each time.
        const uint32_t offset = static_cast<uint32_t>(file.size());
        std::memcpy(file.data() + DCX_SLOT_SIZE * (i + 1), &offset, DCX_SLOT_SIZE);
        file.insert(file.end(), pages[i].begin(), pages[i].end());
    }
    return file;
}

// Each DCX page is a complete PCX file with its own header and its own random text.
Bytes inputFile(InputKind kind, int32_t width, int32_t height)
{
    if (kind != InputKind::FaxDcx)
        return pcxFile(makeImage(kind, width, height));
    std::vector<Bytes> pages;
    for (int32_t page = 0; page < DCX_PAGES; ++page)
        pages.push_back(pcxFile(makeImage(kind, width, height, page)));
    return dcxFile(pages);
}

}  // namespace bench
