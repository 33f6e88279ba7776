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

namespace pcxtool {

namespace {

constexpr size_t WRITE_BUFFER_SIZE = size_t{1} << 20;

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
    bitmapPalette(bitmap, plan.palette);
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
                   (plan.direct ? writeRows(fd, rkBitmapRow(bitmap, 0), static_cast<size_t>(bitmap->bytesPerLine),
                                          plan.rowBytes, static_cast<size_t>(bitmap->height))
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
