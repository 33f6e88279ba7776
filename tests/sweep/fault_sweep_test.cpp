// The fault sweep: every operation of a set of scenarios runs once cleanly
// with the call log on; then every kernel call it made is failed in turn, in
// each way that call can fail (and every hook call returns a failure), and
// each run is checked: the documented result code, no block outstanding, no
// handle open, finishSave exactly once after prepareSave (with the file
// already closed), kernelReleaseBitmap exactly when a load failed after
// changing the bitmap, and for a failed save every page listed before it
// still listed and loading to the same pixels - unless the fault fell in the
// one window a save cannot recover from: a growth of the directory area,
// between the first piece of page data moved and the directory write that
// follows the move.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "filter/result_codes.h"
#include "sweep_support.h"

namespace {

using fixture::Bytes;
using sweep::FileSet;
using sweep::PageImage;

// What a failed call was doing, read from the clean run's log.
enum class Role {
    NONE,
    // load
    L_OPEN, L_ALLOC_LOCATE, L_SEEK_DIRECTORY, L_READ_DIRECTORY, L_SEEK_END, L_SEEK_HEADER,
    L_READ_HEADER, L_SEEK_PALETTE, L_READ_PALETTE, L_SEEK_DATA, L_ALLOC_BUFFER, L_READ_DATA,
    // info
    I_SEEK_START, I_ALLOC, I_SEEK_DIRECTORY_COUNT, I_READ_DIRECTORY_COUNT, I_SEEK_END,
    I_SEEK_DIRECTORY_PAGE, I_READ_DIRECTORY_PAGE, I_SEEK_HEADER, I_READ_HEADER,
    // save
    S_ALLOC_BUFFER, S_PROBE, S_OPEN, S_ALLOC_DIRECTORY, S_SEEK_DIRECTORY, S_READ_DIRECTORY,
    S_SEEK_SIZE, S_ALLOC_MOVE, S_SEEK_GROW_END, S_SEEK_GROW, S_READ_GROW, S_WRITE_GROW,
    S_WRITE_MOVED_DIRECTORY, S_SEEK_PAGE, S_WRITE_PAGE, S_SEEK_COMMIT, S_WRITE_COMMIT,
    // delete
    D_OPEN, D_ALLOC, D_SEEK_DIRECTORY, D_READ_DIRECTORY, D_SEEK_WRITE, D_WRITE,
};

const char* roleName(Role role)
{
    switch (role) {
    case Role::NONE: return "unlabelled call";
    case Role::L_OPEN: return "the open";
    case Role::L_ALLOC_LOCATE: return "the directory area of the page search";
    case Role::L_SEEK_DIRECTORY: return "the seek to the directory";
    case Role::L_READ_DIRECTORY: return "the directory read";
    case Role::L_SEEK_END: return "the seek to the end of the file";
    case Role::L_SEEK_HEADER: return "the seek to the header";
    case Role::L_READ_HEADER: return "the header read";
    case Role::L_SEEK_PALETTE: return "a seek of the trailer search";
    case Role::L_READ_PALETTE: return "a read of the trailer search";
    case Role::L_SEEK_DATA: return "the seek back to the image data";
    case Role::L_ALLOC_BUFFER: return "a row buffer";
    case Role::L_READ_DATA: return "a refill of the decoder";
    case Role::I_SEEK_START: return "the seek to the start";
    case Role::I_ALLOC: return "a directory area";
    case Role::I_SEEK_DIRECTORY_COUNT: return "the seek to the directory (counting)";
    case Role::I_READ_DIRECTORY_COUNT: return "the directory read (counting)";
    case Role::I_SEEK_END: return "a seek to the end";
    case Role::I_SEEK_DIRECTORY_PAGE: return "the seek to the directory (the page)";
    case Role::I_READ_DIRECTORY_PAGE: return "the directory read (the page)";
    case Role::I_SEEK_HEADER: return "the seek to the header";
    case Role::I_READ_HEADER: return "the header read";
    case Role::S_ALLOC_BUFFER: return "a packing buffer";
    case Role::S_PROBE: return "a call of the probe";
    case Role::S_OPEN: return "the open";
    case Role::S_ALLOC_DIRECTORY: return "the directory copy";
    case Role::S_SEEK_DIRECTORY: return "the seek to the directory";
    case Role::S_READ_DIRECTORY: return "the directory read";
    case Role::S_SEEK_SIZE: return "the seek for the file size";
    case Role::S_ALLOC_MOVE: return "the move buffer";
    case Role::S_SEEK_GROW_END: return "the growth's seek to the end";
    case Role::S_SEEK_GROW: return "a seek of the growth";
    case Role::S_READ_GROW: return "a read of the move";
    case Role::S_WRITE_GROW: return "a write of the growth";
    case Role::S_WRITE_MOVED_DIRECTORY: return "the directory write after the move";
    case Role::S_SEEK_PAGE: return "the seek to the new page";
    case Role::S_WRITE_PAGE: return "a write of the page";
    case Role::S_SEEK_COMMIT: return "the seek before the directory write";
    case Role::S_WRITE_COMMIT: return "the directory write";
    case Role::D_OPEN: return "the open";
    case Role::D_ALLOC: return "the directory copy";
    case Role::D_SEEK_DIRECTORY: return "the seek to the directory";
    case Role::D_READ_DIRECTORY: return "the directory read";
    case Role::D_SEEK_WRITE: return "the seek before the directory write";
    case Role::D_WRITE: return "the directory write";
    }
    return "?";
}

// What one faulted run must show.
struct Expect {
    std::vector<int32_t> results;  // allowed results; empty: the clean run's result
    bool sameAsClean = false;      // result and everything it produced as in the clean run
    bool unchanged = false;        // the file byte for byte as before
    int32_t released = 0;          // load: kernelReleaseBitmap calls
};

Expect same()
{
    Expect e;
    e.sameAsClean = true;
    return e;
}

Expect fails(std::vector<int32_t> results, bool unchanged = false, int32_t released = 0)
{
    Expect e;
    e.results = std::move(results);
    e.unchanged = unchanged;
    e.released = released;
    return e;
}

// Any outcome the save may reach when an untested call misleads it; a
// failure must still leave the pages intact.
Expect anySaveOutcome()
{
    return fails({SUCCESS, ERROR_NO_MEMORY, ERROR_SEEK, ERROR_WRITE, ERROR_READ});
}

// One planned failure: a kernel service's nth call failing in one way, or a
// hook's nth call returning a failure value.
struct Fault {
    bool hook = false;
    RkCallKind kind = RK_CALL_OPEN;
    uint32_t nth = 0;
    RkFaultKind how = RK_FAULT_FAIL;
    int32_t value = 0;  // what a failing hook returns
    size_t logIndex = 0;

    std::string describe() const
    {
        std::string text = std::string(sweep::callName(kind)) + " #" + std::to_string(nth);
        if (hook)
            return text + " returning " + std::to_string(value);
        return text + " " + sweep::faultName(how);
    }
};

constexpr RkCallKind SERVICES[] = {RK_CALL_OPEN, RK_CALL_READ, RK_CALL_SEEK, RK_CALL_WRITE,
                                   RK_CALL_ALLOC};

std::vector<RkFaultKind> waysToFail(RkCallKind kind)
{
    switch (kind) {
    case RK_CALL_READ:
    case RK_CALL_WRITE:
        return {RK_FAULT_FAIL, RK_FAULT_SHORT};
    case RK_CALL_SEEK:
        return {RK_FAULT_FAIL, RK_FAULT_ELSEWHERE};
    default:
        return {RK_FAULT_FAIL};
    }
}

// Every fault of the clean log's service calls, then of the hooks' calls.
std::vector<Fault> faultsOf(const std::vector<RkCall>& log,
                            const std::vector<std::pair<RkCallKind, std::vector<int32_t>>>& hooks)
{
    std::vector<Fault> faults;
    for (RkCallKind kind : SERVICES) {
        uint32_t nth = 0;
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i].kind != kind)
                continue;
            ++nth;
            for (RkFaultKind how : waysToFail(kind))
                faults.push_back(Fault{false, kind, nth, how, 0, i});
        }
    }
    for (const auto& [hook, values] : hooks) {
        uint32_t nth = 0;
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i].kind != hook)
                continue;
            ++nth;
            for (int32_t value : values)
                faults.push_back(Fault{true, hook, nth, RK_FAULT_FAIL, value, i});
        }
    }
    return faults;
}

// Arms the fault for the next operation; the counts start from here.
void arm(const Fault& fault)
{
    rkReset();
    rkLogEnable(1);
    if (fault.hook)
        sweep::planHook(sweep::HookPlan{fault.kind, fault.nth, fault.value});
    else {
        sweep::planHook(sweep::HookPlan{});
        rkFaultPlan(fault.kind, fault.nth, fault.how);
    }
}

bool fired(const Fault& fault)
{
    return fault.hook ? sweep::hookRecord().fired : rkFaultFired() != 0;
}

// Faults injected by every sweep of this program.
int64_t injectedTotal = 0;

bool isService(int32_t kind)
{
    return kind == RK_CALL_OPEN || kind == RK_CALL_READ || kind == RK_CALL_SEEK ||
           kind == RK_CALL_WRITE || kind == RK_CALL_ALLOC;
}

// ---- Load ----

struct LoadScenario {
    const char* name;
    Bytes file;
    int32_t page;
    bool container;
};

struct LoadOutcome {
    int32_t result = 0;
    int32_t released = 0;
    std::vector<Bytes> rows;
    Bytes palette;
    int32_t callbacks = 0;
};

LoadOutcome runLoad(const std::string& name, int32_t page, const PageImage& shape)
{
    LoadOutcome outcome;
    BitmapDescriptor* bitmap = rkBitmapCreate(shape.width, shape.height, shape.depth);
    PageOptions options{};
    options.pageNumber = page;
    FilterLoadRequest request{};
    request.fileName = name.c_str();
    request.bitmap = bitmap;
    request.lineCallback = sweep::sweepLineCallback;
    request.readBufferSize = 64;
    request.pageOptions = &options;
    outcome.result = fixture::module().fltLoad(&request);
    outcome.released = rkBitmapReleaseCount(bitmap);
    outcome.callbacks = static_cast<int32_t>(sweep::hookRecord().calls[RK_CALL_LINE_CALLBACK]);
    for (int32_t y = 0; y < shape.height; ++y) {
        const uint8_t* row = rkBitmapRow(bitmap, y);
        outcome.rows.emplace_back(row, row + (row != nullptr ? bitmap->bytesPerLine : 0));
    }
    int32_t colours = 0;
    const uint8_t* entries = rkBitmapPalette(bitmap, &colours);
    if (entries != nullptr)
        outcome.palette.assign(entries, entries + 4 * colours);
    rkBitmapDestroy(bitmap);
    return outcome;
}

std::vector<Role> labelLoad(const std::vector<RkCall>& log)
{
    std::vector<Role> roles(log.size(), Role::NONE);
    enum { LOCATE, PALETTE, ROWS } phase = LOCATE;
    bool located = false;
    size_t lastPaletteSeek = log.size();
    for (size_t i = 0; i < log.size(); ++i) {
        const RkCall& call = log[i];
        switch (call.kind) {
        case RK_CALL_OPEN:
            roles[i] = Role::L_OPEN;
            break;
        case RK_CALL_ALLOC:
            roles[i] = phase == LOCATE ? Role::L_ALLOC_LOCATE : Role::L_ALLOC_BUFFER;
            if (phase == PALETTE)
                phase = ROWS;
            break;
        case RK_CALL_SEEK:
            if (phase == LOCATE && !located)
                roles[i] = call.count == KERNEL_SEEK_END ? (located = true, Role::L_SEEK_END)
                                                         : Role::L_SEEK_DIRECTORY;
            else if (phase == LOCATE)
                roles[i] = Role::L_SEEK_HEADER;
            else {
                roles[i] = Role::L_SEEK_PALETTE;
                lastPaletteSeek = i;
            }
            break;
        case RK_CALL_READ:
            if (phase == LOCATE && !located)
                roles[i] = Role::L_READ_DIRECTORY;
            else if (phase == LOCATE) {
                roles[i] = Role::L_READ_HEADER;
                phase = PALETTE;
            } else if (phase == PALETTE) {
                roles[i] = Role::L_READ_PALETTE;
                lastPaletteSeek = log.size();
            } else
                roles[i] = Role::L_READ_DATA;
            break;
        default:
            break;
        }
    }
    // The palette step's last seek, with no read after it, returns to the data.
    if (lastPaletteSeek < log.size())
        roles[lastPaletteSeek] = Role::L_SEEK_DATA;
    return roles;
}

Expect expectLoad(Role role, const Fault& fault, bool container)
{
    bool fail = fault.how == RK_FAULT_FAIL;
    switch (role) {
    case Role::L_OPEN: return fails({ERROR_OPEN});
    case Role::L_ALLOC_LOCATE: return fails({ERROR_NO_MEMORY});
    // The file is at 0 when the search seeks there; landing at 1 or reading
    // nothing hides the magic, and a container's page 1 is then offset 0.
    case Role::L_SEEK_DIRECTORY: return fail || !container ? same() : fails({ERROR_FORMAT});
    case Role::L_READ_DIRECTORY: return !fail || !container ? same() : fails({ERROR_FORMAT});
    // The page's end only places the trailer, which is found after the data.
    case Role::L_SEEK_END: return same();
    case Role::L_SEEK_HEADER:
    case Role::L_READ_HEADER: return fails({ERROR_FORMAT});
    // The trailer right after the data is looked for first; a failure there
    // falls back to the trailer at the page's end, which is the same one.
    case Role::L_SEEK_PALETTE:
    case Role::L_READ_PALETTE: return same();
    case Role::L_SEEK_DATA: return fails({SUCCESS});
    case Role::L_ALLOC_BUFFER: return fails({ERROR_NO_MEMORY}, false, 1);
    // A short refill is not the end of the data: the next one asks for as
    // many bytes as it delivered. A failed one ends the data.
    case Role::L_READ_DATA: return fail ? fails({SUCCESS}) : same();
    default: return fails({});
    }
}

void sweepLoad(const LoadScenario& scenario)
{
    SCOPED_TRACE(scenario.name);
    const std::string name = fixture::memoryName(scenario.name);
    fixture::putFile(name, scenario.file);
    PageImage shape = sweep::loadPage(name, scenario.page);
    ASSERT_EQ(shape.result, SUCCESS);

    arm(Fault{true, RK_CALL_KIND_COUNT});
    LoadOutcome clean = runLoad(name, scenario.page, shape);
    std::vector<RkCall> log = sweep::callLog();
    ASSERT_EQ(clean.result, SUCCESS);
    std::vector<Role> roles = labelLoad(log);

    int32_t injected = 0;
    for (const Fault& fault :
         faultsOf(log, {{RK_CALL_LINE_CALLBACK, {0, -100}}})) {
        SCOPED_TRACE(fault.describe() + ": " + roleName(roles[fault.logIndex]));
        Expect expect = fault.hook ? fails({fault.value}) : expectLoad(roles[fault.logIndex],
                                                                      fault, scenario.container);
        ASSERT_TRUE(fault.hook || roles[fault.logIndex] != Role::NONE);
        arm(fault);
        LoadOutcome outcome = runLoad(name, scenario.page, shape);
        ASSERT_TRUE(fired(fault));
        ++injected;
        EXPECT_EQ(rkOutstandingBlocks(), 0);
        EXPECT_EQ(rkOpenHandles(), 0);
        if (expect.sameAsClean) {
            EXPECT_EQ(outcome.result, clean.result);
            EXPECT_EQ(outcome.rows, clean.rows);
            EXPECT_EQ(outcome.palette, clean.palette);
            EXPECT_EQ(outcome.released, 0);
        } else {
            EXPECT_NE(std::find(expect.results.begin(), expect.results.end(), outcome.result),
                      expect.results.end())
                << "result " << outcome.result;
            EXPECT_EQ(outcome.released, expect.released);
        }
        if (fault.hook) {
            EXPECT_EQ(outcome.callbacks, static_cast<int32_t>(fault.nth));
        }
    }
    std::printf("[ sweep    ] load %s: %d faults injected\n", scenario.name, injected);
    injectedTotal += injected;
    rkMemoryFileRemove(name.c_str());
}

// ---- Fixtures ----

// Plane lines of a width x height page, each line a different pattern with runs.
std::vector<Bytes> planeLines(int32_t height, int32_t planes, int32_t lineLength, uint8_t seed)
{
    std::vector<Bytes> lines;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t p = 0; p < planes; ++p) {
            Bytes line(static_cast<size_t>(lineLength));
            for (int32_t x = 0; x < lineLength; ++x)
                line[x] = static_cast<uint8_t>(x < 3 ? seed + p : (x * 29 + y * 7 + p) / 4);
            lines.push_back(line);
        }
    return lines;
}

Bytes makePage(int32_t width, int32_t height, uint8_t bits, uint8_t planes, uint8_t seed)
{
    fixture::HeaderFields fields = fixture::headerFor(width, height, bits, planes);
    for (int32_t i = 0; i < 48; ++i)
        fields.colorMap[i] = static_cast<uint8_t>(i * 5 + seed);
    Bytes trailer = bits == 8 && planes == 1 ? fixture::trailer(seed) : Bytes{};
    return fixture::page(fields, planeLines(height, planes, fields.bytesPerLine, seed), trailer);
}

Bytes oneBitPage() { return makePage(20, 6, 1, 1, 1); }
Bytes fourPlanePage() { return makePage(12, 5, 1, 4, 2); }
Bytes eightBitPage() { return makePage(9, 4, 8, 1, 3); }
Bytes rgbPage() { return makePage(7, 3, 8, 3, 4); }

Bytes threePageContainer()
{
    return fixture::dcx({oneBitPage(), fourPlanePage(), eightBitPage()});
}

// A directory of 16 bytes right in front of its two pages.
Bytes compactContainer()
{
    Bytes first = eightBitPage();
    Bytes second = oneBitPage();
    Bytes file(16, 0);
    fixture::putLe32(file, 0, 0x3ADE68B1u);
    fixture::putLe32(file, 4, 16);
    fixture::putLe32(file, 8, static_cast<uint32_t>(16 + first.size()));
    file.insert(file.end(), first.begin(), first.end());
    file.insert(file.end(), second.begin(), second.end());
    return file;
}

// A plain page long enough that moving it takes two pieces.
Bytes largePlainPage()
{
    return makePage(200, 190, 8, 1, 5);
}

TEST(FaultSweep, Load)
{
    sweepLoad({"load-1bit", oneBitPage(), 1, false});
    sweepLoad({"load-4plane", threePageContainer(), 2, true});
    sweepLoad({"load-8bit", threePageContainer(), 3, true});
    sweepLoad({"load-24bit", rgbPage(), 1, false});
}

// ---- Info ----

struct InfoOutcome {
    int32_t result = 0;
    Bytes record;
};

InfoOutcome runInfo(int32_t handle, int32_t page)
{
    FileInfoRecord info{};
    info.structSize = FILE_INFO_RECORD_SIZE;
    PageOptions options{};
    options.pageNumber = page;
    FilterInfoRequest request{};
    request.fileHandle = handle;
    request.info = &info;
    request.pageOptions = &options;
    InfoOutcome outcome;
    outcome.result = fixture::module().fltInfo(&request);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
    outcome.record.assign(bytes, bytes + sizeof info);
    return outcome;
}

std::vector<Role> labelInfo(const std::vector<RkCall>& log)
{
    std::vector<Role> roles(log.size(), Role::NONE);
    int32_t allocs = 0;
    bool started = false;
    for (size_t i = 0; i < log.size(); ++i) {
        const RkCall& call = log[i];
        bool counting = allocs == 1;
        switch (call.kind) {
        case RK_CALL_ALLOC:
            roles[i] = Role::I_ALLOC;
            ++allocs;
            break;
        case RK_CALL_SEEK:
            if (!started)
                roles[i] = Role::I_SEEK_START;
            else if (call.count == KERNEL_SEEK_END)
                roles[i] = Role::I_SEEK_END;
            else if (allocs == 2 && i > 0 && log[i - 1].kind == RK_CALL_FREE)
                roles[i] = Role::I_SEEK_HEADER;
            else
                roles[i] = counting ? Role::I_SEEK_DIRECTORY_COUNT : Role::I_SEEK_DIRECTORY_PAGE;
            started = true;
            break;
        case RK_CALL_READ:
            roles[i] = call.count == 128 ? Role::I_READ_HEADER
                       : counting       ? Role::I_READ_DIRECTORY_COUNT
                                        : Role::I_READ_DIRECTORY_PAGE;
            break;
        default:
            break;
        }
    }
    return roles;
}

// expectsCount: the record still equals the clean one (else only the page
// count in it may differ: a container read as a plain file counts 1 page).
Expect expectInfo(Role role, const Fault& fault, bool container, bool* onlyCountDiffers)
{
    bool fail = fault.how == RK_FAULT_FAIL;
    *onlyCountDiffers = false;
    switch (role) {
    // The caller's handle is at 0; the search seeks there again.
    case Role::I_SEEK_START:
    case Role::I_SEEK_END: return same();
    case Role::I_ALLOC: return fails({ERROR_FORMAT});
    case Role::I_SEEK_DIRECTORY_COUNT:
        if (fail || !container)
            return same();
        *onlyCountDiffers = true;
        return fails({SUCCESS});
    case Role::I_READ_DIRECTORY_COUNT:
        if (!fail || !container)
            return same();
        *onlyCountDiffers = true;
        return fails({SUCCESS});
    // After counting, the file stands at its end: a failed seek reads nothing.
    case Role::I_SEEK_DIRECTORY_PAGE: return container ? fails({ERROR_FORMAT}) : same();
    case Role::I_READ_DIRECTORY_PAGE: return !fail || !container ? same() : fails({ERROR_FORMAT});
    case Role::I_SEEK_HEADER:
    case Role::I_READ_HEADER: return fails({ERROR_FORMAT});
    default: return fails({});
    }
}

void sweepInfo(const char* label, const Bytes& file, int32_t page, bool container)
{
    SCOPED_TRACE(label);
    const std::string name = fixture::memoryName(label);
    fixture::putFile(name, file);
    auto runOnce = [&](const Fault& fault) {
        int32_t handle = kernelOpen(name.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
        arm(fault);
        InfoOutcome outcome = runInfo(handle, page);
        std::vector<RkCall> log = sweep::callLog();
        bool wasFired = fired(fault);
        EXPECT_EQ(rkOutstandingBlocks(), 0);
        EXPECT_EQ(rkOpenHandles(), 1);
        rkFaultClear();
        kernelClose(handle);
        return std::make_tuple(outcome, log, wasFired);
    };
    auto [clean, log, unused] = runOnce(Fault{true, RK_CALL_KIND_COUNT});
    ASSERT_EQ(clean.result, SUCCESS);
    std::vector<Role> roles = labelInfo(log);

    int32_t injected = 0;
    for (const Fault& fault : faultsOf(log, {})) {
        SCOPED_TRACE(fault.describe() + ": " + roleName(roles[fault.logIndex]));
        ASSERT_NE(roles[fault.logIndex], Role::NONE);
        bool onlyCount = false;
        Expect expect = expectInfo(roles[fault.logIndex], fault, container, &onlyCount);
        auto [outcome, faultLog, wasFired] = runOnce(fault);
        ASSERT_TRUE(wasFired);
        ++injected;
        if (expect.sameAsClean) {
            EXPECT_EQ(outcome.result, clean.result);
            EXPECT_EQ(outcome.record, clean.record);
            continue;
        }
        EXPECT_NE(std::find(expect.results.begin(), expect.results.end(), outcome.result),
                  expect.results.end())
            << "result " << outcome.result;
        if (onlyCount) {
            auto* info = reinterpret_cast<FileInfoRecord*>(outcome.record.data());
            EXPECT_EQ(info->totalPages, 1);
            info->totalPages = reinterpret_cast<const FileInfoRecord*>(clean.record.data())->totalPages;
            EXPECT_EQ(outcome.record, clean.record);
        }
    }
    std::printf("[ sweep    ] info %s: %d faults injected\n", label, injected);
    injectedTotal += injected;
    rkMemoryFileRemove(name.c_str());
}

TEST(FaultSweep, Info)
{
    sweepInfo("info-plain", eightBitPage(), 1, false);
    sweepInfo("info-container", threePageContainer(), 2, true);
}

// ---- Save ----

struct SaveScenario {
    const char* name;
    Bytes before;  // empty: the file does not exist
    int32_t depth;
    int32_t pageNumber;
    uint32_t pageFlags;
    int32_t width;
    int32_t height;
};

struct SaveOutcome {
    int32_t result = 0;
    Bytes after;
    bool exists = false;
};

struct SaveLabels {
    std::vector<Role> roles;
    std::vector<bool> inWindow;
};

SaveLabels labelSave(const std::vector<RkCall>& log, uint32_t probeStart)
{
    SaveLabels labels{std::vector<Role>(log.size(), Role::NONE),
                      std::vector<bool>(log.size(), false)};
    size_t probeEnd = probeStart;
    for (size_t i = probeStart; i < log.size(); ++i)
        if (log[i].kind == RK_CALL_PROBE) {
            probeEnd = i;
            break;
        }
    std::vector<size_t> order;  // the save's own service calls, and frees
    for (size_t i = 0; i < log.size(); ++i) {
        if (i >= probeStart && i < probeEnd) {
            if (isService(log[i].kind))
                labels.roles[i] = Role::S_PROBE;
            continue;
        }
        if (isService(log[i].kind) || log[i].kind == RK_CALL_FREE)
            order.push_back(i);
    }
    size_t k = 0;
    auto at = [&](size_t j) -> const RkCall& { return log[order[j]]; };
    auto label = [&](size_t j, Role role) { labels.roles[order[j]] = role; };
    for (; k < order.size() && at(k).kind != RK_CALL_OPEN; ++k)
        if (at(k).kind == RK_CALL_ALLOC)
            label(k, Role::S_ALLOC_BUFFER);
    if (k == order.size())
        return labels;
    label(k++, Role::S_OPEN);
    bool container = k < order.size() && at(k).kind == RK_CALL_ALLOC && at(k).count == 4100;
    if (container) {
        label(k++, Role::S_ALLOC_DIRECTORY);
        label(k++, Role::S_SEEK_DIRECTORY);
        label(k++, Role::S_READ_DIRECTORY);
        label(k++, Role::S_SEEK_SIZE);
        if (k < order.size() && at(k).kind == RK_CALL_ALLOC && at(k).count == 32768) {
            label(k++, Role::S_ALLOC_MOVE);
            label(k++, Role::S_SEEK_GROW_END);
            size_t firstWrite = order.size();
            int32_t writes = 0;
            bool moved = false;
            for (; k < order.size() && at(k).kind != RK_CALL_FREE; ++k) {
                if (at(k).kind == RK_CALL_SEEK)
                    label(k, Role::S_SEEK_GROW);
                else if (at(k).kind == RK_CALL_READ) {
                    label(k, Role::S_READ_GROW);
                    moved = true;
                } else if (at(k).kind == RK_CALL_WRITE) {
                    label(k, Role::S_WRITE_GROW);
                    // The first write gives the file its final length; the
                    // second is the first piece moved.
                    if (++writes == 2)
                        firstWrite = k;
                }
            }
            ++k;  // the move buffer's release
            label(k++, Role::S_SEEK_GROW);
            size_t directoryWrite = k;
            label(k++, Role::S_WRITE_MOVED_DIRECTORY);
            for (size_t j = firstWrite; moved && j <= directoryWrite; ++j)
                labels.inWindow[order[j]] = true;
        }
        label(k++, Role::S_SEEK_PAGE);
    }
    size_t commitSeek = order.size();
    if (container)
        for (size_t j = order.size(); j-- > k;)
            if (at(j).kind == RK_CALL_SEEK) {
                commitSeek = j;
                break;
            }
    for (size_t j = k; j < order.size(); ++j) {
        if (j == commitSeek)
            label(j, Role::S_SEEK_COMMIT);
        else if (at(j).kind == RK_CALL_WRITE)
            label(j, j > commitSeek ? Role::S_WRITE_COMMIT : Role::S_WRITE_PAGE);
    }
    return labels;
}

Expect expectSave(Role role, const Fault& fault)
{
    bool fail = fault.how == RK_FAULT_FAIL;
    switch (role) {
    case Role::S_ALLOC_BUFFER: return fails({ERROR_NO_MEMORY}, true);
    // A probe that fails or is misled takes the container update too, which
    // reads the directory itself.
    case Role::S_PROBE: return same();
    case Role::S_OPEN: return fails({ERROR_CREATE}, true);
    case Role::S_ALLOC_DIRECTORY: return fails({ERROR_NO_MEMORY}, true);
    // A newly opened file is at 0 already; landing at 1, or reading nothing,
    // hides the magic, and the untested reads let the save take the
    // container for plain content.
    case Role::S_SEEK_DIRECTORY: return fail ? same() : anySaveOutcome();
    case Role::S_READ_DIRECTORY: return fail ? anySaveOutcome() : same();
    case Role::S_SEEK_SIZE: return anySaveOutcome();
    case Role::S_ALLOC_MOVE: return fails({ERROR_NO_MEMORY}, true);
    // An untested end: the save may find one byte more than there is.
    case Role::S_SEEK_GROW_END: return anySaveOutcome();
    case Role::S_SEEK_GROW: return fails({ERROR_SEEK});
    case Role::S_READ_GROW: return fails({ERROR_READ});
    case Role::S_WRITE_GROW:
    case Role::S_WRITE_MOVED_DIRECTORY: return fails({ERROR_WRITE});
    case Role::S_SEEK_PAGE:
    case Role::S_SEEK_COMMIT: return fails({ERROR_SEEK});
    case Role::S_WRITE_PAGE:
    case Role::S_WRITE_COMMIT: return fails({ERROR_WRITE});
    default: return fails({});
    }
}

Expect expectSaveHook(const Fault& fault)
{
    switch (fault.kind) {
    case RK_CALL_PREPARE_SAVE: return fails({fault.value}, true);
    case RK_CALL_FETCH_ROW: return fails({fault.value});
    default: return same();  // the probe
    }
}

SaveOutcome runSave(const SaveScenario& scenario, const std::string& name,
                    BitmapDescriptor* bitmap)
{
    if (scenario.before.empty())
        rkMemoryFileRemove(name.c_str());
    else
        fixture::putFile(name, scenario.before);
    PageOptions options{};
    options.pageFlags = scenario.pageFlags;
    options.pageNumber = scenario.pageNumber;
    FilterSaveRequest request = sweep::saveRequest(name, bitmap, scenario.depth, &options);
    SaveOutcome outcome;
    outcome.result = fixture::module().fltSave(&request);
    outcome.exists = fixture::fileExists(name);
    outcome.after = fixture::getFile(name);
    return outcome;
}

void sweepSave(const SaveScenario& scenario)
{
    SCOPED_TRACE(scenario.name);
    const std::string name = fixture::memoryName(scenario.name);
    BitmapDescriptor* bitmap =
        sweep::patternBitmap(scenario.width, scenario.height, scenario.depth, 9);
    std::vector<PageImage> pagesBefore;
    if (!scenario.before.empty()) {
        fixture::putFile(name, scenario.before);
        pagesBefore = sweep::loadAllPages(name);
        for (const PageImage& page : pagesBefore)
            ASSERT_EQ(page.result, SUCCESS);
    }

    arm(Fault{true, RK_CALL_KIND_COUNT});
    SaveOutcome clean = runSave(scenario, name, bitmap);
    std::vector<RkCall> log = sweep::callLog();
    ASSERT_EQ(clean.result, SUCCESS);
    SaveLabels labels = labelSave(log, sweep::hookRecord().probeLogStart);

    int32_t injected = 0;
    int32_t windowFaults = 0;
    std::vector<std::pair<RkCallKind, std::vector<int32_t>>> hooks = {
        {RK_CALL_PREPARE_SAVE, {0, -100}}, {RK_CALL_FETCH_ROW, {-7, 0}}, {RK_CALL_PROBE, {-9}}};
    for (const Fault& fault : faultsOf(log, hooks)) {
        Role role = fault.hook ? Role::NONE : labels.roles[fault.logIndex];
        SCOPED_TRACE(fault.describe() + ": " + roleName(role));
        ASSERT_TRUE(fault.hook || role != Role::NONE);
        Expect expect = fault.hook ? expectSaveHook(fault) : expectSave(role, fault);
        bool inWindow = !fault.hook && labels.inWindow[fault.logIndex];
        arm(fault);
        SaveOutcome outcome = runSave(scenario, name, bitmap);
        ASSERT_TRUE(fired(fault));
        ++injected;
        const sweep::HookRecord& hooksSeen = sweep::hookRecord();
        EXPECT_EQ(rkOutstandingBlocks(), 0);
        EXPECT_EQ(rkOpenHandles(), 0);
        EXPECT_EQ(hooksSeen.calls[RK_CALL_PREPARE_SAVE], 1u);
        EXPECT_EQ(hooksSeen.calls[RK_CALL_FINISH_SAVE], 1u);
        EXPECT_EQ(hooksSeen.handlesAtFinish, 0) << "finishSave ran with the file open";
        rkFaultClear();

        if (expect.sameAsClean) {
            EXPECT_EQ(outcome.result, clean.result);
            EXPECT_EQ(outcome.after, clean.after);
            continue;
        }
        EXPECT_NE(std::find(expect.results.begin(), expect.results.end(), outcome.result),
                  expect.results.end())
            << "result " << outcome.result;
        if (outcome.result == SUCCESS)
            continue;
        if (expect.unchanged) {
            bool createdEmpty = scenario.before.empty() && outcome.after.empty();
            EXPECT_TRUE(outcome.after == scenario.before || createdEmpty)
                << "the file changed";
        }
        if (inWindow) {
            ++windowFaults;
            continue;
        }
        // Every page listed before is still listed and loads as before (a
        // file that did not exist had none; what a failed save leaves of it
        // is no page of anybody's).
        if (!pagesBefore.empty()) {
            EXPECT_EQ(sweep::pageCount(name), static_cast<int32_t>(pagesBefore.size()));
        }
        for (size_t p = 0; p < pagesBefore.size(); ++p)
            EXPECT_TRUE(sweep::loadPage(name, static_cast<int32_t>(p + 1)) == pagesBefore[p])
                << "page " << p + 1 << " changed";
    }
    std::printf("[ sweep    ] save %s: %d faults injected (%d inside the growth window)\n",
                scenario.name, injected, windowFaults);
    injectedTotal += injected;
    rkBitmapDestroy(bitmap);
    rkMemoryFileRemove(name.c_str());
}

TEST(FaultSweep, SavePlain)
{
    sweepSave({"save-plain", {}, 1, 1, 0, 21, 4});
}

TEST(FaultSweep, SaveNewContainer)
{
    sweepSave({"save-new-container", {}, 24, 2, 0, 5, 3});
}

TEST(FaultSweep, SaveAppended)
{
    sweepSave({"save-append", fixture::dcx({eightBitPage(), oneBitPage()}), 8, 3, 0, 6, 3});
}

TEST(FaultSweep, SaveInserted)
{
    sweepSave({"save-insert", fixture::dcx({eightBitPage(), oneBitPage()}), 4, 1, PAGE_INSERT,
               7, 3});
}

TEST(FaultSweep, SaveReplaced)
{
    sweepSave({"save-replace", fixture::dcx({eightBitPage(), oneBitPage()}), 8, 2, PAGE_REPLACE,
               5, 2});
}

TEST(FaultSweep, SaveIntoContainerThatGrows)
{
    sweepSave({"save-grow-compact", compactContainer(), 8, 3, 0, 4, 3});
}

TEST(FaultSweep, SavePlainFileBecomesContainer)
{
    sweepSave({"save-plain-to-container", largePlainPage(), 24, 2, 0, 3, 2});
}

// ---- Delete ----

std::vector<Role> labelDelete(const std::vector<RkCall>& log)
{
    std::vector<Role> roles(log.size(), Role::NONE);
    bool read = false;
    for (size_t i = 0; i < log.size(); ++i) {
        switch (log[i].kind) {
        case RK_CALL_OPEN: roles[i] = Role::D_OPEN; break;
        case RK_CALL_ALLOC: roles[i] = Role::D_ALLOC; break;
        case RK_CALL_SEEK: roles[i] = read ? Role::D_SEEK_WRITE : Role::D_SEEK_DIRECTORY; break;
        case RK_CALL_READ:
            roles[i] = Role::D_READ_DIRECTORY;
            read = true;
            break;
        case RK_CALL_WRITE: roles[i] = Role::D_WRITE; break;
        default: break;
        }
    }
    return roles;
}

Expect expectDelete(Role role, const Fault& fault)
{
    bool fail = fault.how == RK_FAULT_FAIL;
    switch (role) {
    case Role::D_OPEN: return fails({ERROR_OPEN}, true);
    case Role::D_ALLOC: return fails({ERROR_NO_MEMORY}, true);
    case Role::D_SEEK_DIRECTORY: return fail ? same() : fails({ERROR_NOT_MULTIPAGE}, true);
    case Role::D_READ_DIRECTORY: return fail ? fails({ERROR_NOT_MULTIPAGE}, true) : same();
    // Written anywhere but offset 0, the directory would land on page data.
    case Role::D_SEEK_WRITE: return fails({ERROR_SEEK}, true);
    // Half of the new directory is the magic and the unchanged first slot.
    case Role::D_WRITE: return fails({ERROR_WRITE}, true);
    default: return fails({});
    }
}

TEST(FaultSweep, Delete)
{
    const std::string name = fixture::memoryName("delete");
    const Bytes before = threePageContainer();
    auto runDelete = [&](const Fault& fault) {
        fixture::putFile(name, before);
        arm(fault);
        FilterDeleteRequest request{};
        request.fileName = name.c_str();
        request.pageNumber = 2;
        int32_t rc = fixture::module().fltDeletePage(&request);
        return rc;
    };
    int32_t cleanResult = runDelete(Fault{true, RK_CALL_KIND_COUNT});
    std::vector<RkCall> log = sweep::callLog();
    Bytes cleanAfter = fixture::getFile(name);
    ASSERT_EQ(cleanResult, SUCCESS);
    std::vector<Role> roles = labelDelete(log);

    int32_t injected = 0;
    for (const Fault& fault : faultsOf(log, {})) {
        SCOPED_TRACE(fault.describe() + ": " + roleName(roles[fault.logIndex]));
        ASSERT_NE(roles[fault.logIndex], Role::NONE);
        Expect expect = expectDelete(roles[fault.logIndex], fault);
        int32_t rc = runDelete(fault);
        ASSERT_TRUE(fired(fault));
        ++injected;
        EXPECT_EQ(rkOutstandingBlocks(), 0);
        EXPECT_EQ(rkOpenHandles(), 0);
        rkFaultClear();
        Bytes after = fixture::getFile(name);
        if (expect.sameAsClean) {
            EXPECT_EQ(rc, cleanResult);
            EXPECT_EQ(after, cleanAfter);
            continue;
        }
        EXPECT_NE(std::find(expect.results.begin(), expect.results.end(), rc),
                  expect.results.end())
            << "result " << rc;
        if (expect.unchanged) {
            EXPECT_EQ(after, before) << "the file changed";
        }
    }
    std::printf("[ sweep    ] delete: %d faults injected\n", injected);
    injectedTotal += injected;
    rkMemoryFileRemove(name.c_str());
}

// The total, printed once every sweep has run.
class InjectedFaults : public testing::Environment {
public:
    void TearDown() override
    {
        std::printf("[ sweep    ] %lld faults injected in all\n",
                    static_cast<long long>(injectedTotal));
    }
};
const testing::Environment* const injectedFaults =
    testing::AddGlobalTestEnvironment(new InjectedFaults);

}  // namespace
