// The fault sweep: every operation of a set of scenarios runs once cleanly
// with the call log on; then every kernel call it made is failed in turn, in
// each way that call can fail (outright, short, landing elsewhere), and every
// hook call returns a failure. Each faulted run's own log is compared with the
// clean one: every call it made that the clean run did not (a write-back
// after a short write, a fallback read, a refill after a short one) is failed
// in turn too, as a second fault on top of the first.
//
// Every outcome is checked, success included: the result, no block
// outstanding, no handle open, the hooks called as the save owes them; a load
// that returns 1 delivered every row, each either the clean run's row with
// its flags, or - once the data ended - flagged as truncated from that row
// on, and the clean run's palette. A save or a delete that returns 1 did what
// it was asked (the new page listed where asked and loading to the saved
// pixels, the one page deleted) with every other page listed before still
// listed at the same bytes and loading to the same pixels; one that fails
// left every page listed before listed as before, at the same bytes.
//
// Two cases cannot keep that, both a first fault whose undo is failed by the
// second: a directory write that came back short and whose write-back of the
// previous listing is then failed too; and a growth of the directory area
// failed between its first piece of data moved and its moved directory
// written, whose moving back is then failed. No write is left to undo the
// first; such a run must fail, and nothing else is asked.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "filter/result_codes.h"
#include "kernel/kernel_hooks.h"
#include "sweep_support.h"

namespace {

using fixture::Bytes;
using sweep::PageImage;

// ---- Faults ----

// One planned failure: a kernel service's nth call failing in one way, or a
// hook's nth call returning a failure value. logIndex: where the call stands
// in the log of the run it was taken from.
struct Fault {
    bool hook = false;
    RkCallKind kind = RK_CALL_OPEN;
    uint32_t nth = 0;
    RkFaultKind how = RK_FAULT_FAIL;
    int32_t value = 0;  // what a failing hook returns
    size_t logIndex = 0;
    RkCall call{};  // as the log has it

    std::string describe() const
    {
        std::string text = std::string(sweep::callName(kind)) + " #" + std::to_string(nth);
        if (hook)
            return text + " returning " + std::to_string(value);
        if (kind == RK_CALL_SEEK)
            text += " (to " + std::to_string(call.offset) + " from " + std::to_string(call.count) + ")";
        else if (kind == RK_CALL_READ || kind == RK_CALL_WRITE)
            text += " (" + std::to_string(call.count) + " bytes at " + std::to_string(call.offset) + ")";
        return text + " " + sweep::faultName(how);
    }
};

// A first fault, taken from the clean run, and maybe a second one on a call
// that only the first fault's path makes.
struct Plan {
    Fault first;
    bool twice = false;
    Fault second;

    std::string describe() const
    {
        return first.describe() + (twice ? ", then " + second.describe() : "");
    }
};

constexpr RkCallKind SERVICES[] = {RK_CALL_OPEN, RK_CALL_READ, RK_CALL_SEEK, RK_CALL_WRITE,
                                   RK_CALL_ALLOC};

bool isService(int32_t kind)
{
    for (RkCallKind service : SERVICES)
        if (kind == service)
            return true;
    return false;
}

std::vector<RkFaultKind> waysToFail(int32_t kind)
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

// Every way to fail each service call of the log from index `from` on,
// numbered as the kernel counts them from the start of the log; `only`
// (when given) picks the calls.
std::vector<Fault> serviceFaults(const std::vector<RkCall>& log, size_t from = 0,
                                 const std::vector<bool>* only = nullptr)
{
    std::vector<Fault> faults;
    uint32_t counts[RK_CALL_KIND_COUNT] = {};
    for (size_t i = 0; i < log.size(); ++i) {
        int32_t kind = log[i].kind;
        if (!isService(kind))
            continue;
        uint32_t nth = ++counts[kind];
        if (i < from || (only != nullptr && !(*only)[i]))
            continue;
        // A read or write of nothing has nothing to lose: a decoder whose
        // data has ended may go on asking for 0 bytes.
        if ((kind == RK_CALL_READ || kind == RK_CALL_WRITE) && log[i].count == 0)
            continue;
        for (RkFaultKind how : waysToFail(kind))
            faults.push_back(Fault{false, static_cast<RkCallKind>(kind), nth, how, 0, i, log[i]});
    }
    return faults;
}

std::vector<Fault> hookFaults(const std::vector<RkCall>& log, RkCallKind hook,
                              const std::vector<int32_t>& values)
{
    std::vector<Fault> faults;
    uint32_t nth = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind != hook)
            continue;
        ++nth;
        for (int32_t value : values)
            faults.push_back(Fault{true, hook, nth, RK_FAULT_FAIL, value, i, log[i]});
    }
    return faults;
}

bool sameCall(const RkCall& a, const RkCall& b)
{
    return a.kind == b.kind && a.offset == b.offset && a.count == b.count;
}

// The service calls of the faulted run, after its fault, that the clean run
// did not make: each is matched, in order, against the clean run's calls
// after the same point, and those without a match are the failure path's own.
std::vector<bool> callsOnlyFaultedRunMade(const std::vector<RkCall>& clean,
                                          const std::vector<RkCall>& faulted, size_t faultIndex)
{
    std::vector<bool> own(faulted.size(), false);
    std::vector<bool> matched(clean.size(), false);
    for (size_t i = faultIndex + 1; i < faulted.size(); ++i) {
        if (!isService(faulted[i].kind))
            continue;
        bool found = false;
        for (size_t j = faultIndex + 1; j < clean.size() && !found; ++j)
            if (!matched[j] && sameCall(clean[j], faulted[i]))
                matched[j] = found = true;
        own[i] = !found;
    }
    return own;
}

// Arms the plan for the next operation; the counts start from here.
void arm(const Plan& plan)
{
    rkReset();
    rkLogEnable(1);
    if (plan.first.hook) {
        sweep::planHook(sweep::HookPlan{plan.first.kind, plan.first.nth, plan.first.value});
        return;
    }
    sweep::planHook(sweep::HookPlan{});
    if (plan.first.nth == 0)
        return;  // the clean run
    rkFaultPlan(plan.first.kind, plan.first.nth, plan.first.how);
    if (plan.twice)
        rkFaultPlanAlso(plan.second.kind, plan.second.nth, plan.second.how);
}

const Plan CLEAN{Fault{false, RK_CALL_OPEN, 0}, false, {}};

bool fired(const Plan& plan)
{
    if (plan.first.hook)
        return sweep::hookRecord().fired;
    return rkFaultsFired() == (plan.twice ? 2 : 1);
}

// Faults injected by every sweep of this program.
int64_t injectedTotal = 0;

bool allows(const std::vector<int32_t>& results, int32_t result)
{
    return std::find(results.begin(), results.end(), result) != results.end();
}

// One operation under the sweep: run arms the plan, runs the operation and
// checks its outcome; it returns the run's call log. The first faults come
// from the clean run's log, the second from each faulted run's own.
struct SweepCounts {
    int32_t first = 0;
    int32_t second = 0;
};

SweepCounts sweepAll(const std::vector<RkCall>& clean, const std::vector<Fault>& hookPlans,
                     const std::function<std::vector<RkCall>(const Plan&)>& run)
{
    SweepCounts counts;
    for (const Fault& fault : serviceFaults(clean)) {
        Plan plan{fault, false, {}};
        std::vector<RkCall> log = run(plan);
        ++counts.first;
        std::vector<bool> own = callsOnlyFaultedRunMade(clean, log, fault.logIndex);
        for (const Fault& second : serviceFaults(log, fault.logIndex + 1, &own)) {
            run(Plan{fault, true, second});
            ++counts.second;
        }
    }
    for (const Fault& fault : hookPlans) {
        run(Plan{fault, false, {}});
        ++counts.first;
    }
    return counts;
}

void report(const std::string& label, const SweepCounts& counts)
{
    std::printf("[ sweep    ] %s: %d faults (%d first, %d second)\n", label.c_str(),
                counts.first + counts.second, counts.first, counts.second);
    injectedTotal += counts.first + counts.second;
}

// ---- Fixtures ----

// Plane lines of a page, each line a different pattern with runs.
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

fixture::HeaderFields pageFields(int32_t width, int32_t height, uint8_t bits, uint8_t planes,
                                 uint8_t seed)
{
    fixture::HeaderFields fields = fixture::headerFor(width, height, bits, planes);
    for (int32_t i = 0; i < 48; ++i)
        fields.colorMap[i] = static_cast<uint8_t>(i * 5 + seed);
    return fields;
}

Bytes makePage(int32_t width, int32_t height, uint8_t bits, uint8_t planes, uint8_t seed)
{
    fixture::HeaderFields fields = pageFields(width, height, bits, planes, seed);
    Bytes trailer = bits == 8 && planes == 1 ? fixture::trailer(seed) : Bytes{};
    return fixture::page(fields, planeLines(height, planes, fields.bytesPerLine, seed), trailer);
}

// Plane lines whose bytes take every value, those that read as run markers
// included, so that a page stored as it is loads wrong when decoded as runs.
std::vector<Bytes> spreadLines(int32_t height, int32_t planes, int32_t lineLength)
{
    std::vector<Bytes> lines;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t p = 0; p < planes; ++p) {
            Bytes line(static_cast<size_t>(lineLength));
            for (int32_t x = 0; x < lineLength; ++x)
                line[x] = static_cast<uint8_t>(x * 61 + y * 37 + p * 11 + 190);
            lines.push_back(line);
        }
    return lines;
}

// A page of spread lines with its plane lines stored as they are (encoding
// 0), or run-length coded: the two load to the same rows and palette.
Bytes spreadPage(int32_t width, int32_t height, uint8_t bits, uint8_t planes, uint8_t seed,
                 bool stored)
{
    fixture::HeaderFields fields = pageFields(width, height, bits, planes, seed);
    std::vector<Bytes> lines = spreadLines(height, planes, fields.bytesPerLine);
    Bytes trailer = bits == 8 && planes == 1 ? fixture::trailer(seed) : Bytes{};
    if (!stored)
        return fixture::page(fields, lines, trailer);
    fields.encoding = 0;
    Bytes bytes = fixture::header(fields);
    for (const Bytes& line : lines)
        bytes.insert(bytes.end(), line.begin(), line.end());
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    return bytes;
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

// ---- Load ----

struct LoadScenario {
    std::string name;
    Bytes file;
    int32_t page;
    // A file whose page loads to the same rows and palette as this one's
    // (empty: none); the clean run is checked against it.
    Bytes twin;
};

struct LoadOutcome {
    int32_t result = 0;
    int32_t released = 0;
    bool changed = false;  // the load set the bitmap's fields
    std::vector<Bytes> rows;
    std::vector<int32_t> flags;
    Bytes palette;
};

// The bitmap's resolution before a load: no header sets it.
constexpr int32_t UNSET_RESOLUTION = -12345;

LoadOutcome runLoad(const std::string& name, int32_t page, const PageImage& shape,
                    uint32_t bufferSize)
{
    LoadOutcome outcome;
    BitmapDescriptor* bitmap = rkBitmapCreate(shape.width, shape.height, shape.depth);
    bitmap->xResolution = UNSET_RESOLUTION;
    PageOptions options{};
    options.pageNumber = page;
    FilterLoadRequest request{};
    request.fileName = name.c_str();
    request.bitmap = bitmap;
    request.lineCallback = sweep::sweepLineCallback;
    request.readBufferSize = bufferSize;
    request.pageOptions = &options;
    outcome.result = fixture::module().fltLoad(&request);
    outcome.released = rkBitmapReleaseCount(bitmap);
    outcome.changed = bitmap->xResolution != UNSET_RESOLUTION;
    outcome.flags = sweep::hookRecord().rowFlags;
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

int32_t wholeRowFlags(size_t row, size_t rows)
{
    int32_t flags = LINE_FLAGS_ALWAYS;
    if (row == 0)
        flags |= LINE_FLAG_FIRST;
    if (row + 1 == rows)
        flags |= LINE_FLAG_LAST;
    return flags;
}

// The rows delivered: each the clean run's, with its flags, until the data
// ended; from the row where it ended on, each flagged as truncated, and every
// row after that one all zero. Rows from `stored` on were refused by the
// callback and are not in the bitmap.
void checkRows(const LoadOutcome& clean, const LoadOutcome& outcome, size_t delivered,
               size_t stored)
{
    ASSERT_EQ(outcome.flags.size(), delivered);
    size_t truncatedFrom = delivered;
    // The first wrong row is told; the rows after it would repeat it.
    for (size_t row = 0; row < delivered; ++row) {
        int32_t flags = outcome.flags[row];
        bool truncated = (flags & LINE_FLAG_TRUNCATED) != 0;
        if (truncated && truncatedFrom == delivered)
            truncatedFrom = row;
        ASSERT_EQ(flags & ~LINE_FLAG_TRUNCATED, clean.flags[row]) << "row " << row;
        if (row >= stored)
            continue;
        if (row > truncatedFrom) {
            ASSERT_TRUE(truncated) << "row " << row << " after the data ended is not flagged";
            ASSERT_EQ(outcome.rows[row], Bytes(outcome.rows[row].size(), 0))
                << "row " << row << " after the data ended holds data";
        } else if (!truncated) {
            ASSERT_EQ(outcome.rows[row], clean.rows[row]) << "row " << row << " differs, unflagged";
        }
    }
}

const std::vector<int32_t> LOAD_FAILURES = {ERROR_OPEN, ERROR_NO_MEMORY, ERROR_FORMAT, ERROR_SEEK,
                                            ERROR_READ};

void checkLoad(const Plan& plan, const std::vector<RkCall>& cleanLog, const LoadOutcome& clean,
               const LoadOutcome& outcome)
{
    EXPECT_EQ(rkOutstandingBlocks(), 0);
    EXPECT_EQ(rkOpenHandles(), 0);
    const Fault& fault = plan.first;
    if (fault.hook) {
        // The callback's failure ends the load after the rows so far.
        EXPECT_EQ(outcome.result, fault.value);
        EXPECT_EQ(outcome.released, 0);
        checkRows(clean, outcome, fault.nth, fault.nth - 1);
        return;
    }
    int32_t kind = cleanLog[fault.logIndex].kind;
    if (!plan.twice && kind == RK_CALL_OPEN) {
        EXPECT_EQ(outcome.result, ERROR_OPEN);
    }
    if (!plan.twice && kind == RK_CALL_ALLOC) {
        EXPECT_EQ(outcome.result, ERROR_NO_MEMORY);
    }
    if (outcome.result == SUCCESS) {
        EXPECT_EQ(outcome.released, 0);
        EXPECT_EQ(outcome.palette, clean.palette) << "a whole load with another palette";
        checkRows(clean, outcome, clean.rows.size(), clean.rows.size());
        return;
    }
    EXPECT_TRUE(allows(LOAD_FAILURES, outcome.result)) << "result " << outcome.result;
    EXPECT_TRUE(outcome.flags.empty()) << "rows delivered before the load failed";
    // A failure after the bitmap's fields were set releases the bitmap.
    EXPECT_EQ(outcome.released, outcome.changed ? 1 : 0);
}

void sweepLoad(const LoadScenario& scenario, uint32_t bufferSize)
{
    std::string label = "load " + scenario.name + " buffer " + std::to_string(bufferSize);
    SCOPED_TRACE(label);
    const std::string name = fixture::memoryName(scenario.name);
    fixture::putFile(name, scenario.file);
    PageImage shape = sweep::loadPage(name, scenario.page);
    ASSERT_EQ(shape.result, SUCCESS);

    arm(CLEAN);
    LoadOutcome clean = runLoad(name, scenario.page, shape, bufferSize);
    std::vector<RkCall> cleanLog = sweep::callLog();
    ASSERT_EQ(clean.result, SUCCESS);
    ASSERT_EQ(clean.flags.size(), clean.rows.size());
    for (size_t row = 0; row < clean.flags.size(); ++row)
        ASSERT_EQ(clean.flags[row], wholeRowFlags(row, clean.rows.size())) << "row " << row;
    ASSERT_EQ(clean.rows, shape.rows) << "the tool's buffer size loads other rows";
    if (!scenario.twin.empty()) {
        const std::string twinName = fixture::memoryName(scenario.name + "-twin");
        fixture::putFile(twinName, scenario.twin);
        PageImage twin = sweep::loadPage(twinName, scenario.page);
        rkMemoryFileRemove(twinName.c_str());
        EXPECT_EQ(clean.rows, twin.rows) << "the page loads other rows than its twin";
        EXPECT_EQ(clean.palette, twin.palette) << "the page loads another palette than its twin";
    }

    auto run = [&](const Plan& plan) {
        SCOPED_TRACE(plan.describe());
        arm(plan);
        LoadOutcome outcome = runLoad(name, scenario.page, shape, bufferSize);
        std::vector<RkCall> log = sweep::callLog();
        EXPECT_TRUE(fired(plan));
        rkFaultClear();
        checkLoad(plan, cleanLog, clean, outcome);
        return log;
    };
    SweepCounts counts =
        sweepAll(cleanLog, hookFaults(cleanLog, RK_CALL_LINE_CALLBACK, {0, -100}), run);
    report(label, counts);
    rkMemoryFileRemove(name.c_str());
}

// Every depth and plane layout, plain and as the first, a middle and the
// last page of a container.
std::vector<LoadScenario> loadScenarios()
{
    Bytes eightBit = makePage(9, 4, 8, 1, 3);
    Bytes stored = spreadPage(9, 4, 8, 1, 6, true);
    Bytes storedTwin = spreadPage(9, 4, 8, 1, 6, false);
    return {
        {"1bit", makePage(20, 6, 1, 1, 1), 1, {}},
        {"2bit-1plane", fixture::dcx({makePage(10, 5, 2, 1, 7), oneBitPage()}), 1, {}},
        {"2planes", makePage(12, 5, 1, 2, 8), 1, {}},
        {"3planes", fixture::dcx({oneBitPage(), makePage(12, 5, 1, 3, 9), eightBit}), 2, {}},
        {"4planes", fixture::dcx({oneBitPage(), fourPlanePage(), eightBit}), 2, {}},
        {"4bit", makePage(9, 5, 4, 1, 10), 1, {}},
        {"8bit-trailer", fixture::dcx({oneBitPage(), fourPlanePage(), eightBit}), 3, {}},
        {"8bit-trailer-middle", fixture::dcx({oneBitPage(), eightBit, fourPlanePage()}), 2, {}},
        {"24bit", rgbPage(), 1, {}},
        {"uncompressed", fixture::dcx({oneBitPage(), stored, fourPlanePage()}), 2,
         fixture::dcx({oneBitPage(), storedTwin, fourPlanePage()})},
    };
}

TEST(FaultSweep, Load)
{
    for (const LoadScenario& scenario : loadScenarios())
        for (uint32_t bufferSize : {sweep::TOOL_READ_BUFFER_SIZE, 64u, 1u})
            sweepLoad(scenario, bufferSize);
}

// ---- Info ----

// What a failed call was doing, read from the clean run's log.
enum class Role {
    NONE,
    I_SEEK_START, I_ALLOC, I_SEEK_DIRECTORY_COUNT, I_READ_DIRECTORY_COUNT, I_SEEK_END,
    I_SEEK_DIRECTORY_PAGE, I_READ_DIRECTORY_PAGE, I_SEEK_HEADER, I_READ_HEADER,
};

const char* roleName(Role role)
{
    switch (role) {
    case Role::NONE: return "unlabelled call";
    case Role::I_SEEK_START: return "the seek to the start";
    case Role::I_ALLOC: return "a directory area";
    case Role::I_SEEK_DIRECTORY_COUNT: return "the seek to the directory (counting)";
    case Role::I_READ_DIRECTORY_COUNT: return "the directory read (counting)";
    case Role::I_SEEK_END: return "a seek to the end";
    case Role::I_SEEK_DIRECTORY_PAGE: return "the seek to the directory (the page)";
    case Role::I_READ_DIRECTORY_PAGE: return "the directory read (the page)";
    case Role::I_SEEK_HEADER: return "the seek to the header";
    case Role::I_READ_HEADER: return "the header read";
    }
    return "?";
}

// What one faulted info must show: its result among these, or (sameAsClean)
// the clean run's result and record.
struct Expect {
    std::vector<int32_t> results;
    bool sameAsClean = false;
};

Expect same()
{
    Expect e;
    e.sameAsClean = true;
    return e;
}

Expect fails(std::vector<int32_t> results)
{
    Expect e;
    e.results = std::move(results);
    return e;
}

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

// onlyCountDiffers: the record equals the clean one but for the page count
// (a container read as a plain file counts 1 page).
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
    auto runOnce = [&](const Plan& plan) {
        int32_t handle = kernelOpen(name.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
        arm(plan);
        InfoOutcome outcome = runInfo(handle, page);
        std::vector<RkCall> log = sweep::callLog();
        bool wasFired = plan.first.nth == 0 || fired(plan);
        EXPECT_EQ(rkOutstandingBlocks(), 0);
        EXPECT_EQ(rkOpenHandles(), 1);
        rkFaultClear();
        kernelClose(handle);
        return std::make_tuple(outcome, log, wasFired);
    };
    auto [clean, log, unused] = runOnce(CLEAN);
    ASSERT_EQ(clean.result, SUCCESS);
    std::vector<Role> roles = labelInfo(log);

    SweepCounts counts;
    for (const Fault& fault : serviceFaults(log)) {
        SCOPED_TRACE(fault.describe() + ": " + roleName(roles[fault.logIndex]));
        ASSERT_NE(roles[fault.logIndex], Role::NONE);
        bool onlyCount = false;
        Expect expect = expectInfo(roles[fault.logIndex], fault, container, &onlyCount);
        auto [outcome, faultLog, wasFired] = runOnce(Plan{fault, false, {}});
        ASSERT_TRUE(wasFired);
        ++counts.first;
        if (expect.sameAsClean) {
            EXPECT_EQ(outcome.result, clean.result);
            EXPECT_EQ(outcome.record, clean.record);
            continue;
        }
        EXPECT_TRUE(allows(expect.results, outcome.result)) << "result " << outcome.result;
        if (onlyCount) {
            auto* info = reinterpret_cast<FileInfoRecord*>(outcome.record.data());
            EXPECT_EQ(info->totalPages, 1);
            info->totalPages = reinterpret_cast<const FileInfoRecord*>(clean.record.data())->totalPages;
            EXPECT_EQ(outcome.record, clean.record);
        }
    }
    report(std::string("info ") + label, counts);
    rkMemoryFileRemove(name.c_str());
}

TEST(FaultSweep, Info)
{
    sweepInfo("info-plain", eightBitPage(), 1, false);
    sweepInfo("info-container", threePageContainer(), 2, true);
}

// ---- Pages listed before an edit ----

// A page a file lists: its own bytes and what it loads to.
struct ListedPage {
    Bytes bytes;
    PageImage image;
};

std::vector<ListedPage> listedPages(const std::string& name, const Bytes& file)
{
    std::vector<ListedPage> pages;
    std::vector<uint32_t> offsets = sweep::listedOffsets(file);
    for (size_t i = 0; i < offsets.size(); ++i)
        pages.push_back({sweep::pageBytes(file, offsets, i),
                         sweep::loadPage(name, static_cast<int32_t>(i + 1))});
    return pages;
}

// Page `page` (from 1) of the file is the listed page: its bytes stand at
// its listed offset and it loads to the same pixels.
void expectListed(const std::string& name, const Bytes& file, const std::vector<uint32_t>& offsets,
                  size_t page, const ListedPage& expected, const std::string& what)
{
    ASSERT_LT(page - 1, offsets.size()) << what << " is no longer listed";
    uint64_t start = offsets[page - 1];
    uint64_t end = start + expected.bytes.size();
    ASSERT_LE(end, file.size()) << what << " runs past the end of the file";
    EXPECT_TRUE(std::equal(expected.bytes.begin(), expected.bytes.end(),
                           file.begin() + static_cast<ptrdiff_t>(start)))
        << what << ": its bytes changed";
    EXPECT_TRUE(sweep::loadPage(name, static_cast<int32_t>(page)) == expected.image)
        << what << ": it loads to other pixels";
}

// Every page listed before is listed at the same page number, its bytes and
// pixels as they were, and no page else.
void expectListingKept(const std::string& name, const Bytes& after,
                       const std::vector<ListedPage>& before)
{
    std::vector<uint32_t> offsets = sweep::listedOffsets(after);
    EXPECT_EQ(offsets.size(), before.size()) << "pages listed";
    for (size_t p = 0; p < before.size(); ++p)
        expectListed(name, after, offsets, p + 1, before[p], "page " + std::to_string(p + 1));
}

// A directory write that came back short, and the second fault on the
// write-back that was to undo it: nothing is left to restore the listing.
bool restoreDefeated(const Plan& plan, const std::vector<RkCall>& cleanLog)
{
    const RkCall& call = cleanLog[plan.first.logIndex];
    return plan.twice && call.kind == RK_CALL_WRITE && call.offset == 0 &&
           call.count < 4100 && plan.first.how == RK_FAULT_SHORT;
}

// ---- Save ----

enum class Placed { PLAIN, APPEND, INSERT, REPLACE };

struct SaveScenario {
    const char* name;
    Bytes before;  // empty: the file does not exist
    int32_t depth;
    int32_t pageNumber;
    uint32_t pageFlags;
    int32_t width;
    int32_t height;
    Placed placed;  // what the save is asked to do, as the rules resolve it
};

struct SaveOutcome {
    int32_t result = 0;
    Bytes after;
    bool exists = false;
};

SaveOutcome runSave(const SaveScenario& scenario, const std::string& name,
                    BitmapDescriptor* bitmap)
{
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

void putBefore(const SaveScenario& scenario, const std::string& name)
{
    if (scenario.before.empty())
        rkMemoryFileRemove(name.c_str());
    else
        fixture::putFile(name, scenario.before);
}

// What a faulted call of the save must give, read from the clean run's
// log: the open, the allocations, and the container path's seek to the
// directory, its read and the seek for the file size. Every other call may
// end the save with any failure, the pages intact, or let it succeed.
struct SaveExpect {
    std::vector<int32_t> results;  // empty: any the save has
    bool unchanged = false;        // nothing written
    bool failureOnly = false;      // holds when the call fails outright; else as any call
};

std::vector<SaveExpect> labelSave(const std::vector<RkCall>& log, uint32_t probeStart,
                                  size_t beforeSize)
{
    std::vector<SaveExpect> expects(log.size());
    size_t probeEnd = probeStart;
    for (size_t i = probeStart; i < log.size(); ++i)
        if (log[i].kind == RK_CALL_PROBE) {
            probeEnd = i;
            break;
        }
    auto own = [&](size_t i) { return i < probeStart || i >= probeEnd; };
    // The save's own open, and on the container path its directory read:
    // the first read of a whole directory area after the open.
    size_t open = log.size();
    size_t directoryRead = log.size();
    bool written = false;
    for (size_t i = 0; i < log.size(); ++i) {
        if (!own(i))
            continue;  // the probe's calls: a misled probe may lead anywhere
        const RkCall& call = log[i];
        if (call.kind == RK_CALL_OPEN && open == log.size()) {
            expects[i] = {{ERROR_CREATE}, true};
            open = i;
        } else if (call.kind == RK_CALL_ALLOC) {
            expects[i] = {{ERROR_NO_MEMORY}, !written};
        } else if (call.kind == RK_CALL_WRITE) {
            written = true;
        } else if (call.kind == RK_CALL_READ && open < i && directoryRead == log.size() &&
                   call.count == 4100) {
            directoryRead = i;
        }
    }
    if (directoryRead == log.size())
        return expects;  // the plain path
    // A read short of a file longer than what came is a failed read too.
    bool shortIsFailure = beforeSize > static_cast<size_t>(log[directoryRead].count / 2);
    expects[directoryRead] = {{ERROR_READ}, true, !shortIsFailure};
    for (size_t i = directoryRead; i-- > open;)
        if (log[i].kind == RK_CALL_SEEK) {
            if (log[i].offset == 0 && log[i].count == KERNEL_SEEK_START)
                expects[i] = {{ERROR_SEEK}, true};
            break;
        }
    for (size_t i = directoryRead + 1; i < log.size(); ++i)
        if (log[i].kind == RK_CALL_SEEK) {
            // The seek for the file size: its failure is fixed, its landing
            // elsewhere may go either way.
            if (log[i].count == KERNEL_SEEK_END)
                expects[i] = {{ERROR_SEEK}, true, true};
            break;
        }
    return expects;
}

const std::vector<int32_t> SAVE_FAILURES = {ERROR_NO_MEMORY, ERROR_SEEK, ERROR_WRITE, ERROR_READ,
                                            ERROR_CREATE};

// Where the clean run's log grows the directory area: from the first write
// of the data being moved (the first write after a read that follows the
// directory read) to the write of the moved directory (the first write of
// 4m + 8 bytes at offset 0 after it). A save that does not grow has none.
struct GrowthWindow {
    size_t first = 0;
    size_t last = 0;
    bool found = false;
};

GrowthWindow findGrowth(const std::vector<RkCall>& log, uint32_t probeStart, size_t pagesBefore)
{
    GrowthWindow window;
    size_t directoryRead = log.size();
    bool movedRead = false;
    bool inProbe = false;
    for (size_t i = 0; i < log.size(); ++i) {
        const RkCall& call = log[i];
        // The probe's calls read the file too; they are none of the save's.
        if (i == probeStart)
            inProbe = true;
        if (inProbe) {
            inProbe = call.kind != RK_CALL_PROBE;
            continue;
        }
        if (call.kind == RK_CALL_READ && directoryRead == log.size() && call.count == 4100) {
            directoryRead = i;
        } else if (call.kind == RK_CALL_READ && directoryRead < i) {
            movedRead = true;
        } else if (call.kind == RK_CALL_WRITE && movedRead && !window.found) {
            window.first = i;
            window.found = true;
        } else if (call.kind == RK_CALL_WRITE && window.found && call.offset == 0 &&
                   call.count == static_cast<int64_t>(4 * pagesBefore + 8)) {
            window.last = i;
            return window;
        }
    }
    return GrowthWindow{};
}

struct SaveContext {
    const SaveScenario& scenario;
    std::string name;
    std::vector<ListedPage> before;
    PageImage newPage;  // the saved page as the clean run's file loads it
    std::vector<RkCall> cleanLog;
    std::vector<SaveExpect> expects;
    GrowthWindow growth;
};

// A growth failed inside its window, and a call that only the failed run
// made - one of the undo's - failed as well: the data may lie half moved.
bool growthUndoDefeated(const Plan& plan, const GrowthWindow& growth)
{
    return plan.twice && growth.found && plan.first.logIndex >= growth.first &&
           plan.first.logIndex <= growth.last;
}

// The listing a save that did as asked leaves.
void expectSaved(const SaveContext& context, const Bytes& after)
{
    const SaveScenario& scenario = context.scenario;
    std::vector<uint32_t> offsets = sweep::listedOffsets(after);
    ListedPage saved{{}, context.newPage};
    if (scenario.placed == Placed::PLAIN) {
        EXPECT_EQ(offsets, std::vector<uint32_t>{0}) << "a plain save made a container";
        EXPECT_TRUE(sweep::loadPage(context.name, 1) == context.newPage) << "the saved page";
        return;
    }
    size_t m = context.before.size();
    std::vector<const ListedPage*> expected;
    for (const ListedPage& page : context.before)
        expected.push_back(&page);
    size_t index = static_cast<size_t>(scenario.pageNumber - 1);
    switch (scenario.placed) {
    case Placed::APPEND: expected.push_back(&saved); break;
    case Placed::INSERT: expected.insert(expected.begin() + static_cast<ptrdiff_t>(index), &saved); break;
    case Placed::REPLACE: expected[index] = &saved; break;
    case Placed::PLAIN: break;
    }
    EXPECT_EQ(offsets.size(), scenario.placed == Placed::REPLACE ? m : m + 1) << "pages listed";
    for (size_t p = 0; p < expected.size(); ++p) {
        if (expected[p] == &saved) {
            ASSERT_LT(p, offsets.size()) << "the saved page is not listed";
            EXPECT_TRUE(sweep::loadPage(context.name, static_cast<int32_t>(p + 1)) ==
                        context.newPage)
                << "the saved page, page " << p + 1;
        } else {
            expectListed(context.name, after, offsets, p + 1, *expected[p],
                         "the page listed before as page " +
                             std::to_string(expected[p] - context.before.data() + 1));
        }
    }
}

void checkSave(const SaveContext& context, const Plan& plan, const SaveOutcome& outcome)
{
    const sweep::HookRecord& hooks = sweep::hookRecord();
    EXPECT_EQ(rkOutstandingBlocks(), 0);
    EXPECT_EQ(rkOpenHandles(), 0);
    EXPECT_EQ(hooks.calls[RK_CALL_PREPARE_SAVE], 1u);
    EXPECT_EQ(hooks.calls[RK_CALL_FINISH_SAVE], 1u);
    EXPECT_EQ(hooks.handlesAtFinish, 0) << "finishSave ran with the file open";

    const Fault& fault = plan.first;
    SaveExpect expect;
    if (fault.hook && fault.kind == RK_CALL_PREPARE_SAVE)
        expect = {{fault.value}, true};
    else if (fault.hook && fault.kind == RK_CALL_FETCH_ROW)
        expect = {{fault.value}, false};
    else if (!fault.hook && !plan.twice)
        expect = context.expects[fault.logIndex];
    if (expect.failureOnly && fault.how != RK_FAULT_FAIL)
        expect = SaveExpect{};

    if (!expect.results.empty()) {
        EXPECT_TRUE(allows(expect.results, outcome.result)) << "result " << outcome.result;
    } else {
        std::vector<int32_t> allowed = SAVE_FAILURES;
        allowed.push_back(SUCCESS);
        EXPECT_TRUE(allows(allowed, outcome.result)) << "result " << outcome.result;
    }
    if (outcome.result == SUCCESS) {
        expectSaved(context, outcome.after);
        return;
    }
    if (expect.unchanged) {
        bool createdEmpty = context.scenario.before.empty() && outcome.after.empty();
        EXPECT_TRUE(outcome.after == context.scenario.before || createdEmpty) << "the file changed";
    }
    if (restoreDefeated(plan, context.cleanLog) || growthUndoDefeated(plan, context.growth))
        return;
    // A plain save overwrites the file by request; what a failed save leaves
    // of a file that did not exist is no page of anybody's.
    if (context.scenario.placed != Placed::PLAIN && !context.scenario.before.empty())
        expectListingKept(context.name, outcome.after, context.before);
}

void sweepSave(const SaveScenario& scenario)
{
    SCOPED_TRACE(scenario.name);
    SaveContext context{scenario, fixture::memoryName(scenario.name), {}, {}, {}, {}, {}};
    const std::string& name = context.name;
    BitmapDescriptor* bitmap =
        sweep::patternBitmap(scenario.width, scenario.height, scenario.depth, 9);
    putBefore(scenario, name);
    context.before = listedPages(name, scenario.before);
    for (const ListedPage& page : context.before)
        ASSERT_EQ(page.image.result, SUCCESS);

    arm(CLEAN);
    SaveOutcome clean = runSave(scenario, name, bitmap);
    context.cleanLog = sweep::callLog();
    uint32_t probeStart = sweep::hookRecord().probeLogStart;
    ASSERT_EQ(clean.result, SUCCESS);
    // The saved page, as the clean run left it, holds the bitmap's pixels.
    {
        std::vector<uint32_t> offsets = sweep::listedOffsets(clean.after);
        size_t index = scenario.placed == Placed::APPEND ? offsets.size() - 1
                       : scenario.placed == Placed::PLAIN ? 0
                                                          : static_cast<size_t>(scenario.pageNumber - 1);
        context.newPage = sweep::loadPage(name, static_cast<int32_t>(index + 1));
        ASSERT_EQ(context.newPage.result, SUCCESS);
        ASSERT_EQ(context.newPage.height, scenario.height);
        int32_t pixelBytes = (scenario.width * scenario.depth + 7) / 8;
        for (int32_t y = 0; y < scenario.height; ++y) {
            const uint8_t* source = rkBitmapRow(bitmap, y);
            const Bytes& row = context.newPage.rows[static_cast<size_t>(y)];
            ASSERT_GE(row.size(), static_cast<size_t>(pixelBytes));
            int32_t spareBits = 8 * pixelBytes - scenario.width * scenario.depth;
            for (int32_t i = 0; i < pixelBytes; ++i) {
                int32_t mask = i + 1 == pixelBytes ? (0xFF << spareBits) & 0xFF : 0xFF;
                ASSERT_EQ(row[i] & mask, source[i] & mask) << "row " << y << " byte " << i;
            }
        }
    }
    expectSaved(context, clean.after);
    context.expects = labelSave(context.cleanLog, probeStart, scenario.before.size());
    context.growth = findGrowth(context.cleanLog, probeStart, context.before.size());

    auto run = [&](const Plan& plan) {
        SCOPED_TRACE(plan.describe());
        putBefore(scenario, name);
        arm(plan);
        SaveOutcome outcome = runSave(scenario, name, bitmap);
        std::vector<RkCall> log = sweep::callLog();
        EXPECT_TRUE(fired(plan));
        rkFaultClear();
        checkSave(context, plan, outcome);
        return log;
    };
    std::vector<Fault> hooks;
    for (auto [hook, values] : std::vector<std::pair<RkCallKind, std::vector<int32_t>>>{
             {RK_CALL_PREPARE_SAVE, {0, -100}}, {RK_CALL_FETCH_ROW, {-7, 0}}, {RK_CALL_PROBE, {-9}}}) {
        std::vector<Fault> more = hookFaults(context.cleanLog, hook, values);
        hooks.insert(hooks.end(), more.begin(), more.end());
    }
    SweepCounts counts = sweepAll(context.cleanLog, hooks, run);
    report(std::string("save ") + scenario.name, counts);
    rkBitmapDestroy(bitmap);
    rkMemoryFileRemove(name.c_str());
}

Bytes twoPageContainer()
{
    return fixture::dcx({eightBitPage(), oneBitPage()});
}

TEST(FaultSweep, Save)
{
    const SaveScenario scenarios[] = {
        {"save-plain", {}, 1, 1, 0, 21, 4, Placed::PLAIN},
        {"save-plain-over-plain", eightBitPage(), 4, 1, 0, 9, 3, Placed::PLAIN},
        {"save-new-container", {}, 24, 2, 0, 5, 3, Placed::APPEND},
        {"save-append", twoPageContainer(), 8, 3, 0, 6, 3, Placed::APPEND},
        {"save-append-1bit", threePageContainer(), 1, 9, 0, 13, 2, Placed::APPEND},
        {"save-insert-first", twoPageContainer(), 4, 1, PAGE_INSERT, 7, 3, Placed::INSERT},
        {"save-insert-middle", threePageContainer(), 24, 2, PAGE_INSERT, 3, 2, Placed::INSERT},
        {"save-replace-first", threePageContainer(), 1, 1, PAGE_REPLACE, 10, 2, Placed::REPLACE},
        {"save-replace-middle", twoPageContainer(), 8, 2, PAGE_REPLACE, 5, 2, Placed::REPLACE},
        {"save-replace-last", threePageContainer(), 4, 3, PAGE_REPLACE, 6, 2, Placed::REPLACE},
        {"save-grow-compact", compactContainer(), 8, 3, 0, 4, 3, Placed::APPEND},
        {"save-insert-grow-compact", compactContainer(), 1, 1, PAGE_INSERT, 9, 2, Placed::INSERT},
        {"save-plain-to-container", largePlainPage(), 24, 2, 0, 3, 2, Placed::APPEND},
    };
    for (const SaveScenario& scenario : scenarios)
        sweepSave(scenario);
}

// ---- Delete ----

// What a faulted call of the delete must give.
std::vector<int32_t> expectDelete(const std::vector<RkCall>& log, size_t index)
{
    switch (log[index].kind) {
    case RK_CALL_OPEN: return {ERROR_OPEN};
    case RK_CALL_ALLOC: return {ERROR_NO_MEMORY};
    // Before the directory read and before the directory write alike: read
    // or written anywhere but offset 0, the directory is not the directory.
    case RK_CALL_SEEK: return {ERROR_SEEK};
    // Every directory read here is short of a file longer than it.
    case RK_CALL_READ: return {ERROR_READ};
    case RK_CALL_WRITE: return {ERROR_WRITE};
    default: return {};
    }
}

void sweepDelete(const char* label, int32_t pageNumber, size_t removed)
{
    SCOPED_TRACE(label);
    const std::string name = fixture::memoryName(label);
    const Bytes before = threePageContainer();
    fixture::putFile(name, before);
    const std::vector<ListedPage> pages = listedPages(name, before);
    const std::vector<uint32_t> offsets = sweep::listedOffsets(before);
    const Bytes listing(before.begin(), before.begin() + 4 + 4 * (offsets.size() + 1));

    auto runDelete = [&]() {
        fixture::putFile(name, before);
        FilterDeleteRequest request{};
        request.fileName = name.c_str();
        request.pageNumber = pageNumber;
        return fixture::module().fltDeletePage(&request);
    };
    arm(CLEAN);
    ASSERT_EQ(runDelete(), SUCCESS);
    std::vector<RkCall> cleanLog = sweep::callLog();

    auto check = [&](const Plan& plan, int32_t rc, const Bytes& after) {
        EXPECT_EQ(rkOutstandingBlocks(), 0);
        EXPECT_EQ(rkOpenHandles(), 0);
        EXPECT_EQ(after.size(), before.size()) << "a delete changed the file's length";
        // A delete writes the directory alone: the pages' bytes never change,
        // whatever becomes of the listing.
        EXPECT_TRUE(after.size() >= before.size() &&
                    std::equal(before.begin() + 4100, before.end(), after.begin() + 4100))
            << "a delete wrote into page data";
        if (!plan.twice) {
            std::vector<int32_t> expected = expectDelete(cleanLog, plan.first.logIndex);
            EXPECT_TRUE(allows(expected, rc)) << "result " << rc;
        }
        if (rc == SUCCESS) {
            std::vector<uint32_t> kept = offsets;
            kept.erase(kept.begin() + static_cast<ptrdiff_t>(removed));
            std::vector<uint32_t> listed = sweep::listedOffsets(after);
            EXPECT_EQ(listed, kept) << "not exactly the page asked was removed";
            size_t page = 1;
            for (size_t p = 0; p < pages.size(); ++p)
                if (p != removed)
                    expectListed(name, after, listed, page++, pages[p],
                                 "page " + std::to_string(p + 1) + " of before");
            return;
        }
        EXPECT_TRUE(allows({ERROR_OPEN, ERROR_NO_MEMORY, ERROR_SEEK, ERROR_READ, ERROR_WRITE}, rc))
            << "result " << rc;
        if (restoreDefeated(plan, cleanLog))
            return;
        EXPECT_TRUE(std::equal(listing.begin(), listing.end(), after.begin()))
            << "the listing changed";
        expectListingKept(name, after, pages);
    };
    auto run = [&](const Plan& plan) {
        SCOPED_TRACE(plan.describe());
        fixture::putFile(name, before);
        arm(plan);
        FilterDeleteRequest request{};
        request.fileName = name.c_str();
        request.pageNumber = pageNumber;
        int32_t rc = fixture::module().fltDeletePage(&request);
        std::vector<RkCall> log = sweep::callLog();
        EXPECT_TRUE(fired(plan));
        rkFaultClear();
        check(plan, rc, fixture::getFile(name));
        return log;
    };
    report(std::string("delete ") + label, sweepAll(cleanLog, {}, run));
    rkMemoryFileRemove(name.c_str());
}

TEST(FaultSweep, Delete)
{
    sweepDelete("delete-first", 1, 0);
    sweepDelete("delete-middle", 2, 1);
    sweepDelete("delete-last", -1, 2);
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
