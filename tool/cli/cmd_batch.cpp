// pcxtool convert IN... --to DIR: a batch, one output per input page (or one
// PCX or DCX file per input), run on several threads that take the tasks
// from one shared queue. Every line a task says is printed whole, the
// progress line cleared first; a summary ends the run.
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "cli/commands.h"
#include "host/batch_plan.h"
#include "host/batch_task.h"
#include "host/processors.h"
#include "host/progress.h"

namespace pcxtool {

namespace {

constexpr int64_t MOST_JOBS = 256;

// What the threads share: the plan, the queue's next task, the outcomes
// (each written by the one thread that ran its task) and stderr.
struct BatchRun {
    const BatchRequest* request = nullptr;
    const BatchPlan* plan = nullptr;
    const Context* base = nullptr;
    std::atomic<size_t> next{0};
    std::vector<TaskOutcome> outcomes;
    std::mutex report;  // stderr, the line and the count below
    ProgressLine line;
    ProgressClock::time_point start;
    int64_t pagesDone = 0;
};

int64_t taskPages(const BatchPlan& plan, const BatchTask& task)
{
    return task.page != 0 ? 1 : plan.inputs[task.input].pageCount;
}

// The task's lines, and the progress line redrawn when it is due (the
// first time at once).
void reportTask(BatchRun* run, const BatchTask& task, const TaskOutcome& outcome)
{
    std::lock_guard<std::mutex> guard(run->report);
    if (!outcome.lines.empty())
        progressClear(&run->line);
    for (const std::string& line : outcome.lines)
        notice(line);
    run->pagesDone += taskPages(*run->plan, task);
    const ProgressClock::time_point now = ProgressClock::now();
    if (run->line.shown && !progressDue(run->line, now))
        return;
    const std::chrono::duration<double> seconds = now - run->start;
    progressDraw(&run->line, batchProgressText(run->pagesDone, run->plan->pages, seconds.count()),
                 now);
}

// One thread: its own context (its own holds), tasks until none is left.
void work(BatchRun* run)
{
    Context job = *run->base;
    job.png.threads = processorsPerJob(run->base->png.threads,
                                       std::min<int64_t>(run->request->jobs,
                                                         static_cast<int64_t>(run->plan->tasks.size())));
    job.holds.clear();
    job.progress = false;
    for (;;) {
        const size_t index = run->next.fetch_add(1);
        if (index >= run->plan->tasks.size())
            return;
        const BatchTask& task = run->plan->tasks[index];
        runBatchTask(&job, *run->request, *run->plan, task, &run->outcomes[index]);
        reportTask(run, task, run->outcomes[index]);
    }
}

void* workThread(void* run)
{
    work(static_cast<BatchRun*>(run));
    return nullptr;
}

// Runs every task on up to request.jobs threads, this one among them; on
// fewer when the system makes no more (the work is the same).
std::vector<TaskOutcome> runTasks(const BatchRequest& request, const BatchPlan& plan,
                                  const Context& context)
{
    BatchRun run;
    run.request = &request;
    run.plan = &plan;
    run.base = &context;
    run.outcomes.resize(plan.tasks.size());
    run.line.enabled = context.progress;
    run.start = ProgressClock::now();
    const size_t threads = std::min(plan.tasks.size(), static_cast<size_t>(request.jobs));
    // Pages go into the output files in large writes, each checked.
    if (plan.anyContainer)
        rkHoldWrites(1);
    std::vector<pthread_t> workers;
    for (size_t i = 1; i < threads; ++i) {
        pthread_t worker;
        if (pthread_create(&worker, nullptr, workThread, &run) != 0)
            break;
        workers.push_back(worker);
    }
    if (threads > 0)
        work(&run);
    for (pthread_t worker : workers)
        pthread_join(worker, nullptr);
    if (plan.anyContainer)
        rkHoldWrites(0);
    progressClear(&run.line);
    return std::move(run.outcomes);
}

// "pcxtool: 198 of 200 files converted (1210 pages), 2 failed"; the exit code.
int summarise(const BatchPlan& plan, const std::vector<TaskOutcome>& outcomes)
{
    std::vector<bool> failed(plan.inputs.size(), false);
    for (size_t i = 0; i < plan.inputs.size(); ++i)
        failed[i] = !plan.inputs[i].failure.empty();
    int64_t pages = 0;
    for (size_t i = 0; i < plan.tasks.size(); ++i) {
        pages += outcomes[i].pages;
        if (!outcomes[i].done)
            failed[plan.tasks[i].input] = true;
    }
    const auto failures = std::count(failed.begin(), failed.end(), true);
    const auto files = static_cast<int64_t>(plan.inputs.size());
    std::string summary = std::to_string(files - failures) + " of " + std::to_string(files) +
                          (files == 1 ? " file" : " files") + " converted (" +
                          std::to_string(pages) + (pages == 1 ? " page)" : " pages)");
    if (failures > 0)
        summary += ", " + std::to_string(failures) + " failed";
    notice(summary);
    return failures > 0 ? EXIT_FAILED : EXIT_OK;
}

// One job for each processor this run may use.
int32_t defaultJobs()
{
    return static_cast<int32_t>(std::clamp<int64_t>(processorsForRun(), 1, MOST_JOBS));
}

// The request from the command line; false with a usage message.
bool batchRequest(const Arguments& arguments, const Context& context, BatchRequest* request,
                  std::string* error)
{
    request->inputs = arguments.positional;
    request->folder = arguments.value("to");
    if (request->inputs.empty() || request->folder.empty()) {
        *error = "expects IN... --to DIR";
        return false;
    }
    for (const std::string& input : request->inputs)
        if (input == "-") {
            *error = "a batch names each output after its input: standard input has no name";
            return false;
        }
    if (arguments.has("format")) {
        request->format = outputFormatNamed(arguments.value("format"));
        if (request->format == nullptr) {
            *error = "--format must be " + outputFormatNames() + ", not '" +
                     arguments.value("format") + "'";
            return false;
        }
    }
    request->jobs = defaultJobs();
    int64_t jobs = 0;
    if (arguments.has("jobs")) {
        if (!parseInteger(arguments.value("jobs"), 1, MOST_JOBS, &jobs)) {
            *error = "--jobs takes a number of threads from 1 to " + std::to_string(MOST_JOBS);
            return false;
        }
        request->jobs = static_cast<int32_t>(jobs);
    }
    request->noClobber = arguments.has("no-clobber");
    request->dropAlpha = arguments.has("drop-alpha");
    request->wait = holdWait(arguments, context);
    // A thread's wait is not said on a terminal: the line would break into
    // the progress line.
    if (request->wait == HoldWait::SAYING_SO)
        request->wait = HoldWait::QUIETLY;
    return true;
}

// The folder the outputs go into; false with the message.
bool folderReady(const std::string& folder, std::string* error)
{
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0) {
        *error = "the folder " + folder + " does not exist";
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        *error = folder + ": not a folder (--to names the folder the outputs go into)";
        return false;
    }
    return true;
}

}  // namespace

int commandConvertBatch(const Arguments& arguments, Context* context)
{
    BatchRequest request;
    std::string error;
    if (!batchRequest(arguments, *context, &request, &error))
        return usageError("convert", error);
    context->keepTruncated = arguments.has("keep-truncated");
    if (!folderReady(request.folder, &error))
        return fail(error);
    if (!ensureHost(context, &error))
        return fail(error);
    BatchPlan plan;
    const PlanRefusal refusal = planBatch(context, request, &plan, &error);
    if (refusal == PlanRefusal::CLASH)
        return usageError("convert", error);
    if (refusal != PlanRefusal::NONE)
        return fail(error);
    for (const BatchInput& input : plan.inputs)
        if (!input.failure.empty())
            notice(input.failure);
    const std::vector<TaskOutcome> outcomes = runTasks(request, plan, *context);
    return summarise(plan, outcomes);
}

}  // namespace pcxtool
