// The tool's side of the filter boundary: it plays the imaging kernel for
// the module, loading it by path and calling its four operations with the
// reference kernel's services, bitmaps and hooks.
#ifndef PCXTOOL_HOST_H
#define PCXTOOL_HOST_H

#include <cstdint>
#include <string>

#include "filter/pcx_format.h"
#include "refkernel/imgkernel.h"

namespace pcxtool {

struct RowMeter;  // host/progress.h

constexpr uint32_t READ_BUFFER_SIZE = 65536;

struct Host {
    RkFilter filter{};
    std::string modulePath;
};

// The module path: the explicit one if given, else $PCXTOOL_MODULE, else
// libpcxfilter.so next to the tool's own binary or, installed, in ../lib/
// (or the multiarch folder below it) from there.
std::string resolveModulePath(const std::string& explicitPath);

// Loads the module and checks its four operations are there.
bool hostOpen(const std::string& modulePath, Host* host, std::string* error);
void hostClose(Host* host);

// What the info operation reports about one page.
struct PageInfo {
    int32_t page = 0;
    int32_t pages = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int32_t xResolution = 0;
    int32_t yResolution = 0;
    uint32_t sizeInBytes = 0;  // as the module reports it: saturates at 0xFFFFFFFF
    uint64_t uncompressedBytes = 0;  // rows padded to 4 bytes, computed here in full
    std::string compression;
};

// Opens the file read-only and asks fltInfo about one page. The module's
// result code, or ERROR_OPEN when the kernel cannot open the file.
int32_t hostInfo(const Host& host, const std::string& file, int32_t page, PageInfo* info);

// Decodes one page into the bitmap through fltLoad, each row handed to the
// callback (the reference kernel's rkLineCallback stores it).
int32_t hostLoad(const Host& host, const std::string& file, int32_t page,
                 BitmapDescriptor* bitmap, LineCallback callback, void* callbackArg);

// How a save places its page (see the page placement of the module).
struct SavePlan {
    int32_t bitsPerPixel = 8;
    int32_t pageNumber = 1;
    uint32_t pageFlags = 0;
    uint32_t flags = 0;
    uint32_t extraFlags = 0;
};

// Saves the source bitmap as one page through fltSave with the reference
// kernel's save hooks; a meter (may be null) counts the rows fetched.
int32_t hostSave(const Host& host, const std::string& file, BitmapDescriptor* source,
                 const SavePlan& plan, RowMeter* meter = nullptr);

// Removes a page through fltDeletePage; pageNumber -1 is the last page.
int32_t hostDelete(const Host& host, const std::string& file, int32_t pageNumber);

// A result code in words, for messages.
std::string resultWords(int32_t code);

}  // namespace pcxtool

#endif
