// In-process benchmarks of the codec's hot loops: the line decoder over a
// whole page in a memory file, plane merging, the row packer, and a memcpy
// of the same bytes as the yardstick.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_cache.h"
#include "bench_register.h"
#include "filter/result_codes.h"
#include "kernel/kernel_api.h"
#include "pcx/pcx_decode.h"
#include "pcx/pcx_encode.h"
#include "pcx/pcx_header.h"
#include "pcx/pcx_merge.h"
#include "pcx/pcx_palette.h"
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

// Decodes one page the way the load does, minus the callback: one line per
// plane per row, merged when there are several planes. Each row goes to
// check (when given) so the first pass can be compared with the input.
template <typename RowCheck>
bool decodePage(const Input& in, size_t page, Bytes& inputBuffer, Bytes& lines, Bytes& merged, RowCheck check)
{
    const Image& image = in.pages[page];
    const int32_t handle = kernelOpen(in.memoryName.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    if (handle < 0)
        return false;
    kernelSeek(handle, static_cast<int32_t>(in.pageStarts[page] + PCX_HEADER_SIZE), KERNEL_SEEK_START);
    PcxReadState readState;
    pcxInitReadState(&readState, inputBuffer.data(), static_cast<uint32_t>(inputBuffer.size()));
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

void decode(benchmark::State& state, InputKind kind)
{
    const Input& in = input(kind);
    Bytes inputBuffer(READ_BUFFER_SIZE);
    const Image& first = in.pages.front();
    Bytes lines(static_cast<size_t>(first.planeCount) * static_cast<size_t>(first.lineLength) + 8);
    Bytes merged(static_cast<size_t>(pcxConversionBufferSize(first.planeCount, first.lineLength,
                                                             first.planeCount * first.bitsPerPixel)));
    for (size_t page = 0; page < in.pages.size(); ++page) {
        const size_t rowBytes = static_cast<size_t>(deliveredRowBytes(in.pages[page]));
        const Bytes& raster = in.rasters[page];
        bool same = decodePage(in, page, inputBuffer, lines, merged, [&](int32_t y, const uint8_t* row) {
            return std::memcmp(row, raster.data() + rowBytes * static_cast<size_t>(y), rowBytes) == 0;
        });
        if (!same) {
            state.SkipWithError("decoded rows differ from the input");
            return;
        }
    }
    for (auto _ : state)
        for (size_t page = 0; page < in.pages.size(); ++page)
            decodePage(in, page, inputBuffer, lines, merged, [](int32_t, const uint8_t*) { return true; });
    state.SetBytesProcessed(state.iterations() * in.rasterBytes);
}

// Merges every row of the page's planes, read from the whole planar image.
void merge(benchmark::State& state, InputKind kind)
{
    const Input& in = input(kind);
    const Image& image = in.pages.front();
    const int32_t length = image.lineLength;
    const int32_t totalBits = image.planeCount * image.bitsPerPixel;
    const size_t rowBytes = static_cast<size_t>(deliveredRowBytes(image));
    const size_t planeRow = static_cast<size_t>(image.planeCount) * static_cast<size_t>(length);
    Bytes merged(static_cast<size_t>(pcxConversionBufferSize(image.planeCount, length, totalBits)));
    const PcxMergeWay way = pcxMergeWayOfProcessor();  // once a page, as a load takes it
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

// Packs every line a save of the page packs.
void pack(benchmark::State& state, InputKind kind)
{
    const Input& in = input(kind);
    const SavedLines lines = savedLines(in, 0);
    const size_t length = static_cast<size_t>(lines.lineLength);
    Bytes encoded(2 * length + 4);
    const PcxPackWay way = pcxPackWayOfProcessor();  // once a page, as a save takes it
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

// Finds a 256-colour page's trailer as the load does before its first row:
// a pass over the whole run-length data, counting its output in 4 KiB reads.
void trailer(benchmark::State& state, InputKind kind)
{
    const Input& in = input(kind);
    const int32_t handle = kernelOpen(in.memoryName.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    BitmapDescriptor* bitmap = rkBitmapCreate(1, 1, 8);
    PcxHeader header;
    if (handle < 0 || bitmap == nullptr || pcxReadHeader(handle, 0, &header) != SUCCESS) {
        state.SkipWithError("cannot open the page");
    } else {
        const uint32_t pageEnd = static_cast<uint32_t>(in.file.size());
        int32_t count = 0;
        pcxLoadPalette(handle, &header, 0, pageEnd, bitmap);
        const uint8_t* entries = rkBitmapPalette(bitmap, &count);
        const uint8_t* trailerColours = in.pages.front().palette.data();
        if (count != 256 || entries[2] != trailerColours[0] || entries[4 * 255 + 2] != trailerColours[3 * 255])
            state.SkipWithError("the trailer's colours were not found");
        for (auto _ : state)
            benchmark::DoNotOptimize(pcxLoadPalette(handle, &header, 0, pageEnd, bitmap));
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.imageData.front().size()));
    }
    rkBitmapDestroy(bitmap);
    if (handle >= 0)
        kernelClose(handle);
}

}  // namespace

void registerCodecBenchmarks(InputKind kind)
{
    addBenchmark("Memcpy", copyRows, kind);
    addBenchmark("Decode", decode, kind);
    if (makeImage(kind, 1, 1).planeCount > 1)
        addBenchmark("Merge", merge, kind);
    if (kind != InputKind::FaxDcx)
        addBenchmark("Pack", pack, kind);
    if (kernelDepth(kind) == 8)
        addBenchmark("Trailer", trailer, kind);
}

}  // namespace bench
