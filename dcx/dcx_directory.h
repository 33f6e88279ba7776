// The DCX directory: a magic value and 1024 page-offset slots at the start
// of a container, and locating a page through it.
#ifndef PCXFILTER_DCX_DIRECTORY_H
#define PCXFILTER_DCX_DIRECTORY_H

#include <cstdint>

#include "filter/pcx_format.h"

constexpr uint32_t DCX_MOVE_CHUNK = 32768;
constexpr int32_t DCX_COUNT_PAGES = 65535;

// Slot index (0-based) of a directory copy, little-endian.
uint32_t dcxSlot(const uint8_t* directory, uint32_t index);
void dcxSetSlot(uint8_t* directory, uint32_t index, uint32_t value);
bool dcxHasMagic(const uint8_t* directory);
// The pages a directory lists: the slots before the first zero slot, at most
// DCX_MAX_PAGES, and of those only the ones that lie wholly below every page
// listed before them. A directory whose terminating zero is missing thus ends
// where its first page begins, and 4 + 4 * count never passes a listed offset
// that lies beyond the slot listing it.
int32_t dcxCountPages(const uint8_t* directory);
// Seeks to 0, zero-fills the copy and reads DCX_DIRECTORY_SIZE bytes into
// it; short or failed reads leave the missing slots zero. For readers only.
void dcxReadDirectory(int32_t handle, uint8_t* directory);
// The file's size from a seek to its end. ERROR_SEEK when the kernel cannot
// report it: a failed seek, or a file too large for its signed positions.
int32_t dcxFileSize(int32_t handle, uint32_t* size);
// The directory read for a change to it: the seek to 0 must land there, and
// the read must deliver the whole area or, from a shorter file, all of the
// file (the missing slots then stay zero). SUCCESS; ERROR_SEEK; ERROR_READ
// when the read fails or delivers less than the file holds. With fileSize
// non-null the size is always measured and stored; otherwise only when the
// read comes back short.
int32_t dcxReadDirectoryForChange(int32_t handle, uint8_t* directory, uint32_t* fileSize);

// Turns a page number into the page's start and end; clamps *page to the
// pages the file holds. SUCCESS or ERROR_NO_MEMORY (outputs then untouched).
int32_t dcxLocatePage(int32_t handle, int32_t* page, uint32_t* pageStart, uint32_t* pageEnd);

#endif
