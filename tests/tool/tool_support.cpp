/*
 * Runs command lines through the shell, captures what they print, and builds the image files that
 * go in and the facts that come out. On the PNG side a PngSpec drives both writePng, which packs
 * its samples into rows and encodes them, and expectedRgb, which works out the colours those
 * samples stand for, so that readPng's result can be compared with it. The page builders turn
 * plain pixel values into padded scan lines and hand them to fixture::page. Apart from the counter
 * that numbers captured runs, the functions share no state and work through the values and files
 * passed between them.
 */
#include "tool_support.h"

#include <glob.h>
#include <png.h>
#include <sys/wait.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tooltest {

namespace {

std::string readText(const std::string& path)
{
    Bytes bytes = fixture::readRealFile(path);
    return std::string(bytes.begin(), bytes.end());
}

uint32_t be32(const uint8_t* p)
{
    // Each byte is widened before its shift, because a uint8_t would be promoted to int and a
    // first byte of 0x80 or more would shift into the sign bit. Bytes 00 00 01 02 give 258.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

int channelsOf(int colorType)
{
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    // Grey and palette images both land here with one sample per pixel.
    default:
        return 1;
    }
}

void onError(png_structp png, png_const_charp message)
{
    std::fprintf(stderr, "libpng: %s\n", message);
    // libpng does not allow an error handler to return, so control jumps back to the setjmp in
    // writeRows, which then reports failure.
    longjmp(png_jmpbuf(png), 1);
}

// Keeps only trivially destructible locals, as longjmp may leave it.
bool writeRows(FILE* file, const PngSpec& fields, png_bytep* rows)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, nullptr);
    png_infop info = png_create_info_struct(png);
    // The jump target must be set before the calls below, since each may end in onError. On the
    // second return the libpng structures are freed here, while the FILE stays open for writePng
    // to close.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    // Tests write pixels naming entries past the palette on purpose.
    png_set_check_for_invalid_index(png, 0);
    png_set_IHDR(png, info, static_cast<png_uint_32>(fields.width),
                 static_cast<png_uint_32>(fields.height), fields.bitDepth, fields.colorType,
                 fields.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    if (fields.colorType == PNG_COLOR_TYPE_PALETTE) {
        // Three bytes make one entry, and the array above has room for 256, so the spec may carry
        // at most 768 palette bytes.
        int count = static_cast<int>(fields.palette.size() / 3);
        for (int i = 0; i < count; ++i)
            palette[i] = png_color{fields.palette[3 * i], fields.palette[3 * i + 1],
                                   fields.palette[3 * i + 2]};
        png_set_PLTE(png, info, palette, count);
        if (!fields.paletteAlpha.empty())
            png_set_tRNS(png, info, fields.paletteAlpha.data(),
                         static_cast<int>(fields.paletteAlpha.size()), nullptr);
    }
    if (fields.greyTransparent) {
        png_color_16 colour{};
        colour.gray = fields.transparentGrey;
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    if (fields.pixelsPerMetre != 0)
        png_set_pHYs(png, info, fields.pixelsPerMetre, fields.pixelsPerMetre, PNG_RESOLUTION_METER);
    // Zero is itself a valid argument to libpng, meaning no filtering, so it must not be passed on
    // when the default is wanted.
    if (fields.filters != 0)
        png_set_filter(png, PNG_FILTER_TYPE_BASE, fields.filters);
    // Level 0 is a real setting (stored without compression), which is why a negative number marks
    // the default.
    if (fields.compressionLevel >= 0)
        png_set_compression_level(png, fields.compressionLevel);
    // This writes the chunks that precede the pixels, so the palette, transparency and resolution
    // must all be set by now.
    png_write_info(png, info);
    if (fields.interlaced)
        png_set_interlace_handling(png);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

uint8_t to8(uint16_t value, int bitDepth)
{
    // Adding half the divisor rounds to nearest: 128 gives 0, 129 gives 1 and 32768 gives 128.
    if (bitDepth == 16)
        return static_cast<uint8_t>((value * 255u + 32767u) / 65535u);
    // The largest sample maps to 255 and the division is exact for depths 1, 2, 4 and 8: at 4
    // bits, 7 becomes 7 * 255 / 15 = 119.
    int top = (1 << bitDepth) - 1;
    return static_cast<uint8_t>(value * 255 / top);
}

Bytes linesOfRows(const fixture::HeaderFields& fields, const std::vector<Bytes>& planeLines,
                  const Bytes& trailer)
{
    return fixture::page(fields, planeLines, trailer);
}

int32_t specWidth(const fixture::HeaderFields& fields)
{
    // Both window edges are inclusive, so xMin 0 and xMax 9 make 10 pixels.
    return fields.xMax - fields.xMin + 1;
}

int32_t specHeight(const fixture::HeaderFields& fields)
{
    return fields.yMax - fields.yMin + 1;
}

}  // namespace

ToolRun runTool(const std::string& args, const std::string& environment)
{
    // args goes in unquoted so that it can hold several words; a path or other text with special
    // characters must go through q first. The environment text needs a space after it to stay
    // apart from the program's name.
    return runCommand(environment + (environment.empty() ? "" : " ") + q(PCXTOOL_PATH) + " " +
                      args);
}

ToolRun runCommand(const std::string& commandLine)
{
    static int counter = 0;
    // The counter gives each call in this process its own pair of files, so one run's output is
    // not mixed with another's.
    std::string base = fixture::scratchPath("tool-run" + std::to_string(counter++));
    std::string outPath = base + ".out";
    std::string errPath = base + ".err";
    // The redirections bind to the last command of the line, so with "a; b" only b's output is
    // captured.
    std::string command = commandLine + " >" + q(outPath) + " 2>" + q(errPath) + " </dev/null";
    int status = std::system(command.c_str());
    ToolRun run;
    // A shell that did not exit normally yields -1, which no real exit status can equal.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readText(outPath);
    run.err = readText(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return run;
}

std::string q(const std::string& word)
{
    // Inside single quotes the shell takes everything literally except the quote itself. That one
    // closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'. An empty
    // word becomes '' and so still counts as an argument.
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string scratch(const std::string& ending)
{
    std::string path = fixture::scratchPath("tool") + ending;
    // A file left from earlier use is removed, so that a test finding one at this path later knows
    // it was made since.
    std::remove(path.c_str());
    return path;
}

::testing::AssertionResult oneErrorLine(const ToolRun& run, const std::vector<std::string>& pieces)
{
    const std::string& err = run.err;
    // The first newline must also be the last character, which rules out empty output, an
    // unfinished line and a second line.
    if (err.empty() || err.back() != '\n' || err.find('\n') != err.size() - 1)
        return ::testing::AssertionFailure() << "stderr is not one line: [" << err << "]";
    if (err.compare(0, 7, "pcxtool") != 0)
        return ::testing::AssertionFailure() << "stderr does not start with pcxtool: " << err;
    for (const std::string& piece : pieces)
        if (err.find(piece) == std::string::npos)
            return ::testing::AssertionFailure() << "stderr lacks '" << piece << "': " << err;
    return ::testing::AssertionSuccess();
}

// The gtest assertions return from this function, hence void. They mark the test as failed, but
// the caller carries on.
void writePng(const std::string& path, const PngSpec& fields)
{
    const int channels = channelsOf(fields.colorType);
    // Bits are rounded up to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
    const size_t rowBytes =
        (static_cast<size_t>(fields.width) * channels * fields.bitDepth + 7) / 8;
    std::vector<Bytes> rows(static_cast<size_t>(fields.height), Bytes(rowBytes, 0));
    for (int32_t y = 0; y < fields.height; ++y) {
        for (int32_t i = 0; i < fields.width * channels; ++i) {
            // at() throws when the spec holds fewer samples than width x height x channels.
            uint16_t value = fields.samples.at(static_cast<size_t>(y * fields.width * channels + i));
            Bytes& row = rows[static_cast<size_t>(y)];
            if (fields.bitDepth == 16) {
                // PNG stores 16-bit samples with the high byte first.
                row[2 * i] = static_cast<uint8_t>(value >> 8);
                row[2 * i + 1] = static_cast<uint8_t>(value);
            } else if (fields.bitDepth == 8) {
                row[i] = static_cast<uint8_t>(value);
            } else {
                int perByte = 8 / fields.bitDepth;
                // The first sample takes the highest bits. At depth 2, sample 5 goes into byte 1
                // with shift 8 - 2 * (1 + 1) = 4. Values are not masked, so each must fit the bit
                // depth.
                int shift = 8 - fields.bitDepth * (i % perByte + 1);
                row[i / perByte] = static_cast<uint8_t>(row[i / perByte] | value << shift);
            }
        }
        const size_t usedBits = static_cast<size_t>(fields.width) * channels * fields.bitDepth;
        // Only bits after the last pixel are touched: 3 pixels of 2 bits use 6, so the mask is
        // 0xFF >> 6 = 3. Rows that fill their last byte ignore rowTail.
        if (usedBits % 8 != 0)
            rows[static_cast<size_t>(y)].back() |= static_cast<uint8_t>(fields.rowTail & (0xFF >> (usedBits % 8)));
    }
    // The pointers lead into the row buffers, so rows must not be resized until writeRows is done.
    std::vector<png_bytep> pointers;
    for (Bytes& row : rows)
        pointers.push_back(row.data());
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    bool written = writeRows(file, fields, pointers.data());
    // Closed before the result is asserted, because a failing assertion returns at once.
    std::fclose(file);
    ASSERT_TRUE(written) << path;
}

// Walks the chunks by hand to record what the file itself declares, then has libpng decode the
// pixels. The fields found before a failure are kept, so callers must check valid before relying
// on the rest.
PngFacts readPng(const std::string& path)
{
    PngFacts facts;
    Bytes bytes = fixture::readRealFile(path);
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0)
        return facts;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, 12 bytes besides
    // the data. IHDR at 8 with 13 data bytes puts the next chunk at 33.
    for (size_t at = 8; at + 12 <= bytes.size();) {
        uint32_t length = be32(&bytes[at]);
        std::string type(bytes.begin() + static_cast<long>(at) + 4,
                         bytes.begin() + static_cast<long>(at) + 8);
        const uint8_t* data = &bytes[at + 8];
        // A length running past the end of the file stops the walk, with valid still false.
        if (at + 12 + length > bytes.size())
            return facts;
        if (type == "IHDR") {
            facts.width = static_cast<int32_t>(be32(data));
            facts.height = static_cast<int32_t>(be32(data + 4));
            facts.bitDepth = data[8];
            facts.colorType = data[9];
        } else if (type == "PLTE") {
            facts.palette.assign(data, data + length);
        } else if (type == "pHYs") {
            facts.hasPhys = true;
            facts.xPixelsPerUnit = be32(data);
            facts.yPixelsPerUnit = be32(data + 4);
            facts.physUnit = data[8];
        }
        at += 12 + length;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0)
        return facts;
    // The format must be set before PNG_IMAGE_SIZE, which computes the buffer size from it. Asking
    // for RGB makes libpng expand grey and palette pixels and reduce 16-bit samples to one byte.
    image.format = PNG_FORMAT_RGB;
    facts.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, facts.rgb.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return facts;
    }
    facts.valid = true;
    return facts;
}

std::vector<uint8_t> expectedRgb(const PngSpec& fields)
{
    const int channels = channelsOf(fields.colorType);
    std::vector<uint8_t> rgb;
    const size_t pixels = static_cast<size_t>(fields.width) * fields.height;
    for (size_t i = 0; i < pixels; ++i) {
        const uint16_t* s = &fields.samples[i * channels];
        // Tested before the channel count, as palette images also have one channel. Here the index
        // must lie within the palette, because its colour is looked up directly.
        if (fields.colorType == PNG_COLOR_TYPE_PALETTE) {
            rgb.insert(rgb.end(), &fields.palette[3 * s[0]], &fields.palette[3 * s[0]] + 3);
        } else if (channels <= 2) {
            // Only the first sample counts; in grey with alpha the second is passed over.
            uint8_t v = to8(s[0], fields.bitDepth);
            rgb.insert(rgb.end(), {v, v, v});
        } else {
            rgb.insert(rgb.end(), {to8(s[0], fields.bitDepth), to8(s[1], fields.bitDepth),
                                   to8(s[2], fields.bitDepth)});
        }
    }
    return rgb;
}

Bytes packedPage(const fixture::HeaderFields& fields, const std::vector<uint8_t>& pixels,
                 const Bytes& trailer)
{
    const int32_t width = specWidth(fields);
    const int bits = fields.bitsPerPixel;
    std::vector<Bytes> lines;
    for (int32_t y = 0; y < specHeight(fields); ++y) {
        // bytesPerLine may exceed what the pixels need, and the surplus stays zero; it must not be
        // smaller.
        Bytes line(static_cast<size_t>(fields.bytesPerLine), 0);
        for (int32_t x = 0; x < width; ++x) {
            uint8_t value = pixels.at(static_cast<size_t>(y * width + x));
            if (bits == 8) {
                line[x] = value;
                continue;
            }
            int perByte = 8 / bits;
            // Leftmost pixels take the highest bits. A value too large for its width would spill
            // into the pixel on its left: at 2 bits, a 5 at x = 1 also sets a bit of x = 0.
            int shift = 8 - bits * (x % perByte + 1);
            line[x / perByte] = static_cast<uint8_t>(line[x / perByte] | value << shift);
        }
        lines.push_back(line);
    }
    return linesOfRows(fields, lines, trailer);
}

Bytes bitPlanePage(const fixture::HeaderFields& fields, const std::vector<uint8_t>& pixels)
{
    const int32_t width = specWidth(fields);
    std::vector<Bytes> lines;
    for (int32_t y = 0; y < specHeight(fields); ++y) {
        // The planes of one row follow each other before the next row starts. A pixel of value 5
        // sets its bit in planes 0 and 2; at x = 9 that is 0x40 in byte 1.
        for (int p = 0; p < fields.planeCount; ++p) {
            Bytes line(static_cast<size_t>(fields.bytesPerLine), 0);
            for (int32_t x = 0; x < width; ++x)
                if ((pixels.at(static_cast<size_t>(y * width + x)) >> p) & 1)
                    line[x / 8] = static_cast<uint8_t>(line[x / 8] | 0x80 >> (x % 8));
            lines.push_back(line);
        }
    }
    return linesOfRows(fields, lines, {});
}

Bytes rgbPage(const fixture::HeaderFields& fields, const std::vector<uint8_t>& rgb)
{
    const int32_t width = specWidth(fields);
    std::vector<Bytes> lines;
    for (int32_t y = 0; y < specHeight(fields); ++y) {
        // Interleaved triplets are split into a line of reds, one of greens and one of blues per
        // row. With width 4, the green of x = 2, y = 1 comes from index 3 * 6 + 1 = 19.
        for (int p = 0; p < 3; ++p) {
            Bytes line(static_cast<size_t>(fields.bytesPerLine), 0);
            for (int32_t x = 0; x < width; ++x)
                line[x] = rgb.at(static_cast<size_t>(3 * (y * width + x) + p));
            lines.push_back(line);
        }
    }
    return linesOfRows(fields, lines, {});
}

Bytes netpbmFile(const std::string& header, const Bytes& raster)
{
    // Nothing is put between the two parts, so header must bring the whitespace that ends it.
    Bytes bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), raster.begin(), raster.end());
    return bytes;
}

std::string written(const Bytes& bytes, const char* ending)
{
    std::string path = scratch(ending);
    fixture::writeRealFile(path, bytes);
    return path;
}

Bytes cycled(int32_t width, int32_t height, const Bytes& values, int perPixel)
{
    // Each row starts three values further on than the one above, whatever perPixel is: with four
    // values, row 1 begins at the fourth. A list of three would make all rows alike, and an empty
    // one cannot be used for a picture with pixels.
    Bytes samples;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width * perPixel; ++x)
            samples.push_back(values[static_cast<size_t>(x + 3 * y) % values.size()]);
    return samples;
}

Bytes pbmRows(int32_t width, int32_t height, const Bytes& bits, uint8_t tail)
{
    const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
    Bytes rows(rowBytes * static_cast<size_t>(height), 0);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x)
            if (bits[static_cast<size_t>(y * width + x)] != 0)
                rows[rowBytes * y + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        // The mask protects the pixels: at width 10 the last byte holds two of them, so only the
        // low six bits of tail are used. A width divisible by 8 leaves no spare bits and tail has
        // no effect.
        if (width % 8 != 0)
            rows[rowBytes * y + rowBytes - 1] |= static_cast<uint8_t>(tail & (0xFF >> (width % 8)));
    }
    return rows;
}

size_t leftovers(const std::string& output)
{
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the directory part is empty
    // and the whole name is used. For dir/a.png the pattern is dir/.a.png.pcxtool-*; its explicit
    // dot matters, as a wildcard does not match a leading one.
    size_t slash = output.rfind('/');
    std::string pattern = output.substr(0, slash + 1) + "." + output.substr(slash + 1) +
                          ".pcxtool-*";
    glob_t found{};
    // glob also returns nonzero when nothing matches, which counts as 0.
    size_t count = glob(pattern.c_str(), 0, nullptr, &found) == 0 ? found.gl_pathc : 0;
    globfree(&found);
    return count;
}

PngSpec samePicture(int colorType, int bitDepth, int32_t width, int32_t height,
                    const Bytes& samples)
{
    PngSpec fields;
    fields.width = width;
    fields.height = height;
    fields.colorType = colorType;
    fields.bitDepth = bitDepth;
    // Each byte becomes one sample, at depth 16 too: bytes are widened, not joined in pairs.
    fields.samples.assign(samples.begin(), samples.end());
    return fields;
}

}  // namespace tooltest
