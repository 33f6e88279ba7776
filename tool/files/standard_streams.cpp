#include "files/standard_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "files/file_words.h"
#include "image/file_io.h"

namespace pcxtool {

namespace {

// A temporary file standing for a stream. The table lives as long as the
// run: its files are closed, and so gone, when the process ends.
struct Spool {
    std::string path;    // /proc/self/fd/N
    std::string given;   // "-" or the name given
    std::string shown;   // the words messages use
    int fd = -1;
    dev_t device = 0;    // the stream read into it (inputs)
    ino_t inode = 0;
    bool output = false;
};

std::vector<Spool>& spools()
{
    static std::vector<Spool> table;
    return table;
}

std::string temporaryFolder()
{
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

// A file in the temporary folder with a name only for the instant between
// its creation and its removal, with the signals that would end the run
// held off for that instant, so nothing is ever left behind.
int openRemovedFile(const std::string& folder)
{
    std::string pattern = folder + "/.pcxtool-stream-XXXXXX";
    sigset_t ending;
    sigset_t previous;
    sigemptyset(&ending);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&ending, signalNumber);
    sigprocmask(SIG_BLOCK, &ending, &previous);
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0)
        unlink(pattern.c_str());
    const int openErrno = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = openErrno;
    return fd;
}

// An unnamed temporary file (a removed one where the file system has no
// unnamed files), reachable by its /proc/self/fd/N name.
bool openTemporary(Spool* spool, std::string* error)
{
    const std::string folder = temporaryFolder();
    int fd = openat(AT_FDCWD, folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        fd = openRemovedFile(folder);
    if (fd < 0) {
        *error = "cannot create a temporary file in " + folder + ": " + systemWords();
        return false;
    }
    spool->fd = fd;
    spool->path = "/proc/self/fd/" + std::to_string(fd);
    if (access(spool->path.c_str(), R_OK | W_OK) != 0) {
        *error = "cannot reach a temporary file by its /proc/self/fd name: " + systemWords();
        close(fd);
        return false;
    }
    return true;
}

// Copies what from gives, to its end, into to; names the side that failed.
bool copyStream(int from, int to, const std::string& source, const std::string& destination,
                std::string* error)
{
    bool readFailed = false;
    if (copyAll(from, to, &readFailed))
        return true;
    *error = readFailed ? source + ": cannot be read: " + systemWords()
                        : destination + ": cannot be written: " + systemWords();
    return false;
}

const Spool* spoolOf(const std::string& path)
{
    for (const Spool& spool : spools())
        if (spool.path == path)
            return &spool;
    return nullptr;
}

// Whether name stands for a stream that must be copied to be read as a
// file: standard input, a FIFO, a character device.
bool needsSpool(const std::string& name)
{
    if (isStandardStream(name))
        return true;
    struct stat status {};
    return stat(name.c_str(), &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode));
}

// Whether the stream is one read already. Told before it is opened, since
// opening a FIFO a second time would wait for a writer that never comes.
bool readBefore(const struct stat& source)
{
    for (const Spool& earlier : spools())
        if (!earlier.output && earlier.device == source.st_dev && earlier.inode == source.st_ino)
            return true;
    return false;
}

bool readInto(Spool* spool, int from, std::string* error)
{
    if (!openTemporary(spool, error))
        return false;
    if (!copyStream(from, spool->fd, spool->shown, "a temporary file", error)) {
        close(spool->fd);
        return false;
    }
    return true;
}

}  // namespace

bool isStandardStream(const std::string& name)
{
    return name == "-";
}

bool spoolInput(const std::string& name, std::string* path, std::string* error)
{
    if (!needsSpool(name)) {
        *path = name;
        return true;
    }
    Spool spool;
    spool.given = name;
    const bool standard = isStandardStream(name);
    spool.shown = standard ? "standard input" : name;
    struct stat source {};
    if ((standard ? fstat(STDIN_FILENO, &source) : stat(name.c_str(), &source)) != 0) {
        *error = spool.shown + ": cannot be read: " + systemWords();
        return false;
    }
    if (readBefore(source)) {
        *error = spool.shown + ": is given twice, and a stream can be read only once";
        return false;
    }
    spool.device = source.st_dev;
    spool.inode = source.st_ino;
    int from = standard ? STDIN_FILENO : open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        *error = name + ": cannot be opened: " + systemWords();
        return false;
    }
    bool read = readInto(&spool, from, error);
    if (!standard)
        close(from);
    if (!read)
        return false;
    *path = spool.path;
    spools().push_back(spool);
    return true;
}

bool readsStandardInputTwice(const std::vector<std::string>& names)
{
    size_t count = 0;
    for (const std::string& name : names)
        count += isStandardStream(name) ? 1 : 0;
    return count > 1;
}

bool spoolInputs(std::vector<std::string>* names, std::string* error)
{
    for (std::string& name : *names)
        if (!spoolInput(name, &name, error))
            return false;
    return true;
}

bool openOutputSpool(std::string* path, std::string* error)
{
    Spool spool;
    spool.given = "-";
    spool.shown = "standard output";
    spool.output = true;
    if (!openTemporary(&spool, error)) {
        *error = "standard output: " + *error;
        return false;
    }
    *path = spool.path;
    spools().push_back(spool);
    return true;
}

bool isOutputSpool(const std::string& path)
{
    const Spool* spool = spoolOf(path);
    return spool != nullptr && spool->output;
}

bool sendOutputSpool(std::string* error)
{
    for (const Spool& spool : spools()) {
        if (!spool.output)
            continue;
        if (lseek(spool.fd, 0, SEEK_SET) != 0) {
            *error = "standard output: cannot read back what was written: " + systemWords();
            return false;
        }
        return copyStream(spool.fd, STDOUT_FILENO, "standard output", "standard output", error);
    }
    *error = "standard output: nothing was written";
    return false;
}

std::string shownNames(const std::string& text)
{
    std::string shown = text;
    for (const Spool& spool : spools()) {
        for (size_t at = shown.find(spool.path); at != std::string::npos;
             at = shown.find(spool.path, at)) {
            const size_t end = at + spool.path.size();
            if (end < shown.size() && shown[end] >= '0' && shown[end] <= '9') {
                at = end;
                continue;
            }
            shown.replace(at, spool.path.size(), spool.shown);
            at += spool.shown.size();
        }
    }
    return shown;
}

std::string givenName(const std::string& path)
{
    const Spool* spool = spoolOf(path);
    return spool != nullptr ? spool->given : path;
}

}  // namespace pcxtool
