/*
 * Finds the filter module, loads it and calls its operations, each through a request record built
 * on the stack for that one call. hostOpen must succeed before any operation is called: it checks
 * the function pointers once, and the calls after it use them unchecked. The operations return the
 * module's own result codes, which resultWords turns into text for messages. Only the info
 * operation works on a handle opened here; load, save and delete hand the module a file name.
 */
#include "host/host.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/progress.h"

namespace pcxtool {

namespace {

constexpr const char* MODULE_FILE_NAME = "libpcxfilter.so";

// The folder that holds the running binary, from /proc/self/exe.
std::string ownFolder()
{
    // readlink does not end its result with a null, so one byte is kept free for it.
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    // Without a readable link the current folder stands in for the binary's own.
    if (length <= 0)
        return ".";
    path[length] = '\0';
    std::string full(path);
    size_t slash = full.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // For a binary at /pcxtool the slash is at 0, and substr(0, 0) would give an empty folder
    // instead of the root.
    if (slash == 0)
        return "/";
    return full.substr(0, slash);
}

// The module beside the tool (the build tree), else where an install puts
// it: the lib folder beside bin/, plain or multiarch. When none is there,
// the path beside the tool, for the message that says so.
std::string defaultModulePath()
{
    const std::string folder = ownFolder();
    // Order decides: for a tool in /usr/bin, /usr/bin/libpcxfilter.so is tried first, then the
    // same name in /usr/bin/../lib, then in the architecture's folder below that.
    const std::string candidates[] = {folder, folder + "/../lib",
                                      folder + "/../lib/" PCXTOOL_LIBRARY_ARCHITECTURE};
    for (const std::string& candidate : candidates) {
        std::string path = candidate + "/" + MODULE_FILE_NAME;
        if (access(path.c_str(), R_OK) == 0)
            return path;
    }
    return folder + "/" + MODULE_FILE_NAME;
}

struct ResultName {
    int32_t code;
    const char* words;
};

// A code without a row here is described by resultWords as a stop by the kernel's hooks, so a new
// module error needs its own row to be named rightly.
constexpr ResultName RESULT_NAMES[] = {
    {SUCCESS, "success"},
    {ERROR_NO_MEMORY, "out of memory"},
    {ERROR_SEEK, "a seek in the file did not land where asked"},
    {ERROR_WRITE, "writing the file failed"},
    {ERROR_READ, "reading page data failed"},
    {ERROR_NO_FILE_NAME, "no file name given"},
    {ERROR_FORMAT, "not a PCX image of a supported kind"},
    {ERROR_OPEN, "the file cannot be opened"},
    {ERROR_INVALID_ARGUMENT, "invalid request"},
    {ERROR_CREATE, "the file cannot be created or opened for writing"},
    {ERROR_BITS_PER_PIXEL, "unsupported number of bits per pixel"},
    {ERROR_PAGE_RANGE, "page out of range"},
    {ERROR_NOT_MULTIPAGE, "not a multi-page file"},
};

// The bytes of a window of width x height pixels at bitsPerPixel, rows
// padded to 4 bytes; 0 for an empty window.
uint64_t paddedImageBytes(int32_t width, int32_t height, int32_t bitsPerPixel)
{
    // Negative sizes must be stopped before the casts below, which would turn them into huge
    // unsigned numbers.
    if (width < 1 || height < 1 || bitsPerPixel < 1)
        return 0;
    // Bits are rounded up to whole 32-bit units: 101 pixels at 24 bits are 2424 bits, (2424 + 31)
    // / 32 = 76 units, so 304 bytes a row, and 15200 for 50 rows.
    const uint64_t rowBits = static_cast<uint64_t>(width) * static_cast<uint64_t>(bitsPerPixel);
    return (rowBits + 31) / 32 * 4 * static_cast<uint64_t>(height);
}

// The kernel's fetchRow, counting each row on the meter the save request
// carries as its first hook argument.
int32_t KERNEL_CALL meteredFetchRow(BitmapDescriptor* bitmap, BitmapDescriptor* workBitmap,
                                    uint8_t* rowBuffer, int32_t rowIndex, int32_t rowCount,
                                    uint32_t flags, void* meter, void* hookArgB,
                                    PaletteRecord* palette)
{
    // The step comes before the fetch, so a row whose fetch fails is counted too. The kernel's
    // function gets nullptr in the meter's place, as the meter is meant for this wrapper alone.
    rowMeterStep(static_cast<RowMeter*>(meter));
    return rkFetchRow(bitmap, workBitmap, rowBuffer, rowIndex, rowCount, flags, nullptr, hookArgB,
                      palette);
}

}  // namespace

// An environment variable set to nothing counts as not set. The path is not checked here; hostOpen
// reports one that cannot be read.
std::string resolveModulePath(const std::string& explicitPath)
{
    if (!explicitPath.empty())
        return explicitPath;
    const char* fromEnvironment = std::getenv("PCXTOOL_MODULE");
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0')
        return fromEnvironment;
    return defaultModulePath();
}

bool hostOpen(const std::string& modulePath, Host* host, std::string* error)
{
    host->modulePath = modulePath;
    // Tested ahead of the load so that the message can give the system's reason, such as a missing
    // file or a lack of permission.
    if (access(modulePath.c_str(), R_OK) != 0) {
        *error = "cannot load the module " + modulePath + ": " + std::strerror(errno) +
                 " (give its path with --module or PCXTOOL_MODULE)";
        return false;
    }
    // A name without a folder would be searched for on the library path.
    const std::string loadPath =
        modulePath.find('/') == std::string::npos ? "./" + modulePath : modulePath;
    if (rkFilterLoad(loadPath.c_str(), &host->filter) != 1) {
        *error = "cannot load the module " + modulePath + ": not a loadable library";
        return false;
    }
    const RkFilter& f = host->filter;
    // The operations below call these pointers without a test, so a module lacking one is unloaded
    // and refused here.
    if (f.fltInfo == nullptr || f.fltLoad == nullptr || f.fltSave == nullptr ||
        f.fltDeletePage == nullptr) {
        *error = "the module " + modulePath +
                 " lacks one of fltInfo, fltLoad, fltSave and fltDeletePage";
        rkFilterUnload(&host->filter);
        return false;
    }
    // The save's probe asks this module what a file holds.
    rkSetProbeFilter(&host->filter);
    return true;
}

// A Host starts with a null library, so closing one whose module was never loaded does nothing.
void hostClose(Host* host)
{
    if (host->filter.library != nullptr)
        rkFilterUnload(&host->filter);
}

// info is filled only on SUCCESS; after any other result it keeps what it held.
int32_t hostInfo(const Host& host, const std::string& file, int32_t page, PageInfo* info)
{
    int32_t handle = kernelOpen(file.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    if (handle == -1)
        return ERROR_OPEN;
    FileInfoRecord record;
    PageOptions options;
    FilterInfoRequest request;
    rkInfoRequest(&request, &options, handle, &record, page);
    int32_t rc = host.filter.fltInfo(&request);
    // Closed before rc is looked at, so that a refused page does not leave the handle open.
    kernelClose(handle);
    if (rc != SUCCESS)
        return rc;
    info->page = record.pageNumber;
    info->pages = record.totalPages;
    info->width = record.width;
    info->height = record.height;
    info->bitsPerPixel = record.bitsPerPixel;
    info->xResolution = record.xResolution;
    info->yResolution = record.yResolution;
    info->sizeInBytes = record.sizeInBytes;
    info->uncompressedBytes = paddedImageBytes(record.width, record.height, record.bitsPerPixel);
    info->compression.clear();
    // The name ends at the first zero unit or at the end of the array. A unit outside ASCII
    // becomes one '?', so 0x00E9 does not turn into a stray byte in the output.
    for (uint16_t unit : record.compression) {
        if (unit == 0)
            break;
        info->compression.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return SUCCESS;
}

int32_t hostLoad(const Host& host, const std::string& file, int32_t page,
                 BitmapDescriptor* bitmap, LineCallback callback, void* callbackArg)
{
    PageOptions options;
    FilterLoadRequest request;
    rkLoadRequest(&request, &options, file.c_str(), page, bitmap, READ_BUFFER_SIZE);
    // Set after rkLoadRequest has filled the request, so that these values stand. The same
    // argument goes into both callbackArg and userData.
    request.lineCallback = callback;
    request.callbackArg = callbackArg;
    request.userData = callbackArg;
    return host.filter.fltLoad(&request);
}

int32_t hostSave(const Host& host, const std::string& file, BitmapDescriptor* source,
                 const SavePlan& plan, RowMeter* meter)
{
    PageOptions options;
    FilterSaveRequest request;
    rkSaveRequest(&request, &options, file.c_str(), source, plan.bitsPerPixel, plan.pageNumber,
                  plan.pageFlags);
    request.flags = plan.flags;
    request.extraFlags = plan.extraFlags;
    // Without a meter the request keeps the fetchRow that rkSaveRequest gave it.
    if (meter != nullptr) {
        request.fetchRow = meteredFetchRow;
        request.hookArgA = meter;
    }
    return host.filter.fltSave(&request);
}

int32_t hostDelete(const Host& host, const std::string& file, int32_t pageNumber)
{
    // No helper fills this request, so the braces zero each field not set below.
    FilterDeleteRequest request{};
    request.fileName = file.c_str();
    request.pageNumber = pageNumber;
    return host.filter.fltDeletePage(&request);
}

std::string resultWords(int32_t code)
{
    for (const ResultName& name : RESULT_NAMES)
        if (name.code == code)
            return name.words;
    return "the kernel's hooks stopped the operation (result " + std::to_string(code) + ")";
}

}  // namespace pcxtool
