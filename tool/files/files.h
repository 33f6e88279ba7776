// What the tool needs of the file system around the module's operations:
// a first look at a file, holds that keep concurrent runs apart, and edits
// made on a copy that replaces the original only when the operation has
// succeeded.
#ifndef PCXTOOL_FILES_H
#define PCXTOOL_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace pcxtool {

enum class FileKind {
    MISSING,
    NOT_REGULAR,  // a folder, a device, ...
    UNREADABLE,
    EMPTY,
    PCX,          // first byte 0x0A
    DCX,          // the container magic
    PNG,          // the PNG signature
    OTHER
};

struct FileLook {
    FileKind kind = FileKind::MISSING;
    int32_t containerPages = 0;  // DCX only: slots before the first zero, at most 1023
    std::string reason;          // strerror text for MISSING and UNREADABLE
};

// Reads the first bytes of the file (and a DCX directory) to tell its kind.
FileLook lookAt(const std::string& path);

// Why fltInfo may refuse a page, read from the page's header (for
// messages); empty when the header shows nothing wrong.
std::string explainPageHeader(const std::string& path, int32_t page);

// The kernel's file positions are signed 32-bit: no page can be placed in a
// file of 2 GiB or more. True when path is such a file (an edit of it is
// refused before the file is copied).
constexpr int64_t KERNEL_POSITION_LIMIT = int64_t{1} << 31;
bool pastKernelPositions(const std::string& path);

// Whether the two names are one existing file (the same device and inode,
// through links too), as an output that would overwrite its own input.
bool sameFile(const std::string& a, const std::string& b);

// Edits and reads of one file by several pcxtool runs at once: an edit holds
// the file exclusively from its first look to its commit, a read holds it
// shared. The hold is a lock on the file itself (a new name: on its folder);
// an edit replaces the file by a rename, so a run that waited on the old file
// sees that the name now stands for another and locks that one instead.
enum class HoldKind { READ, EDIT };
enum class HoldWait {
    QUIETLY,    // wait for the other run
    SAYING_SO,  // wait, and say so on stderr first (stderr is a terminal)
    NEVER       // fail at once when another run holds the file
};

// Takes the hold on path and adds its descriptor to holds (kept until
// releaseHolds). An edit is refused with a message for a name that stands
// for no regular file (a device, a FIFO, a folder, a link to nothing), and
// when another run holds the file and wait is NEVER. A read takes no hold on
// what it cannot open and leaves the message to the read itself.
bool holdFile(const std::string& path, HoldKind kind, HoldWait wait, std::vector<int>* holds,
              std::string* error);
void releaseHolds(std::vector<int>* holds);

// Flushes the file's data to disk (for an edit made in place).
bool flushFile(const std::string& path, std::string* error);

// A new, empty file in target's folder (for a symbolic link, in the folder of
// the file it names) that the caller fills and then commits over target, or
// discards. Where the file system allows it the file has no name until the
// commit links it in, so a run killed before that leaves nothing behind;
// elsewhere it is a hidden file removed on every path and on SIGINT, SIGTERM
// and SIGHUP.
struct Scratch {
    std::string path;    // the name to write it by: /proc/self/fd/N, or the hidden file
    std::string target;  // the file the commit replaces, links followed
    int fd = -1;         // open from create to commit or discard
    int folderFd = -1;   // target's folder
    bool unnamed = false;
    bool active = false;
    bool durable = true;  // flushed to disk at the commit (edits; not new outputs)
    int pendingSlot = -1;  // the name a signal removes, while there is one
};

// Creates the scratch file; copyFrom non-empty copies that file's bytes and
// permissions into it. A target that exists lends it its permissions. A
// target that exists and is no regular file is refused: only regular files
// are ever replaced.
bool scratchCreate(const std::string& target, const std::string& copyFrom, Scratch* scratch,
                   std::string* error);
// Puts the scratch file in place of its target; a durable one is flushed to
// disk first, and its folder after.
bool scratchCommit(Scratch* scratch, std::string* error);
// Removes the scratch file if it is still there.
void scratchDiscard(Scratch* scratch);

}  // namespace pcxtool

#endif
