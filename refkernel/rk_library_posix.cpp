// Dynamic libraries through dlopen: symbols by name only.
#ifndef _WIN32

#include <dlfcn.h>

#include "refkernel/rk_library.h"

namespace rk {

void* libraryOpen(const char* path)
{
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void libraryClose(void* library)
{
    dlclose(library);
}

void* librarySymbol(void* library, const char* name)
{
    return dlsym(library, name);
}

void* libraryOrdinal(void* library, uint16_t ordinal)
{
    (void)library;
    (void)ordinal;
    return nullptr;
}

}  // namespace rk

#endif
