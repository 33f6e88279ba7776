/* The nine kernel services the module calls. Counts and sizes are unsigned
 * 32-bit; file offsets are unsigned 32-bit values passed as int32_t, and a
 * seek answers the new position from the start of the file, or -1. */
#ifndef PCXFILTER_KERNEL_API_H
#define PCXFILTER_KERNEL_API_H

#include <stdint.h>

#include "kernel_call.h"
#include "kernel_hooks.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Open modes and permissions understood by kernelOpen. */
enum KernelOpenFlags {
    KERNEL_OPEN_READ = 0x0,
    KERNEL_OPEN_READ_WRITE = 0x2,
    KERNEL_OPEN_CREATE = 0x100,
    KERNEL_PERMISSION_READ = 0x100,
    KERNEL_PERMISSION_WRITE = 0x80
};

/* Seek origins understood by kernelSeek. */
enum KernelSeekOrigin {
    KERNEL_SEEK_START = 0,
    KERNEL_SEEK_CURRENT = 1,
    KERNEL_SEEK_END = 2
};

#if defined(_WIN32) && defined(PCXFILTER_IMGKERNEL_BUILD)
#define KERNEL_SERVICE __declspec(dllexport)
#elif defined(_WIN32)
#define KERNEL_SERVICE __declspec(dllimport)
#elif defined(PCXFILTER_IMGKERNEL_BUILD)
#define KERNEL_SERVICE __attribute__((visibility("default")))
#else
#define KERNEL_SERVICE
#endif

KERNEL_SERVICE int32_t KERNEL_CALL kernelOpen(const char* name, int32_t mode, int32_t permission);
KERNEL_SERVICE int32_t KERNEL_CALL kernelClose(int32_t handle);
KERNEL_SERVICE int32_t KERNEL_CALL kernelRead(int32_t handle, void* buffer, uint32_t count);
KERNEL_SERVICE int32_t KERNEL_CALL kernelSeek(int32_t handle, int32_t offset, int32_t origin);
KERNEL_SERVICE int32_t KERNEL_CALL kernelWrite(int32_t handle, const void* buffer, uint32_t count);
KERNEL_SERVICE void* KERNEL_CALL kernelAlloc(uint32_t size);
KERNEL_SERVICE void KERNEL_CALL kernelFree(void* block);
KERNEL_SERVICE int32_t KERNEL_CALL kernelSetPalette(BitmapDescriptor* bitmap, const void* entries,
                                                    int32_t count);
KERNEL_SERVICE int32_t KERNEL_CALL kernelReleaseBitmap(BitmapDescriptor* bitmap);

#ifdef __cplusplus
}
#endif

#endif
