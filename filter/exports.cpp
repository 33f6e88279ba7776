// The exported operations: each refuses a null request and hands the rest
// to its worker, returning the worker's result unchanged.
#include "filter/pcxfilter.h"

#include "dcx/dcx_delete.h"
#include "filter/record_layout.h"
#include "ops/pcx_ops.h"

extern "C" {

FLT_EXPORT int32_t KERNEL_CALL fltInfo(FilterInfoRequest* request)
{
    if (request == nullptr)
        return ERROR_INVALID_ARGUMENT;
    return pcxInfo(request);
}

FLT_EXPORT int32_t KERNEL_CALL fltLoad(FilterLoadRequest* request)
{
    if (request == nullptr)
        return ERROR_INVALID_ARGUMENT;
    return pcxLoad(request);
}

FLT_EXPORT int32_t KERNEL_CALL fltSave(FilterSaveRequest* request)
{
    if (request == nullptr)
        return ERROR_INVALID_ARGUMENT;
    return pcxSave(request);
}

FLT_EXPORT int32_t KERNEL_CALL fltDeletePage(FilterDeleteRequest* request)
{
    if (request == nullptr)
        return ERROR_INVALID_ARGUMENT;
    return pcxDeletePage(request);
}

// The module has no set-up or shut-down of its own: every notification succeeds.
FLT_EXPORT int32_t KERNEL_CALL DllMain(void* instance, uint32_t reason, void* reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return 1;
}

}
