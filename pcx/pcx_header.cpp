// Reading and composing the 128-byte header at the start of a PCX page.
#include "pcx/pcx_header.h"

#include <cstring>

#include "filter/pcx_format.h"
#include "filter/result_codes.h"
#include "kernel/kernel_api.h"

namespace {

constexpr uint8_t WRITTEN_VERSION = 5;
constexpr uint8_t RUN_LENGTH_ENCODING = 1;
constexpr uint8_t STORED_ENCODING = 0;
constexpr uint16_t WRITTEN_PALETTE_INFO = 1;
constexpr int32_t TRUE_COLOUR_BITS = 24;
constexpr uint8_t TRUE_COLOUR_PLANE_BITS = 8;
constexpr uint8_t TRUE_COLOUR_PLANES = 3;

// The low 16 bits of a 32-bit value, as the header's signed fields hold them.
int16_t low16(uint32_t value)
{
    return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFFu));
}

}  // namespace

int32_t pcxReadHeader(int32_t handle, uint32_t pageStart, PcxHeader* header)
{
    // A failed seek is not tested: it leaves the file elsewhere, and the
    // read or the manufacturer byte below then refuses the page.
    kernelSeek(handle, static_cast<int32_t>(pageStart), KERNEL_SEEK_START);
    if (kernelRead(handle, header, PCX_HEADER_SIZE) != static_cast<int32_t>(PCX_HEADER_SIZE))
        return ERROR_FORMAT;
    if (header->manufacturer != PCX_MANUFACTURER)
        return ERROR_FORMAT;
    return SUCCESS;
}

void pcxComposeHeader(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t xResolution,
                      int32_t yResolution, PcxHeader* header)
{
    std::memset(header, 0, sizeof *header);
    const bool trueColour = bitsPerPixel == TRUE_COLOUR_BITS;
    header->manufacturer = PCX_MANUFACTURER;
    header->version = WRITTEN_VERSION;
    header->encoding = RUN_LENGTH_ENCODING;
    // 24 bits are written as three planes of 8 bits; other depths as one plane.
    header->bitsPerPixel =
        trueColour ? TRUE_COLOUR_PLANE_BITS : static_cast<uint8_t>(bitsPerPixel);
    header->planeCount = trueColour ? TRUE_COLOUR_PLANES : 1;
    // xMin and yMin stay 0; the window's far corner is size - 1, low 16 bits.
    header->xMax = low16(static_cast<uint32_t>(width) - 1u);
    header->yMax = low16(static_cast<uint32_t>(height) - 1u);
    header->hDpi = low16(static_cast<uint32_t>(xResolution));
    header->vDpi = low16(static_cast<uint32_t>(yResolution));
    header->bytesPerLine = low16(static_cast<uint32_t>(pcxLineLength(width, bitsPerPixel)));
    header->paletteInfo = WRITTEN_PALETTE_INFO;
}

int32_t pcxLineLength(int32_t width, int32_t bitsPerPixel)
{
    const int64_t bytes = PCX_LINE_LENGTH(int64_t{width}, bitsPerPixel);
    return static_cast<int32_t>(static_cast<uint32_t>(bytes & 0xFFFFFFFF));
}

PcxLineCoding pcxLineCoding(const PcxHeader* header)
{
    return header->encoding == STORED_ENCODING ? PCX_LINES_STORED : PCX_LINES_RUN_LENGTH;
}

int32_t pcxTotalBits(const PcxHeader* header)
{
    return static_cast<int32_t>(header->planeCount) * static_cast<int32_t>(header->bitsPerPixel);
}

int32_t pcxWidth(const PcxHeader* header)
{
    return static_cast<int32_t>(header->xMax) - static_cast<int32_t>(header->xMin) + 1;
}

int32_t pcxHeight(const PcxHeader* header)
{
    return static_cast<int32_t>(header->yMax) - static_cast<int32_t>(header->yMin) + 1;
}
