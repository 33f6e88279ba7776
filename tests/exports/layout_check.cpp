// Built in the builds with 32-bit pointers. filter/record_layout.h checks
// every request record field against the kernel's byte offsets only when
// its pointer-width test sees 32-bit pointers; this makes sure that test
// holds where the module is built for the kernel, so the checks are not
// silently skipped.
#include <cstdint>

#include "filter/record_layout.h"

static_assert(sizeof(void*) == 4, "a 32-bit build");
#if !defined(UINTPTR_MAX) || UINTPTR_MAX != 0xFFFFFFFFu
#error "record_layout.h would skip the request record offsets"
#endif
// The save request is byte-packed: its last field ends at 2695 + 4.
static_assert(sizeof(FilterSaveRequest) == 0xA87 + 4, "FilterSaveRequest size");
