/* The module's exported operations. Each takes one request record and
 * returns one result code; a null request gives ERROR_INVALID_ARGUMENT. */
#ifndef PCXFILTER_PCXFILTER_H
#define PCXFILTER_PCXFILTER_H

#include <stdint.h>

#include "../kernel/kernel_call.h"
#include "host_records.h"
#include "pcx_format.h"
#include "result_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(PCXFILTER_MODULE_BUILD) && defined(_WIN32)
/* Only the module's own build defines PCXFILTER_MODULE_BUILD, so a host that includes this header
   gets an empty FLT_EXPORT and plain declarations. */
#define FLT_EXPORT __declspec(dllexport)
#elif defined(PCXFILTER_MODULE_BUILD)
/* Keeps these functions visible to a loader even when the rest of the module is compiled with
   hidden visibility. */
#define FLT_EXPORT __attribute__((visibility("default")))
#else
#define FLT_EXPORT
#endif

/* Export ordinals of the Windows module. */
enum FilterOrdinals {
    /* A host that looks a function up by ordinal depends on these numbers, so they must stay equal
       to the ones the Windows module is linked with. */
    ORDINAL_DLLMAIN = 1,
    ORDINAL_FLT_INFO = 100,
    ORDINAL_FLT_LOAD = 101,
    ORDINAL_FLT_SAVE = 102,
    ORDINAL_FLT_DELETE_PAGE = 103
};

FLT_EXPORT int32_t KERNEL_CALL fltInfo(FilterInfoRequest* request);
FLT_EXPORT int32_t KERNEL_CALL fltLoad(FilterLoadRequest* request);
FLT_EXPORT int32_t KERNEL_CALL fltSave(FilterSaveRequest* request);
FLT_EXPORT int32_t KERNEL_CALL fltDeletePage(FilterDeleteRequest* request);
FLT_EXPORT int32_t KERNEL_CALL DllMain(void* instance, uint32_t reason, void* reserved);

/* Pointer types for a host that finds the exports at run time; each must match its declaration
   above, KERNEL_CALL included, or the call goes wrong without a compiler error. */
typedef int32_t(KERNEL_CALL* FltInfoFunction)(FilterInfoRequest* request);
typedef int32_t(KERNEL_CALL* FltLoadFunction)(FilterLoadRequest* request);
typedef int32_t(KERNEL_CALL* FltSaveFunction)(FilterSaveRequest* request);
typedef int32_t(KERNEL_CALL* FltDeletePageFunction)(FilterDeleteRequest* request);
typedef int32_t(KERNEL_CALL* DllMainFunction)(void* instance, uint32_t reason, void* reserved);

#ifdef __cplusplus
}
#endif

#endif
