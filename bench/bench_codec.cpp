// In-process benchmarks of the codec's hot loops: the line decoder over a
// whole page in a memory file, plane merging, the row packer, and a memcpy
// of the same bytes as the yardstick. Each loop runs the way the processor
// takes, and once more for each way of its table, forced one by one.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench_cache.h"
#include "bench_register.h"
#include "filter/result_codes.h"
#include "kernel/kernel_api.h"
#include "pcx/pcx_decode.h"
#include "pcx/pcx_encode.h"
#include "pcx/pcx_header.h"
#include "pcx/pcx_merge.h"
#include "pcx/pcx_palette.h"
#include "pcx/pcx_split.h"
#include "refkernel/imgkernel.h"

namespace bench {
namespace {

// Copies every delivered row into a second raster, row by row, as a kernel
// storing rows into its bitmap would.
void copyRows(benchmark::State& state, InputKind kind)
{
    const Input& in = input(kind);
    std::vector<Bytes> target;
    for (const Bytes& raster : in.rasters)
        target.emplace_back(raster.size(), 0);
    for (auto _ : state) {
        for (size_t page = 0; page < in.pages.size(); ++page) {
            const size_t rowBytes = static_cast<size_t>(deliveredRowBytes(in.pages[page]));
            const uint8_t* from = in.rasters[page].data();
            uint8_t* to = target[page].data();
            for (int32_t y = 0; y < in.pages[page].height; ++y)
                std::memcpy(to + rowBytes * static_cast<size_t>(y), from + rowBytes * static_cast<size_t>(y), rowBytes);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * in.rasterBytes);
}

// Writes every row of the page with one memset, each row's first pixel
// throughout: output at the speed of writing it, the most a decoder of long
// runs can approach. The rows go into a raster of the page, as Memcpy's do
// (toOneRow false), or all into one row, as the decoder's lines do before a
// load hands them on (true), which stays in the cache.
void setRowsInto(benchmark::State& state, InputKind kind, bool toOneRow)
{
    const Input& in = input(kind);
    std::vector<Bytes> target;
    for (size_t page = 0; page < in.pages.size(); ++page)
        target.emplace_back(toOneRow ? static_cast<size_t>(deliveredRowBytes(in.pages[page])) : in.rasters[page].size(),
                            0);
    auto setAll = [&](bool check) {
        bool same = true;
        for (size_t page = 0; page < in.pages.size(); ++page) {
            const size_t rowBytes = static_cast<size_t>(deliveredRowBytes(in.pages[page]));
            const uint8_t* from = in.rasters[page].data();
            for (int32_t y = 0; y < in.pages[page].height; ++y) {
                const size_t at = rowBytes * static_cast<size_t>(y);
                uint8_t* row = target[page].data() + (toOneRow ? 0 : at);
                std::memset(row, from[at], rowBytes);
                if (check)
                    same = same && row[0] == from[at] && row[rowBytes - 1] == from[at] &&
                           std::memcmp(row, row + 1, rowBytes - 1) == 0;
            }
        }
        benchmark::ClobberMemory();
        return same;
    };
    if (!setAll(true)) {
        state.SkipWithError("a row differs from its first pixel");
        return;
    }
    for (auto _ : state)
        setAll(false);
    state.SetBytesProcessed(state.iterations() * in.rasterBytes);
}

void setRows(benchmark::State& state, InputKind kind)
{
    setRowsInto(state, kind, false);
}

void setOneRow(benchmark::State& state, InputKind kind)
{
    setRowsInto(state, kind, true);
}

// The reason a way cannot be measured here, for the report; empty when it runs.
std::string whyNotRun(PcxInstructions needs)
{
    if (pcxCpuRuns(needs))
        return "";
    if (!pcxBuildHas(needs))
        return std::string("skipped: not built (") + pcxInstructionsName(needs) + ")";
    return std::string("skipped: the processor lacks ") + pcxInstructionsName(needs);
}

bool skippedHere(benchmark::State& state, PcxInstructions needs)
{
    const std::string why = whyNotRun(needs);
    if (why.empty())
        return false;
    state.SkipWithError(why.c_str());
    return true;
}

// Decodes one page the way the load does, minus the callback: one line per
// plane per row, merged when there are several planes. Each row goes to
// check (when given) so the first pass can be compared with the input.
template <typename RowCheck>
bool decodePage(const Input& in, size_t page, PcxDecodeWay way, Bytes& inputBuffer, Bytes& lines, Bytes& merged,
                RowCheck check)
{
    const Image& image = in.pages[page];
    const int32_t handle = kernelOpen(in.memoryName.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    if (handle < 0)
        return false;
    kernelSeek(handle, static_cast<int32_t>(in.pageStarts[page] + PCX_HEADER_SIZE), KERNEL_SEEK_START);
    PcxReadState readState;
    pcxInitReadState(&readState, inputBuffer.data(), static_cast<uint32_t>(inputBuffer.size()));
    readState.way = way;
    const PcxMergeWay mergeWay = pcxMergeWayOfProcessor();  // once a page, as a load takes it
    const int32_t length = image.lineLength;
    const int32_t totalBits = image.planeCount * image.bitsPerPixel;
    bool same = true;
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t p = 0; p < image.planeCount; ++p)
            pcxReadLine(handle, lines.data() + static_cast<size_t>(p) * static_cast<size_t>(length), length,
                        &readState);
        const uint8_t* row = lines.data();
        if (image.planeCount > 1) {
            pcxMergePlanesWith(lines.data(), length, image.planeCount, totalBits, mergeWay, merged.data());
            row = merged.data();
        }
        benchmark::DoNotOptimize(row);
        same = check(y, row) && same;
    }
    kernelClose(handle);
    return same;
}

void decodeWith(benchmark::State& state, InputKind kind, PcxDecodeWay way)
{
    if (skippedHere(state, PCX_DECODE_NEEDS[way]))
        return;
    const Input& in = input(kind);
    Bytes inputBuffer(READ_BUFFER_SIZE);
    const Image& first = in.pages.front();
    Bytes lines(static_cast<size_t>(first.planeCount) * static_cast<size_t>(first.lineLength) + 8);
    Bytes merged(static_cast<size_t>(pcxConversionBufferSize(first.planeCount, first.lineLength,
                                                             first.planeCount * first.bitsPerPixel)));
    for (size_t page = 0; page < in.pages.size(); ++page) {
        const size_t rowBytes = static_cast<size_t>(deliveredRowBytes(in.pages[page]));
        const Bytes& raster = in.rasters[page];
        bool same = decodePage(in, page, way, inputBuffer, lines, merged, [&](int32_t y, const uint8_t* row) {
            return std::memcmp(row, raster.data() + rowBytes * static_cast<size_t>(y), rowBytes) == 0;
        });
        if (!same) {
            state.SkipWithError("decoded rows differ from the input");
            return;
        }
    }
    for (auto _ : state)
        for (size_t page = 0; page < in.pages.size(); ++page)
            decodePage(in, page, way, inputBuffer, lines, merged, [](int32_t, const uint8_t*) { return true; });
    state.SetBytesProcessed(state.iterations() * in.rasterBytes);
}

void decode(benchmark::State& state, InputKind kind)
{
    decodeWith(state, kind, pcxDecodeWayOfProcessor());  // once a page, as a load takes it
}

// Merges every row of the page's planes, read from the whole planar image.
void mergeWith(benchmark::State& state, InputKind kind, PcxMergeWay way)
{
    if (skippedHere(state, PCX_MERGE_NEEDS[way]))
        return;
    const Input& in = input(kind);
    const Image& image = in.pages.front();
    const int32_t length = image.lineLength;
    const int32_t totalBits = image.planeCount * image.bitsPerPixel;
    const size_t rowBytes = static_cast<size_t>(deliveredRowBytes(image));
    const size_t planeRow = static_cast<size_t>(image.planeCount) * static_cast<size_t>(length);
    Bytes merged(static_cast<size_t>(pcxConversionBufferSize(image.planeCount, length, totalBits)));
    for (int32_t y = 0; y < image.height; ++y) {
        pcxMergePlanesWith(image.planes.data() + planeRow * static_cast<size_t>(y), length, image.planeCount,
                           totalBits, way, merged.data());
        if (std::memcmp(merged.data(), in.rasters.front().data() + rowBytes * static_cast<size_t>(y), rowBytes) != 0) {
            state.SkipWithError("merged rows differ from the input");
            return;
        }
    }
    for (auto _ : state) {
        for (int32_t y = 0; y < image.height; ++y) {
            pcxMergePlanesWith(image.planes.data() + planeRow * static_cast<size_t>(y), length, image.planeCount,
                               totalBits, way, merged.data());
            benchmark::DoNotOptimize(merged.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.rasters.front().size()));
}

void merge(benchmark::State& state, InputKind kind)
{
    mergeWith(state, kind, pcxMergeWayOfProcessor());  // once a page, as a load takes it
}

// Packs every line a save of the page packs.
void packWith(benchmark::State& state, InputKind kind, PcxPackWay way)
{
    if (skippedHere(state, PCX_PACK_NEEDS[way]))
        return;
    const Input& in = input(kind);
    const SavedLines lines = savedLines(in, 0);
    const size_t length = static_cast<size_t>(lines.lineLength);
    Bytes encoded(2 * length + 4);
    Bytes all;
    for (int32_t i = 0; i < lines.lineCount; ++i) {
        int32_t n =
            pcxPackRowWith(lines.base + length * static_cast<size_t>(i), lines.lineLength, encoded.data(), way);
        all.insert(all.end(), encoded.begin(), encoded.begin() + n);
    }
    if (all != in.imageData.front()) {
        state.SkipWithError("packed lines differ from the reference coding");
        return;
    }
    for (auto _ : state) {
        int64_t total = 0;
        for (int32_t i = 0; i < lines.lineCount; ++i) {
            total +=
                pcxPackRowWith(lines.base + length * static_cast<size_t>(i), lines.lineLength, encoded.data(), way);
            benchmark::DoNotOptimize(encoded.data());
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(length) * lines.lineCount);
    state.counters["packedRatio"] = static_cast<double>(all.size()) / (static_cast<double>(length) * lines.lineCount);
}

void pack(benchmark::State& state, InputKind kind)
{
    packWith(state, kind, pcxPackWayOfProcessor());  // once a page, as a save takes it
}

// Finds a 256-colour page's trailer as the load does before its first row:
// a pass over the whole run-length data, counting its output in 4 KiB reads.
void trailerWith(benchmark::State& state, InputKind kind, PcxScanWay way)
{
    if (skippedHere(state, PCX_SCAN_NEEDS[way]))
        return;
    const Input& in = input(kind);
    const int32_t handle = kernelOpen(in.memoryName.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    BitmapDescriptor* bitmap = rkBitmapCreate(1, 1, 8);
    PcxHeader header;
    if (handle < 0 || bitmap == nullptr || pcxReadHeader(handle, 0, &header) != SUCCESS) {
        state.SkipWithError("cannot open the page");
    } else {
        const uint32_t pageEnd = static_cast<uint32_t>(in.file.size());
        int32_t count = 0;
        pcxLoadPaletteWith(handle, &header, 0, pageEnd, bitmap, way);
        const uint8_t* entries = rkBitmapPalette(bitmap, &count);
        const uint8_t* trailerColours = in.pages.front().palette.data();
        if (count != 256 || entries[2] != trailerColours[0] || entries[4 * 255 + 2] != trailerColours[3 * 255])
            state.SkipWithError("the trailer's colours were not found");
        for (auto _ : state)
            benchmark::DoNotOptimize(pcxLoadPaletteWith(handle, &header, 0, pageEnd, bitmap, way));
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.imageData.front().size()));
    }
    rkBitmapDestroy(bitmap);
    if (handle >= 0)
        kernelClose(handle);
}

void trailer(benchmark::State& state, InputKind kind)
{
    trailerWith(state, kind, pcxScanWayOfProcessor());
}

// Takes every row of a 24-bit page apart into its three plane lines, as a
// save does before it packs them.
void splitWith(benchmark::State& state, InputKind kind, PcxSplitWay way)
{
    if (skippedHere(state, PCX_SPLIT_NEEDS[way]))
        return;
    const Input& in = input(kind);
    const Image& image = in.pages.front();
    const size_t rowBytes = static_cast<size_t>(deliveredRowBytes(image));
    const size_t width = static_cast<size_t>(image.width);
    const size_t length = static_cast<size_t>(image.lineLength);
    Bytes planes(3 * length);
    auto splitRow = [&](int32_t y) {
        for (int32_t plane = 0; plane < 3; ++plane)
            pcxSplitPlaneWith(in.rasters.front().data() + rowBytes * static_cast<size_t>(y), plane, image.width, way,
                              planes.data() + length * static_cast<size_t>(plane));
    };
    for (int32_t y = 0; y < image.height; ++y) {
        splitRow(y);
        const uint8_t* expected = image.planes.data() + 3 * length * static_cast<size_t>(y);
        for (size_t plane = 0; plane < 3; ++plane)
            if (std::memcmp(planes.data() + length * plane, expected + length * plane, width) != 0) {
                state.SkipWithError("split planes differ from the input's");
                return;
            }
    }
    for (auto _ : state) {
        for (int32_t y = 0; y < image.height; ++y) {
            splitRow(y);
            benchmark::DoNotOptimize(planes.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.rasters.front().size()));
}

// One way of a loop: its name in the families ("Decode.Sse2") and what it needs.
template <typename Way>
struct WayName {
    Way way;
    const char* name;
};

constexpr WayName<PcxDecodeWay> DECODE_WAY_NAMES[] = {
    {PCX_DECODE_BYTES, "Bytes"}, {PCX_DECODE_BLOCKS, "Blocks"}, {PCX_DECODE_SSE2, "Sse2"},
    {PCX_DECODE_AVX2, "Avx2"},   {PCX_DECODE_AVX512, "Avx512"}};
static_assert(sizeof DECODE_WAY_NAMES / sizeof DECODE_WAY_NAMES[0] == PCX_DECODE_WAYS, "every way is named");

constexpr WayName<PcxPackWay> PACK_WAY_NAMES[] = {
    {PCX_PACK_BYTES, "Bytes"}, {PCX_PACK_SSE2, "Sse2"}, {PCX_PACK_SSSE3, "Ssse3"}, {PCX_PACK_AVX512, "Avx512"}};
static_assert(sizeof PACK_WAY_NAMES / sizeof PACK_WAY_NAMES[0] == PCX_PACK_WAYS, "every way is named");

constexpr WayName<PcxMergeWay> MERGE_WAY_NAMES[] = {{PCX_MERGE_BYTES, "Bytes"}, {PCX_MERGE_SSE2, "Sse2"}};
static_assert(sizeof MERGE_WAY_NAMES / sizeof MERGE_WAY_NAMES[0] == PCX_MERGE_WAYS, "every way is named");

constexpr WayName<PcxScanWay> SCAN_WAY_NAMES[] = {
    {PCX_SCAN_BYTES, "Bytes"}, {PCX_SCAN_SSE2, "Sse2"}, {PCX_SCAN_AVX512, "Avx512"}};
static_assert(sizeof SCAN_WAY_NAMES / sizeof SCAN_WAY_NAMES[0] == PCX_SCAN_WAYS, "every way is named");

constexpr WayName<PcxSplitWay> SPLIT_WAY_NAMES[] = {{PCX_SPLIT_BYTES, "Bytes"}, {PCX_SPLIT_SSSE3, "Ssse3"}};
static_assert(sizeof SPLIT_WAY_NAMES / sizeof SPLIT_WAY_NAMES[0] == PCX_SPLIT_WAYS, "every way is named");

// Registers "family.Way/input" for every way of the table, each forced.
template <typename Way, size_t N>
void addWayBenchmarks(const char* family, const WayName<Way> (&names)[N],
                      void (*fn)(benchmark::State&, InputKind, Way), InputKind kind)
{
    for (const WayName<Way>& each : names) {
        const std::string name = std::string(family) + "." + each.name + "/" + inputName(kind);
        const Way way = each.way;
        benchmark::RegisterBenchmark(name.c_str(), [fn, kind, way](benchmark::State& state) { fn(state, kind, way); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

}  // namespace

bool hasMemsetYardstick(InputKind kind)
{
    return kind == InputKind::Runs8;
}

void registerCodecBenchmarks(InputKind kind)
{
    addBenchmark("Memcpy", copyRows, kind);
    if (hasMemsetYardstick(kind)) {
        addBenchmark("Memset", setRows, kind);
        addBenchmark("MemsetRow", setOneRow, kind);
    }
    addBenchmark("Decode", decode, kind);
    if (makeImage(kind, 1, 1).planeCount > 1)
        addBenchmark("Merge", merge, kind);
    if (kind != InputKind::FaxDcx)
        addBenchmark("Pack", pack, kind);
    if (kernelDepth(kind) == 8)
        addBenchmark("Trailer", trailer, kind);
}

void registerWayBenchmarks(InputKind kind)
{
    const Image shape = makeImage(kind, 1, 1);
    addWayBenchmarks("Decode", DECODE_WAY_NAMES, decodeWith, kind);
    if (shape.planeCount == 3 && shape.bitsPerPixel == 8)  // fewer bits merge through tables whatever the way
        addWayBenchmarks("Merge", MERGE_WAY_NAMES, mergeWith, kind);
    if (kind != InputKind::FaxDcx)
        addWayBenchmarks("Pack", PACK_WAY_NAMES, packWith, kind);
    if (kernelDepth(kind) == 8)
        addWayBenchmarks("Trailer", SCAN_WAY_NAMES, trailerWith, kind);
    if (kernelDepth(kind) == 24)
        addWayBenchmarks("Split", SPLIT_WAY_NAMES, splitWith, kind);
}

}  // namespace bench
