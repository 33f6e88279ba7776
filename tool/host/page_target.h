// Where the pages of a new file go: straight into the working file, the
// kernel holding the module's writes of a row each back and writing them in
// large pieces, a full piece written behind by the kernel's writer thread.
#ifndef PCXTOOL_HOST_PAGE_TARGET_H
#define PCXTOOL_HOST_PAGE_TARGET_H

#include <cstdint>
#include <string>

#include "host/prepare.h"

namespace pcxtool {

// A held write that fails when it goes into the file is reported for the
// page it belonged to.
struct PageTarget {
    std::string file;            // the working file
    int32_t pagesSaved = 0;
    uint32_t heldFailures = 0;   // the kernel's count when last checked
    bool holding = false;        // the kernel holds writes back for this target
};

void targetStart(PageTarget* target, const std::string& file);
// The file the next page is saved into; false with a message when a held
// write of the pages so far failed.
bool targetFor(PageTarget* target, const PreparedPage& page, const std::string& shownName,
               std::string* file, std::string* error);
// Notes that a page was saved.
void targetPageSaved(PageTarget* target);
// False with a message when a held write of the pages failed.
bool targetFinish(PageTarget* target, const std::string& shownName, std::string* error);
// Stops holding writes back.
void targetDiscard(PageTarget* target);

}  // namespace pcxtool

#endif
