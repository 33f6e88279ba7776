// What one pcxtool run carries from command to command: its settings, the
// loaded module and the files it holds; and the exit codes it ends with.
#ifndef PCXTOOL_HOST_CONTEXT_H
#define PCXTOOL_HOST_CONTEXT_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "image/png_format.h"

namespace pcxtool {

constexpr int64_t DEFAULT_MAX_PIXELS = int64_t{256} * 1024 * 1024;

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

struct ImageFormat;

struct Context {
    std::string modulePath;  // as given with --module, or empty
    int64_t maxPixels = DEFAULT_MAX_PIXELS;
    bool progress = false;   // stderr is a terminal
    bool keepTruncated = false;  // --keep-truncated: pages cut short are written
    // --quantize: a picture of more colours than the depth holds is reduced
    // to them (dithered unless --no-dither) instead of refused.
    bool quantize = false;
    bool dither = true;
    // --format: the writer of every PNG or Netpbm output, whatever its name
    // (null: the name tells).
    const ImageFormat* pictureFormat = nullptr;
    // --compression, and the threads a PNG's rows are compressed on: the
    // processors the run may use, shared out among a batch's jobs.
    PngWriteOptions png;
    Host host;
    bool hostReady = false;
    std::vector<int> holds;  // the files this run holds (see holdFile), released at its end
};

// Lets the kernel make bitmaps as large as a picture of maxPixels (the
// --max-pixels limit) needs at any depth, so that this one limit decides
// which pictures are taken; never lowers the kernel's own limit.
void allowBitmapsFor(int64_t maxPixels);

// Loads the module on first use.
bool ensureHost(Context* context, std::string* error);

}  // namespace pcxtool

#endif
