// The module under measurement, loaded once through the reference kernel:
// the build's own library, or the one PCXBENCH_MODULE names (to measure
// another build beside this one).
#ifndef PCXFILTER_BENCH_FILTER_H
#define PCXFILTER_BENCH_FILTER_H

#include <cstddef>

#include "bench_cache.h"
#include "refkernel/imgkernel.h"

namespace bench {

// The loaded module; a program that cannot load it says so and exits 2.
const RkFilter& benchFilter();

// A new bitmap holding the rows of the input's page, with the page's palette,
// as a host hands it to a save; null when the kernel has no room for it.
BitmapDescriptor* sourceBitmap(const Input& in, size_t page);

}  // namespace bench

#endif
