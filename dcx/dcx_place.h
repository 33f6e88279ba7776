// Page placement on save: opens the file as a plain PCX file or as a DCX
// container and makes room for the new page.
#ifndef PCXFILTER_DCX_PLACE_H
#define PCXFILTER_DCX_PLACE_H

#include <cstdint>

#include "filter/host_records.h"

// What placement hands the save. The directory copy (container path only)
// already lists the new page; the save writes its first directoryLength
// bytes at offset 0 once the page is complete, and frees it in its cleanup.
struct DcxPlacement {
    int32_t handle;          // -1 when no file is open
    uint8_t* directory;      // null on the plain path
    uint32_t directoryLength;
};

void dcxInitPlacement(DcxPlacement* placement);

// SUCCESS with placement->handle positioned where the page begins, or a
// failure code with every file and block it acquired already released.
int32_t dcxPlacePage(FilterSaveRequest* request, DcxPlacement* placement);

// Writes the directory copy that lists the new page. SUCCESS or ERROR_WRITE.
int32_t dcxCommitPlacement(const DcxPlacement* placement);

#endif
