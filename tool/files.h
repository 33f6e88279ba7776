// What the tool needs of the file system around the module's operations:
// a first look at a file, and edits made on a copy that replaces the
// original only when the operation has succeeded.
#ifndef PCXTOOL_FILES_H
#define PCXTOOL_FILES_H

#include <cstdint>
#include <string>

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

// Case-insensitive test of a file name's extension ("png", "pcx", "dcx").
bool hasExtension(const std::string& path, const char* extension);

// A new, empty file next to target (same folder; for a symbolic link, next
// to the file it names) that the caller fills and then commits over the
// target, or discards.
struct Scratch {
    std::string path;
    std::string target;  // the file the commit replaces, links followed
    bool active = false;
};

// Creates the scratch file; copyFrom non-empty copies that file's bytes and
// permissions into it. A target that exists lends it its permissions.
bool scratchCreate(const std::string& target, const std::string& copyFrom, Scratch* scratch,
                   std::string* error);
// Renames the scratch file over its target.
bool scratchCommit(Scratch* scratch, std::string* error);
// Removes the scratch file if it is still there.
void scratchDiscard(Scratch* scratch);

}  // namespace pcxtool

#endif
