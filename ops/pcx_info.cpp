// The info worker: what one page of a PCX or DCX file holds, from the
// directory and the page's header alone.
#include <cstring>

#include "dcx/dcx_directory.h"
#include "filter/result_codes.h"
#include "kernel/kernel_api.h"
#include "ops/pcx_ops.h"
#include "pcx/pcx_header.h"

namespace {

constexpr uint8_t PCX_MAX_VERSION = 5;
constexpr int32_t FORMAT_PCX = 1;

// Compression names in 16-bit characters with their terminating zero: "Run
// Length" (22 bytes) for run-length pages, "None" (10 bytes) for stored ones.
constexpr uint16_t RUN_LENGTH_NAME[] = {'R', 'u', 'n', ' ', 'L', 'e', 'n', 'g', 't', 'h', 0};
constexpr uint16_t STORED_NAME[] = {'N', 'o', 'n', 'e', 0};
static_assert(sizeof(RUN_LENGTH_NAME) == 22, "the run-length name takes 22 bytes");
static_assert(sizeof(STORED_NAME) == 10, "the stored name takes 10 bytes");

// Depth reported for each total bits up to 24; 0 marks a refused total.
// Three planes of one bit are reported as a 4-bit image.
constexpr int32_t REPORTED_DEPTH[25] = {0, 1, 2, 4, 4, 0, 0, 0, 8, 0, 0, 0, 0,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 24};

int32_t reportedDepth(int32_t totalBits)
{
    if (totalBits < 0 || totalBits > 24)
        return 0;
    return REPORTED_DEPTH[totalBits];
}

// Rows padded to 4 bytes. A window of positive width and height too large
// for 32 bits reports 0xFFFFFFFF rather than a small wrapped size; windows of
// zero or negative width or height keep the wrapping unsigned 32-bit
// arithmetic callers have always been given for them.
uint32_t uncompressedSize(int32_t bitsPerPixel, int32_t width, int32_t height)
{
    if (width > 0 && height > 0) {
        const uint64_t rowBits = static_cast<uint64_t>(bitsPerPixel) * static_cast<uint64_t>(width) + 31u;
        const uint64_t size = rowBits / 32u * 4u * static_cast<uint64_t>(height);
        return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
    }
    uint32_t rowBits = static_cast<uint32_t>(bitsPerPixel) * static_cast<uint32_t>(width) + 31u;
    return rowBits / 32u * 4u * static_cast<uint32_t>(height);
}

void writeCompressionName(const PcxHeader* header, FileInfoRecord* info)
{
    if (pcxLineCoding(header) == PCX_LINES_STORED)
        std::memcpy(info->compression, STORED_NAME, sizeof STORED_NAME);
    else
        std::memcpy(info->compression, RUN_LENGTH_NAME, sizeof RUN_LENGTH_NAME);
}

// The page count and the requested page's number and start. Both locating
// calls fail only for want of memory, which the info reports as ERROR_FORMAT.
int32_t locate(int32_t handle, int32_t requested, int32_t* totalPages, int32_t* page,
               uint32_t* pageStart)
{
    uint32_t countStart = 0;
    uint32_t countEnd = 0;
    int32_t count = DCX_COUNT_PAGES;
    if (dcxLocatePage(handle, &count, &countStart, &countEnd) != SUCCESS)
        return ERROR_FORMAT;

    uint32_t pageEnd = 0;
    int32_t located = requested;
    if (dcxLocatePage(handle, &located, pageStart, &pageEnd) != SUCCESS)
        return ERROR_FORMAT;

    *totalPages = count;
    *page = located;
    return SUCCESS;
}

}  // namespace

int32_t pcxInfo(FilterInfoRequest* request)
{
    if (request == nullptr)
        return ERROR_INVALID_ARGUMENT;

    int32_t handle = request->fileHandle;
    kernelSeek(handle, 0, KERNEL_SEEK_START);

    int32_t totalPages = 0;
    int32_t page = 0;
    uint32_t pageStart = 0;
    if (int32_t rc = locate(handle, request->pageOptions->pageNumber, &totalPages, &page, &pageStart);
        rc != SUCCESS)
        return rc;

    PcxHeader header;
    if (int32_t rc = pcxReadHeader(handle, pageStart, &header); rc != SUCCESS)
        return rc;
    if (header.version > PCX_MAX_VERSION)
        return ERROR_FORMAT;

    FileInfoRecord* info = request->info;
    int32_t totalBits = pcxTotalBits(&header);
    int32_t width = pcxWidth(&header);
    int32_t height = pcxHeight(&header);
    info->format = FORMAT_PCX;
    info->width = width;
    info->height = height;
    // A refused depth leaves its total bits in the record.
    info->bitsPerPixel = totalBits;

    int32_t depth = reportedDepth(totalBits);
    if (depth == 0)
        return ERROR_FORMAT;
    info->bitsPerPixel = depth;

    info->sizeInBytes = uncompressedSize(depth, width, height);
    info->xResolution = header.hDpi;
    info->yResolution = header.vDpi;
    info->rowOrder = ROW_ORDER_TOP_DOWN;
    info->order = 0;
    writeCompressionName(&header, info);
    info->pageNumber = page;
    info->totalPages = totalPages;
    return SUCCESS;
}
