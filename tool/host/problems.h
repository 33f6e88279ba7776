// The words for what the module refuses and why, as the messages of the
// commands give them: "FILE: page N: " and then what is wrong.
#ifndef PCXTOOL_HOST_PROBLEMS_H
#define PCXTOOL_HOST_PROBLEMS_H

#include <cstdint>
#include <string>

#include "files/files.h"

namespace pcxtool {

// "FILE: page N: ", which a page's messages start with.
std::string pageLabel(const std::string& file, int32_t page);

// Why a file that is no PCX or DCX file cannot be read as one, naming it;
// empty when it may be one.
std::string kindProblem(const std::string& file, const FileLook& look);

// Why fltInfo refused a page with result rc, in words (no file or page).
std::string infoProblem(const std::string& file, int32_t page, int32_t rc);
// Why fltLoad failed with rc.
std::string loadProblem(int32_t rc);
// Why fltSave failed with rc.
std::string saveProblem(int32_t rc);

}  // namespace pcxtool

#endif
