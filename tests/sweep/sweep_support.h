// Helpers of the sweep programs: the module's four operations called
// through its exports, hooks that count their calls and fail when planned,
// snapshots of files and of the pixels of every page, and the call log.
#ifndef PCXFILTER_TESTS_SWEEP_SUPPORT_H
#define PCXFILTER_TESTS_SWEEP_SUPPORT_H

#include <cstdint>
#include <climits>
#include <map>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "tool/host/host.h"

namespace sweep {

using fixture::Bytes;

// Files by name; a name missing from the map is a file that must not exist.
using FileSet = std::map<std::string, Bytes>;
void putFiles(const FileSet& files, const std::vector<std::string>& absent);

// A hook failure planned like a kernel fault: the nth call of the hook
// returns `value` instead of doing its work.
struct HookPlan {
    RkCallKind hook = RK_CALL_KIND_COUNT;  // none
    uint32_t nth = 0;
    int32_t value = 0;
};

// What the hooks saw during one operation.
struct HookRecord {
    uint32_t calls[RK_CALL_KIND_COUNT] = {};
    bool fired = false;
    int32_t handlesAtFinish = -1;  // files open while finishSave ran
    int32_t lastLineRow = -1;
    std::vector<int32_t> rowFlags;  // the flags of every row delivered, in order
    uint32_t probeLogStart = UINT32_MAX;  // log size when the probe hook was entered
};

// Arms the plan and clears the record; the hooks below consult both.
void planHook(const HookPlan& plan);
const HookRecord& hookRecord();

int32_t KERNEL_CALL sweepLineCallback(void* userData, BitmapDescriptor* bitmap,
                                      const uint8_t* rowData, int32_t rowFlags, int32_t rowIndex,
                                      int32_t rowCount, void* callbackArg);
int32_t KERNEL_CALL sweepProbe(const char* fileName, FileInfoRecord* info, uint32_t infoSize,
                               int32_t reserved1, int32_t reserved2);
int32_t KERNEL_CALL sweepPrepare(BitmapDescriptor* bitmap, BitmapDescriptor** workBitmap,
                                 int32_t bitsPerPixel, uint32_t* flags, uint8_t** rowBuffer,
                                 int32_t rowCount, void* hookArgA, void* hookArgB,
                                 PaletteRecord** palette);
int32_t KERNEL_CALL sweepFetch(BitmapDescriptor* bitmap, BitmapDescriptor* workBitmap,
                               uint8_t* rowBuffer, int32_t rowIndex, int32_t rowCount,
                               uint32_t flags, void* hookArgA, void* hookArgB,
                               PaletteRecord* palette);
int32_t KERNEL_CALL sweepFinish(BitmapDescriptor* bitmap, BitmapDescriptor** workBitmap,
                                uint32_t* flags, uint8_t** rowBuffer, PaletteRecord** palette);

// The palette entries (blue, green, red, 0) set on the bitmap.
Bytes paletteOf(const BitmapDescriptor* bitmap);

// The pixels and palette of one page as a load delivers them.
struct PageImage {
    int32_t result = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    std::vector<Bytes> rows;
    std::vector<int32_t> flags;  // of every row delivered
    Bytes palette;
    bool operator==(const PageImage& other) const;
};

// The read buffer of a load, as the tool's host asks for it.
constexpr uint32_t TOOL_READ_BUFFER_SIZE = pcxtool::READ_BUFFER_SIZE;

// Info of the page, then a load into a bitmap of the size it reports.
PageImage loadPage(const std::string& name, int32_t page);
// Every page of the file: 1 to the count its info reports (1 for a plain file).
std::vector<PageImage> loadAllPages(const std::string& name);
int32_t pageCount(const std::string& name);

// The offsets a file lists: the slots before the first zero of a
// container, {0} for any other file that is not empty, none for an empty one.
std::vector<uint32_t> listedOffsets(const Bytes& file);
// The bytes of the listed page at offsets[index]: from its offset to the
// next larger listed offset, or to the end of the file.
Bytes pageBytes(const Bytes& file, const std::vector<uint32_t>& offsets, size_t index);

// A bitmap whose pixels follow a pattern of runs and literals.
BitmapDescriptor* patternBitmap(int32_t width, int32_t height, int32_t depth, uint8_t seed);

// The reference kernel's save request with the sweep's hooks in place of
// its own; the caller owns options and bitmap.
FilterSaveRequest saveRequest(const std::string& name, BitmapDescriptor* bitmap, int32_t depth,
                              int32_t page, uint32_t pageFlags, PageOptions* options);

// Every call logged since the log was cleared, hooks included.
std::vector<RkCall> callLog();
const char* callName(int32_t kind);
const char* faultName(RkFaultKind kind);

}  // namespace sweep

#endif
