// Working files: an edit is made on a copy that replaces the target only
// once it is complete and flushed, and that no killed run leaves behind.
#include "files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <ctime>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/file_words.h"
#include "files/pending_names.h"
#include "image/file_io.h"

namespace pcxtool {

namespace {

// Of the target's name in a hidden file's name, so that it stays under the
// file system's limit of 255 bytes.
constexpr size_t NAME_KEPT = 200;
constexpr int HIDDEN_NAME_ATTEMPTS = 100;

std::string nameOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where an edit of path lands: the file a link names, or the name itself
// when nothing is there (exists false).
bool resolveTarget(const std::string& path, std::string* target, bool* exists, std::string* error)
{
    struct stat named {};
    if (lstat(path.c_str(), &named) != 0) {
        if (errno != ENOENT) {
            *error = systemWords();
            return false;
        }
        *target = path;
        *exists = false;
        return true;
    }
    struct stat status = named;
    if (S_ISLNK(named.st_mode) && stat(path.c_str(), &status) != 0) {
        *error = errno == ENOENT ? std::string(LINK_TO_NOTHING) : systemWords();
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *error = notReplaced(status.st_mode);
        return false;
    }
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        *error = systemWords();
        return false;
    }
    *target = real;
    std::free(real);
    *exists = true;
    return true;
}

// The permissions of the new file: copyFrom's, the target's, or those an
// ordinary create gives.
mode_t scratchMode(const std::string& copyFrom, const std::string& existing)
{
    struct stat status {};
    if (!copyFrom.empty() && stat(copyFrom.c_str(), &status) == 0)
        return status.st_mode & 07777;
    if (!existing.empty() && stat(existing.c_str(), &status) == 0)
        return status.st_mode & 07777;
    // Read once: between the two calls another thread's new file would get
    // no mask, and a second reader would take that for the run's mask.
    static const mode_t mask = [] {
        const mode_t set = umask(0);
        umask(set);
        return set;
    }();
    return 0666 & ~mask;
}

// A file that replaces another keeps its owner and group where this run may
// give them (before the permissions, which a change of owner may clear).
void keepOwner(const std::string& existing, int fd)
{
    struct stat status {};
    if (!existing.empty() && stat(existing.c_str(), &status) == 0 &&
        fchown(fd, status.st_uid, status.st_gid) != 0)
        (void)fchown(fd, static_cast<uid_t>(-1), status.st_gid);
}

// The unnamed file the commit links in; false where the file system (or a
// missing /proc) does not allow it.
bool openUnnamed(Scratch* scratch)
{
    int fd = openat(scratch->folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (access(path.c_str(), F_OK) != 0) {
        close(fd);
        return false;
    }
    scratch->fd = fd;
    scratch->path = path;
    scratch->unnamed = true;
    return true;
}

// A hidden name beside the target's that no other run will pick: the
// process, a count and random bits.
std::string hiddenName(const std::string& name, int attempt)
{
    static std::atomic<unsigned> counter{0};
    uint64_t random = 0;
    if (getentropy(&random, sizeof random) != 0) {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        random = static_cast<uint64_t>(now.tv_nsec);
    }
    char suffix[80];
    std::snprintf(suffix, sizeof suffix, ".pcxtool-%ld-%u-%d-%016llx", static_cast<long>(getpid()),
                  counter.fetch_add(1), attempt, static_cast<unsigned long long>(random));
    return "." + name.substr(0, NAME_KEPT) + suffix;
}

// The named working file. Its name is pending before the file exists, so
// that no signal comes between its creation and its removal.
bool openHidden(Scratch* scratch, std::string* error)
{
    const std::string folder = folderOf(scratch->target);
    const std::string name = nameOf(scratch->target);
    for (int attempt = 0; attempt < HIDDEN_NAME_ATTEMPTS; ++attempt) {
        const std::string path = folder + "/" + hiddenName(name, attempt);
        setPending(scratch, path);
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            scratch->fd = fd;
            scratch->path = path;
            scratch->unnamed = false;
            return true;
        }
        clearPending(scratch);
        if (errno != EEXIST)
            break;
    }
    *error = "cannot create a working file next to it: " + systemWords();
    return false;
}

bool copyInto(const std::string& copyFrom, int fd, std::string* error)
{
    int from = open(copyFrom.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        *error = "cannot copy it for editing: " + systemWords();
        return false;
    }
    bool readFailed = false;
    bool copied = copyAll(from, fd, &readFailed);
    if (!copied)
        *error = "cannot copy it for editing: " + systemWords();
    close(from);
    return copied;
}

// Renames the hidden file (pending already) over the target; a signal
// before the rename removes it.
bool renameIntoPlace(Scratch* scratch, const std::string& from, const std::string& name,
                     std::string* error)
{
    bool renamed = renameat(scratch->folderFd, from.c_str(), scratch->folderFd, name.c_str()) == 0;
    if (!renamed) {
        *error = "cannot replace it with the edited file: " + systemWords();
        unlinkat(scratch->folderFd, from.c_str(), 0);
    }
    clearPending(scratch);
    return renamed;
}

// Links the unnamed file in as the target. A link never replaces a file, so
// an existing target gets the edited file under a hidden name first, which
// the rename then puts in its place.
bool linkUnnamed(Scratch* scratch, const std::string& name, bool replacing, std::string* error)
{
    if (!replacing) {
        if (linkat(AT_FDCWD, scratch->path.c_str(), scratch->folderFd, name.c_str(),
                   AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST) {
            *error = "cannot link the new file in: " + systemWords();
            return false;
        }
        struct stat there {};
        if (fstatat(scratch->folderFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISREG(there.st_mode)) {
            *error = notReplaced(there.st_mode);
            return false;
        }
    }
    for (int attempt = 0; attempt < HIDDEN_NAME_ATTEMPTS; ++attempt) {
        std::string hidden = hiddenName(name, attempt);
        setPending(scratch, folderOf(scratch->target) + "/" + hidden);
        if (linkat(AT_FDCWD, scratch->path.c_str(), scratch->folderFd, hidden.c_str(),
                   AT_SYMLINK_FOLLOW) == 0)
            return renameIntoPlace(scratch, hidden, name, error);
        clearPending(scratch);
        if (errno != EEXIST) {
            *error = "cannot link the edited file in: " + systemWords();
            return false;
        }
    }
    *error = "cannot link the edited file in: no free hidden name";
    return false;
}

bool putInPlace(Scratch* scratch, std::string* error)
{
    if (scratch->durable && fsync(scratch->fd) != 0) {
        *error = "cannot flush the edited file to disk: " + systemWords();
        return false;
    }
    const std::string name = nameOf(scratch->target);
    struct stat there {};
    bool replacing = false;
    if (fstatat(scratch->folderFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(there.st_mode)) {
            *error = notReplaced(there.st_mode);
            return false;
        }
        replacing = true;
    } else if (errno != ENOENT) {
        *error = "cannot replace it with the edited file: " + systemWords();
        return false;
    }
    if (scratch->unnamed) {
        if (!linkUnnamed(scratch, name, replacing, error))
            return false;
    } else {
        if (!renameIntoPlace(scratch, nameOf(scratch->path), name, error))
            return false;
    }
    scratch->active = false;
    if (scratch->durable && fsync(scratch->folderFd) != 0) {
        *error = "the edited file is in place, but flushing its folder to disk failed: " +
                 systemWords();
        return false;
    }
    return true;
}

}  // namespace

bool flushFile(const std::string& path, std::string* error)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    bool flushed = fd >= 0 && fsync(fd) == 0;
    if (!flushed)
        *error = path + ": cannot flush it to disk: " + systemWords();
    if (fd >= 0)
        close(fd);
    return flushed;
}

bool scratchCreate(const std::string& target, const std::string& copyFrom, Scratch* scratch,
                   std::string* error)
{
    bool exists = false;
    if (!resolveTarget(target, &scratch->target, &exists, error))
        return false;
    const mode_t mode = scratchMode(copyFrom, exists ? scratch->target : std::string());
    const std::string folder = folderOf(scratch->target);
    scratch->folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scratch->folderFd < 0) {
        *error = errno == ENOENT ? "the folder " + folder + " does not exist"
                                 : "cannot create a working file next to it: " + systemWords();
        return false;
    }
    scratch->active = true;
    if (!openUnnamed(scratch) && !openHidden(scratch, error)) {
        scratchDiscard(scratch);
        return false;
    }
    if (!copyFrom.empty() && !copyInto(copyFrom, scratch->fd, error)) {
        scratchDiscard(scratch);
        return false;
    }
    keepOwner(exists ? scratch->target : std::string(), scratch->fd);
    if (fchmod(scratch->fd, mode) != 0) {
        *error = "cannot set the working file's permissions: " + systemWords();
        scratchDiscard(scratch);
        return false;
    }
    return true;
}

bool scratchCommit(Scratch* scratch, std::string* error)
{
    bool committed = putInPlace(scratch, error);
    scratchDiscard(scratch);
    return committed;
}

void scratchDiscard(Scratch* scratch)
{
    if (scratch->fd >= 0)
        close(scratch->fd);
    if (scratch->active && !scratch->unnamed && scratch->fd >= 0)
        unlink(scratch->path.c_str());
    clearPending(scratch);
    if (scratch->folderFd >= 0)
        close(scratch->folderFd);
    scratch->fd = -1;
    scratch->folderFd = -1;
    scratch->active = false;
}

}  // namespace pcxtool
