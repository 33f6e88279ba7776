// Loading filter modules by path, and the probe hook that asks the last
// loaded (or chosen) filter what a file holds.
#include "refkernel/rk_library.h"
#include "refkernel/rk_state.h"

using rk::KernelState;
using rk::state;

namespace {

// An export found by name and, where the platform has them, by ordinal;
// when both exist they must be the same function.
bool resolve(void* library, const char* name, uint16_t ordinal, void** function)
{
    void* byName = rk::librarySymbol(library, name);
    void* byOrdinal = rk::libraryOrdinal(library, ordinal);
    // An export found by neither lookup is not a disagreement: function becomes null and the
    // result is still true. Only two different non-null addresses give false, and then function is
    // left as it was.
    if (byName != nullptr && byOrdinal != nullptr && byName != byOrdinal)
        return false;
    *function = byName != nullptr ? byName : byOrdinal;
    return true;
}

// Resolves into a plain pointer first and casts afterwards, so one lookup serves each export's own
// function type.
template <typename Function>
bool resolveAs(void* library, const char* name, uint16_t ordinal, Function* function)
{
    void* found = nullptr;
    if (!resolve(library, name, ordinal, &found))
        return false;
    *function = reinterpret_cast<Function>(found);
    return true;
}

}  // namespace

extern "C" {

// Returns 1 with filter filled and the same filter installed as the probe filter, or 0. Once the
// arguments pass, filter is emptied before anything can fail, so a failed load never leaves old
// pointers in it.
RK_API int32_t rkFilterLoad(const char* path, RkFilter* filter)
{
    if (path == nullptr || filter == nullptr)
        return 0;
    *filter = RkFilter{};
    void* library = rk::libraryOpen(path);
    if (library == nullptr)
        return 0;
    RkFilter loaded{};
    loaded.library = library;
    // The chain stops at the first export whose name and ordinal disagree. An export that is
    // simply absent leaves its pointer null and the load goes on, so users of a loaded filter must
    // check the pointer they need, as rkProbeFileInfo does with fltInfo.
    bool agreed =
        resolveAs(library, "DllMain", ORDINAL_DLLMAIN, &loaded.dllMain) &&
        resolveAs(library, "fltInfo", ORDINAL_FLT_INFO, &loaded.fltInfo) &&
        resolveAs(library, "fltLoad", ORDINAL_FLT_LOAD, &loaded.fltLoad) &&
        resolveAs(library, "fltSave", ORDINAL_FLT_SAVE, &loaded.fltSave) &&
        resolveAs(library, "fltDeletePage", ORDINAL_FLT_DELETE_PAGE, &loaded.fltDeletePage);
    if (!agreed) {
        // No one else has the library handle yet, so it has to be closed here or it would stay
        // loaded.
        rk::libraryClose(library);
        return 0;
    }
    *filter = loaded;
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.probeFilter = loaded;
    return 1;
}

RK_API void rkFilterUnload(RkFilter* filter)
{
    if (filter == nullptr || filter->library == nullptr)
        return;
    {
        KernelState& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        // The probe filter is a copy holding pointers into this library. It is emptied before the
        // library closes, so that a later probe finds no filter instead of an address in unloaded
        // code; a probe filter from another library stays.
        if (s.probeFilter.library == filter->library)
            s.probeFilter = RkFilter{};
    }
    rk::libraryClose(filter->library);
    *filter = RkFilter{};
}

RK_API void rkSetProbeFilter(const RkFilter* filter)
{
    KernelState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Only the struct is copied: the library still belongs to whoever loaded it. Null leaves no
    // probe filter, and probes then answer ERROR_FORMAT.
    s.probeFilter = filter != nullptr ? *filter : RkFilter{};
}

RK_API int32_t KERNEL_CALL rkProbeFileInfo(const char* fileName, FileInfoRecord* info,
                                           uint32_t infoSize, int32_t reserved1, int32_t reserved2)
{
    (void)reserved1;
    (void)reserved2;
    KernelState& s = state();
    FltInfoFunction probe;
    {
        // The lock covers only the count and the copy of the pointer. openFile, closeFile and the
        // filter's own service calls take the same mutex, so holding it across them would
        // deadlock.
        std::lock_guard<std::mutex> guard(s.lock);
        RkFaultKind how;
        rk::countCall(s, RK_CALL_PROBE, &how);
        probe = s.probeFilter.fltInfo;
    }
    int32_t handle = -1;
    int32_t result;
    // The checks run from cheapest to dearest: arguments, then the filter, then the file. The file
    // is opened only when there is a filter to ask, and handle stays -1 for the log if the open is
    // never reached.
    if (info == nullptr || infoSize < sizeof(FileInfoRecord))
        result = ERROR_INVALID_ARGUMENT;
    else if (probe == nullptr)
        result = ERROR_FORMAT;
    else if ((handle = rk::openFile(fileName, KERNEL_OPEN_READ, KERNEL_PERMISSION_READ)) < 0)
        result = ERROR_OPEN;
    else {
        PageOptions options{};
        options.pageNumber = 1;
        FilterInfoRequest request{};
        request.fileHandle = handle;
        request.info = info;
        request.pageOptions = &options;
        // The filter's own calls through the handle are ordinary service calls.
        result = probe(&request);
        // openFile and closeFile do the work of the services without counting or logging, so the
        // log shows the probe and the filter's calls but not this open and close.
        rk::closeFile(handle);
    }
    std::lock_guard<std::mutex> guard(s.lock);
    rk::logCall(s, RK_CALL_PROBE, handle, 0, 0, result);
    return result;
}

}  // extern "C"
