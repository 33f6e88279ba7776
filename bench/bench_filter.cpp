#include "bench_filter.h"

#include <cstdio>
#include <cstdlib>

namespace bench {

const RkFilter& benchFilter()
{
    static RkFilter filter = [] {
        RkFilter loaded{};
        const char* path = std::getenv("PCXBENCH_MODULE");
        if (path == nullptr || *path == '\0')
            path = PCXBENCH_MODULE_PATH;
        if (rkFilterLoad(path, &loaded) != 1 || loaded.fltLoad == nullptr || loaded.fltSave == nullptr) {
            std::fprintf(stderr, "cannot load the module %s\n", path);
            std::exit(2);
        }
        return loaded;
    }();
    return filter;
}

}  // namespace bench
