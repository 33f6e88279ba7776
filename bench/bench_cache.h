// The benchmark inputs, made once per process on first use, and the memory
// files that hold them.
#ifndef PCXFILTER_BENCH_CACHE_H
#define PCXFILTER_BENCH_CACHE_H

#include <string>
#include <vector>

#include "bench_inputs.h"

namespace bench {

// Bytes the kernel lends the decoder for each refill.
constexpr uint32_t READ_BUFFER_SIZE = 65536;

struct Input {
    InputKind kind;
    std::string name;              // e.g. "photo8"
    std::string memoryName;        // the file in the kernel's memory store
    std::vector<Image> pages;      // one, or eight for the DCX
    std::vector<uint32_t> pageStarts;
    std::vector<Bytes> rasters;    // rows as delivered, per page
    std::vector<Bytes> imageData;  // each page's run-length data as a save writes it
    Bytes file;
    int64_t rasterBytes = 0;       // delivered bytes of every page together
};

// The input of this kind at full size, made and stored on first use.
const Input& input(InputKind kind);

// Lines a save packs for a page: their start, length and count. The same as
// the file's plane lines except for four 1-bit planes, which the kernel
// hands over (and a save writes) as packed 4-bit rows.
struct SavedLines {
    const uint8_t* base;
    int32_t lineLength;
    int32_t lineCount;
};
SavedLines savedLines(const Input& in, size_t page);

}  // namespace bench

#endif
