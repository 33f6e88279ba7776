// The hidden files a signal removes before the tool ends (SIGINT, SIGTERM,
// SIGHUP): a working file where it has a name, and an edited file in the
// moment between linking it in and renaming it over the target. Each
// working file of the run's threads has a slot of its own.
#ifndef PCXTOOL_FILES_PENDING_NAMES_H
#define PCXTOOL_FILES_PENDING_NAMES_H

#include <string>

#include "files/files.h"

namespace pcxtool {

// Makes path the scratch file's pending name, in place of any it had (none
// when every slot is taken or the path is too long). Installs the signal
// handlers on first use.
void setPending(Scratch* scratch, const std::string& path);
// The scratch file has no pending name any more.
void clearPending(Scratch* scratch);

}  // namespace pcxtool

#endif
