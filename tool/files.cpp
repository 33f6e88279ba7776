#include "files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <ctime>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "filter/pcx_format.h"

namespace pcxtool {

namespace {

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

uint32_t le32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Reads up to count bytes from the start of the file; what is missing stays zero.
size_t readStart(int fd, uint8_t* bytes, size_t count)
{
    size_t got = 0;
    while (got < count) {
        ssize_t n = read(fd, bytes + got, count - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

bool copyBytes(int from, int to, std::string* error)
{
    std::vector<uint8_t> chunk(1 << 20);
    for (;;) {
        ssize_t n = read(from, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = std::strerror(errno);
            return false;
        }
        if (n == 0)
            return true;
        size_t done = 0;
        while (done < static_cast<size_t>(n)) {
            ssize_t w = write(to, chunk.data() + done, static_cast<size_t>(n) - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                *error = std::strerror(errno);
                return false;
            }
            done += static_cast<size_t>(w);
        }
    }
}

std::string folderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

}  // namespace

FileLook lookAt(const std::string& path)
{
    FileLook look;
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        look.kind = errno == ENOENT ? FileKind::MISSING : FileKind::UNREADABLE;
        look.reason = std::strerror(errno);
        return look;
    }
    if (!S_ISREG(status.st_mode)) {
        look.kind = FileKind::NOT_REGULAR;
        look.reason = "not a regular file";
        return look;
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        look.kind = FileKind::UNREADABLE;
        look.reason = std::strerror(errno);
        return look;
    }
    std::vector<uint8_t> start(DCX_DIRECTORY_SIZE, 0);
    size_t got = readStart(fd, start.data(), start.size());
    close(fd);
    if (got == 0) {
        look.kind = FileKind::EMPTY;
    } else if (got >= 4 && le32(start.data()) == DCX_MAGIC) {
        look.kind = FileKind::DCX;
        int32_t pages = 0;
        while (pages < DCX_MAX_PAGES && le32(&start[4 + 4 * pages]) != 0)
            ++pages;
        look.containerPages = pages;
    } else if (start[0] == 0x0A) {
        look.kind = FileKind::PCX;
    } else if (got >= sizeof PNG_SIGNATURE &&
               std::memcmp(start.data(), PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0) {
        look.kind = FileKind::PNG;
    } else {
        look.kind = FileKind::OTHER;
    }
    return look;
}

std::string explainPageHeader(const std::string& path, int32_t page)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    std::vector<uint8_t> start(DCX_DIRECTORY_SIZE, 0);
    size_t got = readStart(fd, start.data(), start.size());
    off_t pageStart = 0;
    if (got >= 4 && le32(start.data()) == DCX_MAGIC && page >= 1 &&
        page <= DCX_MAX_PAGES)
        pageStart = static_cast<off_t>(le32(&start[4 + 4 * (page - 1)]));
    uint8_t header[128] = {};
    ssize_t read = pread(fd, header, sizeof header, pageStart);
    close(fd);
    if (read < static_cast<ssize_t>(sizeof header))
        return "its header is cut short (" + std::to_string(read < 0 ? 0 : read) +
               " of 128 bytes at offset " + std::to_string(pageStart) + ")";
    char text[160];
    if (header[0] != 0x0A) {
        std::snprintf(text, sizeof text,
                      "no PCX header at offset %lld (first byte 0x%02X, not 0x0A)",
                      static_cast<long long>(pageStart), header[0]);
        return text;
    }
    if (header[1] > 5)
        return "header version " + std::to_string(header[1]) + " is above 5";
    const int planes = header[65];
    const int bits = header[3];
    const int total = planes * bits;
    if (total != 1 && total != 2 && total != 3 && total != 4 && total != 8 && total != 24) {
        std::snprintf(text, sizeof text,
                      "%d plane%s of %d bit%s (%d bits per pixel) is not a supported depth",
                      planes, planes == 1 ? "" : "s", bits, bits == 1 ? "" : "s", total);
        return text;
    }
    return std::string();
}

bool pastKernelPositions(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           static_cast<int64_t>(status.st_size) >= KERNEL_POSITION_LIMIT;
}

bool hasExtension(const std::string& path, const char* extension)
{
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    return strcasecmp(path.c_str() + dot + 1, extension) == 0;
}

namespace {

// Of the target's name in a hidden file's name, so that it stays under the
// file system's limit of 255 bytes.
constexpr size_t NAME_KEPT = 200;
constexpr int HIDDEN_NAME_ATTEMPTS = 100;
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

std::string nameOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string systemWords()
{
    return std::strerror(errno);
}

const char* kindWords(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISLNK(mode))
        return "a symbolic link";
    return "a special file";
}

std::string notReplaced(mode_t mode)
{
    return std::string(kindWords(mode)) +
           ", not a regular file; pcxtool replaces only regular files";
}

const char LINK_TO_NOTHING[] =
    "a symbolic link to a missing file; pcxtool replaces only regular files";

// The hidden file that SIGINT, SIGTERM and SIGHUP remove before the tool
// ends: the working file where it has a name, and the edited file in the
// moment between linking it in and renaming it over the target.
char pendingName[PATH_MAX];
volatile sig_atomic_t pendingSet = 0;

void removePendingAndEnd(int signalNumber)
{
    if (pendingSet != 0)
        unlink(pendingName);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// A signal the caller ignores (nohup) stays ignored.
void installCleanup()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (int signalNumber : CLEANUP_SIGNALS) {
        struct sigaction previous {};
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = removePendingAndEnd;
        sigemptyset(&action.sa_mask);
        sigaction(signalNumber, &action, nullptr);
    }
}

void setPending(const std::string& path)
{
    installCleanup();
    pendingSet = 0;
    if (path.size() >= sizeof pendingName)
        return;
    std::memcpy(pendingName, path.c_str(), path.size() + 1);
    pendingSet = 1;
}

void clearPending()
{
    pendingSet = 0;
}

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
    mode_t mask = umask(0);
    umask(mask);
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
    static unsigned counter = 0;
    uint64_t random = 0;
    if (getentropy(&random, sizeof random) != 0) {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        random = static_cast<uint64_t>(now.tv_nsec);
    }
    char suffix[80];
    std::snprintf(suffix, sizeof suffix, ".pcxtool-%ld-%u-%d-%016llx", static_cast<long>(getpid()),
                  counter++, attempt, static_cast<unsigned long long>(random));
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
        setPending(path);
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            scratch->fd = fd;
            scratch->path = path;
            scratch->unnamed = false;
            return true;
        }
        clearPending();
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
    std::string why;
    bool copied = copyBytes(from, fd, &why);
    close(from);
    if (!copied)
        *error = "cannot copy it for editing: " + why;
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
    clearPending();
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
        setPending(folderOf(scratch->target) + "/" + hidden);
        if (linkat(AT_FDCWD, scratch->path.c_str(), scratch->folderFd, hidden.c_str(),
                   AT_SYMLINK_FOLLOW) == 0)
            return renameIntoPlace(scratch, hidden, name, error);
        clearPending();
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
    scratch->folderFd = open(folderOf(scratch->target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scratch->folderFd < 0) {
        *error = "cannot create a working file next to it: " + systemWords();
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
    clearPending();
    if (scratch->folderFd >= 0)
        close(scratch->folderFd);
    scratch->fd = -1;
    scratch->folderFd = -1;
    scratch->active = false;
}

}  // namespace pcxtool
