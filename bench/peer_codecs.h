// pcx_peer_bench: our codec and other libraries' PCX codecs on the same
// bytes in one process. Each codec prepares and checks its work on an input
// outside the timing and hands back the timed step.
#ifndef PCXFILTER_BENCH_PEER_CODECS_H
#define PCXFILTER_BENCH_PEER_CODECS_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "bench_cache.h"

namespace bench {

enum class Direction { Decode, Encode };

// One codec's work on one input in one direction.
struct PeerTask {
    std::string absent;         // why there is no figure ("-"); empty when run is set
    std::string error;          // the check found another picture: reported instead of a figure
    std::string mark;           // a note printed beside the figure
    bool comparable = true;     // counts as the same work when taking the fastest peer
    std::function<bool()> prepare;  // if set, run before each timed step, outside the timing
    std::function<bool()> run;      // the timed step; false when it fails
};

// A file to decode and the picture each of its pages must give.
struct Picture {
    std::string name;
    std::string memoryName;  // the file in the reference kernel's memory store
    const Bytes* file = nullptr;
    bool container = false;  // a DCX file
    int32_t depth = 0;       // of the bitmap our load fills: 1, 4, 8 or 24
    const std::vector<Image>* pages = nullptr;
    const std::vector<Bytes>* rasters = nullptr;  // each page's rows as comparePage reads them
    int64_t rasterBytes = 0;
};
// A generated input as a picture to decode.
Picture inputPicture(const Input& in);

PeerTask oursDecode(const Picture& picture);
PeerTask ffmpegDecode(const Picture& picture);
PeerTask magickDecode(const Picture& picture);
PeerTask oursEncode(const Input& in);
PeerTask ffmpegEncode(const Input& in);
PeerTask magickEncode(const Input& in);

// A file of another writer our module reads, as a picture to decode: its
// first page as our load gives it. Empty name when we do not read it.
struct CorpusFile {
    Picture picture;
    Bytes file;
    std::vector<Image> pages;
    std::vector<Bytes> rasters;
};
bool loadCorpusFile(const std::string& path, const std::string& name, CorpusFile* out);

// Starts and ends MagickCore; threads 0 leaves its default (OpenMP, every core).
void magickStart(const char* program, int32_t threads);
void magickStop();
// Threads MagickCore runs its loops on, as it reports them.
int64_t magickThreads();
// MagickCore's version, as it reports it.
std::string magickVersion();
// libavcodec's version, as it reports it.
const char* ffmpegVersion();

// ---- Checking a picture against the input's (peer_check.cpp) ----

using Palette = std::array<uint32_t, 256>;  // 0xRRGGBB

// The page's colours, index by index.
Palette inputPalette(const Image& image);
// Colours of the row's pixels: depth 1, 2, 4 or 8 (indices into palette,
// first pixel in the high bits) or 24 (red, green, blue bytes).
void rowColours(const uint8_t* row, int32_t width, int32_t depth, const Palette& palette, uint32_t* out);

enum class Match { Same, Inverted, Differs };
// Fills out with the colours of row y of the picture checked; false when it has none.
using RowSource = std::function<bool(int32_t y, uint32_t* out)>;
// The picture against the input page; Inverted when every colour is the
// complement of the page's (what a reader that flips 1-bit pages gives).
Match comparePage(const Image& image, const Bytes& raster, const RowSource& rows);
// Depth (1, 4, 8, 24 ...) of the PCX page at offset start of file, or 0.
int32_t pcxDepth(const Bytes& file, size_t start);
// Checks PCX or DCX bytes a codec wrote: decoded by our module, every page
// must hold the input's picture (whatever depth the writer chose). Empty when
// it does, else what differs.
struct WrittenCheck {
    std::string error;        // empty when every page holds the picture
    bool inverted = false;    // some page holds it with every colour inverted
    int32_t otherDepth = 0;   // a depth some page was written at other than ours, or 0
};
WrittenCheck checkWrittenFile(const Input& in, const Bytes& file);
// The marks and the comparability a written file's check gives a task.
void markWritten(const WrittenCheck& check, PeerTask* task);

}  // namespace bench

#endif
