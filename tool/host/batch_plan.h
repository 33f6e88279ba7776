// A batch: many inputs converted into one folder, one output per page of a
// PCX or DCX file (or one PCX, DCX, TIFF or PDF file per input), planned whole before
// anything runs: each input's kind and page count, and every output's name.
#ifndef PCXTOOL_HOST_BATCH_PLAN_H
#define PCXTOOL_HOST_BATCH_PLAN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/files.h"
#include "host/context.h"
#include "image/output_format.h"

namespace pcxtool {

enum class BatchKind { IMAGE, PCX, DCX, DOCUMENT };

// What a batch makes of an input in a format: pictures, one per page, or
// one PCX, DCX, or TIFF or PDF (document) file.
BatchKind batchKindOf(const OutputFormat& format);

struct BatchRequest {
    std::vector<std::string> inputs;
    std::string folder;
    const OutputFormat* format = nullptr;  // null: PNG for pages, PCX for pictures
    int32_t jobs = 1;
    bool noClobber = false;
    bool dropAlpha = false;
    HoldWait wait = HoldWait::QUIETLY;
};

struct BatchInput {
    std::string path;
    bool pages = false;  // a PCX or DCX file; otherwise a picture file
    int32_t pageCount = 0;  // its pages, or its pictures (a TIFF's directories)
    std::string failure;  // why it is not converted, found while planning; or empty
};

// One piece of the work: a page to a picture, or a whole input to one PCX,
// DCX, TIFF or PDF file.
struct BatchTask {
    size_t input = 0;
    int32_t page = 0;  // 0 for a whole input
    BatchKind kind = BatchKind::IMAGE;
    std::string output;
};

struct BatchPlan {
    std::vector<BatchInput> inputs;
    std::vector<BatchTask> tasks;
    int64_t pages = 0;  // the pages of every task
    bool anyContainer = false;  // a task writes a PCX or DCX file
};

// What the plan refuses before anything runs: two inputs that would write
// one output (usage), or an output that is one of the inputs.
enum class PlanRefusal { NONE, CLASH, OWN_INPUT };

// Plans the batch. An input that cannot be converted (missing, of another
// kind, or with an output that exists under noClobber) gets its failure and
// no task; the others go on. The refusal, with its message, when nothing
// may run.
PlanRefusal planBatch(Context* context, const BatchRequest& request, BatchPlan* plan,
                      std::string* error);

// The output of one page: FOLDER/STEM.EXT for a file of one page, else
// FOLDER/STEM-N.EXT with N zero-padded to the digits of the page count.
std::string pageOutputName(const std::string& folder, const std::string& stem,
                           const std::string& extension, int32_t page, int32_t pageCount);
// An input's name without its folder and its last extension.
std::string outputStem(const std::string& input);

}  // namespace pcxtool

#endif
