/* The records the kernel passes to the module. Their layouts belong to the
 * kernel: the module reads and writes only the named fields and treats the
 * opaque gaps as the kernel's own. With 32-bit pointers every field sits at
 * the kernel's byte offset (checked when the module is built); with wider
 * pointers the same fields keep their order and, except for pointers and
 * the pointer-sized opaque values handed back to the kernel unchanged,
 * their width. */
#ifndef PCXFILTER_HOST_RECORDS_H
#define PCXFILTER_HOST_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "../kernel/kernel_hooks.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Page flags in PageOptions.pageFlags. */
enum PageFlags {
    PAGE_REPLACE = 0x400,
    PAGE_INSERT = 0x800
};

/* Bits of FilterSaveRequest.flags and extraFlags that the module reads or sets. */
enum SaveFlags {
    SAVE_FLAG_APPEND = 0x4,      /* flags: probe the file and append the page */
    SAVE_FLAG_RGB_SOURCE = 0x400, /* flags: source and requested depth are both 24-bit */
    SAVE_EXTRA_PLAIN = 0x400     /* extraFlags: keep a one-page file plain */
};

/* Rows of a bitmap: 1 = first row at the top, 4 = first row at the bottom. */
enum RowOrder {
    ROW_ORDER_TOP_DOWN = 1,
    ROW_ORDER_BOTTOM_UP = 4
};

#define FILE_INFO_RECORD_SIZE 1176
#define PALETTE_MAX_ENTRIES 256

struct PageOptions {
    uint8_t opaque0[12];
    uint32_t pageFlags;
    uint8_t opaque16[4];
    int32_t pageNumber;
};
typedef struct PageOptions PageOptions;

struct BitmapDescriptor {
    uint8_t opaque0[12];
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int32_t bytesPerLine;
    uint8_t opaque28[12];
    int32_t colorCount;
    uint8_t opaque44[4];
    int32_t rowOrder;
    int32_t order;
    uint8_t opaque56[16];
    int32_t xResolution;
    int32_t yResolution;
};

struct FileInfoRecord {
    uint32_t structSize;
    int32_t format;
    uint8_t opaque8[32];
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    uint8_t opaque52[4];
    uint32_t sizeInBytes;
    uint16_t compression[20];
    int32_t rowOrder;
    int32_t order;
    int32_t pageNumber;
    int32_t totalPages;
    int32_t xResolution;
    int32_t yResolution;
    uint8_t opaque124[FILE_INFO_RECORD_SIZE - 124];
};

/* Colour entries of 4 bytes each: blue, green, red, reserved. */
struct PaletteRecord {
    uint8_t opaque0[8];
    uint8_t entries[PALETTE_MAX_ENTRIES][4];
};

struct FilterInfoRequest {
    uint8_t opaque0[4];
    int32_t fileHandle;
    FileInfoRecord* info;
    uint8_t opaque12[880];
    PageOptions* pageOptions;
};
typedef struct FilterInfoRequest FilterInfoRequest;

struct FilterLoadRequest {
    const char* fileName;
    BitmapDescriptor* bitmap;
    uint8_t opaque8[4];
    LineCallback lineCallback;
    void* callbackArg;
    uint8_t opaque20[32];
    uint32_t readBufferSize;
    uint8_t opaque56[32];
    void* userData;
    uint8_t opaque92[1984];
    PageOptions* pageOptions;
};
typedef struct FilterLoadRequest FilterLoadRequest;

#pragma pack(push, 1)
struct FilterSaveRequest {
    const char* fileName;
    BitmapDescriptor* bitmap;
    int32_t bitsPerPixel;
    uint8_t opaque12[4];
    uint32_t flags;
    void* hookArgA;
    void* hookArgB;
    uint8_t opaque28[28];
    uint32_t extraFlags;
    uint8_t opaque60[1885];
    ProbeFileInfoHook probeFileInfo;
    PrepareSaveHook prepareSave;
    FinishSaveHook finishSave;
    FetchRowHook fetchRow;
    uint8_t opaque1961[734];
    PageOptions* pageOptions;
};
#pragma pack(pop)
typedef struct FilterSaveRequest FilterSaveRequest;

struct FilterDeleteRequest {
    const char* fileName;
    int32_t pageNumber;
};
typedef struct FilterDeleteRequest FilterDeleteRequest;

#ifdef __cplusplus
}
#endif

#endif
