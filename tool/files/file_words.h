// What the tool's file code shares: a path's folder, the system's words for
// the last failure, and why a file is not replaced.
#ifndef PCXTOOL_FILE_WORDS_H
#define PCXTOOL_FILE_WORDS_H

#include <sys/types.h>

#include <string>

namespace pcxtool {

// The folder part of a path: "." for a bare name.
std::string folderOf(const std::string& path);
// strerror of errno.
std::string systemWords();
// Why a file of this mode is not replaced.
std::string notReplaced(mode_t mode);
extern const char LINK_TO_NOTHING[];

}  // namespace pcxtool

#endif
