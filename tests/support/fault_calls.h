// The calls a test may plan to fail in the reference kernel's log: which
// services a fault plan can fail, in which ways, and each such call numbered
// as the kernel counts it.
#ifndef PCXFILTER_TESTS_FAULT_CALLS_H
#define PCXFILTER_TESTS_FAULT_CALLS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "refkernel/imgkernel.h"

namespace fixture {

// Open, read, seek, write and alloc: the services a fault plan can fail.
bool isPlannableService(int32_t kind);

// Every way the service can fail: outright; a read or write also short, a
// seek also landing elsewhere.
std::vector<RkFaultKind> waysToFail(int32_t kind);

// A service call of a log, with its index in the log and its number among
// the calls of its kind from the start of the log (counting from 1).
struct NumberedCall {
    size_t index;
    RkCallKind kind;
    uint32_t nth;
};

// The plannable service calls of the log from index `from` on.
std::vector<NumberedCall> serviceCalls(const std::vector<RkCall>& log, size_t from = 0);

}  // namespace fixture

#endif
