/*
 * Finds how many processors the run may use and divides them among jobs, never giving less than 1.
 */
#include "host/processors.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace pcxtool {

int32_t processorsForRun()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    int count = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (count < 1)
        count = static_cast<int>(std::thread::hardware_concurrency());
    return std::max(count, 1);
}

int32_t processorsPerJob(int32_t processors, int64_t jobs)
{
    if (jobs <= 1)
        return std::max(processors, 1);
    // Rounds down: 8 processors for 3 jobs give 2 each, and 2 for 8 give 0, raised to 1.
    return static_cast<int32_t>(std::max<int64_t>(processors / jobs, 1));
}

}  // namespace pcxtool
