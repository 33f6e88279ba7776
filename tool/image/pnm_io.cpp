#include "image/pnm_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>


namespace pcxtool {

namespace {

constexpr size_t HEADER_PROBE_SIZE = 4096;
constexpr size_t HEADER_LIMIT = 65536;
constexpr uint64_t LARGEST_FIELD = 0xFFFFFFFFu;  // larger values read as one more
constexpr uint64_t LARGEST_SIDE = 0x7FFFFFFF;
constexpr uint64_t LARGEST_MAXVAL = 65535;
constexpr int ROWS_PER_CALL = 1024;               // iovecs per preadv or writev
constexpr size_t LARGEST_TRANSFER = size_t{1} << 30;
constexpr size_t WRITE_BUFFER_SIZE = size_t{1} << 20;
constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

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
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(uint8_t c)
{
    return c >= '0' && c <= '9';
}

// An open file descriptor, closed by closeFd; -1 when there is none.
void closeFd(int* fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

// Reads up to size bytes at offset; fewer only at the end of the file.
// Returns -1 with errno set on a read error.
ssize_t readAt(int fd, uint8_t* bytes, size_t size, off_t offset)
{
    size_t got = 0;
    while (got < size) {
        ssize_t n = pread(fd, bytes + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// What a Netpbm header says, and where its pixels start.
struct NetpbmHeader {
    char digit = 0;          // '4', '5' or '6'
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t maxval = 1;     // P4 has none
    size_t rasterStart = 0;
};

// The header's bytes as far as they were read.
struct HeaderScan {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    size_t at = 0;
};

enum class Parse { DONE, NEEDS_MORE, DAMAGED };

// Steps over white space and comments (from '#' to the end of its line).
void skipSeparators(HeaderScan* scan)
{
    while (scan->at < scan->size) {
        const uint8_t c = scan->bytes[scan->at];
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
        if (v <= LARGEST_FIELD)
            v = v * 10 + static_cast<uint64_t>(scan->bytes[scan->at] - '0');
    }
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

// Parses the magic and the fields; the kinds read are P4, P5 and P6.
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
    HeaderScan scan{bytes, size, 2};
    if (Parse p = readField(&scan, "width", &header->width, error); p != Parse::DONE)
        return p;
    if (Parse p = readField(&scan, "height", &header->height, error); p != Parse::DONE)
        return p;
    if (header->digit != '4') {
        if (Parse p = readField(&scan, "maxval", &header->maxval, error); p != Parse::DONE)
            return p;
    }
    return readRasterStart(&scan, header, error);
}

// Reads the header from the start of the file: a first small read, and a
// larger one for a header with long comments.
bool readHeader(int fd, NetpbmHeader* header, std::string* error)
{
    std::vector<uint8_t> bytes(HEADER_PROBE_SIZE);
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

std::string sizeText(const NetpbmHeader& header)
{
    return std::to_string(header.width) + " x " + std::to_string(header.height) + " pixels";
}

// The header's fields against what this reader takes and the limits, all
// before any memory is allocated for the pixels.
bool checkHeader(const NetpbmHeader& header, int64_t maxPixels, std::string* error)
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
    if (header.digit != '4' && header.maxval != 255) {
        *error = "samples with a maxval of " + std::to_string(header.maxval) +
                 "; only 255 (8-bit samples) is read";
        return false;
    }
    // Both sides are below 2^31, so the product cannot overflow.
    if (header.width * header.height > static_cast<uint64_t>(maxPixels)) {
        *error = sizeText(header) + " is over the limit of " + std::to_string(maxPixels) +
                 " pixels (raise it with --max-pixels)";
        return false;
    }
    if (header.width > MAX_PAGE_SIDE || header.height > MAX_PAGE_SIDE) {
        *error = sizeText(header) + " is too large for a PCX page (at most " +
                 std::to_string(MAX_PAGE_SIDE) + " pixels a side)";
        return false;
    }
    return true;
}

// The image's shape and palette for the kind: PBM entry 0 black and entry 1
// white, as a 1-bit grey PNG; PGM the grey ramp of 8 bits.
void describeImage(const NetpbmHeader& header, Image* image)
{
    image->width = static_cast<int32_t>(header.width);
    image->height = static_cast<int32_t>(header.height);
    image->indexed = header.digit != '6';
    image->bitsPerPixel = header.digit == '4' ? 1 : header.digit == '5' ? 8 : 24;
    if (!image->indexed)
        return;
    const int levels = 1 << image->bitsPerPixel;
    image->palette.resize(static_cast<size_t>(levels));
    for (int i = 0; i < levels; ++i) {
        auto v = static_cast<uint8_t>(i * 255 / (levels - 1));
        image->palette[static_cast<size_t>(i)] = Rgb{v, v, v};
    }
}

size_t storedRowBytes(const Image& image)
{
    return (static_cast<size_t>(image.width) * static_cast<size_t>(image.bitsPerPixel) + 7) / 8;
}

// Reads rowBytes bytes a row from offset into the image's rows, in large
// reads: one per gigabyte where the rows lie back to back, else a row an
// iovec. Returns the bytes read, fewer at the end of the file; -1 with
// errno set on a read error.
int64_t readRows(int fd, off_t offset, Image* image, size_t rowBytes)
{
    const size_t height = static_cast<size_t>(image->height);
    const size_t total = rowBytes * height;
    const bool backToBack = image->stride == rowBytes;
    size_t done = 0;
    while (done < total) {
        iovec pieces[ROWS_PER_CALL];
        int count = 0;
        if (backToBack) {
            const size_t size = total - done < LARGEST_TRANSFER ? total - done : LARGEST_TRANSFER;
            pieces[count++] = iovec{image->rows + done, size};
        } else {
            size_t row = done / rowBytes;
            size_t within = done % rowBytes;
            for (; count < ROWS_PER_CALL && row < height; ++count, ++row, within = 0)
                pieces[count] =
                    iovec{image->rows + image->stride * row + within, rowBytes - within};
        }
        ssize_t n = preadv(fd, pieces, count, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

// PBM's 1 is black, the image's entry 1 white: every byte of the rows is
// complemented, 8 bytes at a time, then the bits past each row's last pixel
// and the row's padding are cleared again.
void complementRows(Image* image, size_t rowBytes)
{
    const size_t total = image->stride * static_cast<size_t>(image->height);
    uint8_t* bytes = image->rows;
    size_t i = 0;
    for (; i + 8 <= total; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        word = ~word;
        std::memcpy(bytes + i, &word, 8);
    }
    for (; i < total; ++i)
        bytes[i] = static_cast<uint8_t>(~bytes[i]);
    const unsigned tailBits = static_cast<unsigned>(image->width) % 8;
    const auto keep = static_cast<uint8_t>(tailBits == 0 ? 0xFF : 0xFF00u >> tailBits);
    if (keep == 0xFF && image->stride == rowBytes)
        return;
    for (int32_t y = 0; y < image->height; ++y) {
        uint8_t* row = image->rows + image->stride * static_cast<size_t>(y);
        row[rowBytes - 1] &= keep;
        std::memset(row + rowBytes, 0, image->stride - rowBytes);
    }
}

// The pixels after the header into the image, refused when the file is
// shorter than they are.
bool readPixels(int fd, const NetpbmHeader& header, Image* image, std::string* error)
{
    const size_t rowBytes = storedRowBytes(*image);
    const uint64_t needed = static_cast<uint64_t>(rowBytes) * header.height;
    const std::string shortFile = "truncated: " + sizeText(header) + " take " +
                                  std::to_string(needed) + " bytes, the file holds ";
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        const uint64_t held = static_cast<uint64_t>(status.st_size) > header.rasterStart
                                  ? static_cast<uint64_t>(status.st_size) - header.rasterStart
                                  : 0;
        if (held < needed) {
            *error = shortFile + std::to_string(held) + " after the header";
            return false;
        }
    }
    allocateImageRows(image);
    int64_t got = readRows(fd, static_cast<off_t>(header.rasterStart), image, rowBytes);
    if (got < 0) {
        *error = std::string("reading failed: ") + std::strerror(errno);
        return false;
    }
    if (static_cast<uint64_t>(got) < needed) {
        *error = shortFile + std::to_string(got) + " after the header";
        return false;
    }
    if (header.digit == '4')
        complementRows(image, rowBytes);
    return true;
}

bool startsNetpbm(const uint8_t* bytes, size_t size)
{
    return size >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7' &&
           (isSpace(bytes[2]) || bytes[2] == '#');
}

// The first bytes of a file, fewer when it is shorter; false when it cannot
// be read.
bool readStart(const std::string& path, uint8_t* bytes, size_t size, size_t* got,
               std::string* error)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    ssize_t n = readAt(fd, bytes, size, 0);
    int readErrno = errno;
    closeFd(&fd);
    if (n < 0) {
        *error = std::string("reading failed: ") + std::strerror(readErrno);
        return false;
    }
    *got = static_cast<size_t>(n);
    return true;
}

// ---- Rows on demand ----

// Rows asked for one at a time are read ahead in pieces of this size, so a
// narrow picture takes a few large reads rather than one per row.
constexpr size_t READ_AHEAD_BYTES = size_t{64} << 10;

// A Netpbm file whose rows are read when asked for.
struct NetpbmRows {
    int fd = -1;
    std::string path;
    off_t rasterStart = 0;
    size_t rowBytes = 0;       // of a row in the file and in the image's layout
    int32_t width = 0;
    int32_t height = 0;
    bool complement = false;   // PBM: the bits complemented, as readPixels does
    std::vector<uint8_t> ahead;  // rows read ahead, as the reader gives them
    int32_t aheadFirst = 0;
    int32_t aheadCount = 0;
};

void releaseNetpbmRows(void* context)
{
    auto* rows = static_cast<NetpbmRows*>(context);
    closeFd(&rows->fd);
    delete rows;
}

// Rows of PBM's bits complemented, the bits past each row's last pixel
// cleared again.
void complementPackedRows(uint8_t* bytes, size_t rowBytes, int32_t width, int32_t count)
{
    const unsigned tailBits = static_cast<unsigned>(width) % 8;
    const auto keep = static_cast<uint8_t>(tailBits == 0 ? 0xFF : 0xFF00u >> tailBits);
    const size_t total = rowBytes * static_cast<size_t>(count);
    for (size_t i = 0; i < total; ++i)
        bytes[i] = static_cast<uint8_t>(~bytes[i]);
    for (int32_t y = 0; y < count; ++y)
        bytes[rowBytes * static_cast<size_t>(y) + rowBytes - 1] &= keep;
}

// Reads count rows from first on into out; the file may have been cut short
// or been unreadable since it was opened, which fails the read with a
// message. *whole is the number of rows read whole.
bool readFileRows(const NetpbmRows* rows, int32_t first, int32_t count, uint8_t* out,
                  int32_t* whole, std::string* error)
{
    const size_t size = rows->rowBytes * static_cast<size_t>(count);
    const off_t offset =
        rows->rasterStart + static_cast<off_t>(rows->rowBytes) * static_cast<off_t>(first);
    *whole = 0;
    ssize_t got = readAt(rows->fd, out, size, offset);
    if (got < 0) {
        *error = rows->path + ": reading failed: " + std::strerror(errno);
        return false;
    }
    *whole = static_cast<int32_t>(static_cast<size_t>(got) / rows->rowBytes);
    if (rows->complement)
        complementPackedRows(out, rows->rowBytes, rows->width, *whole);
    if (*whole < count) {
        *error = rows->path + ": truncated while being read: the file ends in row " +
                 std::to_string(first + *whole + 1) + " of " + std::to_string(rows->height);
        return false;
    }
    return true;
}

// One row, from the rows read ahead, reading the next piece when it is not
// among them; a piece cut short still gives the rows it holds whole.
bool readRowAhead(NetpbmRows* rows, int32_t row, uint8_t* out, std::string* error)
{
    if (row < rows->aheadFirst || row >= rows->aheadFirst + rows->aheadCount) {
        const auto fit = static_cast<int32_t>(
            std::max<size_t>(1, READ_AHEAD_BYTES / rows->rowBytes));
        const int32_t count = std::min(fit, rows->height - row);
        rows->ahead.resize(rows->rowBytes * static_cast<size_t>(count));
        rows->aheadFirst = row;
        std::string why;
        bool read = readFileRows(rows, row, count, rows->ahead.data(), &rows->aheadCount, &why);
        if (!read && rows->aheadCount == 0) {
            *error = why;
            return false;
        }
    }
    const size_t at = rows->rowBytes * static_cast<size_t>(row - rows->aheadFirst);
    std::memcpy(out, rows->ahead.data() + at, rows->rowBytes);
    return true;
}

// The RowSource reader: single rows through the rows read ahead, several
// straight from the file.
bool readNetpbmRows(void* context, int32_t first, int32_t count, uint8_t* out,
                    std::string* error)
{
    auto* rows = static_cast<NetpbmRows*>(context);
    if (first < 0 || count < 1 || first > rows->height - count) {
        *error = rows->path + ": rows " + std::to_string(first) + " on are not in the image";
        return false;
    }
    if (count == 1)
        return readRowAhead(rows, first, out, error);
    int32_t whole = 0;
    return readFileRows(rows, first, count, out, &whole, error);
}

// Whether the open file holds the pixels the header claims after it, as
// readPixels checks them before reading (a file that is no regular file is
// never streamed).
bool holdsPixels(int fd, const NetpbmHeader& header, size_t rowBytes)
{
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    const uint64_t needed = static_cast<uint64_t>(rowBytes) * header.height;
    return static_cast<uint64_t>(status.st_size) >= header.rasterStart &&
           static_cast<uint64_t>(status.st_size) - header.rasterStart >= needed;
}

// ---- Writing ----

enum class NetpbmKind { PBM, PGM, PPM };

// How the page's pixels become Netpbm samples.
struct NetpbmPlan {
    NetpbmKind kind = NetpbmKind::PPM;
    int32_t depth = 0;
    Rgb palette[256];
    bool direct = false;      // the rows are written as stored
    size_t rowBytes = 0;      // of the Netpbm rows
};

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

// The page's palette as writePng takes it: the entries set, black past
// them, the grey ramp of the depth when none was set.
void readPalette(BitmapDescriptor* bitmap, NetpbmPlan* plan)
{
    const int entries = 1 << plan->depth;
    int32_t count = 0;
    const uint8_t* stored = rkBitmapPalette(bitmap, &count);
    for (int i = 0; i < entries; ++i) {
        if (stored != nullptr && i < count) {
            // Kernel entries are blue, green, red, 0.
            plan->palette[i] = Rgb{stored[4 * i + 2], stored[4 * i + 1], stored[4 * i]};
        } else if (stored == nullptr || count <= 0) {
            auto v = static_cast<uint8_t>(i * 255 / (entries - 1));
            plan->palette[i] = Rgb{v, v, v};
        }
    }
}

NetpbmPlan planFor(BitmapDescriptor* bitmap)
{
    NetpbmPlan plan;
    plan.depth = bitmap->bitsPerPixel;
    const auto width = static_cast<size_t>(bitmap->width);
    if (plan.depth == 24) {
        plan.direct = true;
        plan.rowBytes = 3 * width;
        return plan;
    }
    readPalette(bitmap, &plan);
    const int entries = 1 << plan.depth;
    if (plan.depth == 1 && ((isBlack(plan.palette[0]) && isWhite(plan.palette[1])) ||
                            (isWhite(plan.palette[0]) && isBlack(plan.palette[1])))) {
        plan.kind = NetpbmKind::PBM;
        plan.direct = isWhite(plan.palette[0]);
        plan.rowBytes = (width + 7) / 8;
        return plan;
    }
    bool grey = true;
    bool ramp = plan.depth == 8;
    for (int i = 0; i < entries; ++i) {
        grey = grey && isGrey(plan.palette[i]);
        ramp = ramp && plan.palette[i].r == i;
    }
    plan.kind = grey ? NetpbmKind::PGM : NetpbmKind::PPM;
    plan.direct = grey && ramp;
    plan.rowBytes = grey ? width : 3 * width;
    return plan;
}

// One Netpbm row from a stored row that is not written as it is.
void convertRow(const NetpbmPlan& plan, const uint8_t* row, size_t width, uint8_t* out)
{
    switch (plan.kind) {
    case NetpbmKind::PBM:
        // Entry 0 black: PBM's 1 is black.
        for (size_t i = 0; i < plan.rowBytes; ++i)
            out[i] = static_cast<uint8_t>(~row[i]);
        if (width % 8 != 0)
            out[plan.rowBytes - 1] &= static_cast<uint8_t>(0xFF00u >> (width % 8));
        return;
    case NetpbmKind::PGM:
        for (size_t x = 0; x < width; ++x)
            out[x] = plan.palette[entryAt(row, x, plan.depth)].r;
        return;
    case NetpbmKind::PPM:
        for (size_t x = 0; x < width; ++x) {
            const Rgb& c = plan.palette[entryAt(row, x, plan.depth)];
            out[3 * x] = c.r;
            out[3 * x + 1] = c.g;
            out[3 * x + 2] = c.b;
        }
        return;
    }
}

bool writeAll(int fd, const uint8_t* bytes, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, bytes, size < LARGEST_TRANSFER ? size : LARGEST_TRANSFER);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The stored rows as they are: one write where they lie back to back, else
// a row an iovec.
bool writeStoredRows(int fd, BitmapDescriptor* bitmap, size_t rowBytes)
{
    const auto stride = static_cast<size_t>(bitmap->bytesPerLine);
    const auto height = static_cast<size_t>(bitmap->height);
    const uint8_t* rows = rkBitmapRow(bitmap, 0);
    if (stride == rowBytes)
        return writeAll(fd, rows, rowBytes * height);
    const size_t total = rowBytes * height;
    size_t done = 0;
    while (done < total) {
        iovec pieces[ROWS_PER_CALL];
        int count = 0;
        size_t row = done / rowBytes;
        size_t within = done % rowBytes;
        for (; count < ROWS_PER_CALL && row < height; ++count, ++row, within = 0)
            pieces[count] = iovec{const_cast<uint8_t*>(rows) + stride * row + within,
                                  rowBytes - within};
        ssize_t n = writev(fd, pieces, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Converted rows through a buffer of about a megabyte.
bool writeConvertedRows(int fd, BitmapDescriptor* bitmap, const NetpbmPlan& plan)
{
    const size_t rowsPerWrite = WRITE_BUFFER_SIZE / plan.rowBytes + 1;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[rowsPerWrite * plan.rowBytes]);
    const auto width = static_cast<size_t>(bitmap->width);
    for (int32_t y = 0; y < bitmap->height;) {
        size_t filled = 0;
        for (; filled < rowsPerWrite * plan.rowBytes && y < bitmap->height; ++y) {
            convertRow(plan, rkBitmapRow(bitmap, y), width, buffer.get() + filled);
            filled += plan.rowBytes;
        }
        if (!writeAll(fd, buffer.get(), filled))
            return false;
    }
    return true;
}

}  // namespace

bool looksLikeNetpbm(const std::string& path)
{
    uint8_t start[3] = {};
    size_t got = 0;
    std::string ignored;
    return readStart(path, start, sizeof start, &got, &ignored) && startsNetpbm(start, got);
}

bool readNetpbm(const std::string& path, int64_t maxPixels, Image* image, std::string* error)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    NetpbmHeader header;
    bool read = readHeader(fd, &header, error) && checkHeader(header, maxPixels, error);
    if (read) {
        describeImage(header, image);
        read = readPixels(fd, header, image, error);
    }
    closeFd(&fd);
    return read;
}

bool readImageFile(const std::string& path, const PngReadOptions& options, Image* image,
                   std::string* error)
{
    uint8_t start[sizeof PNG_SIGNATURE] = {};
    size_t got = 0;
    if (!readStart(path, start, sizeof start, &got, error))
        return false;
    if (startsNetpbm(start, got))
        return readNetpbm(path, options.maxPixels, image, error);
    if (got < sizeof start || std::memcmp(start, PNG_SIGNATURE, sizeof start) != 0) {
        *error = "not a PNG file, nor a binary PBM, PGM or PPM file";
        return false;
    }
    return readPng(path, options, image, error);
}

bool openNetpbmRows(const std::string& path, int64_t maxPixels, Image* shape,
                    RowSource* source)
{
    auto* rows = new NetpbmRows;
    rows->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    uint8_t start[3] = {};
    NetpbmHeader header;
    std::string ignored;
    bool opened = rows->fd >= 0 && readAt(rows->fd, start, sizeof start, 0) == 3 &&
                  startsNetpbm(start, sizeof start) && readHeader(rows->fd, &header, &ignored) &&
                  checkHeader(header, maxPixels, &ignored);
    if (opened) {
        *shape = Image{};
        describeImage(header, shape);
        rows->rowBytes = storedRowBytes(*shape);
        opened = holdsPixels(rows->fd, header, rows->rowBytes);
    }
    if (!opened) {
        releaseNetpbmRows(rows);
        return false;
    }
    rows->path = path;
    rows->rasterStart = static_cast<off_t>(header.rasterStart);
    rows->width = shape->width;
    rows->height = shape->height;
    rows->complement = header.digit == '4';
    source->read = readNetpbmRows;
    source->release = releaseNetpbmRows;
    source->context = rows;
    return true;
}

bool isNetpbmName(const std::string& path)
{
    return hasExtension(path, "pbm") || hasExtension(path, "pgm") || hasExtension(path, "ppm") ||
           hasExtension(path, "pnm");
}

bool writeNetpbm(const std::string& path, BitmapDescriptor* bitmap, std::string* error)
{
    if (rkBitmapRow(bitmap, 0) == nullptr) {
        *error = "the bitmap holds no pixels";
        return false;
    }
    const NetpbmPlan plan = planFor(bitmap);
    const char* magic = plan.kind == NetpbmKind::PBM   ? "P4"
                        : plan.kind == NetpbmKind::PGM ? "P5"
                                                       : "P6";
    char header[64];
    int length = std::snprintf(header, sizeof header, "%s\n%d %d\n%s", magic, bitmap->width,
                               bitmap->height, plan.kind == NetpbmKind::PBM ? "" : "255\n");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    bool written = writeAll(fd, reinterpret_cast<const uint8_t*>(header),
                            static_cast<size_t>(length)) &&
                   (plan.direct ? writeStoredRows(fd, bitmap, plan.rowBytes)
                                : writeConvertedRows(fd, bitmap, plan));
    int writeErrno = errno;
    bool closed = close(fd) == 0;
    if (!written || !closed) {
        *error = std::strerror(written ? errno : writeErrno);
        return false;
    }
    return true;
}

}  // namespace pcxtool
