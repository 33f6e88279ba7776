// Ready filter requests wired to the reference hooks, so that every host
// builds them in one place and a new field is one edit.
#include <cstring>

#include "refkernel/imgkernel.h"

namespace {

// Zeroes the request and its page options and points it at them, page set.
template <typename Request>
void startRequest(Request* request, PageOptions* options, int32_t page)
{
    std::memset(request, 0, sizeof *request);
    std::memset(options, 0, sizeof *options);
    options->pageNumber = page;
    request->pageOptions = options;
}

}  // namespace

extern "C" {

RK_API void rkInfoRequest(FilterInfoRequest* request, PageOptions* options, int32_t fileHandle,
                          FileInfoRecord* info, int32_t page)
{
    startRequest(request, options, page);
    std::memset(info, 0, sizeof *info);
    info->structSize = sizeof *info;
    request->fileHandle = fileHandle;
    request->info = info;
}

RK_API void rkLoadRequest(FilterLoadRequest* request, PageOptions* options, const char* fileName,
                          int32_t page, BitmapDescriptor* bitmap, uint32_t readBufferSize)
{
    startRequest(request, options, page);
    request->fileName = fileName;
    request->bitmap = bitmap;
    request->lineCallback = rkLineCallback;
    request->readBufferSize = readBufferSize;
}

RK_API void rkSaveRequest(FilterSaveRequest* request, PageOptions* options, const char* fileName,
                          BitmapDescriptor* bitmap, int32_t bitsPerPixel, int32_t page,
                          uint32_t pageFlags)
{
    startRequest(request, options, page);
    options->pageFlags = pageFlags;
    request->fileName = fileName;
    request->bitmap = bitmap;
    request->bitsPerPixel = bitsPerPixel;
    request->probeFileInfo = rkProbeFileInfo;
    request->prepareSave = rkPrepareSave;
    request->fetchRow = rkFetchRow;
    request->finishSave = rkFinishSave;
}

}  // extern "C"
