// Binary Netpbm files written from a reference bitmap: the kind its palette
// allows, its rows as stored where they already are Netpbm rows.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "image/file_io.h"
#include "image/pnm_format.h"
#include "image/pnm_rows.h"

namespace pcxtool {

namespace {

// Turns a reference bitmap into a PBM, PGM or PPM file, with one plan built from its depth and
// palette deciding every later step. writeNetpbm makes that plan, formats the header from it,
// opens the output, then sends the rows straight from the bitmap's memory or through a conversion
// buffer. netpbmRow picks the converter for a row from the plan's flags. The plan must be complete
// before the first row; after that it is only read, so no row depends on another.
constexpr size_t WRITE_BUFFER_SIZE = size_t{1} << 20;

bool isGrey(const Rgb& c)
{
    return c.r == c.g && c.g == c.b;
}

bool isBlack(const Rgb& c)
{
    return c.r == 0 && c.g == 0 && c.b == 0;
}

bool isWhite(const Rgb& c)
{
    return c.r == 255 && c.g == 255 && c.b == 255;
}

// Entry 0 black: PBM's 1 is black, so every bit is complemented and the
// bits past the width cleared.
void invertedBits(const NetpbmPlan& plan, const uint8_t* __restrict row, uint8_t* __restrict out)
{
    const size_t count = plan.rowBytes;
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(~row[i]);
    // At width 10 the last byte holds 2 pixels: 0xFF00 >> 2 is 0x3FC0, whose low byte 0xC0 keeps
    // the top two bits. A width divisible by 8 must skip this, as a shift of 0 would give the mask
    // 0x00 and wipe 8 real pixels.
    if (plan.width % 8 != 0)
        out[count - 1] &= static_cast<uint8_t>(0xFF00u >> (plan.width % 8));
}

void greySamples(const NetpbmPlan& plan, const uint8_t* __restrict row, uint8_t* __restrict out)
{
    uint8_t grey[256];
    // Red stands for all three channels, because the plan is PGM only when every palette entry is
    // a grey.
    for (int i = 0; i < 256; ++i)
        grey[i] = plan.palette[i].r;
    const size_t width = plan.width;
    for (size_t x = 0; x < width; ++x)
        out[x] = grey[row[x]];
}

void colourSamples(const NetpbmPlan& plan, const uint8_t* __restrict row,
                   uint8_t* __restrict out)
{
    const size_t width = plan.width;
    const Rgb* palette = plan.palette;
    // Each stored byte is one palette index here: 24-bit rows are copied directly and depths below
    // 8 go through the table.
    for (size_t x = 0; x < width; ++x, out += 3) {
        const Rgb c = palette[row[x]];
        out[0] = c.r;
        out[1] = c.g;
        out[2] = c.b;
    }
}

// The samples of all 8 / depth pixels of each possible stored byte.
void makeByteSamples(NetpbmPlan* plan)
{
    const int perByte = 8 / plan->depth;
    const size_t sampleBytes = plan->kind == NetpbmKind::PPM ? 3 : 1;
    const unsigned mask = (1u << plan->depth) - 1;
    for (unsigned stored = 0; stored < 256; ++stored) {
        uint8_t* out = plan->byteSamples[stored];
        for (int k = 0; k < perByte; ++k, out += sampleBytes) {
            // The leftmost pixel sits in the highest bits, and the shift binds before the mask. At
            // depth 2 the byte 0x1B is shifted by 6, 4, 2 and 0, giving entries 0, 1, 2 and 3.
            const Rgb& c = plan->palette[stored >> (8 - plan->depth * (k + 1)) & mask];
            out[0] = c.r;
            if (sampleBytes == 3) {
                out[1] = c.g;
                out[2] = c.b;
            }
        }
    }
}

// Pixels below 8 bits through the table of stored bytes: whole bytes with
// one copy of a constant size each, the last byte's pixels past the width
// left out.
template <size_t BYTE_SAMPLES>
void tabledSamples(const NetpbmPlan& plan, const uint8_t* __restrict row, uint8_t* __restrict out)
{
    const size_t whole = plan.rowBytes / BYTE_SAMPLES;
    for (size_t i = 0; i < whole; ++i, out += BYTE_SAMPLES)
        std::memcpy(out, plan.byteSamples[row[i]], BYTE_SAMPLES);
    // A 4-bit grey row of width 5 has two whole bytes and one sample left, so only the first
    // sample of the third byte is copied. A full copy would run past the end of the output row.
    if (plan.rowBytes % BYTE_SAMPLES != 0)
        std::memcpy(out, plan.byteSamples[row[whole]], plan.rowBytes % BYTE_SAMPLES);
}

void samplesBelowByte(const NetpbmPlan& plan, const uint8_t* row, uint8_t* out)
{
    const size_t perByte = static_cast<size_t>(8 / plan.depth);
    const size_t samples = perByte * (plan.kind == NetpbmKind::PPM ? 3 : 1);
    // Depths 4, 2 and 1 give 2, 4 and 8 samples in grey and 6, 12 and 24 in colour, so the default
    // is 1-bit colour.
    switch (samples) {
    case 2: return tabledSamples<2>(plan, row, out);
    case 4: return tabledSamples<4>(plan, row, out);
    case 6: return tabledSamples<6>(plan, row, out);
    case 8: return tabledSamples<8>(plan, row, out);
    case 12: return tabledSamples<12>(plan, row, out);
    default: return tabledSamples<24>(plan, row, out);
    }
}

// Converted rows through a buffer of about a megabyte.
bool writeConvertedRows(int fd, BitmapDescriptor* bitmap, const NetpbmPlan& plan)
{
    // The extra row keeps the count at one or more even when a single row exceeds the buffer size.
    // Rows of 3000 bytes give 349 + 1 = 350 rows, or 1050000 bytes.
    const size_t rowsPerWrite = WRITE_BUFFER_SIZE / plan.rowBytes + 1;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[rowsPerWrite * plan.rowBytes]);
    // Only the inner loop advances y; the last batch may be short, so the write takes filled
    // bytes, not the buffer's size.
    for (int32_t y = 0; y < bitmap->height;) {
        size_t filled = 0;
        for (; filled < rowsPerWrite * plan.rowBytes && y < bitmap->height; ++y) {
            netpbmRow(plan, rkBitmapRow(bitmap, y), buffer.get() + filled);
            filled += plan.rowBytes;
        }
        if (!writeAll(fd, buffer.get(), filled))
            return false;
    }
    return true;
}

}  // namespace

NetpbmPlan netpbmPlan(BitmapDescriptor* bitmap)
{
    NetpbmPlan plan;
    plan.depth = bitmap->bitsPerPixel;
    plan.width = static_cast<size_t>(bitmap->width);
    // No palette is looked up at this depth, and kind keeps its default, PPM.
    if (plan.depth == 24) {
        plan.direct = true;
        plan.rowBytes = 3 * plan.width;
        return plan;
    }
    bitmapPalette(bitmap, plan.palette);
    const int entries = 1 << plan.depth;
    // Tested before the grey check, which black and white would also pass, making the file a PGM
    // with a byte per pixel. PBM's 0 is white, so a white entry 0 lets the bits go out as stored.
    if (plan.depth == 1 && ((isBlack(plan.palette[0]) && isWhite(plan.palette[1])) ||
                            (isWhite(plan.palette[0]) && isBlack(plan.palette[1])))) {
        plan.kind = NetpbmKind::PBM;
        plan.direct = isWhite(plan.palette[0]);
        plan.invert = !plan.direct;
        plan.rowBytes = (plan.width + 7) / 8;
        return plan;
    }
    bool grey = true;
    // Stored bytes can serve as PGM samples only at 8 bits with entry i being grey level i; one
    // differing entry forces conversion.
    bool ramp = plan.depth == 8;
    for (int i = 0; i < entries; ++i) {
        grey = grey && isGrey(plan.palette[i]);
        ramp = ramp && plan.palette[i].r == i;
    }
    plan.kind = grey ? NetpbmKind::PGM : NetpbmKind::PPM;
    plan.direct = grey && ramp;
    plan.rowBytes = grey ? plan.width : 3 * plan.width;
    // Must follow the choice of kind, which sets how many bytes each pixel takes in the table.
    if (plan.depth < 8)
        makeByteSamples(&plan);
    return plan;
}

size_t netpbmHeader(const NetpbmPlan& plan, int32_t height, char* header)
{
    const char* magic = plan.kind == NetpbmKind::PBM   ? "P4"
                        : plan.kind == NetpbmKind::PGM ? "P5"
                                                       : "P6";
    // PBM has no maxval line. A grey 640 by 480 page gives "P5\n640 480\n255\n", 15 bytes.
    const int length = std::snprintf(header, 64, "%s\n%zu %d\n%s", magic, plan.width, height,
                                     plan.kind == NetpbmKind::PBM ? "" : "255\n");
    return length > 0 ? static_cast<size_t>(length) : 0;
}

void netpbmRow(const NetpbmPlan& plan, const uint8_t* row, uint8_t* out)
{
    // The order matters: an inverted PBM also has a depth below 8, but its plan returned before
    // the sample table was filled, so invert is tested before depth.
    if (plan.direct)
        std::memcpy(out, row, plan.rowBytes);
    else if (plan.invert)
        invertedBits(plan, row, out);
    else if (plan.depth < 8)
        samplesBelowByte(plan, row, out);
    else if (plan.kind == NetpbmKind::PGM)
        greySamples(plan, row, out);
    else
        colourSamples(plan, row, out);
}

bool writeNetpbm(const std::string& path, BitmapDescriptor* bitmap, std::string* error)
{
    // Checked before the open, whose O_TRUNC would already have emptied an existing file.
    if (rkBitmapRow(bitmap, 0) == nullptr) {
        *error = "the bitmap holds no pixels";
        return false;
    }
    const NetpbmPlan plan = netpbmPlan(bitmap);
    char header[64];
    const size_t length = netpbmHeader(plan, bitmap->height, header);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    // The header must reach the file first, and a failure there skips the rows. Direct rows lie
    // bytesPerLine apart in memory, but only rowBytes of each belong in the file.
    bool written =
        writeAll(fd, reinterpret_cast<const uint8_t*>(header), length) &&
        (plan.direct ? writeRows(fd, rkBitmapRow(bitmap, 0), static_cast<size_t>(bitmap->bytesPerLine),
                                 plan.rowBytes, static_cast<size_t>(bitmap->height))
                     : writeConvertedRows(fd, bitmap, plan));
    // Saved now because close may overwrite errno. The close runs even after a failed write, to
    // release the descriptor, and its own failure counts too, since a delayed write error can
    // surface there.
    int writeErrno = errno;
    bool closed = close(fd) == 0;
    if (!written || !closed) {
        *error = std::strerror(written ? errno : writeErrno);
        return false;
    }
    return true;
}

}  // namespace pcxtool
