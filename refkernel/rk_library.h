// The operating system's dynamic libraries, as the filter loader needs
// them. Internal to the library; free of the filter's headers so that the
// Windows implementation can include <windows.h>.
#ifndef PCXFILTER_RK_LIBRARY_H
#define PCXFILTER_RK_LIBRARY_H

#include <cstdint>

namespace rk {

// Null when the library cannot be loaded or has no such export. Ordinals
// exist on Windows only; elsewhere libraryOrdinal answers null.
void* libraryOpen(const char* path);
void libraryClose(void* library);
void* librarySymbol(void* library, const char* name);
void* libraryOrdinal(void* library, uint16_t ordinal);

}  // namespace rk

#endif
