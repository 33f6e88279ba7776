// Whole operations through the module's exports and the reference kernel:
// fltLoad from a memory file into a bitmap (the kernel's line callback
// copies each row into it) and fltSave from a bitmap into a memory file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

#include "bench_cache.h"
#include "bench_register.h"
#include "bench_filter.h"
#include "refkernel/imgkernel.h"

namespace bench {
namespace {

struct Bitmap {
    BitmapDescriptor* descriptor = nullptr;
    ~Bitmap() { rkBitmapDestroy(descriptor); }
};

int32_t loadPage(const Input& in, BitmapDescriptor* bitmap, int32_t pageNumber)
{
    PageOptions options;
    FilterLoadRequest request;
    rkLoadRequest(&request, &options, in.memoryName.c_str(), pageNumber, bitmap, READ_BUFFER_SIZE);
    return benchFilter().fltLoad(&request);
}

bool bitmapHolds(BitmapDescriptor* bitmap, const Image& image, int32_t depth, const Bytes& raster)
{
    const size_t rowBytes = static_cast<size_t>(deliveredRowBytes(image));
    const size_t compared = static_cast<size_t>((int64_t{image.width} * depth + 7) / 8);
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = rkBitmapRow(bitmap, y);
        if (row == nullptr || std::memcmp(row, raster.data() + rowBytes * static_cast<size_t>(y), compared) != 0)
            return false;
    }
    return true;
}

void load(benchmark::State& state, InputKind kind)
{
    const Input& in = input(kind);
    const Image& first = in.pages.front();
    Bitmap bitmap{rkBitmapCreate(first.width, first.height, kernelDepth(kind))};
    if (bitmap.descriptor == nullptr) {
        state.SkipWithError("no bitmap");
        return;
    }
    benchFilter();
    for (size_t page = 0; page < in.pages.size(); ++page) {
        if (loadPage(in, bitmap.descriptor, static_cast<int32_t>(page + 1)) != 1 ||
            !bitmapHolds(bitmap.descriptor, in.pages[page], kernelDepth(kind), in.rasters[page])) {
            state.SkipWithError("the loaded bitmap differs from the input");
            return;
        }
    }
    rkReset();
    for (auto _ : state)
        for (size_t page = 0; page < in.pages.size(); ++page)
            if (loadPage(in, bitmap.descriptor, static_cast<int32_t>(page + 1)) != 1)
                state.SkipWithError("load failed");
    const double peak = static_cast<double>(rkPeakBytes());
    const double rowBytes = static_cast<double>(deliveredRowBytes(first));
    state.SetBytesProcessed(state.iterations() * in.rasterBytes);
    state.counters["peakBytes"] = peak;
    // The module's blocks beyond the kernel's read buffer, in rows of the page.
    state.counters["peakRows"] = (peak - READ_BUFFER_SIZE) / rowBytes;
}

// Source bitmaps holding the input's rows, with the page's palette.
std::vector<BitmapDescriptor*> sourceBitmaps(const Input& in)
{
    std::vector<BitmapDescriptor*> bitmaps;
    for (size_t page = 0; page < in.pages.size(); ++page) {
        BitmapDescriptor* bitmap = sourceBitmap(in, page);
        if (bitmap == nullptr)
            break;
        bitmaps.push_back(bitmap);
    }
    return bitmaps;
}

int32_t savePage(const std::string& fileName, BitmapDescriptor* bitmap, int32_t depth, bool append)
{
    PageOptions options;
    FilterSaveRequest request;
    rkSaveRequest(&request, &options, fileName.c_str(), bitmap, depth, 1, 0);
    request.flags = append ? SAVE_FLAG_APPEND : 0;
    return benchFilter().fltSave(&request);
}

int32_t saveAll(const Input& in, const std::string& fileName, const std::vector<BitmapDescriptor*>& bitmaps)
{
    rkMemoryFileRemove(fileName.c_str());
    const bool container = in.kind == InputKind::FaxDcx;
    for (BitmapDescriptor* bitmap : bitmaps)
        if (int32_t rc = savePage(fileName, bitmap, kernelDepth(in.kind), container); rc != 1)
            return rc;
    return 1;
}

uint32_t le32(const Bytes& bytes, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// The saved file holds each page's run-length data as the reference coding gives it.
bool savedFileMatches(const Input& in, const std::string& fileName)
{
    const int64_t size = rkMemoryFileGet(fileName.c_str(), nullptr, 0);
    if (size <= 0)
        return false;
    Bytes file(static_cast<size_t>(size));
    rkMemoryFileGet(fileName.c_str(), file.data(), file.size());
    for (size_t page = 0; page < in.pages.size(); ++page) {
        size_t start = in.kind == InputKind::FaxDcx ? le32(file, 4 + 4 * page) : 0;
        const Bytes& data = in.imageData[page];
        if (start + 128 + data.size() > file.size() ||
            std::memcmp(file.data() + start + 128, data.data(), data.size()) != 0)
            return false;
    }
    return true;
}

// The module's blocks at their peak during the timed saves, and the same
// in rows of the page as the kernel holds them.
void countPeak(benchmark::State& state, const Input& in)
{
    const double peak = static_cast<double>(rkPeakBytes());
    state.counters["peakBytes"] = peak;
    state.counters["peakRows"] = peak / static_cast<double>(deliveredRowBytes(in.pages.front()));
}

// Where a save writes its page, and what the file holds before each save.
enum class SaveTarget {
    FRESH,     // a memory file made anew by the save, growing under its writes
    RESERVED,  // a memory file made anew with room for the whole page reserved
    OVER,      // the memory file of the save before, written over in place
    DISCARD,   // a real file that keeps nothing (/dev/null): no file memory at all
};

constexpr const char* DISCARD_FILE = "/dev/null";

// The bytes a save of the input's page writes: the header, the run-length
// data as the save codes it and, at 8 bits, the 256-colour trailer.
size_t savedBytes(const Input& in)
{
    const size_t trailer = kernelDepth(in.kind) == 8 ? 769 : 0;
    return 128 + in.imageData.front().size() + trailer;
}

int32_t saveTo(SaveTarget target, const Input& in, const std::string& fileName,
               const std::vector<BitmapDescriptor*>& bitmaps)
{
    if (target == SaveTarget::OVER)
        return savePage(fileName, bitmaps.front(), kernelDepth(in.kind), false);
    if (target == SaveTarget::DISCARD)
        return savePage(DISCARD_FILE, bitmaps.front(), kernelDepth(in.kind), false);
    if (target == SaveTarget::RESERVED) {
        rkMemoryFileRemove(fileName.c_str());
        if (rkMemoryFileReserve(fileName.c_str(), savedBytes(in)) != 1)
            return ERROR_NO_MEMORY;
        return savePage(fileName, bitmaps.front(), kernelDepth(in.kind), false);
    }
    return saveAll(in, fileName, bitmaps);
}

// A save into the discarding file wrote the page's bytes, each write in full:
// the call log's writes add up to the input's file.
bool discardedSaveWrites(const Input& in, const std::vector<BitmapDescriptor*>& bitmaps)
{
    rkLogClear();
    rkLogEnable(1);
    const int32_t rc = savePage(DISCARD_FILE, bitmaps.front(), kernelDepth(in.kind), false);
    rkLogEnable(0);
    int64_t written = 0;
    bool whole = rc == 1;
    RkCall call;
    for (uint32_t i = 0; i < rkLogSize() && rkLogGet(i, &call) == 1; ++i) {
        if (call.kind != RK_CALL_WRITE)
            continue;
        whole = whole && call.result == call.count;
        written += call.result;
    }
    rkLogClear();
    return whole && written == static_cast<int64_t>(savedBytes(in));
}

void saveInto(benchmark::State& state, InputKind kind, SaveTarget target)
{
    const Input& in = input(kind);
    const std::string fileName = std::string(RK_MEMORY_FILE_PREFIX) + "bench-saved-" + in.name;
    std::vector<BitmapDescriptor*> bitmaps = sourceBitmaps(in);
    benchFilter();
    if (bitmaps.size() != in.pages.size() || saveAll(in, fileName, bitmaps) != 1 ||
        !savedFileMatches(in, fileName)) {
        state.SkipWithError("the saved file differs from the reference coding");
    } else if (target == SaveTarget::DISCARD && !discardedSaveWrites(in, bitmaps)) {
        state.SkipWithError("the discarded save did not write the page's bytes");
    } else {
        rkReset();
        for (auto _ : state)
            if (saveTo(target, in, fileName, bitmaps) != 1)
                state.SkipWithError("save failed");
        state.SetBytesProcessed(state.iterations() * in.rasterBytes);
        countPeak(state, in);
        if (target != SaveTarget::DISCARD && !savedFileMatches(in, fileName))
            state.SkipWithError("the file saved in the timed runs differs from the reference coding");
    }
    rkMemoryFileRemove(fileName.c_str());
    for (BitmapDescriptor* bitmap : bitmaps)
        rkBitmapDestroy(bitmap);
}

void save(benchmark::State& state, InputKind kind)
{
    saveInto(state, kind, SaveTarget::FRESH);
}

void saveReserved(benchmark::State& state, InputKind kind)
{
    saveInto(state, kind, SaveTarget::RESERVED);
}

void saveOver(benchmark::State& state, InputKind kind)
{
    saveInto(state, kind, SaveTarget::OVER);
}

void saveDiscard(benchmark::State& state, InputKind kind)
{
    saveInto(state, kind, SaveTarget::DISCARD);
}

// The reference save hooks alone, as a save calls them: prepareSave, the
// page's rows fetched top row first, finishSave.
int32_t fetchAll(BitmapDescriptor* bitmap, int32_t depth, uint8_t* copy, size_t rowBytes)
{
    BitmapDescriptor* work = nullptr;
    uint8_t* rowBuffer = nullptr;
    PaletteRecord* palette = nullptr;
    uint32_t flags = 0;
    int32_t rc = rkPrepareSave(bitmap, &work, depth, &flags, &rowBuffer, 1, nullptr, nullptr, &palette);
    for (int32_t y = 0; rc >= 1 && y < bitmap->height; ++y) {
        rc = rkFetchRow(bitmap, work, rowBuffer, y, 1, flags, nullptr, nullptr, palette);
        if (copy != nullptr && rc == 1)
            std::memcpy(copy + rowBytes * static_cast<size_t>(y), rowBuffer, rowBytes);
    }
    rkFinishSave(bitmap, &work, &flags, &rowBuffer, &palette);
    return rc >= 1 ? 1 : rc;
}

void saveFetch(benchmark::State& state, InputKind kind)
{
    const Input& in = input(kind);
    std::vector<BitmapDescriptor*> bitmaps = sourceBitmaps(in);
    const size_t rowBytes = static_cast<size_t>(deliveredRowBytes(in.pages.front()));
    Bytes fetched(in.rasters.front().size());
    if (bitmaps.size() != in.pages.size() ||
        fetchAll(bitmaps.front(), kernelDepth(kind), fetched.data(), rowBytes) != 1 ||
        fetched != in.rasters.front()) {
        state.SkipWithError("the fetched rows differ from the input");
    } else {
        for (auto _ : state)
            if (fetchAll(bitmaps.front(), kernelDepth(kind), nullptr, rowBytes) != 1)
                state.SkipWithError("fetch failed");
        state.SetBytesProcessed(state.iterations() * in.rasterBytes);
    }
    for (BitmapDescriptor* bitmap : bitmaps)
        rkBitmapDestroy(bitmap);
}

}  // namespace

void registerModuleBenchmarks(InputKind kind)
{
    addBenchmark("Load", load, kind);
    addBenchmark("Save", save, kind);
    // Where a save's time goes, one part taken away at a time (pages, not containers).
    if (kind == InputKind::FaxDcx)
        return;
    addBenchmark("SaveReserved", saveReserved, kind);
    addBenchmark("SaveOver", saveOver, kind);
    addBenchmark("SaveDiscard", saveDiscard, kind);
    addBenchmark("SaveFetch", saveFetch, kind);
}

}  // namespace bench
