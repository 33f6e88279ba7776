/*
 * Filters a call log down to the services a fault can hit, numbers each kept call within its kind,
 * and lists the faults suited to a kind.
 */
#include "fault_calls.h"

namespace fixture {

bool isPlannableService(int32_t kind)
{
    return kind == RK_CALL_OPEN || kind == RK_CALL_READ || kind == RK_CALL_SEEK ||
           kind == RK_CALL_WRITE || kind == RK_CALL_ALLOC;
}

std::vector<RkFaultKind> waysToFail(int32_t kind)
{
    switch (kind) {
    case RK_CALL_READ:
    case RK_CALL_WRITE:
        return {RK_FAULT_FAIL, RK_FAULT_SHORT};
    case RK_CALL_SEEK:
        return {RK_FAULT_FAIL, RK_FAULT_ELSEWHERE};
    default:
        return {RK_FAULT_FAIL};
    }
}

std::vector<NumberedCall> serviceCalls(const std::vector<RkCall>& log, size_t from)
{
    std::vector<NumberedCall> calls;
    uint32_t counts[RK_CALL_KIND_COUNT] = {};
    for (size_t i = 0; i < log.size(); ++i) {
        int32_t kind = log[i].kind;
        if (!isPlannableService(kind))
            continue;
        // Counted before the from check, so skipped calls still count: with reads at 0 and 5 and
        // from 3, the second is nth 2.
        uint32_t nth = ++counts[kind];
        if (i >= from)
            calls.push_back({i, static_cast<RkCallKind>(kind), nth});
    }
    return calls;
}

}  // namespace fixture
