// The load worker: decodes one page of a PCX or DCX file and hands it to the
// kernel row by row through the request's line callback.
#include <cstring>

#include "dcx/dcx_directory.h"
#include "filter/result_codes.h"
#include "kernel/kernel_api.h"
#include "ops/pcx_ops.h"
#include "pcx/pcx_decode.h"
#include "pcx/pcx_header.h"
#include "pcx/pcx_merge.h"
#include "pcx/pcx_palette.h"

namespace {

// Spare bytes behind a single-plane row, behind a row's plane lines, and
// behind a merged row.
constexpr int64_t SINGLE_PLANE_SPARE = 20;
constexpr int64_t PLANE_LINES_SPARE = 8;
constexpr int64_t CONVERSION_SPARE = 20;
constexpr int64_t MAX_BLOCK_SIZE = 0xFFFFFFFFll;

// Bitmap depths the kernel may ask a load for.
constexpr int32_t SUPPORTED_DEPTHS[] = {1, 2, 4, 8, 16, 24, 32};

// What a load holds; empty fields (null, handle -1) are skipped on release.
struct LoadJob {
    int32_t handle;
    bool bitmapChanged;
    uint8_t* lineBuffer;
    uint8_t* conversionBuffer;
    uint8_t* inputBuffer;
    PcxHeader header;
    int32_t lineLength;  // L: the header's bytes per plane line, widened with sign
    int32_t planeCount;
    int32_t totalBits;
    uint64_t dataBytes;  // the page's bytes after its header, up to the page's end
    PcxReadState state;  // with the page's decoding way
    PcxMergeWay mergeWay;  // the page's way of merging planes
    bool dataEnded;      // a plane line came back short: this row and every later one are truncated
};

void initLoadJob(LoadJob* job)
{
    std::memset(job, 0, sizeof *job);
    job->handle = -1;
}

bool depthSupported(int32_t bitsPerPixel)
{
    for (int32_t depth : SUPPORTED_DEPTHS)
        if (depth == bitsPerPixel)
            return true;
    return false;
}

int64_t atLeastZero(int64_t value)
{
    return value < 0 ? 0 : value;
}

int64_t larger(int64_t a, int64_t b)
{
    return a > b ? a : b;
}

// A zero-filled block, or null when the size is beyond what kernelAlloc takes
// or the kernel has no memory; zeroing keeps stale memory out of every row.
uint8_t* allocZeroed(int64_t size)
{
    if (size < 0 || size > MAX_BLOCK_SIZE)
        return nullptr;
    auto* block = static_cast<uint8_t*>(kernelAlloc(static_cast<uint32_t>(size)));
    if (block != nullptr)
        std::memset(block, 0, static_cast<size_t>(size));
    return block;
}

// The kernel reads the bitmap's bytesPerLine bytes of every row it is handed,
// so every buffer handed over covers at least that many bytes. Negative lengths
// (from a malformed header or bitmap) size nothing.
int64_t lineBufferSize(const LoadJob* job, const BitmapDescriptor* bitmap)
{
    int64_t lineLength = atLeastZero(job->lineLength);
    if (job->planeCount <= 1)
        return larger(atLeastZero(bitmap->bytesPerLine), lineLength) + SINGLE_PLANE_SPARE;
    return job->planeCount * lineLength + PLANE_LINES_SPARE;
}

int64_t conversionBufferSize(const LoadJob* job, const BitmapDescriptor* bitmap)
{
    int64_t merged = pcxConversionBufferSize(job->planeCount, job->lineLength, job->totalBits);
    return larger(merged, atLeastZero(bitmap->bytesPerLine) + CONVERSION_SPARE);
}

void setBitmapFields(const PcxHeader* header, BitmapDescriptor* bitmap)
{
    bitmap->xResolution = header->hDpi;
    bitmap->yResolution = header->vDpi;
    bitmap->rowOrder = ROW_ORDER_TOP_DOWN;
    if (bitmap->order != 0 && bitmap->order != 1)
        bitmap->order = 0;
}

// Line, conversion (several planes only) and input buffers, in that order.
int32_t allocateBuffers(const FilterLoadRequest* request, LoadJob* job)
{
    job->lineBuffer = allocZeroed(lineBufferSize(job, request->bitmap));
    if (job->lineBuffer == nullptr)
        return ERROR_NO_MEMORY;
    if (job->planeCount >= 2) {
        job->conversionBuffer = allocZeroed(conversionBufferSize(job, request->bitmap));
        if (job->conversionBuffer == nullptr)
            return ERROR_NO_MEMORY;
    }
    job->inputBuffer = static_cast<uint8_t*>(kernelAlloc(request->readBufferSize));
    if (job->inputBuffer == nullptr)
        return ERROR_NO_MEMORY;
    pcxInitReadState(&job->state, job->inputBuffer, request->readBufferSize,
                     pcxLineCoding(&job->header), job->dataBytes);
    job->mergeWay = pcxMergeWayOfProcessor();
    return SUCCESS;
}

// Everything up to the first row: file, page, header, bitmap fields, palette
// and buffers. job->bitmapChanged tells the caller whether a failure here
// must release the bitmap.
int32_t prepareLoad(const FilterLoadRequest* request, LoadJob* job)
{
    job->handle = kernelOpen(request->fileName, KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    if (job->handle == -1)
        return ERROR_OPEN;

    int32_t page = request->pageOptions->pageNumber;
    uint32_t pageStart = 0;
    uint32_t pageEnd = 0;
    if (int32_t rc = dcxLocatePage(job->handle, &page, &pageStart, &pageEnd); rc != SUCCESS)
        return rc;
    if (int32_t rc = pcxReadHeader(job->handle, pageStart, &job->header); rc != SUCCESS)
        return rc;
    // A page cut inside its header (a DCX page that ends within 128 bytes of
    // its start) is refused as a plain file cut there is: the header read
    // took the next page's bytes.
    const uint64_t dataStart = static_cast<uint64_t>(pageStart) + PCX_HEADER_SIZE;
    if (dataStart > pageEnd)
        return ERROR_FORMAT;
    job->dataBytes = pageEnd - dataStart;

    job->lineLength = job->header.bytesPerLine;
    job->planeCount = job->header.planeCount;
    job->totalBits = pcxTotalBits(&job->header);

    setBitmapFields(&job->header, request->bitmap);
    job->bitmapChanged = true;
    if (int32_t rc = pcxLoadPalette(job->handle, &job->header, pageStart, pageEnd, request->bitmap);
        rc != SUCCESS)
        return rc;

    // Two planes merge soundly only as two planes of one bit; any other total
    // selects a merge that reads planes the row does not have, so such a page
    // is refused before any buffer is sized for it or any row delivered.
    if (job->planeCount == 2 && job->totalBits != 2)
        return ERROR_FORMAT;

    return allocateBuffers(request, job);
}

// Decodes one plane line; a line the data did not fill ends the data for
// this row and every later one.
void decodeLine(LoadJob* job, uint8_t* line)
{
    if (pcxReadLine(job->handle, line, job->lineLength, &job->state) < job->lineLength)
        job->dataEnded = true;
}

// Decodes one row's plane lines and returns the row to hand over. With a
// bytes per line of 0 or less nothing is decoded and the zeroed row stands,
// needing no data.
const uint8_t* decodeRow(LoadJob* job)
{
    int32_t length = job->lineLength;
    if (job->planeCount <= 1) {
        if (length > 0)
            decodeLine(job, job->lineBuffer);
        return job->lineBuffer;
    }
    if (length > 0) {
        for (int32_t plane = 0; plane < job->planeCount; ++plane)
            decodeLine(job, job->lineBuffer + static_cast<int64_t>(plane) * length);
        pcxMergePlanesWith(job->lineBuffer, length, job->planeCount, job->totalBits, job->mergeWay,
                           job->conversionBuffer);
    }
    return job->conversionBuffer;
}

int32_t rowFlags(int32_t row, int32_t rows, bool truncated)
{
    int32_t flags = LINE_FLAGS_ALWAYS;
    if (row == 0)
        flags |= LINE_FLAG_FIRST;
    if (row == rows - 1)
        flags |= LINE_FLAG_LAST;
    if (truncated)
        flags |= LINE_FLAG_TRUNCATED;
    return flags;
}

// Hands every row of the bitmap to the callback, the rows the page's data
// did not fill flagged as truncated; the callback's first result other than
// 1 stops the load and becomes the load's result.
int32_t deliverRows(const FilterLoadRequest* request, LoadJob* job)
{
    BitmapDescriptor* bitmap = request->bitmap;
    int32_t rows = bitmap->height;
    for (int32_t row = 0; row < rows; ++row) {
        const uint8_t* rowData = decodeRow(job);
        int32_t rc = request->lineCallback(request->userData, bitmap, rowData,
                                           rowFlags(row, rows, job->dataEnded), row, 1,
                                           request->callbackArg);
        if (rc != SUCCESS)
            return rc;
    }
    return SUCCESS;
}

// Buffers first (input, conversion, line), then the file; a failure of the
// load itself after the bitmap was changed releases the bitmap last.
void releaseLoad(LoadJob* job, BitmapDescriptor* bitmap, bool releaseBitmap)
{
    if (job->inputBuffer != nullptr)
        kernelFree(job->inputBuffer);
    if (job->conversionBuffer != nullptr)
        kernelFree(job->conversionBuffer);
    if (job->lineBuffer != nullptr)
        kernelFree(job->lineBuffer);
    if (job->handle != -1)
        kernelClose(job->handle);
    if (releaseBitmap)
        kernelReleaseBitmap(bitmap);
}

}  // namespace

int32_t pcxLoad(FilterLoadRequest* request)
{
    if (request == nullptr)
        return ERROR_INVALID_ARGUMENT;
    if (!depthSupported(request->bitmap->bitsPerPixel))
        return ERROR_BITS_PER_PIXEL;
    if (request->fileName == nullptr)
        return ERROR_INVALID_ARGUMENT;

    LoadJob job;
    initLoadJob(&job);
    int32_t rc = prepareLoad(request, &job);
    bool releaseBitmap = rc != SUCCESS && job.bitmapChanged;
    if (rc == SUCCESS)
        rc = deliverRows(request, &job);
    releaseLoad(&job, request->bitmap, releaseBitmap);
    return rc;
}
