// Page placement on save: opens the file as a plain PCX file or as a DCX
// container and makes room for the new page.
#ifndef PCXFILTER_DCX_PLACE_H
#define PCXFILTER_DCX_PLACE_H

#include <cstdint>

#include "filter/host_records.h"

// What placement hands the save. On the container path the directory copy
// already lists the new page, but the file's directory does not yet: the
// save writes the page first and then commits the copy, so a save that fails
// on the way leaves the pages listed before it listed and intact.
struct DcxPlacement {
    int32_t handle;            // -1 when no file is open
    uint8_t* directory;        // null on the plain path
    uint32_t directoryLength;  // bytes of the copy to write at offset 0
    // How the new slot was entered, so that a directory write that comes back
    // short can put back the listing as it stood before the save.
    uint32_t listedLength;     // magic, the m slots listed before, terminator
    uint32_t entryIndex;       // slot of the new page
    int32_t entryKind;         // DCX_ENTRY_APPEND, DCX_ENTRY_INSERT or DCX_ENTRY_REPLACE
    uint32_t replacedOffset;   // the replaced page's offset (replace only)
};

enum DcxEntryKind { DCX_ENTRY_APPEND, DCX_ENTRY_INSERT, DCX_ENTRY_REPLACE };

// An empty placement: no file, no directory copy.
void dcxInitPlacement(DcxPlacement* placement);

// SUCCESS with placement->handle open for reading and writing and positioned
// where the page begins (offset 0 of a plain file; N, the end of a
// container's data), or a failure code with every file and block it
// acquired already released (move buffer, directory copy, then the file).
// A failure while page data is moved to make room for the directory puts
// the data and the directory back where they were read, unless a kernel call
// of that undo fails too; the file may then be longer than it was, and it
// ends with the bytes it ended with.
int32_t dcxPlacePage(FilterSaveRequest* request, DcxPlacement* placement);

// Writes the directory copy that lists the new page at offset 0, once the
// page is complete. SUCCESS (also on the plain path, where there is nothing
// to write), ERROR_SEEK or ERROR_WRITE. A write that comes back short has
// left a mix of the old and new slots (for an insert, a page may be listed by
// none of them), so the listing as it stood before the save is written back
// before ERROR_WRITE is returned. Neither closes nor frees anything; the copy
// may be changed.
int32_t dcxCommitPlacement(DcxPlacement* placement);

#endif
