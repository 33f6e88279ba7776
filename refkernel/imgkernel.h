/* The reference imaging kernel: the nine services over real files (and,
 * for names starting with "mem:", over in-memory files), reference bitmaps,
 * the hooks a kernel hands a filter, loading a filter module by path, and
 * for tests a fault plan and a log of service calls.
 *
 * Everything here is plain C so it crosses the library boundary safely:
 * blocks the kernel hands out are freed by the kernel. */
#ifndef PCXFILTER_IMGKERNEL_H
#define PCXFILTER_IMGKERNEL_H

#include <stddef.h>
#include <stdint.h>

#include "../filter/pcxfilter.h"
#include "../kernel/kernel_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(PCXFILTER_IMGKERNEL_BUILD)
#define RK_API __declspec(dllexport)
#elif defined(_WIN32)
#define RK_API __declspec(dllimport)
#elif defined(PCXFILTER_IMGKERNEL_BUILD)
#define RK_API __attribute__((visibility("default")))
#else
#define RK_API
#endif

/* Names with this prefix live in the in-memory file store. */
#define RK_MEMORY_FILE_PREFIX "mem:"

/* ---- Services and hooks, for logs and fault plans ---- */
typedef enum RkCallKind {
    RK_CALL_OPEN,
    RK_CALL_CLOSE,
    RK_CALL_READ,
    RK_CALL_SEEK,
    RK_CALL_WRITE,
    RK_CALL_ALLOC,
    RK_CALL_FREE,
    RK_CALL_SET_PALETTE,
    RK_CALL_RELEASE_BITMAP,
    /* hooks, logged when the reference hooks run (or a test notes them) */
    RK_CALL_LINE_CALLBACK,
    RK_CALL_PROBE,
    RK_CALL_PREPARE_SAVE,
    RK_CALL_FETCH_ROW,
    RK_CALL_FINISH_SAVE,
    RK_CALL_KIND_COUNT
} RkCallKind;

/* One logged call. offset: for seek the requested offset, for read and
 * write the position before the call; count: bytes asked (read, write,
 * alloc), origin for seek, mode for open, row index for hooks. */
typedef struct RkCall {
    int32_t kind;
    int32_t handle;
    int64_t offset;
    int64_t count;
    int64_t result;
} RkCall;

/* How the planned call fails. */
typedef enum RkFaultKind {
    RK_FAULT_FAIL,      /* alloc null, open -1, read/write -1, seek -1 */
    RK_FAULT_SHORT,     /* read/write deliver fewer bytes than asked (half, rounded down) */
    RK_FAULT_ELSEWHERE  /* seek lands one byte past the asked position and reports it */
} RkFaultKind;

/* Forgets counters, log, fault plan and call counts (not files or bitmaps). */
RK_API void rkReset(void);

/* The nth call (counting from 1 since the last rkReset or rkFaultClear) of
 * a service fails in the given way. One plan at a time. */
RK_API void rkFaultPlan(RkCallKind service, uint32_t nth, RkFaultKind kind);
RK_API void rkFaultClear(void);
/* 1 once the planned fault has been injected. */
RK_API int32_t rkFaultFired(void);

RK_API void rkLogEnable(int32_t enabled);
RK_API void rkLogClear(void);
RK_API uint32_t rkLogSize(void);
RK_API int32_t rkLogGet(uint32_t index, RkCall* call);
/* Lets a test's own hook appear in the log. */
RK_API void rkLogNote(RkCallKind kind, int32_t handle, int64_t offset, int64_t count, int64_t result);

/* Calls of a service since rkReset (counted whether or not the log is on). */
RK_API uint32_t rkCallCount(RkCallKind kind);

/* Memory and handles outstanding now; the peak of outstanding bytes since rkReset. */
RK_API int64_t rkOutstandingBlocks(void);
RK_API int64_t rkOutstandingBytes(void);
RK_API int64_t rkPeakBytes(void);
RK_API int32_t rkOpenHandles(void);

/* ---- In-memory files ---- */
RK_API int32_t rkMemoryFileSet(const char* name, const void* data, size_t size);
/* Size of the file, or -1 when absent; copies at most capacity bytes. */
RK_API int64_t rkMemoryFileGet(const char* name, void* data, size_t capacity);
RK_API void rkMemoryFileRemove(const char* name);

/* ---- Reference bitmaps ---- */
/* Depth 1, 2, 4, 8 or 24; rows padded to 4 bytes; rowOrder 1; pixels zero.
 * Null for another depth, a size of 0 or less, or a failed allocation. */
RK_API BitmapDescriptor* rkBitmapCreate(int32_t width, int32_t height, int32_t bitsPerPixel);
RK_API void rkBitmapDestroy(BitmapDescriptor* bitmap);
/* Row 0 is the first row as delivered by a load; null outside the bitmap
 * or after kernelReleaseBitmap dropped the pixels. */
RK_API uint8_t* rkBitmapRow(BitmapDescriptor* bitmap, int32_t row);
/* Palette entries (blue, green, red, 0) set through kernelSetPalette. */
RK_API const uint8_t* rkBitmapPalette(const BitmapDescriptor* bitmap, int32_t* count);
RK_API void rkBitmapSetPalette(BitmapDescriptor* bitmap, const uint8_t* entries, int32_t count);
/* Times kernelReleaseBitmap was called on this bitmap. */
RK_API int32_t rkBitmapReleaseCount(const BitmapDescriptor* bitmap);
/* Rows the reference line callback has stored into this bitmap. */
RK_API int32_t rkBitmapRowsDelivered(const BitmapDescriptor* bitmap);

/* ---- Hooks ---- */
/* Stores each delivered row into the bitmap (userData and callbackArg unused). */
RK_API int32_t KERNEL_CALL rkLineCallback(void* userData, BitmapDescriptor* bitmap,
                                          const uint8_t* rowData, int32_t rowFlags,
                                          int32_t rowIndex, int32_t rowCount, void* callbackArg);
/* Opens the file read-only and asks the probe filter's fltInfo about page 1. */
RK_API int32_t KERNEL_CALL rkProbeFileInfo(const char* fileName, FileInfoRecord* info,
                                           uint32_t infoSize, int32_t reserved1, int32_t reserved2);
/* A work bitmap at the requested depth made from the source bitmap. */
RK_API int32_t KERNEL_CALL rkPrepareSave(BitmapDescriptor* bitmap, BitmapDescriptor** workBitmap,
                                         int32_t bitsPerPixel, uint32_t* flags,
                                         uint8_t** rowBuffer, int32_t rowCount, void* hookArgA,
                                         void* hookArgB, PaletteRecord** palette);
RK_API int32_t KERNEL_CALL rkFetchRow(BitmapDescriptor* bitmap, BitmapDescriptor* workBitmap,
                                      uint8_t* rowBuffer, int32_t rowIndex, int32_t rowCount,
                                      uint32_t flags, void* hookArgA, void* hookArgB,
                                      PaletteRecord* palette);
RK_API int32_t KERNEL_CALL rkFinishSave(BitmapDescriptor* bitmap, BitmapDescriptor** workBitmap,
                                        uint32_t* flags, uint8_t** rowBuffer,
                                        PaletteRecord** palette);

/* ---- Filter modules ---- */
typedef struct RkFilter {
    void* library;
    DllMainFunction dllMain;
    FltInfoFunction fltInfo;
    FltLoadFunction fltLoad;
    FltSaveFunction fltSave;
    FltDeletePageFunction fltDeletePage;
} RkFilter;

/* Loads a filter module by path and resolves its exports by name (on
 * Windows also by ordinal, which must agree). Missing exports stay null.
 * Returns 1, or 0 when the library cannot be loaded. The last filter loaded
 * answers rkProbeFileInfo. */
RK_API int32_t rkFilterLoad(const char* path, RkFilter* filter);
RK_API void rkFilterUnload(RkFilter* filter);
RK_API void rkSetProbeFilter(const RkFilter* filter);

#ifdef __cplusplus
}
#endif

#endif
