// How many processors this run may use.
#ifndef PCXTOOL_HOST_PROCESSORS_H
#define PCXTOOL_HOST_PROCESSORS_H

#include <cstdint>

namespace pcxtool {

// The processors of the run's affinity mask, else those the system has;
// at least 1.
int32_t processorsForRun();

// A page's share of them in a batch of jobs threads: at least 1.
int32_t processorsPerJob(int32_t processors, int64_t jobs);

}  // namespace pcxtool

#endif
