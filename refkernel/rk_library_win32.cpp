// Dynamic libraries through LoadLibrary: symbols by name and by ordinal.
// This file sees <windows.h> and none of the filter's headers: the system
// headers define names such as ERROR_SEEK as macros of their own.
#ifdef _WIN32

#include <windows.h>

#include "refkernel/rk_library.h"

namespace rk {

void* libraryOpen(const char* path)
{
    return reinterpret_cast<void*>(LoadLibraryA(path));
}

void libraryClose(void* library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}

void* librarySymbol(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void* libraryOrdinal(void* library, uint16_t ordinal)
{
    LPCSTR byOrdinal = reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(ordinal));
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), byOrdinal));
}

}  // namespace rk

#endif
