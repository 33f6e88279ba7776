// One task of a batch, run on whichever thread takes it: a page decoded and
// written as a picture, or an input's pages saved as one PCX, DCX, TIFF or
// PDF file.
// Each output is written to a working file put in place only when it is
// whole, so a task that fails leaves no output behind.
#ifndef PCXTOOL_HOST_BATCH_TASK_H
#define PCXTOOL_HOST_BATCH_TASK_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/batch_plan.h"
#include "host/context.h"

namespace pcxtool {

struct TaskOutcome {
    bool done = false;
    int32_t pages = 0;               // pages written
    std::vector<std::string> lines;  // what the task says: its failure, notes
};

// Runs the task with the job's own context (its holds are its own; the
// module it shares with the other threads keeps no state).
void runBatchTask(Context* job, const BatchRequest& request, const BatchPlan& plan,
                  const BatchTask& task, TaskOutcome* outcome);

}  // namespace pcxtool

#endif
