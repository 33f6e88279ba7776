/* The hooks a kernel hands the module through the request records. Each
 * returns a result code: 1 (or, for prepareSave, 1 or more) to go on,
 * anything else becomes the operation's result. */
#ifndef PCXFILTER_KERNEL_HOOKS_H
#define PCXFILTER_KERNEL_HOOKS_H

#include <stdint.h>

#include "kernel_call.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BitmapDescriptor BitmapDescriptor;
typedef struct FileInfoRecord FileInfoRecord;
typedef struct PaletteRecord PaletteRecord;

/* Row flags handed to the line callback. LINE_FLAG_TRUNCATED marks a row
 * that the page's data did not fill: the row in which the data ended and
 * every row after it. Such rows are still delivered, zero where the data
 * is missing; a page whose data covers every row never carries the flag. */
enum LineFlags {
    LINE_FLAGS_ALWAYS = 0x3,
    LINE_FLAG_FIRST = 0x4,
    LINE_FLAG_LAST = 0x8,
    LINE_FLAG_TRUNCATED = 0x10
};

/* One decoded row of a load: userData, bitmap, row, flags, row index, 1, callbackArg. */
typedef int32_t(KERNEL_CALL* LineCallback)(void* userData, BitmapDescriptor* bitmap,
                                            const uint8_t* rowData, int32_t rowFlags,
                                            int32_t rowIndex, int32_t rowCount,
                                            void* callbackArg);

/* Asks the kernel what a file holds: file name, record, 1176, 0, 0. */
typedef int32_t(KERNEL_CALL* ProbeFileInfoHook)(const char* fileName, FileInfoRecord* info,
                                                 uint32_t infoSize, int32_t reserved1,
                                                 int32_t reserved2);

/* Makes the work bitmap, row buffer and palette for a save at bitsPerPixel. */
typedef int32_t(KERNEL_CALL* PrepareSaveHook)(BitmapDescriptor* bitmap,
                                               BitmapDescriptor** workBitmap,
                                               int32_t bitsPerPixel, uint32_t* flags,
                                               uint8_t** rowBuffer, int32_t rowCount,
                                               void* hookArgA, void* hookArgB,
                                               PaletteRecord** palette);

/* Fills rowBuffer with row rowIndex in the work bitmap's layout. */
typedef int32_t(KERNEL_CALL* FetchRowHook)(BitmapDescriptor* bitmap,
                                            BitmapDescriptor* workBitmap, uint8_t* rowBuffer,
                                            int32_t rowIndex, int32_t rowCount, uint32_t flags,
                                            void* hookArgA, void* hookArgB,
                                            PaletteRecord* palette);

/* Releases what prepareSave made; its result is not used. */
typedef int32_t(KERNEL_CALL* FinishSaveHook)(BitmapDescriptor* bitmap,
                                              BitmapDescriptor** workBitmap, uint32_t* flags,
                                              uint8_t** rowBuffer, PaletteRecord** palette);

#ifdef __cplusplus
}
#endif

#endif
