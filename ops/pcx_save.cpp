// The save worker: writes the source bitmap as one PCX page, as a plain file
// or as a page of a DCX container, through the kernel's save hooks.
#include <cstdint>
#include <cstring>

#include "dcx/dcx_place.h"
#include "filter/result_codes.h"
#include "kernel/kernel_api.h"
#include "ops/pcx_ops.h"
#include "pcx/pcx_encode.h"
#include "pcx/pcx_header.h"
#include "pcx/pcx_split.h"

namespace {

constexpr int32_t RGB_DEPTH = 24;
constexpr int32_t PLANES_RGB = 3;
constexpr int32_t TWO_COLOURS = 2;
constexpr int32_t SIXTEEN_COLOURS = 16;
constexpr int32_t TRAILER_COLOURS = 256;
constexpr uint32_t TRIPLET = 3;
// The largest work bitmap width whose buffer sizes and line length stay in range.
constexpr int32_t MAX_WIDTH = INT32_MAX - 8;

// What a save holds, each field empty until acquired; released by releaseSave.
struct SaveJob {
    FilterSaveRequest* request = nullptr;
    bool prepared = false;  // prepareSave was called: finishSave is owed
    uint32_t flagsCopy = 0;
    BitmapDescriptor* workBitmap = nullptr;
    uint8_t* rowBuffer = nullptr;
    PaletteRecord* palette = nullptr;
    uint8_t* encodeBuffer = nullptr;
    uint8_t* planeBuffer = nullptr;
    DcxPlacement placement{-1, nullptr, 0, 0, 0, DCX_ENTRY_APPEND, 0};
    int32_t lineLength = 0;
    bool invertRows = false;
    PcxPackWay packWay = PCX_PACK_BYTES;  // the page's ways, chosen once
    PcxSplitWay splitWay = PCX_SPLIT_BYTES;
};

// Placement's directory copy, the file, finishSave once, then the buffers:
// the order placement releases in when it fails itself.
void releaseSave(SaveJob* job)
{
    if (job->placement.directory != nullptr)
        kernelFree(job->placement.directory);
    if (job->placement.handle != -1)
        kernelClose(job->placement.handle);
    if (job->prepared)
        job->request->finishSave(job->request->bitmap, &job->workBitmap, &job->flagsCopy,
                                 &job->rowBuffer, &job->palette);
    if (job->planeBuffer != nullptr)
        kernelFree(job->planeBuffer);
    if (job->encodeBuffer != nullptr)
        kernelFree(job->encodeBuffer);
}

bool isSavedDepth(int32_t bitsPerPixel)
{
    return bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 ||
           bitsPerPixel == RGB_DEPTH;
}

int32_t writeExactly(int32_t handle, const void* data, uint32_t count)
{
    int32_t written = kernelWrite(handle, data, count);
    return static_cast<int64_t>(written) == static_cast<int64_t>(count) ? SUCCESS : ERROR_WRITE;
}

// Palette entries are blue, green, red, reserved; the file stores red, green, blue.
void putColour(uint8_t* triplet, const uint8_t* entry)
{
    triplet[0] = entry[2];
    triplet[1] = entry[1];
    triplet[2] = entry[0];
}

bool isColour(const uint8_t* entry, uint8_t red, uint8_t green, uint8_t blue)
{
    return entry[2] == red && entry[1] == green && entry[0] == blue;
}

bool readsPaletteForMap(int32_t depth, int32_t workDepth)
{
    return depth == 1 || workDepth == 1 || (depth == 4 && workDepth != 8);
}

// The header's colour map. A white-then-black pair is stored as black then
// white, and the rows are complemented to keep every pixel's colour.
void fillColourMap(SaveJob* job, PcxHeader* header)
{
    int32_t depth = job->request->bitsPerPixel;
    int32_t workDepth = job->workBitmap->bitsPerPixel;
    uint8_t* map = header->colorMap;
    if (depth == 1 || workDepth == 1) {
        const uint8_t* first = job->palette->entries[0];
        const uint8_t* second = job->palette->entries[1];
        if (isColour(first, 255, 255, 255) && isColour(second, 0, 0, 0)) {
            std::memset(map, 0, TRIPLET);
            std::memset(map + TRIPLET, 255, TRIPLET);
            job->invertRows = true;
            return;
        }
        for (int32_t i = 0; i < TWO_COLOURS; ++i)
            putColour(map + TRIPLET * i, job->palette->entries[i]);
    } else if (depth == 4 && workDepth == 8) {
        // The kernel reduced an 8-bit image to 16 grey levels.
        for (int32_t i = 0; i < SIXTEEN_COLOURS; ++i)
            std::memset(map + TRIPLET * i, 17 * i, TRIPLET);
    } else if (depth == 4) {
        for (int32_t i = 0; i < SIXTEEN_COLOURS; ++i)
            putColour(map + TRIPLET * i, job->palette->entries[i]);
    }
}

// What the hooks handed over must let the save run without reading outside it.
int32_t checkPrepared(const SaveJob* job)
{
    const BitmapDescriptor* work = job->workBitmap;
    if (work == nullptr || job->rowBuffer == nullptr || job->request->bitmap == nullptr)
        return ERROR_INVALID_ARGUMENT;
    if (work->width <= 0 || job->request->bitmap->height < 0)
        return ERROR_INVALID_ARGUMENT;
    int32_t depth = job->request->bitsPerPixel;
    bool needsPalette = readsPaletteForMap(depth, work->bitsPerPixel) || depth == 8;
    if (needsPalette && job->palette == nullptr)
        return ERROR_INVALID_ARGUMENT;
    if (work->width > MAX_WIDTH)
        return ERROR_NO_MEMORY;
    return SUCCESS;
}

// encodeBuffer for the packer's worst case, and for 24 bits one plane line;
// the plane line's byte past an odd width stays 0.
int32_t allocateBuffers(SaveJob* job)
{
    const BitmapDescriptor* work = job->workBitmap;
    auto encodeSize = static_cast<uint32_t>(2 * static_cast<int64_t>(work->width) + 4);
    job->encodeBuffer = static_cast<uint8_t*>(kernelAlloc(encodeSize));
    if (job->encodeBuffer == nullptr)
        return ERROR_NO_MEMORY;
    if (job->request->bitsPerPixel != RGB_DEPTH)
        return SUCCESS;
    int32_t planeSize = work->bytesPerLine > job->lineLength ? work->bytesPerLine : job->lineLength;
    job->planeBuffer = static_cast<uint8_t*>(kernelAlloc(static_cast<uint32_t>(planeSize)));
    if (job->planeBuffer == nullptr)
        return ERROR_NO_MEMORY;
    std::memset(job->planeBuffer, 0, static_cast<size_t>(planeSize));
    return SUCCESS;
}

int32_t writeHeader(SaveJob* job)
{
    const BitmapDescriptor* work = job->workBitmap;
    PcxHeader header;
    pcxComposeHeader(work->width, work->height, job->request->bitsPerPixel, work->xResolution,
                     work->yResolution, &header);
    fillColourMap(job, &header);
    return writeExactly(job->placement.handle, &header, PCX_HEADER_SIZE);
}

int32_t writePackedLine(SaveJob* job, const uint8_t* line)
{
    int32_t packed = pcxPackRowWith(line, job->lineLength, job->encodeBuffer, job->packWay);
    return writeExactly(job->placement.handle, job->encodeBuffer, static_cast<uint32_t>(packed));
}

// One fetched row: complemented when the colour map was exchanged, then one
// packed line, or three (byte k of each pixel to plane k) at 24 bits.
int32_t writeRow(SaveJob* job, int32_t rowIndex)
{
    FilterSaveRequest* request = job->request;
    int32_t rc = request->fetchRow(request->bitmap, job->workBitmap, job->rowBuffer, rowIndex, 1,
                                   request->flags, request->hookArgA, request->hookArgB,
                                   job->palette);
    if (rc != SUCCESS)
        return rc;
    if (job->invertRows) {
        for (int32_t i = 0; i < job->workBitmap->bytesPerLine; ++i)
            job->rowBuffer[i] = static_cast<uint8_t>(~job->rowBuffer[i]);
    }
    if (request->bitsPerPixel != RGB_DEPTH)
        return writePackedLine(job, job->rowBuffer);

    int32_t width = job->workBitmap->width;
    for (int32_t plane = 0; plane < PLANES_RGB; ++plane) {
        pcxSplitPlaneWith(job->rowBuffer, plane, width, job->splitWay, job->planeBuffer);
        if (int32_t written = writePackedLine(job, job->planeBuffer); written != SUCCESS)
            return written;
    }
    return SUCCESS;
}

// Rows in the order that puts the image's top row first in the file: the
// source bitmap's own order and height decide, not the work bitmap's.
int32_t writeRows(SaveJob* job)
{
    const BitmapDescriptor* source = job->request->bitmap;
    bool bottomUp = source->rowOrder == ROW_ORDER_BOTTOM_UP;
    for (int32_t i = 0; i < source->height; ++i) {
        int32_t rowIndex = bottomUp ? source->height - 1 - i : i;
        if (int32_t rc = writeRow(job, rowIndex); rc != SUCCESS)
            return rc;
    }
    return SUCCESS;
}

// The 256-colour trailer: the marker byte, then colour i from palette entry i.
int32_t writeTrailer(SaveJob* job)
{
    const uint8_t marker = PCX_PALETTE_MARKER;
    if (int32_t rc = writeExactly(job->placement.handle, &marker, 1); rc != SUCCESS)
        return rc;
    uint8_t colours[TRIPLET * TRAILER_COLOURS];
    for (int32_t i = 0; i < TRAILER_COLOURS; ++i)
        putColour(colours + TRIPLET * i, job->palette->entries[i]);
    return writeExactly(job->placement.handle, colours, sizeof colours);
}

int32_t savePage(SaveJob* job)
{
    FilterSaveRequest* request = job->request;
    job->flagsCopy = request->flags;
    job->prepared = true;
    int32_t prepared = request->prepareSave(request->bitmap, &job->workBitmap,
                                            request->bitsPerPixel, &job->flagsCopy,
                                            &job->rowBuffer, 1, request->hookArgA,
                                            request->hookArgB, &job->palette);
    request->flags = job->flagsCopy;
    if (prepared < 1)
        return prepared;
    if (int32_t rc = checkPrepared(job); rc != SUCCESS)
        return rc;

    // fetchRow learns that it moves 24-bit pixels unchanged; finishSave keeps
    // the flags as prepareSave left them.
    if (request->bitmap->bitsPerPixel == RGB_DEPTH && request->bitsPerPixel == RGB_DEPTH)
        request->flags |= SAVE_FLAG_RGB_SOURCE;

    job->lineLength = pcxLineLength(job->workBitmap->width, request->bitsPerPixel);
    job->packWay = pcxPackWayOfProcessor();
    job->splitWay = pcxSplitWayOfProcessor();
    if (int32_t rc = allocateBuffers(job); rc != SUCCESS)
        return rc;
    if (int32_t rc = dcxPlacePage(request, &job->placement); rc != SUCCESS)
        return rc;
    if (int32_t rc = writeHeader(job); rc != SUCCESS)
        return rc;
    if (int32_t rc = writeRows(job); rc != SUCCESS)
        return rc;
    if (request->bitsPerPixel == 8) {
        if (int32_t rc = writeTrailer(job); rc != SUCCESS)
            return rc;
    }
    // Only a complete page is listed: the directory goes in last.
    return dcxCommitPlacement(&job->placement);
}

}  // namespace

int32_t pcxSave(FilterSaveRequest* request)
{
    if (request == nullptr)
        return ERROR_INVALID_ARGUMENT;
    if (!isSavedDepth(request->bitsPerPixel))
        return ERROR_BITS_PER_PIXEL;
    if (request->prepareSave == nullptr || request->fetchRow == nullptr ||
        request->finishSave == nullptr)
        return ERROR_INVALID_ARGUMENT;
    SaveJob job;
    job.request = request;
    int32_t rc = savePage(&job);
    releaseSave(&job);
    return rc;
}
