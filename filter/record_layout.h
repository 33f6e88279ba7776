// Compile-time checks that every record field sits at the kernel's byte
// offset in builds with 32-bit pointers.
#ifndef PCXFILTER_RECORD_LAYOUT_H
#define PCXFILTER_RECORD_LAYOUT_H

#include <cstddef>

#include "host_records.h"

// The # operators put the record and field names into the message, so a failed build names the
// field that moved.
#define PCX_EXPECT_OFFSET(record, field, offset) \
    static_assert(offsetof(record, field) == (offset), #record "." #field " offset")

// Holds with any pointer width, as the record has only fixed-width fields: the named part ends at
// 124 and the closing gap fills the other 1052 bytes of 1176.
static_assert(sizeof(FileInfoRecord) == FILE_INFO_RECORD_SIZE, "FileInfoRecord size");
PCX_EXPECT_OFFSET(FileInfoRecord, structSize, 0);
PCX_EXPECT_OFFSET(FileInfoRecord, format, 4);
PCX_EXPECT_OFFSET(FileInfoRecord, width, 40);
PCX_EXPECT_OFFSET(FileInfoRecord, height, 44);
PCX_EXPECT_OFFSET(FileInfoRecord, bitsPerPixel, 48);
PCX_EXPECT_OFFSET(FileInfoRecord, sizeInBytes, 56);
PCX_EXPECT_OFFSET(FileInfoRecord, compression, 60);
// Follows from the 20 two-byte units of compression: 60 + 40 = 100.
PCX_EXPECT_OFFSET(FileInfoRecord, rowOrder, 100);
PCX_EXPECT_OFFSET(FileInfoRecord, order, 104);
PCX_EXPECT_OFFSET(FileInfoRecord, pageNumber, 108);
PCX_EXPECT_OFFSET(FileInfoRecord, totalPages, 112);
PCX_EXPECT_OFFSET(FileInfoRecord, xResolution, 116);
PCX_EXPECT_OFFSET(FileInfoRecord, yResolution, 120);

PCX_EXPECT_OFFSET(BitmapDescriptor, width, 12);
PCX_EXPECT_OFFSET(BitmapDescriptor, height, 16);
PCX_EXPECT_OFFSET(BitmapDescriptor, bitsPerPixel, 20);
PCX_EXPECT_OFFSET(BitmapDescriptor, bytesPerLine, 24);
PCX_EXPECT_OFFSET(BitmapDescriptor, colorCount, 40);
PCX_EXPECT_OFFSET(BitmapDescriptor, rowOrder, 48);
PCX_EXPECT_OFFSET(BitmapDescriptor, order, 52);
PCX_EXPECT_OFFSET(BitmapDescriptor, xResolution, 72);
PCX_EXPECT_OFFSET(BitmapDescriptor, yResolution, 76);

PCX_EXPECT_OFFSET(PageOptions, pageFlags, 12);
PCX_EXPECT_OFFSET(PageOptions, pageNumber, 20);

PCX_EXPECT_OFFSET(PaletteRecord, entries, 8);

#if UINTPTR_MAX == 0xFFFFFFFFu
// Checked only with 32-bit pointers, because these requests contain pointers and wider ones shift
// what follows. Here pageOptions lands at 4 + 4 + 4 + 880 = 892, or 0x37C.
PCX_EXPECT_OFFSET(FilterInfoRequest, fileHandle, 4);
PCX_EXPECT_OFFSET(FilterInfoRequest, info, 8);
PCX_EXPECT_OFFSET(FilterInfoRequest, pageOptions, 0x37C);

PCX_EXPECT_OFFSET(FilterLoadRequest, fileName, 0);
PCX_EXPECT_OFFSET(FilterLoadRequest, bitmap, 4);
PCX_EXPECT_OFFSET(FilterLoadRequest, lineCallback, 0x0C);
PCX_EXPECT_OFFSET(FilterLoadRequest, callbackArg, 0x10);
PCX_EXPECT_OFFSET(FilterLoadRequest, readBufferSize, 0x34);
PCX_EXPECT_OFFSET(FilterLoadRequest, userData, 0x58);
PCX_EXPECT_OFFSET(FilterLoadRequest, pageOptions, 0x81C);

PCX_EXPECT_OFFSET(FilterSaveRequest, fileName, 0);
PCX_EXPECT_OFFSET(FilterSaveRequest, bitmap, 4);
PCX_EXPECT_OFFSET(FilterSaveRequest, bitsPerPixel, 8);
PCX_EXPECT_OFFSET(FilterSaveRequest, flags, 0x10);
PCX_EXPECT_OFFSET(FilterSaveRequest, hookArgA, 0x14);
PCX_EXPECT_OFFSET(FilterSaveRequest, hookArgB, 0x18);
PCX_EXPECT_OFFSET(FilterSaveRequest, extraFlags, 0x38);
// An odd offset, 60 + 1885 = 1945, which is why the save request is declared under pack(1): with
// normal alignment the compiler would pad this pointer to 0x79C and move every field after it.
PCX_EXPECT_OFFSET(FilterSaveRequest, probeFileInfo, 0x799);
PCX_EXPECT_OFFSET(FilterSaveRequest, prepareSave, 0x79D);
PCX_EXPECT_OFFSET(FilterSaveRequest, finishSave, 0x7A1);
PCX_EXPECT_OFFSET(FilterSaveRequest, fetchRow, 0x7A5);
// The four hooks take 16 bytes from 1945 to 1961, and the 734-byte gap then ends at 2695, or
// 0xA87. Resizing a gap or adding a field before this point breaks the check.
PCX_EXPECT_OFFSET(FilterSaveRequest, pageOptions, 0xA87);

PCX_EXPECT_OFFSET(FilterDeleteRequest, fileName, 0);
PCX_EXPECT_OFFSET(FilterDeleteRequest, pageNumber, 4);
#endif

#undef PCX_EXPECT_OFFSET

#endif
