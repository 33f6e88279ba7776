// A whole decimal number as the command line and page lists write them.
#ifndef PCXTOOL_HOST_WHOLE_NUMBER_H
#define PCXTOOL_HOST_WHOLE_NUMBER_H

#include <cstdint>
#include <string>

namespace pcxtool {

// A whole decimal number from minimum to maximum.
bool parseInteger(const std::string& text, int64_t minimum, int64_t maximum, int64_t* value);

}  // namespace pcxtool

#endif
