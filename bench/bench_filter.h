// The module under measurement, loaded once through the reference kernel:
// the build's own library, or the one PCXBENCH_MODULE names (to measure
// another build beside this one).
#ifndef PCXFILTER_BENCH_FILTER_H
#define PCXFILTER_BENCH_FILTER_H

#include "refkernel/imgkernel.h"

namespace bench {

// The loaded module; a program that cannot load it says so and exits 2.
const RkFilter& benchFilter();

}  // namespace bench

#endif
