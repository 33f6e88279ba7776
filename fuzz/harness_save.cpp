// Saves onto arbitrary existing file contents: appends, inserts and
// replaces into whatever directory the bytes hold, conversions of plain
// content into a container, plain overwrites, with an optional kernel
// fault. The saved page must load back to the bitmap's pixels.
#include <cstring>
#include <vector>

#include "filter/pcx_format.h"
#include "filter/result_codes.h"
#include "fuzz/harness_model.h"
#include "fuzz/harness_support.h"
#include "kernel/kernel_api.h"
#include "ops/pcx_ops.h"

namespace fuzz {

namespace {

const char* const SAVE_FILE = "mem:fuzz-save";
constexpr int32_t DEPTHS[] = {1, 4, 8, 24};
constexpr uint32_t PAGE_FLAG_CHOICES[] = {0, PAGE_REPLACE, PAGE_INSERT, PAGE_REPLACE | PAGE_INSERT};
// A bit of pageFlags that is not the module's: it must survive the save.
constexpr uint32_t FOREIGN_PAGE_FLAG = 0x1;
constexpr RkCallKind FAULT_SERVICES[] = {RK_CALL_OPEN, RK_CALL_READ, RK_CALL_SEEK, RK_CALL_WRITE,
                                         RK_CALL_ALLOC};
constexpr RkFaultKind FAULT_KINDS[] = {RK_FAULT_FAIL, RK_FAULT_SHORT, RK_FAULT_ELSEWHERE};

// The save the parameter bytes describe.
struct SaveCase {
    int32_t depth;
    uint32_t pageFlags;
    bool appendFlag;
    bool keepPlain;
    bool fileAbsent;
    bool bottomUp;
    int32_t pageNumber;
    int32_t width;
    int32_t height;
    uint8_t pixelSeed;
    bool fault;
    RkCallKind faultService;
    RkFaultKind faultKind;
    uint32_t faultNth;
    bool whiteThenBlack;
};

SaveCase decodeCase(const uint8_t* p)
{
    SaveCase c{};
    c.depth = DEPTHS[p[0] & 3];
    c.pageFlags = PAGE_FLAG_CHOICES[(p[0] >> 2) & 3];
    c.appendFlag = (p[0] & 0x10) != 0;
    c.keepPlain = (p[0] & 0x20) != 0;
    c.fileAbsent = (p[0] & 0x40) != 0;
    c.bottomUp = (p[0] & 0x80) != 0;
    c.pageNumber = static_cast<int8_t>(p[1]);
    c.width = 1 + p[2] % 40;
    c.height = 1 + p[3] % 8;
    c.pixelSeed = p[4];
    c.fault = (p[5] & 3) == 3;
    c.faultService = FAULT_SERVICES[(p[5] >> 2) % 5];
    c.faultKind = FAULT_KINDS[(p[5] >> 5) % 3];
    c.faultNth = 1u + p[6];
    c.whiteThenBlack = (p[7] & 1) != 0;
    return c;
}

// Hooks around the reference ones that count what the save called.
struct HookCounts {
    int32_t prepare = 0;
    int32_t finish = 0;
};
HookCounts hookCounts;

int32_t KERNEL_CALL countingPrepare(BitmapDescriptor* bitmap, BitmapDescriptor** workBitmap,
                                    int32_t bitsPerPixel, uint32_t* flags, uint8_t** rowBuffer,
                                    int32_t rowCount, void* hookArgA, void* hookArgB,
                                    PaletteRecord** palette)
{
    ++hookCounts.prepare;
    return rkPrepareSave(bitmap, workBitmap, bitsPerPixel, flags, rowBuffer, rowCount, hookArgA,
                         hookArgB, palette);
}

int32_t KERNEL_CALL countingFinish(BitmapDescriptor* bitmap, BitmapDescriptor** workBitmap,
                                   uint32_t* flags, uint8_t** rowBuffer, PaletteRecord** palette)
{
    ++hookCounts.finish;
    return rkFinishSave(bitmap, workBitmap, flags, rowBuffer, palette);
}

// Pixels with runs and literals, from the seed.
void fillBitmap(BitmapDescriptor* bitmap, const SaveCase& c)
{
    uint32_t state = 0x9E3779B9u ^ c.pixelSeed;
    for (int32_t y = 0; y < bitmap->height; ++y) {
        uint8_t* row = rkBitmapRow(bitmap, y);
        uint8_t value = 0;
        for (int32_t i = 0; i < bitmap->bytesPerLine; ++i) {
            state = state * 1664525u + 1013904223u;
            if ((state >> 28) < 6)
                value = static_cast<uint8_t>(state >> 16);
            row[i] = value;
        }
    }
    uint8_t entries[256][4] = {};
    for (int32_t i = 0; i < 256; ++i) {
        state = state * 1664525u + 1013904223u;
        entries[i][0] = static_cast<uint8_t>(state >> 8);
        entries[i][1] = static_cast<uint8_t>(state >> 16);
        entries[i][2] = static_cast<uint8_t>(state >> 24);
    }
    if (c.whiteThenBlack) {
        std::memset(entries[0], 255, 3);
        std::memset(entries[1], 0, 3);
    }
    if (c.depth != 24)
        rkBitmapSetPalette(bitmap, &entries[0][0], 1 << (c.depth < 8 ? c.depth : 8));
    if (c.bottomUp)
        bitmap->rowOrder = ROW_ORDER_BOTTOM_UP;
}

// The page the save must have written: page 1 of a plain file, else the
// slot the flags left in the caller's record name.
int32_t savedPage(const Bytes& after, const PageOptions& options)
{
    if (!modelDirectory(after.data(), after.size()).magic)
        return 1;
    if ((options.pageFlags & (PAGE_REPLACE | PAGE_INSERT)) != 0)
        return options.pageNumber;
    return modelPageCount(after.data(), after.size());
}

// Pages the container update starts from: a file without the magic is one
// page when it holds anything.
int32_t pagesBefore(const Bytes& before, bool existed)
{
    ModelDirectory directory = modelDirectory(before.data(), before.size());
    if (directory.magic)
        return directory.pageCount;
    return existed && !before.empty() ? 1 : 0;
}

// Growth adds the shift to every listed offset in unsigned 32-bit
// arithmetic; in a damaged directory an offset near 4 GiB (far beyond the
// end of any file) can wrap to 0, or to an offset inside the directory
// area, and so end the list early.
bool growthWrapsASlot(const Bytes& before, bool replaced)
{
    ModelDirectory directory = modelDirectory(before.data(), before.size());
    if (!directory.magic)
        return false;
    uint32_t lowest = 0xFFFFFFFFu;
    for (int32_t i = 0; i < directory.pageCount; ++i)
        lowest = directory.slots[i] < lowest ? directory.slots[i] : lowest;
    uint32_t dataStart = lowest == 0xFFFFFFFFu ? 8 : (lowest < DCX_DIRECTORY_SIZE ? lowest : DCX_DIRECTORY_SIZE);
    uint32_t length = 4 * static_cast<uint32_t>(directory.pageCount) + (replaced ? 8 : 12);
    if (length <= dataStart)
        return false;
    uint32_t shift = DCX_DIRECTORY_SIZE - dataStart;
    for (int32_t i = 0; i < directory.pageCount; ++i)
        if (directory.slots[i] + shift < directory.slots[i])
            return true;
    return false;
}

void checkSavedPage(Checks& checks, BitmapDescriptor* source, const SaveCase& c,
                    const Bytes& before, bool existed, const PageOptions& options)
{
    Bytes after = getFile(SAVE_FILE);
    bool container = modelDirectory(after.data(), after.size()).magic;
    checks.expect((options.pageFlags & FOREIGN_PAGE_FLAG) != 0, "a foreign page flag was cleared");
    if (container && growthWrapsASlot(before, (options.pageFlags & PAGE_REPLACE) != 0))
        return;
    if (container) {
        checks.expect(options.pageNumber >= 1, "pageNumber below 1 after a container save");
        bool replaced = (options.pageFlags & PAGE_REPLACE) != 0;
        int32_t expected = pagesBefore(before, existed) + (replaced ? 0 : 1);
        checks.expect(modelPageCount(after.data(), after.size()) == expected,
                      "page count " + std::to_string(modelPageCount(after.data(), after.size())) +
                          " after the save, expected " + std::to_string(expected));
    }
    int32_t page = savedPage(after, options);
    BitmapDescriptor* loaded = rkBitmapCreate(c.width, c.height, c.depth);
    std::vector<int32_t> rowFlags;
    int32_t rc = loadInto(SAVE_FILE, page, loaded, 4096, &rowFlags);
    // A damaged directory may hold slots that now point into the new page.
    // They end its extent early: an 8-bit page whose extent ends within 769
    // bytes of the file's start has no place for its trailer, one whose
    // extent ends inside its header is refused, and the rows the extent does
    // not hold are flagged as truncated.
    const ModelPage located = modelLocate(after.data(), after.size(), page);
    bool cut = located.end < after.size();
    bool trailerCut = cut && c.depth == 8 && rc == ERROR_SEEK;
    bool headerCut = cut && !located.headerInPage && rc == ERROR_FORMAT;
    if (!trailerCut && !headerCut &&
        checks.expect(rc == SUCCESS, "the saved page " + std::to_string(page) +
                                         " does not load: " + std::to_string(rc))) {
        bool complemented = c.depth == 1 && c.whiteThenBlack;
        for (int32_t y = 0; y < c.height; ++y) {
            bool truncated = static_cast<size_t>(y) < rowFlags.size() &&
                             (rowFlags[static_cast<size_t>(y)] & LINE_FLAG_TRUNCATED) != 0;
            if (truncated) {
                checks.expect(cut, "row " + std::to_string(y) + " of the saved page is truncated");
                break;
            }
            // The file holds the image's top row first; rowOrder 4 stores it last.
            int32_t stored = c.bottomUp ? c.height - 1 - y : y;
            if (!checks.expect(samePixels(rkBitmapRow(loaded, y), rkBitmapRow(source, stored),
                                          c.width, c.depth, complemented),
                               "row " + std::to_string(y) + " of the saved page differs"))
                break;
        }
    }
    rkBitmapDestroy(loaded);
    expectReleased(checks, "load of the saved page");
}

}  // namespace

Finding saveInput(const uint8_t* data, size_t size)
{
    Checks checks;
    if (size < SAVE_PARAMETER_BYTES)
        return {};
    useModuleAsProbe();
    rkReset();
    SaveCase c = decodeCase(data);
    const uint8_t* content = data + SAVE_PARAMETER_BYTES;
    size_t contentSize = size - SAVE_PARAMETER_BYTES;
    if (c.fileAbsent)
        rkMemoryFileRemove(SAVE_FILE);
    else
        putFile(SAVE_FILE, content, contentSize);
    Bytes before = c.fileAbsent ? Bytes{} : Bytes(content, content + contentSize);

    BitmapDescriptor* source = rkBitmapCreate(c.width, c.height, c.depth);
    fillBitmap(source, c);
    PageOptions options;
    FilterSaveRequest request;
    rkSaveRequest(&request, &options, SAVE_FILE, source, c.depth, c.pageNumber,
                  c.pageFlags | FOREIGN_PAGE_FLAG);
    request.flags = c.appendFlag ? SAVE_FLAG_APPEND : 0;
    request.extraFlags = c.keepPlain ? SAVE_EXTRA_PLAIN : 0;
    request.prepareSave = countingPrepare;
    request.finishSave = countingFinish;

    hookCounts = HookCounts{};
    if (c.fault)
        rkFaultPlan(c.faultService, c.faultNth, c.faultKind);
    int32_t rc = pcxSave(&request);
    bool faulted = rkFaultFired() != 0;
    rkFaultClear();

    expectReleased(checks, "save");
    checks.expect(hookCounts.prepare == 1 && hookCounts.finish == 1,
                  "prepareSave called " + std::to_string(hookCounts.prepare) +
                      " times, finishSave " + std::to_string(hookCounts.finish));
    ModelDirectory old = modelDirectory(before.data(), before.size());
    if (!faulted) {
        checks.expect(rc == SUCCESS || rc == ERROR_WRITE, "save result " + std::to_string(rc));
        checks.expect(rc != ERROR_WRITE || (old.magic && old.pageCount == DCX_MAX_PAGES),
                      "ERROR_WRITE without a full directory");
        if (rc == SUCCESS && !checks.failed())
            checkSavedPage(checks, source, c, before, !c.fileAbsent, options);
    } else {
        checks.expect(rc == SUCCESS || rc == ERROR_NO_MEMORY || rc == ERROR_SEEK ||
                          rc == ERROR_WRITE || rc == ERROR_READ || rc == ERROR_CREATE,
                      "save result " + std::to_string(rc) + " under a kernel fault");
    }
    rkBitmapDestroy(source);
    rkMemoryFileRemove(SAVE_FILE);
    return checks.finding;
}

}  // namespace fuzz
