/*
 * Runs the module's info and load operations, supplies the hooks for its saves and records what
 * happens on the way. planHook arms one failure and clears the record; the hooks then count their
 * calls in shared state and pass them on to the reference hooks unless the planned call has come.
 * loadPage asks for a page's info, loads it into a bitmap of that size and keeps a copy to
 * compare, while listedOffsets and pageBytes work on a file's raw bytes without the module. Call
 * planHook before each operation, or counts carry over from the last one.
 */
#include "sweep_support.h"

#include <cstring>

#include <gtest/gtest.h>

#include "filter/pcx_format.h"
#include "filter/result_codes.h"

namespace sweep {

namespace {

HookPlan activePlan;
HookRecord record;

// Counts the call; true when it is the planned failure.
bool planned(RkCallKind hook)
{
    // Counting comes before the test, so nth starts at 1. With nth 3 the third call fails and the
    // fourth goes through again. The default plan names no real hook and matches nothing.
    uint32_t nth = ++record.calls[hook];
    if (activePlan.hook != hook || activePlan.nth != nth)
        return false;
    record.fired = true;
    return true;
}

// Stores the row as the reference callback does and keeps its flags.
int32_t KERNEL_CALL flagKeepingCallback(void* userData, BitmapDescriptor* bitmap,
                                        const uint8_t* rowData, int32_t rowFlags,
                                        int32_t rowIndex, int32_t rowCount, void* callbackArg)
{
    // callbackArg carries the caller's vector here, so the reference callback gets null in its
    // place. The flags are kept before the row is stored, whatever that call returns.
    static_cast<std::vector<int32_t>*>(callbackArg)->push_back(rowFlags);
    return rkLineCallback(userData, bitmap, rowData, rowFlags, rowIndex, rowCount, nullptr);
}

}  // namespace

void putFiles(const FileSet& files, const std::vector<std::string>& absent)
{
    for (const auto& [name, bytes] : files)
        fixture::putFile(name, bytes);
    // Removal comes last, so a name given in both arguments ends up absent.
    for (const std::string& name : absent)
        rkMemoryFileRemove(name.c_str());
}

void planHook(const HookPlan& plan)
{
    activePlan = plan;
    // A fresh record also brings back the marks for "not seen yet": -1 for the row and handle
    // count, UINT32_MAX for the probe's log position.
    record = HookRecord{};
}

const HookRecord& hookRecord()
{
    return record;
}

int32_t KERNEL_CALL sweepLineCallback(void* userData, BitmapDescriptor* bitmap,
                                      const uint8_t* rowData, int32_t rowFlags, int32_t rowIndex,
                                      int32_t rowCount, void* callbackArg)
{
    // The row is noted before a planned failure returns, so lastLineRow and rowFlags include the
    // row that was refused.
    record.lastLineRow = rowIndex;
    record.rowFlags.push_back(rowFlags);
    if (planned(RK_CALL_LINE_CALLBACK))
        return activePlan.value;
    return rkLineCallback(userData, bitmap, rowData, rowFlags, rowIndex, rowCount, callbackArg);
}

int32_t KERNEL_CALL sweepProbe(const char* fileName, FileInfoRecord* info, uint32_t infoSize,
                               int32_t reserved1, int32_t reserved2)
{
    // Only the first probe sets this; later ones leave it, so it stays the index of the first call
    // logged after that entry.
    if (record.probeLogStart == UINT32_MAX)
        record.probeLogStart = rkLogSize();
    if (planned(RK_CALL_PROBE))
        return activePlan.value;
    return rkProbeFileInfo(fileName, info, infoSize, reserved1, reserved2);
}

int32_t KERNEL_CALL sweepPrepare(BitmapDescriptor* bitmap, BitmapDescriptor** workBitmap,
                                 int32_t bitsPerPixel, uint32_t* flags, uint8_t** rowBuffer,
                                 int32_t rowCount, void* hookArgA, void* hookArgB,
                                 PaletteRecord** palette)
{
    // A planned failure returns before the reference hook runs, so the work bitmap, row buffer and
    // palette pointers stay as the caller set them.
    if (planned(RK_CALL_PREPARE_SAVE))
        return activePlan.value;
    return rkPrepareSave(bitmap, workBitmap, bitsPerPixel, flags, rowBuffer, rowCount, hookArgA,
                         hookArgB, palette);
}

int32_t KERNEL_CALL sweepFetch(BitmapDescriptor* bitmap, BitmapDescriptor* workBitmap,
                               uint8_t* rowBuffer, int32_t rowIndex, int32_t rowCount,
                               uint32_t flags, void* hookArgA, void* hookArgB,
                               PaletteRecord* palette)
{
    if (planned(RK_CALL_FETCH_ROW))
        return activePlan.value;
    return rkFetchRow(bitmap, workBitmap, rowBuffer, rowIndex, rowCount, flags, hookArgA,
                      hookArgB, palette);
}

int32_t KERNEL_CALL sweepFinish(BitmapDescriptor* bitmap, BitmapDescriptor** workBitmap,
                                uint32_t* flags, uint8_t** rowBuffer, PaletteRecord** palette)
{
    // This hook is counted directly and not through planned(), so a plan that names it never fires
    // and the cleanup is passed on each time.
    ++record.calls[RK_CALL_FINISH_SAVE];
    // Taken before the reference hook runs; if there are several calls, the last one's count
    // stays.
    record.handlesAtFinish = rkOpenHandles();
    return rkFinishSave(bitmap, workBitmap, flags, rowBuffer, palette);
}

bool PageImage::operator==(const PageImage& other) const
{
    // The result code takes part, so two pages whose info failed with the same code are equal,
    // their other fields being untouched.
    return result == other.result && width == other.width && height == other.height &&
           depth == other.depth && rows == other.rows && flags == other.flags &&
           palette == other.palette;
}

Bytes paletteOf(const BitmapDescriptor* bitmap)
{
    int32_t colours = 0;
    const uint8_t* entries = rkBitmapPalette(bitmap, &colours);
    if (entries == nullptr)
        return {};
    // Four bytes for each colour, so 16 colours give 64 bytes.
    return Bytes(entries, entries + 4 * colours);
}

PageImage loadPage(const std::string& name, int32_t page)
{
    PageImage image;
    int32_t handle = kernelOpen(name.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    if (handle == -1) {
        image.result = ERROR_OPEN;
        return image;
    }
    FileInfoRecord info;
    PageOptions options;
    FilterInfoRequest infoRequest;
    rkInfoRequest(&infoRequest, &options, handle, &info, page);
    image.result = fixture::module().fltInfo(&infoRequest);
    // Closed before the result is looked at, so the early return leaves no handle open; the load
    // below goes by name.
    kernelClose(handle);
    if (image.result != SUCCESS)
        return image;
    image.width = info.width;
    image.height = info.height;
    image.depth = info.bitsPerPixel;
    BitmapDescriptor* bitmap = rkBitmapCreate(info.width, info.height, info.bitsPerPixel);
    if (bitmap == nullptr) {
        image.result = ERROR_NO_MEMORY;
        return image;
    }
    FilterLoadRequest request;
    rkLoadRequest(&request, &options, name.c_str(), page, bitmap, TOOL_READ_BUFFER_SIZE);
    request.lineCallback = flagKeepingCallback;
    request.callbackArg = &image.flags;
    image.result = fixture::module().fltLoad(&request);
    // Rows are copied whatever the load returned, so a comparison also covers what a failed load
    // left in the bitmap. Each copy is a full bytesPerLine long, padding included.
    for (int32_t y = 0; y < info.height; ++y) {
        const uint8_t* row = rkBitmapRow(bitmap, y);
        image.rows.emplace_back(row, row + bitmap->bytesPerLine);
    }
    // The palette must be copied before the bitmap that holds it is destroyed.
    image.palette = paletteOf(bitmap);
    rkBitmapDestroy(bitmap);
    return image;
}

int32_t pageCount(const std::string& name)
{
    int32_t handle = kernelOpen(name.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    if (handle == -1)
        return 0;
    FileInfoRecord info;
    PageOptions options;
    FilterInfoRequest request;
    // Asking about page 1 is enough to get the total. A file that cannot be opened or read counts
    // as 0 pages, and loadAllPages then returns nothing.
    rkInfoRequest(&request, &options, handle, &info, 1);
    int32_t rc = fixture::module().fltInfo(&request);
    kernelClose(handle);
    return rc == SUCCESS ? info.totalPages : 0;
}

std::vector<PageImage> loadAllPages(const std::string& name)
{
    std::vector<PageImage> pages;
    int32_t count = pageCount(name);
    for (int32_t page = 1; page <= count; ++page)
        pages.push_back(loadPage(name, page));
    return pages;
}

std::vector<uint32_t> listedOffsets(const Bytes& file)
{
    // The size test comes first, so the magic is not read from a file too short to hold it. Such a
    // file, unless empty, counts as one page at offset 0.
    if (file.size() < DCX_SLOT_SIZE || fixture::getLe32(file, 0) != DCX_MAGIC)
        return file.empty() ? std::vector<uint32_t>{} : std::vector<uint32_t>{0};
    return fixture::directoryOffsets(file);
}

Bytes pageBytes(const Bytes& file, const std::vector<uint32_t>& offsets, size_t index)
{
    uint64_t start = offsets.at(index);
    uint64_t end = file.size();
    // Offsets need not be in order: with 16, 900 and 400 listed, the page at 16 ends at 400. Equal
    // offsets do not cut each other short, and unused bytes after a page count as its own.
    for (uint32_t offset : offsets)
        if (offset > start && offset < end)
            end = offset;
    // An offset at or past the end of the file gives an empty page, whereas an index outside the
    // list makes at() throw.
    if (start >= end)
        return {};
    return Bytes(file.begin() + static_cast<ptrdiff_t>(start),
                 file.begin() + static_cast<ptrdiff_t>(end));
}

BitmapDescriptor* patternBitmap(int32_t width, int32_t height, int32_t depth, uint8_t seed)
{
    BitmapDescriptor* bitmap = rkBitmapCreate(width, height, depth);
    // With seed 3 the first row starts 3, 13, 25, 38, 50, 3: the seed returns at every fifth byte.
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = rkBitmapRow(bitmap, y);
        for (int32_t i = 0; i < bitmap->bytesPerLine; ++i)
            row[i] = static_cast<uint8_t>(i % 5 == 0 ? seed : (i * 37 + y * 11 + seed) / 3);
    }
    uint8_t entries[256][4] = {};
    for (int32_t i = 0; i < 256; ++i) {
        entries[i][0] = static_cast<uint8_t>(i * 3 + seed);
        entries[i][1] = static_cast<uint8_t>(255 - i);
        entries[i][2] = static_cast<uint8_t>(i ^ seed);
    }
    // Depths 1, 4 and 8 set 2, 16 and 256 colours. The cap at 8 keeps the count within the 256
    // entries made above, and 24-bit pixels need no palette.
    if (depth != 24)
        rkBitmapSetPalette(bitmap, &entries[0][0], 1 << (depth < 8 ? depth : 8));
    return bitmap;
}

FilterSaveRequest saveRequest(const std::string& name, BitmapDescriptor* bitmap, int32_t depth,
                              int32_t page, uint32_t pageFlags, PageOptions* options)
{
    FilterSaveRequest request;
    rkSaveRequest(&request, options, name.c_str(), bitmap, depth, page, pageFlags);
    // The hooks go in after rkSaveRequest has filled the request, as it would otherwise put its
    // own in their place.
    request.probeFileInfo = sweepProbe;
    request.prepareSave = sweepPrepare;
    request.fetchRow = sweepFetch;
    request.finishSave = sweepFinish;
    return request;
}

std::vector<RkCall> callLog()
{
    // The entries are copied out, so the list outlives a later clearing of the log.
    std::vector<RkCall> calls;
    uint32_t size = rkLogSize();
    for (uint32_t i = 0; i < size; ++i) {
        RkCall call{};
        rkLogGet(i, &call);
        calls.push_back(call);
    }
    return calls;
}

const char* callName(int32_t kind)
{
    // Indexed by kind, so the names must follow the order of the RkCallKind values; a kind added
    // without a name would give a null pointer.
    static const char* const names[RK_CALL_KIND_COUNT] = {
        "open",  "close",      "read",          "seek",  "write",     "alloc",     "free",
        "setPalette", "releaseBitmap", "lineCallback", "probe", "prepareSave", "fetchRow",
        "finishSave"};
    return kind >= 0 && kind < RK_CALL_KIND_COUNT ? names[kind] : "?";
}

const char* faultName(RkFaultKind kind)
{
    switch (kind) {
    case RK_FAULT_FAIL:
        return "fails";
    case RK_FAULT_SHORT:
        return "comes back short";
    case RK_FAULT_ELSEWHERE:
        return "lands elsewhere";
    }
    return "?";
}

}  // namespace sweep
