/* The reference imaging kernel: the nine services over real files (and,
 * for names starting with "mem:", over in-memory files), reference bitmaps,
 * the hooks a kernel hands a filter, ready requests wired to them, loading
 * a filter module by path, and for tests a fault plan and a log of service
 * calls.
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

/* One logged call.
 * handle: the handle passed (open: the handle returned; probe: the handle it
 *   opened itself); -1 where no handle takes part.
 * offset: for seek the requested offset, for read and write the position
 *   before the call; for free the block's address; for the line callback
 *   the row flags; for prepareSave, fetchRow and finishSave the save flags.
 * count: bytes asked (read, write, alloc), origin for seek, mode for open,
 *   block size for free, entries given for setPalette, row index for the
 *   line callback and fetchRow, requested depth for prepareSave.
 * result: what the call returned (alloc: the block's address, 0 for null;
 *   free: 0). Hooks log when they return. */
typedef struct RkCall {
    int32_t kind;
    int32_t handle;
    int64_t offset;
    int64_t count;
    int64_t result;
} RkCall;

/* How the planned call fails. Only open, read, seek, write and alloc can
 * be planned to fail; a kind that does not apply to the service (SHORT for
 * a seek, ELSEWHERE for a read) fails it as RK_FAULT_FAIL does. */
typedef enum RkFaultKind {
    RK_FAULT_FAIL,      /* alloc null, open -1, read/write -1, seek -1; nothing moves */
    RK_FAULT_SHORT,     /* read/write deliver fewer bytes than asked (half, rounded down) */
    RK_FAULT_ELSEWHERE  /* seek lands one byte past the asked position and reports it */
} RkFaultKind;

/* Forgets counters, log, fault plan and call counts (not files or bitmaps):
 * the log is emptied and turned off, the peak restarts from the bytes
 * outstanding now. Blocks and handles still outstanding stay counted. */
RK_API void rkReset(void);

/* The nth call (counting from 1 since the last rkReset or rkFaultClear) of
 * a service fails in the given way. One plan at a time; a new plan drops
 * the second fault below. */
RK_API void rkFaultPlan(RkCallKind service, uint32_t nth, RkFaultKind kind);
/* A second fault besides the planned one, counted the same way, for the
 * calls that only a run already faulted makes (a write-back after a short
 * write, a retry). A call both plans name fails as rkFaultPlan said. */
RK_API void rkFaultPlanAlso(RkCallKind service, uint32_t nth, RkFaultKind kind);
RK_API void rkFaultClear(void);
/* 1 once the fault of rkFaultPlan has been injected. */
RK_API int32_t rkFaultFired(void);
/* How many of the two planned faults have been injected: 0, 1 or 2. */
RK_API int32_t rkFaultsFired(void);

RK_API void rkLogEnable(int32_t enabled);
RK_API void rkLogClear(void);
RK_API uint32_t rkLogSize(void);
RK_API int32_t rkLogGet(uint32_t index, RkCall* call);
/* Lets a test's own hook appear in the log. */
RK_API void rkLogNote(RkCallKind kind, int32_t handle, int64_t offset, int64_t count, int64_t result);

/* Calls of a service or hook since rkReset (counted whether or not the log
 * is on; rkLogNote counts too). The kernel's own opens and closes inside
 * rkProbeFileInfo are not counted. */
RK_API uint32_t rkCallCount(RkCallKind kind);

/* Memory and handles outstanding now; the peak of outstanding bytes since rkReset. */
RK_API int64_t rkOutstandingBlocks(void);
RK_API int64_t rkOutstandingBytes(void);
RK_API int64_t rkPeakBytes(void);
RK_API int32_t rkOpenHandles(void);

/* ---- In-memory files ---- */
/* A memory file never grows beyond this; a write that would fails with -1. */
#define RK_MEMORY_FILE_MAX_SIZE (256u * 1024u * 1024u)

/* Makes the named file (the name includes the prefix) hold a copy of the
 * bytes, as a new file: handles open on the old contents keep them.
 * Returns 1, or 0 for a name without the prefix or a size above the limit. */
RK_API int32_t rkMemoryFileSet(const char* name, const void* data, size_t size);
/* Size of the file, or -1 when absent; copies at most capacity bytes. */
RK_API int64_t rkMemoryFileGet(const char* name, void* data, size_t capacity);
RK_API void rkMemoryFileRemove(const char* name);
/* Makes room for size bytes in the named file, created empty when absent,
 * so that writes up to that size do not move its bytes. Returns 1, or 0 for
 * a name without the prefix, a size above the limit or no memory. */
RK_API int32_t rkMemoryFileReserve(const char* name, size_t size);
/* Writes the file's bytes from the start of the real file at path, which
 * is created when absent and not truncated. Returns the bytes written (fewer
 * than the file holds when a write failed), or -1 when the memory file is
 * absent or the real one cannot be opened for writing. */
RK_API int64_t rkMemoryFileSave(const char* name, const char* path);

/* ---- Buffered file I/O ---- */
/* Whether real files opened from now on go through the kernel's buffered
 * I/O layer: a regular file opened read-only reads ahead, so that small
 * reads make few system calls, and one opened for writing while writes are
 * held (rkHoldWrites) holds them. Each call's results are those it would
 * have without the layer, except when held bytes fail to go into the file
 * (see rkHoldWrites). With it off every call goes straight to the file and
 * a write that fails is reported by that write. On until turned off;
 * handles keep what they were opened with. */
RK_API void rkBufferedIo(int32_t enabled);

/* Whether regular files opened for writing from now on hold writes back,
 * while the buffered layer is on: a handle gathers small writes and writes
 * them into the file as one when its room is full or before any other file
 * service call (and before a memory file is saved), so every handle and
 * the file look as they would without it once the next call begins; a
 * held write returns the bytes it asked. A full room after a handle's
 * first goes into the file from a writer thread while the handle fills a
 * second; every other call waits for it first. Held bytes that fail to go
 * into the file make the call that wrote them out fail when it is the
 * holding handle's own (its read, seek or write -1, its close -1); a full
 * room that fails behind the handle fails the handle's next call that
 * waits for it (its write that fills the second room, any other call, its
 * close), the bytes held after it dropped. Either way the failure is
 * reported no later than the handle's close, and counted: a host that
 * holds writes checks the close or the count. The writer thread ends when
 * the last handle that wrote a room behind it is closed; a host closes its
 * handles before it exits. Off until enabled; handles keep what they were
 * opened with. */
RK_API void rkHoldWrites(int32_t enabled);
/* Held writes that failed when written out, since the kernel started. */
RK_API uint32_t rkHeldWriteFailures(void);

/* ---- Reference bitmaps ---- */
/* Depth 1, 2, 4, 8 or 24; rows padded to 4 bytes; rowOrder 1; pixels zero.
 * Null for another depth, a size of 0 or less, more pixel bytes than the
 * bitmap limit, or a failed allocation. The pixels keep the geometry they were made
 * with: a test may lower height afterwards, never widen what is stored. */
RK_API BitmapDescriptor* rkBitmapCreate(int32_t width, int32_t height, int32_t bitsPerPixel);
/* The most pixel bytes (rows padded) one bitmap may hold, plain or
 * streamed: 1 GiB until set; 0 or less sets it back to that, and rkReset
 * does too. A host sets it from the largest picture it accepts. */
RK_API void rkSetBitmapLimit(int64_t bytes);
RK_API int64_t rkBitmapLimit(void);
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

/* Fills row `row` of a streamed bitmap (the stored row index, whatever
 * rowOrder says) into out in the bitmap's own layout: bytesPerLine bytes,
 * the bits and bytes past the last pixel zero. Returns 1, or 0 when the row
 * cannot be had. */
typedef int32_t (*RkRowReader)(void* context, int32_t row, uint8_t* out);

/* A source bitmap for saves whose rows are read on demand: it holds one row
 * of storage and no pixels. Depth as for rkBitmapCreate; rowOrder
 * ROW_ORDER_TOP_DOWN or ROW_ORDER_BOTTOM_UP. The save hooks read every row
 * they use through the reader, and a row the reader cannot give fails the
 * hook as a bad row does. Loads into it are refused by rkLineCallback, and
 * rkBitmapRow gives null. Null for a bad depth, size or row order, a null
 * reader or a failed allocation. The context stays the caller's. */
RK_API BitmapDescriptor* rkBitmapCreateStreamed(int32_t width, int32_t height,
                                                int32_t bitsPerPixel, int32_t rowOrder,
                                                RkRowReader reader, void* context);
/* The context a streamed bitmap was made with; null for another bitmap. */
RK_API void* rkBitmapStreamContext(const BitmapDescriptor* bitmap);

/* ---- Hooks ---- */
/* Stores each delivered row into the bitmap (userData and callbackArg
 * unused): bytesPerLine bytes into row rowIndex, nothing for a row outside
 * the bitmap. Counts every delivery and returns 1. A streamed bitmap
 * refuses every row: ERROR_INVALID_ARGUMENT, nothing stored or counted. */
RK_API int32_t KERNEL_CALL rkLineCallback(void* userData, BitmapDescriptor* bitmap,
                                          const uint8_t* rowData, int32_t rowFlags,
                                          int32_t rowIndex, int32_t rowCount, void* callbackArg);
/* Opens the file read-only and asks the probe filter's fltInfo about page 1;
 * returns fltInfo's result. ERROR_OPEN when the file cannot be opened,
 * ERROR_FORMAT when no probe filter is set, ERROR_INVALID_ARGUMENT for a
 * null record or one smaller than a FileInfoRecord; in those cases the
 * record is untouched. */
RK_API int32_t KERNEL_CALL rkProbeFileInfo(const char* fileName, FileInfoRecord* info,
                                           uint32_t infoSize, int32_t reserved1, int32_t reserved2);
/* A work bitmap at the requested depth made from a reference bitmap, with
 * a zeroed row buffer and a palette. Converts: the same depth (palette
 * copied); a palette depth to 24 bits (pixel bytes red, green, blue, as a
 * 24-bit load stores them); a palette depth to another whose indices hold
 * every index used, or to which the used colours can be renumbered; an
 * 8-bit image of more than 16 colours to 4 bits as 16 grey levels; 24 bits
 * to a palette depth when few enough colours are used. Anything else gives
 * ERROR_BITS_PER_PIXEL, leaving the three outputs null.
 * fetchRow converts the stored row rowIndex (whatever rowOrder says) into
 * the work layout: MSB-first packed pixels, or three bytes per pixel; the
 * bytes after the pixels are zero. finishSave frees the three and nulls
 * them; it accepts nulls and frees nothing it did not make. */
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

/* ---- Requests ---- */
/* Ready requests for a filter's operations, wired to the hooks above; a
 * host changes a field after the call where it wants another. Each zeroes
 * the request and the page options it points at. */

/* About page `page` of the file open as fileHandle: also zeroes the info
 * record and sets its structSize. */
RK_API void rkInfoRequest(FilterInfoRequest* request, PageOptions* options, int32_t fileHandle,
                          FileInfoRecord* info, int32_t page);
/* Page `page` of the named file into the bitmap through rkLineCallback
 * (callbackArg and userData null), reading readBufferSize bytes at a time. */
RK_API void rkLoadRequest(FilterLoadRequest* request, PageOptions* options, const char* fileName,
                          int32_t page, BitmapDescriptor* bitmap, uint32_t readBufferSize);
/* The bitmap saved at bitsPerPixel as page `page` (pageFlags as in
 * PageOptions) of the named file through rkProbeFileInfo, rkPrepareSave,
 * rkFetchRow and rkFinishSave; flags, extraFlags and the hook arguments 0. */
RK_API void rkSaveRequest(FilterSaveRequest* request, PageOptions* options, const char* fileName,
                          BitmapDescriptor* bitmap, int32_t bitsPerPixel, int32_t page,
                          uint32_t pageFlags);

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
 * Returns 1, or 0 (the record zeroed, nothing left loaded) when the library
 * cannot be loaded or an export's name and ordinal disagree. The last
 * filter loaded answers rkProbeFileInfo until rkSetProbeFilter picks
 * another; unloading the probe filter leaves the probe with none. */
RK_API int32_t rkFilterLoad(const char* path, RkFilter* filter);
RK_API void rkFilterUnload(RkFilter* filter);
RK_API void rkSetProbeFilter(const RkFilter* filter);

#ifdef __cplusplus
}
#endif

#endif
