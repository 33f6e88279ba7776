// Output name patterns for one file per page, such as "page-%03d.png":
// exactly one integer conversion (%d, %i or %u, optionally with the flag 0
// and a width), "%%" for a literal percent sign, nothing else.
#ifndef PCXTOOL_PATTERN_H
#define PCXTOOL_PATTERN_H

#include <cstdint>
#include <string>

namespace pcxtool {

// Whether the text holds any conversion at all (a '%' other than "%%").
bool looksLikePattern(const std::string& text);

// Checks the pattern; on failure says what is wrong.
bool validatePattern(const std::string& pattern, std::string* why);

// The usage message for an output that holds a conversion where one page
// or one file is written (it would be created under that very name); hint
// says what writes several.
std::string patternForOnePage(const std::string& output, const std::string& hint);

// The name for one page of a valid pattern.
std::string formatPattern(const std::string& pattern, int32_t page);

}  // namespace pcxtool

#endif
