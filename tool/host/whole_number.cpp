/*
 * Parses decimal text into a bounded 64-bit integer, leaving *value untouched on failure.
 */
#include "host/whole_number.h"

#include <cerrno>
#include <cstdlib>

namespace pcxtool {

bool parseInteger(const std::string& text, int64_t minimum, int64_t maximum, int64_t* value)
{
    if (text.empty() || text.size() > 19)
        return false;
    size_t start = text[0] == '-' ? 1 : 0;
    if (start == text.size())
        return false;
    for (size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    // Nineteen digits can still overflow: 9999999999999999999 sets ERANGE here, and a stale errno
    // would look the same.
    errno = 0;
    long long parsed = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || parsed < minimum || parsed > maximum)
        return false;
    *value = parsed;
    return true;
}

}  // namespace pcxtool
