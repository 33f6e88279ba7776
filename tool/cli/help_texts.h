// The help texts of the commands that edit a file in place or convert
// between files; help.cpp holds the tool's and the reading commands'.
#ifndef PCXTOOL_HELP_TEXTS_H
#define PCXTOOL_HELP_TEXTS_H

#include <string>

namespace pcxtool {

// The help of delete, move, compact or convert; empty for another name.
const char* editHelp(const std::string& command);

}  // namespace pcxtool

#endif
