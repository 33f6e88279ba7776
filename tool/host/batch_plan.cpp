/*
 * Decides, before any output is written, what each input of a batch becomes and under which name.
 * planBatch looks at an input for its kind and page count, turns a usable one into tasks, then
 * refuses the whole plan on a name clash, drops tasks whose outputs must stay, and sums what is
 * left. A problem with one input goes into its failure and the rest carry on, while a refusal ends
 * the planning. Tasks point to their input by index, so failed inputs keep their place in the
 * list.
 */
#include "host/batch_plan.h"

#include <sys/stat.h>

#include <map>
#include <set>
#include <utility>

#include "filter/pcx_format.h"
#include "host/page_count.h"
#include "host/problems.h"
#include "image/format.h"

namespace pcxtool {

namespace {

const OutputFormat& defaultFormat(bool pages)
{
    return *outputFormatNamed(pages ? "png" : "pcx");
}

std::string inFolder(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

int digitsOf(int32_t number)
{
    int digits = 1;
    for (; number >= 10; number /= 10)
        ++digits;
    return digits;
}

// The input's kind and page count, or its failure.
void lookAtInput(Context* context, BatchInput* input)
{
    const FileLook look = lookAt(input->path);
    if (look.kind == FileKind::PCX || look.kind == FileKind::DCX) {
        input->pages = true;
        if (!countReadablePages(context, input->path, &input->pageCount, &input->failure))
            input->pageCount = 0;
        return;
    }
    if (look.kind == FileKind::PNG || looksLikeImage(input->path)) {
        // A TIFF gives each of its pictures as a page.
        std::string why;
        // A count below 1 is a failure even when the call succeeds; the fallback words serve when
        // it gave no reason.
        if (!countImages(input->path, &input->pageCount, &why) || input->pageCount < 1) {
            input->failure = input->path + ": " + (why.empty() ? "holds no picture" : why);
            input->pageCount = 0;
        }
        return;
    }
    input->failure = look.kind == FileKind::MISSING || look.kind == FileKind::NOT_REGULAR ||
                             look.kind == FileKind::UNREADABLE
                         ? kindProblem(input->path, look)
                         : input->path + ": not a PCX, DCX, PNG, TIFF, JPEG or binary Netpbm file";
}

// The input's tasks, or its failure when its format cannot hold it.
void planInput(const BatchRequest& request, size_t index, BatchInput* input,
               std::vector<BatchTask>* tasks)
{
    // Chosen per input: with no format given, one batch can turn a DCX file into PNG pictures and
    // a PNG file into a PCX file.
    const OutputFormat& format = request.format ? *request.format : defaultFormat(input->pages);
    const BatchKind kind = batchKindOf(format);
    if (!input->pages && kind == BatchKind::IMAGE) {
        input->failure = input->path + ": a picture (PNG, TIFF, JPEG or Netpbm) is converted to "
                                       "PCX, DCX, TIFF or PDF (--format pcx, dcx, tiff or pdf), "
                                       "not to " + format.name;
        return;
    }
    if (kind == BatchKind::PCX && input->pageCount > 1) {
        input->failure = input->path + ": holds " + std::to_string(input->pageCount) +
                         " pages, and a PCX file holds one (--format dcx keeps them in one file)";
        return;
    }
    if (kind == BatchKind::DCX && input->pageCount > DCX_MAX_PAGES) {
        input->failure = input->path + ": holds " + std::to_string(input->pageCount) +
                         " pictures, and a DCX file holds at most " +
                         std::to_string(DCX_MAX_PAGES) + " pages";
        return;
    }
    // Tasks are added only from here on, after the last check, so an input that fails planning
    // leaves none behind.
    const std::string stem = outputStem(input->path);
    if (kind != BatchKind::IMAGE) {
        tasks->push_back({index, 0, kind, inFolder(request.folder, stem + "." + format.name)});
        return;
    }
    for (int32_t page = 1; page <= input->pageCount; ++page)
        tasks->push_back({index, page, kind,
                          pageOutputName(request.folder, stem, format.name, page, input->pageCount)});
}

// Under noClobber, an input whose output exists is not converted: its tasks
// are dropped and the first such output named.
void keepExistingOutputs(const BatchRequest& request, BatchPlan* plan)
{
    if (!request.noClobber)
        return;
    // Two passes, because one existing output drops the input's whole set: if page 2 of 3 is
    // already there, the task for page 1 has been passed by then and must go as well.
    for (const BatchTask& task : plan->tasks) {
        BatchInput& input = plan->inputs[task.input];
        struct stat status {};
        // lstat does not follow links, so a symbolic link counts as existing even when its target
        // is gone.
        if (input.failure.empty() && lstat(task.output.c_str(), &status) == 0)
            input.failure = task.output + ": already exists, and --no-clobber leaves it as it is; " +
                            input.path + " is not converted";
    }
    std::vector<BatchTask> remaining;
    for (BatchTask& task : plan->tasks)
        if (plan->inputs[task.input].failure.empty())
            remaining.push_back(std::move(task));
    plan->tasks = std::move(remaining);
}

PlanRefusal refuseClashes(const BatchPlan& plan, std::string* error)
{
    // Maps each output name to the first input that writes it. Inputs are compared by index, so a
    // convertible path listed twice clashes with itself, as do x/a.pcx and y/a.pcx, which share a
    // stem.
    std::map<std::string, size_t> writer;
    for (const BatchTask& task : plan.tasks) {
        auto placed = writer.emplace(task.output, task.input);
        if (placed.second || placed.first->second == task.input)
            continue;
        *error = plan.inputs[placed.first->second].path + " and " + plan.inputs[task.input].path +
                 " would both write " + task.output;
        return PlanRefusal::CLASH;
    }
    // Files are matched by device and inode, so an input reached through a link or another
    // spelling of its path is still recognised. An output that does not exist yet cannot match.
    std::set<std::pair<dev_t, ino_t>> inputs;
    for (const BatchInput& input : plan.inputs) {
        struct stat status {};
        if (stat(input.path.c_str(), &status) == 0)
            inputs.insert({status.st_dev, status.st_ino});
    }
    for (const BatchTask& task : plan.tasks) {
        struct stat status {};
        if (stat(task.output.c_str(), &status) == 0 && inputs.count({status.st_dev, status.st_ino})) {
            *error = task.output + ": the output is one of the inputs; name another folder";
            return PlanRefusal::OWN_INPUT;
        }
    }
    return PlanRefusal::NONE;
}

}  // namespace

BatchKind batchKindOf(const OutputFormat& format)
{
    switch (format.kind) {
    case OutputKind::PCX:
        return BatchKind::PCX;
    case OutputKind::DCX:
        return BatchKind::DCX;
    case OutputKind::TIFF:
    case OutputKind::PDF:
        return BatchKind::DOCUMENT;
    default:
        return BatchKind::IMAGE;
    }
}

std::string outputStem(const std::string& input)
{
    const size_t slash = input.rfind('/');
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // A leading dot is kept, since cutting there would leave an empty stem: .pcx stays .pcx, while
    // scan.old.pcx becomes scan.old.
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

std::string pageOutputName(const std::string& folder, const std::string& stem,
                           const std::string& extension, int32_t page, int32_t pageCount)
{
    if (pageCount == 1)
        return inFolder(folder, stem + "." + extension);
    std::string number = std::to_string(page);
    // Page 7 of 120 gets 3 - 1 = 2 zeros and becomes 007, so names sort in page order. The page
    // must not exceed pageCount: with more digits than the count, the unsigned subtraction would
    // wrap.
    number.insert(0, static_cast<size_t>(digitsOf(pageCount)) - number.size(), '0');
    return inFolder(folder, stem + "-" + number + "." + extension);
}

PlanRefusal planBatch(Context* context, const BatchRequest& request, BatchPlan* plan,
                      std::string* error)
{
    plan->inputs.clear();
    plan->tasks.clear();
    for (size_t i = 0; i < request.inputs.size(); ++i) {
        BatchInput input;
        input.path = request.inputs[i];
        lookAtInput(context, &input);
        if (input.failure.empty())
            planInput(request, i, &input, &plan->tasks);
        plan->inputs.push_back(std::move(input));
    }
    // Must come before keepExistingOutputs: under noClobber an output that is itself an input
    // exists, so its task would be dropped there and the refusal never seen.
    const PlanRefusal refusal = refuseClashes(*plan, error);
    if (refusal != PlanRefusal::NONE)
        return refusal;
    keepExistingOutputs(request, plan);
    plan->pages = 0;
    plan->anyContainer = false;
    for (const BatchTask& task : plan->tasks) {
        // Three pages written as pictures are three tasks adding 1 each; the same input as one DCX
        // file is a single task with page 0 adding 3.
        plan->pages += task.page != 0 ? 1 : plan->inputs[task.input].pageCount;
        plan->anyContainer = plan->anyContainer || task.kind == BatchKind::PCX ||
                            task.kind == BatchKind::DCX;
    }
    return PlanRefusal::NONE;
}

}  // namespace pcxtool
