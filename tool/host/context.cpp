#include "host/context.h"

namespace pcxtool {

bool ensureHost(Context* context, std::string* error)
{
    if (context->hostReady)
        return true;
    if (!hostOpen(resolveModulePath(context->modulePath), &context->host, error))
        return false;
    context->hostReady = true;
    return true;
}

}  // namespace pcxtool
