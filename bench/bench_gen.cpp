// pcx_bench_gen: writes the benchmark inputs as files for the comparison
// with other programs, and checks what those programs made of them.
//
//   pcx_bench_gen write DIR
//       For each input NAME: NAME.pcx (NAME.dcx for the fax DCX), the same
//       picture as Netpbm (NAME.pbm, .pgm or .ppm; NAME-pN for DCX pages),
//       the 1 x 1 variants NAME-1x1.*, and DIR/inputs.txt with one line per
//       input: name, file, width, height, pages, decoded bytes.
//   pcx_bench_gen check NAME PAGE FORMAT FILE
//       Compares FILE with page PAGE (from 1) of input NAME at full size.
//       FORMAT: pnm (PBM, PGM, PPM or PAM); rows (rows as the load delivers
//       them, any padding); ff-monob, ff-monow, ff-gray, ff-pal8, ff-rgb24
//       (raw frames as FFmpeg writes them); pil-1, pil-L, pil-P, pil-RGB
//       (Pillow's tobytes()). Prints "same", "inverted" or "differs: why";
//       exits 0 for same, 3 for inverted, 1 otherwise.
//   pcx_bench_gen fax-batch DIR FILES
//       FILES DCX files DIR/fax0001.dcx ... of eight fax pages each, every
//       page of the batch a different one: page P (from 1) of the batch is
//       page (P - 1) % 8 + 1 of file (P - 1) / 8 + 1.
//   pcx_bench_gen check-batch PAGE FORMAT FILE
//       As check, for page PAGE (from 1) of the batch fax-batch writes.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_inputs.h"

using bench::Bytes;
using bench::Image;
using bench::InputKind;

namespace {

bool writeFile(const std::string& path, const Bytes& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // as well, because buffered bytes may reach the disk only then.
    return std::fclose(file) == 0 && written;
}

// Replaces the contents of bytes with the whole file. It reads in chunks until nothing more comes,
// so the length need not be known beforehand. False means the file could not be opened, and bytes
// is then left as it was.
bool readFile(const std::string& path, Bytes& bytes)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    bytes.clear();
    uint8_t chunk[1 << 16];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    return true;
}

// Gives a pixel as 0xRRGGBB, the common form in which the expected picture and another program's
// output are compared. With three or more 8-bit planes the pixel value is already in that form.
// Otherwise it is an index into the palette of three bytes per colour: index 2 takes bytes 6, 7
// and 8.
uint32_t rgbOf(const Image& image, int32_t x, int32_t y)
{
    const uint32_t value = bench::pixelValue(image, x, y);
    if (image.bitsPerPixel == 8 && image.planeCount >= 3)
        return value;
    return (uint32_t{image.palette[3 * value]} << 16) | (uint32_t{image.palette[3 * value + 1]} << 8) |
           image.palette[3 * value + 2];
}

// The picture as Netpbm: PBM for two colours, PGM for grey, PPM otherwise.
std::string netpbmExtension(InputKind kind)
{
    switch (bench::kernelDepth(kind)) {
    case 1: return ".pbm";
    case 8: return ".pgm";
    default: return ".ppm";
    }
}

// Writes a binary Netpbm file of the picture. The extension chosen for the kind also decides the
// magic number, the header and the way pixels are stored, so the name and the contents of a file
// agree.
Bytes netpbm(const Image& image, InputKind kind)
{
    const std::string extension = netpbmExtension(kind);
    const char* magic = extension == ".pbm" ? "P4" : extension == ".pgm" ? "P5" : "P6";
    char header[64];
    // A PBM header has no maximum value, so only the other two formats get the 255 line.
    std::snprintf(header, sizeof header, extension == ".pbm" ? "%s\n%d %d\n" : "%s\n%d %d\n255\n", magic,
                  image.width, image.height);
    // Taking strlen bytes leaves out the terminating zero, which would otherwise become the first
    // byte of the raster and shift every pixel.
    Bytes out(header, header + std::strlen(header));
    for (int32_t y = 0; y < image.height; ++y) {
        if (extension == ".pbm") {
            const size_t rowStart = out.size();
            // Each row starts on a byte of its own, and the new bytes start at 0, which is white
            // in PBM. A width of 10 takes (10 + 7) / 8 = 2 bytes; pixel 9 is then bit 0x80 >> 1 =
            // 0x40 of the second byte, and the six bits after it stay 0.
            out.resize(rowStart + static_cast<size_t>((image.width + 7) / 8), 0);
            for (int32_t x = 0; x < image.width; ++x)
                if (rgbOf(image, x, y) == 0)  // black
                    out[rowStart + static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80u >> (x & 7));
            continue;
        }
        for (int32_t x = 0; x < image.width; ++x) {
            const uint32_t rgb = rgbOf(image, x, y);
            if (extension == ".pgm") {
                // Keeps the lowest byte, the blue one, which stands for all three when the colour
                // is a grey.
                out.push_back(static_cast<uint8_t>(rgb));
            } else {
                out.push_back(static_cast<uint8_t>(rgb >> 16));
                out.push_back(static_cast<uint8_t>(rgb >> 8));
                out.push_back(static_cast<uint8_t>(rgb));
            }
        }
    }
    return out;
}

// Writes every input at full size and at 1 x 1, each with its Netpbm pictures. The first file that
// cannot be written ends the run with 2. The list is written last, so a run that fails on a
// picture does not write inputs.txt.
int write(const std::string& directory)
{
    std::string list;
    for (InputKind kind : bench::ALL_INPUTS) {
        const std::string name = bench::inputName(kind);
        const bool container = kind == InputKind::FaxDcx;
        const std::string extension = container ? ".dcx" : ".pcx";
        const int32_t pages = container ? bench::DCX_PAGES : 1;
        for (int32_t size = 0; size < 2; ++size) {
            const bool tiny = size == 1;
            const int32_t width = tiny ? 1 : bench::defaultWidth(kind);
            const int32_t height = tiny ? 1 : bench::defaultHeight(kind);
            const std::string stem = directory + "/" + name + (tiny ? "-1x1" : "");
            if (!writeFile(stem + extension, bench::inputFile(kind, width, height)))
                return 2;
            int64_t decodedBytes = 0;
            for (int32_t page = 0; page < pages; ++page) {
                const Image image = bench::makeImage(kind, width, height, page);
                // One operand is widened before the multiplication, so the product is formed in 64
                // bits. For a container the sum runs over all its pages.
                decodedBytes += int64_t{bench::deliveredRowBytes(image)} * image.height;
                // Page numbers in file names count from 1, as the check command does, while
                // makeImage counts from 0.
                const std::string pageStem = container ? stem + "-p" + std::to_string(page + 1) : stem;
                if (!writeFile(pageStem + netpbmExtension(kind), netpbm(image, kind)))
                    return 2;
            }
            // Only full-size inputs are listed; the 1 x 1 variants are found by their names alone.
            if (!tiny)
                list += name + " " + name + extension + " " + std::to_string(width) + " " + std::to_string(height) +
                        " " + std::to_string(pages) + " " + std::to_string(decodedBytes) + "\n";
        }
    }
    return writeFile(directory + "/inputs.txt", Bytes(list.begin(), list.end())) ? 0 : 2;
}

// ---- Reading what other programs wrote, as one RGB value per pixel.

struct Decoded {
    // Both readers fill this in. A non-empty error means the pixels must not be used; otherwise
    // rgb holds width times height values of the form 0xRRGGBB, row by row from the top.
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> rgb;
    std::string error;
};

// Netpbm header fields are separated by white space and comments.
bool pnmToken(const Bytes& bytes, size_t& at, std::string& token)
{
    // Skips white space and comments, then collects bytes up to the next white space. On return,
    // at points to that white-space byte and not past it, which readPnm relies on to find the
    // raster. False means the data ended before a token began.
    token.clear();
    while (at < bytes.size()) {
        if (bytes[at] == '#') {
            while (at < bytes.size() && bytes[at] != '\n')
                ++at;
        } else if (std::isspace(bytes[at])) {
            ++at;
        } else {
            break;
        }
    }
    while (at < bytes.size() && !std::isspace(bytes[at]))
        token.push_back(static_cast<char>(bytes[at++]));
    return !token.empty();
}

// Reads P4, P5, P6 and P7 data into RGB values. The header branches settle the size, the samples
// per pixel and the maximum value, and the raster code after them serves all four, with P4 apart
// because its pixels are single bits.
Decoded readPnm(const Bytes& bytes)
{
    Decoded out;
    size_t at = 0;
    std::string magic, token;
    pnmToken(bytes, at, magic);
    int64_t maxValue = 1;
    int32_t depth = 0;
    if (magic == "P7") {
        // PAM headers are pairs of a name and a value in any order, up to ENDHDR. Names not needed
        // here, such as TUPLTYPE, have their value read and dropped so that the next token is a
        // name again.
        while (pnmToken(bytes, at, token) && token != "ENDHDR") {
            std::string value;
            pnmToken(bytes, at, value);
            if (token == "WIDTH") out.width = std::atoi(value.c_str());
            if (token == "HEIGHT") out.height = std::atoi(value.c_str());
            if (token == "DEPTH") depth = std::atoi(value.c_str());
            if (token == "MAXVAL") maxValue = std::atoll(value.c_str());
        }
    } else if (magic == "P4" || magic == "P5" || magic == "P6") {
        pnmToken(bytes, at, token);
        out.width = std::atoi(token.c_str());
        pnmToken(bytes, at, token);
        out.height = std::atoi(token.c_str());
        if (magic != "P4") {
            pnmToken(bytes, at, token);
            maxValue = std::atoll(token.c_str());
        }
        depth = magic == "P6" ? 3 : 1;
    } else {
        out.error = "not a binary Netpbm file";
        return out;
    }
    // Exactly one byte is skipped. Raster bytes can have the value of a space or of '#', so
    // skipping white space as between header fields could swallow pixels.
    ++at;  // the single white-space byte before the raster
    const size_t pixels = static_cast<size_t>(out.width) * static_cast<size_t>(out.height);
    out.rgb.resize(pixels);
    if (magic == "P4") {
        const size_t rowBytes = static_cast<size_t>((out.width + 7) / 8);
        if (at + rowBytes * static_cast<size_t>(out.height) > bytes.size()) {
            out.error = "PBM raster too short";
            return out;
        }
        for (int32_t y = 0; y < out.height; ++y)
            for (int32_t x = 0; x < out.width; ++x) {
                // The leftmost pixel is the highest bit: for x = 10 this is byte 1, shifted right
                // by 7 - 2 = 5. A set bit is black in PBM.
                const bool black = (bytes[at + rowBytes * y + (x >> 3)] >> (7 - (x & 7))) & 1;
                out.rgb[static_cast<size_t>(y) * out.width + x] = black ? 0 : 0xFFFFFF;
            }
        return out;
    }
    // Netpbm stores samples in two bytes, high byte first, once the maximum value is above 255.
    const size_t sampleBytes = maxValue > 255 ? 2 : 1;
    // The length is checked once here for the whole raster, so the sample reads below need no
    // check of their own.
    if (depth < 1 || at + pixels * depth * sampleBytes > bytes.size()) {
        out.error = "raster too short";
        return out;
    }
    auto sample = [&](size_t index) -> uint32_t {
        uint32_t value = sampleBytes == 2 ? (uint32_t{bytes[at + 2 * index]} << 8) | bytes[at + 2 * index + 1]
                                          : bytes[at + index];
        // Scales to 0..255, rounding to nearest by adding half the divisor. With a maximum of 15,
        // sample 7 becomes (7 * 255 + 7) / 15 = 119; with a maximum of 255 samples come out
        // unchanged.
        return static_cast<uint32_t>((int64_t{value} * 255 + maxValue / 2) / maxValue);
    };
    for (size_t i = 0; i < pixels; ++i) {
        // From depth 3 up the first three samples are the colour and a fourth, such as alpha, is
        // ignored. Below that the first sample is a grey.
        if (depth >= 3) {
            out.rgb[i] = (sample(i * depth) << 16) | (sample(i * depth + 1) << 8) | sample(i * depth + 2);
        } else {
            const uint32_t grey = sample(i * depth);
            // Copies the grey into all three bytes: 0x80 becomes 0x808080.
            out.rgb[i] = grey * 0x010101u;
        }
    }
    return out;
}

// Packed rows of bitsPerPixel-bit colour indices (MSB first), or of three
// bytes per pixel; rowBytes 0 means the smallest row.
Decoded readRows(const Bytes& bytes, const Image& image, int32_t bitsPerPixel, size_t rowBytes,
                 const uint8_t* paletteRgb, bool oneIsWhite)
{
    // Raw rows carry no size of their own, so the expected image supplies it, and the only test of
    // the data is that it is long enough. Extra bytes after the last row are accepted. The flag
    // oneIsWhite matters only for 1-bit rows without a palette.
    Decoded out;
    out.width = image.width;
    out.height = image.height;
    // Rounds the row up to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes, 10 pixels
    // of 24 bits take 30.
    const size_t minimum = static_cast<size_t>((int64_t{image.width} * bitsPerPixel + 7) / 8);
    if (rowBytes == 0)
        rowBytes = minimum;
    if (rowBytes < minimum || bytes.size() < rowBytes * static_cast<size_t>(image.height)) {
        out.error = "raster too short";
        return out;
    }
    out.rgb.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = bytes.data() + rowBytes * static_cast<size_t>(y);
        for (int32_t x = 0; x < image.width; ++x) {
            uint32_t rgb = 0;
            if (bitsPerPixel == 24) {
                rgb = (uint32_t{row[3 * x]} << 16) | (uint32_t{row[3 * x + 1]} << 8) | row[3 * x + 2];
            } else if (bitsPerPixel == 1 && paletteRgb == nullptr) {
                const bool one = (row[x >> 3] >> (7 - (x & 7))) & 1;
                // The pixel is white when its bit agrees with the flag, so one line serves both
                // polarities.
                rgb = one == oneIsWhite ? 0xFFFFFF : 0;
            } else {
                // Works for indices that do not cross a byte boundary, as with 1, 2, 4 or 8 bits.
                // With 4 bits, pixel 3 starts at bit 12: byte 1, shift 8 - 4 - 4 = 0, so the low
                // half of the byte.
                const int32_t bit = x * bitsPerPixel;
                const uint32_t index =
                    (row[bit >> 3] >> (8 - bitsPerPixel - (bit & 7))) & ((1u << bitsPerPixel) - 1);
                rgb = (uint32_t{paletteRgb[3 * index]} << 16) | (uint32_t{paletteRgb[3 * index + 1]} << 8) |
                      paletteRgb[3 * index + 2];
            }
            out.rgb[static_cast<size_t>(y) * image.width + x] = rgb;
        }
    }
    return out;
}

// Picks the reader, the pixel size and the colours for a format name. Only pnm brings its own
// size; the others are read with the size of the expected image, so for them a wrong size shows up
// as missing data or wrong pixels.
Decoded readFormat(const std::string& format, const Bytes& bytes, const Image& image, InputKind kind)
{
    const int32_t depth = bench::kernelDepth(kind);
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    if (format == "pnm")
        return readPnm(bytes);
    if (format == "rows") {
        // Rows as delivered, each padded to the same length.
        const size_t rowBytes = image.height > 0 ? bytes.size() / static_cast<size_t>(image.height) : 0;
        // The row length is the file size divided by the height, which admits any equal padding.
        // 800 bytes over 100 rows give rows of 8 bytes, and readRows reports an error if that is
        // less than the pixels need.
        return readRows(bytes, image, depth, rowBytes, depth == 24 ? nullptr : image.palette.data(), true);
    }
    if (format == "ff-monob" || format == "pil-1")
        return readRows(bytes, image, 1, 0, nullptr, true);
    if (format == "ff-monow")
        return readRows(bytes, image, 1, 0, nullptr, false);
    if (format == "ff-rgb24" || format == "pil-RGB")
        return readRows(bytes, image, 24, 0, nullptr, true);
    if (format == "ff-gray" || format == "pil-L") {
        // A palette in which entry i is the grey i, so that plain grey samples can go through the
        // same index lookup as palette formats.
        static uint8_t grey[768];
        for (int i = 0; i < 256; ++i)
            grey[3 * i] = grey[3 * i + 1] = grey[3 * i + 2] = static_cast<uint8_t>(i);
        return readRows(bytes, image, 8, 0, grey, true);
    }
    if (format == "pil-P")
        return readRows(bytes, image, 8, 0, image.palette.data(), true);
    if (format == "ff-pal8") {
        // Indices, then (when present) the frame's palette: 256 entries of
        // 32 bits, 0xAARRGGBB in the machine's byte order.
        uint8_t palette[768];
        // The input's own palette is the fallback when the data ends after the indices.
        std::memcpy(palette, image.palette.data(), sizeof palette);
        if (bytes.size() >= pixels + 1024) {
            for (size_t i = 0; i < 256; ++i) {
                uint32_t entry = 0;
                // Copied rather than read through a cast pointer, since the entry may start at an
                // address not aligned for 32 bits. The shifts then drop the top byte, alpha.
                std::memcpy(&entry, bytes.data() + pixels + 4 * i, 4);
                palette[3 * i] = static_cast<uint8_t>(entry >> 16);
                palette[3 * i + 1] = static_cast<uint8_t>(entry >> 8);
                palette[3 * i + 2] = static_cast<uint8_t>(entry);
            }
        }
        return readRows(bytes, image, 8, 0, palette, true);
    }
    Decoded unknown;
    unknown.error = "unknown format " + format;
    return unknown;
}

// Leaves kind untouched when no input has this name.
bool findKind(const std::string& name, InputKind& kind)
{
    for (InputKind candidate : bench::ALL_INPUTS)
        if (name == bench::inputName(candidate)) {
            kind = candidate;
            return true;
        }
    return false;
}

int compare(InputKind kind, int32_t page, const std::string& format, const std::string& path);

int check(const std::string& name, int32_t page, const std::string& format, const std::string& path)
{
    InputKind kind{};
    // The name is looked up first because the page limit depends on the kind found: the DCX has
    // DCX_PAGES pages, the other inputs one. A page that is not a number becomes 0 through atoi
    // and is refused here.
    if (!findKind(name, kind) || page < 1 || page > (kind == InputKind::FaxDcx ? bench::DCX_PAGES : 1)) {
        std::printf("differs: no input %s page %d\n", name.c_str(), page);
        return 1;
    }
    return compare(kind, page, format, path);
}

// There is no upper limit on the page, as the number of files in the batch is not known here. The
// page number simply selects the picture that makeImage draws, which is how writeFaxBatch numbers
// its pages too.
int checkBatch(int32_t page, const std::string& format, const std::string& path)
{
    if (page < 1) {
        std::printf("differs: no batch page %d\n", page);
        return 1;
    }
    return compare(InputKind::FaxDcx, page, format, path);
}

// FILE against page PAGE (from 1) of an input of that kind.
int compare(InputKind kind, int32_t page, const std::string& format, const std::string& path)
{
    Bytes bytes;
    if (!readFile(path, bytes)) {
        std::printf("differs: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    // The expected picture is drawn anew from its kind and page number, so no reference file is
    // needed.
    const Image image = bench::makeImage(kind, bench::defaultWidth(kind), bench::defaultHeight(kind), page - 1);
    const Decoded decoded = readFormat(format, bytes, image, kind);
    if (!decoded.error.empty()) {
        std::printf("differs: %s\n", decoded.error.c_str());
        return 1;
    }
    // This must come before the pixel loop, which indexes the decoded pixels with the expected
    // width and height.
    if (decoded.width != image.width || decoded.height != image.height) {
        std::printf("differs: %d x %d instead of %d x %d\n", decoded.width, decoded.height, image.width,
                    image.height);
        return 1;
    }
    int64_t wrong = 0;
    // Counts the pixels that are not the exact complement of what is wanted, so 0 at the end means
    // the whole picture is inverted.
    int64_t inverted = 0;
    int32_t firstX = -1, firstY = -1;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            const uint32_t want = rgbOf(image, x, y);
            const uint32_t got = decoded.rgb[static_cast<size_t>(y) * image.width + x];
            if (got != want) {
                // The count is tested before it is raised, so the position is stored for the first
                // wrong pixel only.
                if (wrong++ == 0) {
                    firstX = x;
                    firstY = y;
                }
            }
            // Flipping all 24 bits turns white into black and back: where 0xFFFFFF is wanted, only
            // 0 counts as inverted.
            if (got != (want ^ 0xFFFFFFu))
                ++inverted;
        }
    if (wrong == 0) {
        std::printf("same\n");
        return 0;
    }
    if (inverted == 0) {
        std::printf("inverted\n");
        return 3;
    }
    std::printf("differs: %lld pixels, first at (%d, %d)\n", static_cast<long long>(wrong), firstX, firstY);
    return 1;
}

int usage();

// The batch's pages are the fax DCX's pages with more seeds: each differs.
int writeFaxBatch(const std::string& directory, int32_t files)
{
    // A count that is not a number arrives as 0 and is refused too.
    if (files < 1 || files > 100000)
        return usage();
    const int32_t width = bench::defaultWidth(InputKind::FaxDcx);
    const int32_t height = bench::defaultHeight(InputKind::FaxDcx);
    for (int32_t file = 0; file < files; ++file) {
        std::vector<Bytes> pages;
        for (int32_t page = 0; page < bench::DCX_PAGES; ++page)
            pages.push_back(
                bench::pcxFile(bench::makeImage(InputKind::FaxDcx, width, height, file * bench::DCX_PAGES + page)));
        char name[32];
        // Four digits are a minimum, not a limit: file 100000 gives /fax100000.dcx, 14 characters,
        // which fits the buffer.
        std::snprintf(name, sizeof name, "/fax%04d.dcx", file + 1);
        if (!writeFile(directory + name, bench::dcxFile(pages)))
            return 2;
    }
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: pcx_bench_gen write DIR\n"
                         "       pcx_bench_gen check NAME PAGE FORMAT FILE\n"
                         "       pcx_bench_gen fax-batch DIR FILES\n"
                         "       pcx_bench_gen check-batch PAGE FORMAT FILE\n");
    // The same exit status as a failed write, and distinct from the 1 and 3 that comparisons
    // return.
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // Each command needs its exact number of arguments; a known command with too few or too many
    // falls through to the usage text.
    if (argc == 3 && std::strcmp(argv[1], "write") == 0)
        return write(argv[2]);
    if (argc == 6 && std::strcmp(argv[1], "check") == 0)
        return check(argv[2], std::atoi(argv[3]), argv[4], argv[5]);
    if (argc == 4 && std::strcmp(argv[1], "fax-batch") == 0)
        return writeFaxBatch(argv[2], std::atoi(argv[3]));
    if (argc == 5 && std::strcmp(argv[1], "check-batch") == 0)
        return checkBatch(std::atoi(argv[2]), argv[3], argv[4]);
    return usage();
}
