/*
 * Turns the first bytes of a Netpbm file into a kind, a size and the offset of its pixels, then
 * into the shape of an image. readNetpbmHeader fetches the bytes and parseHeader walks them with
 * one HeaderScan cursor, whose Parse result says whether to stop, fail or fetch more.
 * checkNetpbmHeader has to pass before describeNetpbm, which narrows the sides to int32_t without
 * testing them. Failures come back as false with a message in *error.
 */
#include "image/pnm_header.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "image/file_io.h"
#include "image/pnm_format.h"

namespace pcxtool {

namespace {

constexpr size_t HEADER_PROBE_SIZE = 4096;
constexpr size_t HEADER_LIMIT = 65536;
constexpr uint64_t LARGEST_FIELD = 0xFFFFFFFFu;  // larger values read as one more
constexpr uint64_t LARGEST_SIDE = 0x7FFFFFFF;
constexpr uint64_t LARGEST_MAXVAL = 65535;

// The Netpbm kinds that are refused, by the digit after 'P'.
struct RefusedKind {
    char digit;
    const char* what;
};
constexpr RefusedKind REFUSED_KINDS[] = {
    {'1', "a plain (text) PBM file (P1)"},
    {'2', "a plain (text) PGM file (P2)"},
    {'3', "a plain (text) PPM file (P3)"},
    {'7', "a PAM file (P7)"},
};

bool isSpace(uint8_t c)
{
    // The six characters are compared directly, so the answer does not depend on the locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(uint8_t c)
{
    return c >= '0' && c <= '9';
}

// The header's bytes as far as they were read.
struct HeaderScan {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    size_t at = 0;
};

// DAMAGED comes with *error set; NEEDS_MORE leaves it alone, since only readNetpbmHeader can tell
// a truncated file from an overlong header.
enum class Parse { DONE, NEEDS_MORE, DAMAGED };

// Steps over white space and comments (from '#' to the end of its line).
void skipSeparators(HeaderScan* scan)
{
    while (scan->at < scan->size) {
        const uint8_t c = scan->bytes[scan->at];
        // Stops on the line end without consuming it; the next pass of the outer loop takes it as
        // white space.
        if (c == '#') {
            while (scan->at < scan->size && scan->bytes[scan->at] != '\n' &&
                   scan->bytes[scan->at] != '\r')
                ++scan->at;
        } else if (isSpace(c)) {
            ++scan->at;
        } else {
            return;
        }
    }
}

// Reads one decimal field; a value above LARGEST_FIELD reads as one more.
// NEEDS_MORE when the bytes end before the field has ended.
Parse readField(HeaderScan* scan, const char* name, uint64_t* value, std::string* error)
{
    skipSeparators(scan);
    uint64_t v = 0;
    const size_t first = scan->at;
    for (; scan->at < scan->size && isDigit(scan->bytes[scan->at]); ++scan->at) {
        // Past the limit, digits are still stepped over but no longer added, so v stays below 2^36
        // and cannot wrap. For 99999999999, v stops growing at 9999999999 and the field reads as
        // 4294967296.
        if (v <= LARGEST_FIELD)
            v = v * 10 + static_cast<uint64_t>(scan->bytes[scan->at] - '0');
    }
    // Digits touching the end of the bytes may go on in the file, so this is tested before the
    // empty field. It also means that DONE leaves a byte at scan->at, which readRasterStart reads
    // without a bounds check.
    if (scan->at == scan->size)
        return Parse::NEEDS_MORE;
    if (scan->at == first) {
        *error = std::string("damaged Netpbm header: the ") + name + " is not a number";
        return Parse::DAMAGED;
    }
    *value = v > LARGEST_FIELD ? LARGEST_FIELD + 1 : v;
    return Parse::DONE;
}

// The single separator after the last field: one white space character, or
// a comment and the line end that closes it.
Parse readRasterStart(HeaderScan* scan, NetpbmHeader* header, std::string* error)
{
    const uint8_t c = scan->bytes[scan->at];
    if (isSpace(c)) {
        // Exactly one byte is skipped, as the next is already pixel data even if its value looks
        // like white space. In "P5 2 2 255" and a newline, the newline is at 10 and the raster
        // starts at 11.
        header->rasterStart = scan->at + 1;
        return Parse::DONE;
    }
    if (c != '#') {
        *error = "damaged Netpbm header: no white space after its last field";
        return Parse::DAMAGED;
    }
    while (scan->at < scan->size && scan->bytes[scan->at] != '\n' && scan->bytes[scan->at] != '\r')
        ++scan->at;
    if (scan->at == scan->size)
        return Parse::NEEDS_MORE;
    header->rasterStart = scan->at + 1;
    return Parse::DONE;
}

// Parses the magic and the fields.
Parse parseHeader(const uint8_t* bytes, size_t size, NetpbmHeader* header, std::string* error)
{
    if (size < 3)
        return Parse::NEEDS_MORE;
    for (const RefusedKind& kind : REFUSED_KINDS) {
        if (bytes[1] == kind.digit) {
            *error = std::string(kind.what) +
                     "; only binary PBM, PGM and PPM files (P4, P5, P6) are read";
            return Parse::DAMAGED;
        }
    }
    if (bytes[0] != 'P' || bytes[1] < '4' || bytes[1] > '6') {
        *error = "not a Netpbm file";
        return Parse::DAMAGED;
    }
    header->digit = static_cast<char>(bytes[1]);
    // Starts behind the two magic bytes; readField itself skips what separates them from the
    // width.
    HeaderScan scan{bytes, size, 2};
    if (Parse p = readField(&scan, "width", &header->width, error); p != Parse::DONE)
        return p;
    if (Parse p = readField(&scan, "height", &header->height, error); p != Parse::DONE)
        return p;
    // P4 has no such field, so maxval keeps its default of 1, which checkNetpbmHeader accepts.
    if (header->digit != '4') {
        if (Parse p = readField(&scan, "maxval", &header->maxval, error); p != Parse::DONE)
            return p;
    }
    return readRasterStart(&scan, header, error);
}

}  // namespace

bool startsNetpbm(const uint8_t* bytes, size_t size)
{
    return size >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7' &&
           (isSpace(bytes[2]) || bytes[2] == '#');
}

bool namesNetpbm(const std::string& path)
{
    return hasExtension(path, "pbm") || hasExtension(path, "pgm") || hasExtension(path, "ppm") ||
           hasExtension(path, "pnm");
}

// A first small read, and a larger one for a header with long comments.
bool readNetpbmHeader(int fd, NetpbmHeader* header, std::string* error)
{
    std::vector<uint8_t> bytes(HEADER_PROBE_SIZE);
    // Runs at most twice. Each pass reads from offset 0 and parses afresh, so no scan state is
    // carried over and the fields of an unfinished parse are overwritten.
    for (;;) {
        ssize_t got = readAt(fd, bytes.data(), bytes.size(), 0);
        if (got < 0) {
            *error = std::string("reading failed: ") + std::strerror(errno);
            return false;
        }
        Parse p = parseHeader(bytes.data(), static_cast<size_t>(got), header, error);
        if (p == Parse::DONE)
            return true;
        if (p == Parse::DAMAGED)
            return false;
        // A buffer that was not filled is taken as the end of the file, so a larger read could not
        // complete the header.
        if (static_cast<size_t>(got) < bytes.size()) {
            *error = "truncated: the file ends inside the Netpbm header";
            return false;
        }
        if (bytes.size() == HEADER_LIMIT) {
            *error = "the Netpbm header does not end within its first " +
                     std::to_string(HEADER_LIMIT) + " bytes";
            return false;
        }
        bytes.resize(HEADER_LIMIT);
    }
}

std::string netpbmSizeText(const NetpbmHeader& header)
{
    return std::to_string(header.width) + " x " + std::to_string(header.height) + " pixels";
}

// Sides are bounded first, because the product further down relies on it. A side too large for
// readField arrives as 4294967296 and is refused here as above 2147483647.
bool checkNetpbmHeader(const NetpbmHeader& header, int64_t maxPixels, std::string* error)
{
    const char* names[] = {"width", "height"};
    const uint64_t sides[] = {header.width, header.height};
    for (int i = 0; i < 2; ++i) {
        if (sides[i] == 0) {
            *error = std::string("damaged Netpbm header: the ") + names[i] + " is 0";
            return false;
        }
        if (sides[i] > LARGEST_SIDE) {
            *error = std::string("damaged Netpbm header: the ") + names[i] + " is above " +
                     std::to_string(LARGEST_SIDE) + " pixels";
            return false;
        }
    }
    if (header.maxval == 0 || header.maxval > LARGEST_MAXVAL) {
        *error = "damaged Netpbm header: the maxval is " +
                 (header.maxval == 0 ? std::string("0") : "above 65535");
        return false;
    }
    // A maxval of 15 or 65535 is a valid header that this reader does not take, hence a message of
    // its own instead of the "damaged" one.
    if (header.digit != '4' && header.maxval != 255) {
        *error = "samples with a maxval of " + std::to_string(header.maxval) +
                 "; only 255 (8-bit samples) is read";
        return false;
    }
    // Both sides are below 2^31, so the product cannot overflow.
    if (header.width * header.height > static_cast<uint64_t>(maxPixels)) {
        *error = netpbmSizeText(header) + " is over the limit of " + std::to_string(maxPixels) +
                 " pixels (raise it with --max-pixels)";
        return false;
    }
    // Tested after the pixel count, so an image that breaks both limits is reported against
    // maxPixels.
    if (header.width > MAX_PAGE_SIDE || header.height > MAX_PAGE_SIDE) {
        *error = netpbmSizeText(header) + " is too large for a PCX page (at most " +
                 std::to_string(MAX_PAGE_SIDE) + " pixels a side)";
        return false;
    }
    return true;
}

void describeNetpbm(const NetpbmHeader& header, Image* image)
{
    image->width = static_cast<int32_t>(header.width);
    image->height = static_cast<int32_t>(header.height);
    image->indexed = header.digit != '6';
    // P4 asks for a ramp of 1 << 1 = 2 entries and P5 for 1 << 8 = 256; for P6 the palette is left
    // as the caller passed it.
    image->bitsPerPixel = header.digit == '4' ? 1 : header.digit == '5' ? 8 : 24;
    if (image->indexed)
        setGreyRamp(image, 1 << image->bitsPerPixel);
}

}  // namespace pcxtool
