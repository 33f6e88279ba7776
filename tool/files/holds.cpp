// Holds of the files a run reads or edits: flock locks, taken before the
// first look at the file and kept until the run ends.
#include "files/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files/file_words.h"

namespace pcxtool {

namespace {

// flock locks belong to one open file description, so the module's own
// opens and closes of the file by name leave them alone (a record lock
// would end at the module's first close).
bool lockDescriptor(int fd, int operation, HoldWait wait, const std::string& path,
                    std::string* error)
{
    if (flock(fd, operation | LOCK_NB) == 0)
        return true;
    if (errno != EWOULDBLOCK) {
        *error = path + ": cannot be locked: " + systemWords();
        return false;
    }
    if (wait == HoldWait::NEVER) {
        *error = path + ": another pcxtool run is using it (without --no-wait the edit waits)";
        return false;
    }
    if (wait == HoldWait::SAYING_SO)
        std::fprintf(stderr, "pcxtool: %s: waiting for another pcxtool run to finish with it\n",
                     path.c_str());
    while (flock(fd, operation) != 0) {
        if (errno != EINTR) {
            *error = path + ": cannot be locked: " + systemWords();
            return false;
        }
    }
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class HoldStep { HELD, RETRY, FAILED };

// A new name: an edit holds its folder until the file exists, so that two
// runs creating it take turns; the second then edits what the first made.
HoldStep holdNewName(const std::string& path, HoldWait wait, std::vector<int>* holds,
                     std::string* error)
{
    struct stat named {};
    if (lstat(path.c_str(), &named) == 0) {
        if (!S_ISLNK(named.st_mode))
            return HoldStep::RETRY;
        *error = path + ": " + LINK_TO_NOTHING;
        return HoldStep::FAILED;
    }
    int folder = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return HoldStep::HELD;  // the edit cannot create the file either, and says why
    if (!lockDescriptor(folder, LOCK_EX, wait, path, error)) {
        close(folder);
        return HoldStep::FAILED;
    }
    if (lstat(path.c_str(), &named) != 0 && errno == ENOENT) {
        holds->push_back(folder);
        return HoldStep::HELD;
    }
    close(folder);
    return HoldStep::RETRY;
}

// An existing regular file: locked, then checked to be the file the name
// still stands for, since an edit that held it may have renamed another over
// it meanwhile.
HoldStep holdExisting(const std::string& path, HoldKind kind, HoldWait wait,
                      std::vector<int>* holds, std::string* error)
{
    // Non-blocking: a FIFO put in its place meanwhile must not stall the open.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (kind == HoldKind::READ)
            return HoldStep::HELD;
        *error = path + ": cannot be opened to lock it: " + systemWords();
        return HoldStep::FAILED;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        close(fd);
        return HoldStep::RETRY;
    }
    if (!lockDescriptor(fd, kind == HoldKind::EDIT ? LOCK_EX : LOCK_SH, wait, path, error)) {
        close(fd);
        // A read goes on unheld where the file system has no locks; an
        // edit does not.
        if (kind == HoldKind::READ) {
            error->clear();
            return HoldStep::HELD;
        }
        return HoldStep::FAILED;
    }
    struct stat now {};
    if (stat(path.c_str(), &now) == 0 && sameFile(now, opened)) {
        holds->push_back(fd);
        return HoldStep::HELD;
    }
    close(fd);
    return HoldStep::RETRY;
}

}  // namespace

bool holdFile(const std::string& path, HoldKind kind, HoldWait wait, std::vector<int>* holds,
              std::string* error)
{
    for (;;) {
        struct stat named {};
        HoldStep step = HoldStep::HELD;
        if (stat(path.c_str(), &named) != 0) {
            if (kind == HoldKind::READ || errno != ENOENT)
                return true;  // the command's own look at the file says what is wrong
            step = holdNewName(path, wait, holds, error);
        } else if (!S_ISREG(named.st_mode)) {
            if (kind == HoldKind::READ)
                return true;
            *error = path + ": " + notReplaced(named.st_mode);
            return false;
        } else {
            step = holdExisting(path, kind, wait, holds, error);
        }
        if (step != HoldStep::RETRY)
            return step == HoldStep::HELD;
    }
}

void releaseHolds(std::vector<int>* holds)
{
    for (int fd : *holds)
        close(fd);
    holds->clear();
}

}  // namespace pcxtool
