#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace pcxtool {

namespace {

constexpr uint32_t DCX_MAGIC_VALUE = 0x3ADE68B1u;
constexpr size_t DIRECTORY_BYTES = 4100;
constexpr int32_t DIRECTORY_PAGE_SLOTS = 1023;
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
    std::vector<uint8_t> start(DIRECTORY_BYTES, 0);
    size_t got = readStart(fd, start.data(), start.size());
    close(fd);
    if (got == 0) {
        look.kind = FileKind::EMPTY;
    } else if (got >= 4 && le32(start.data()) == DCX_MAGIC_VALUE) {
        look.kind = FileKind::DCX;
        int32_t pages = 0;
        while (pages < DIRECTORY_PAGE_SLOTS && le32(&start[4 + 4 * pages]) != 0)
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
    std::vector<uint8_t> start(DIRECTORY_BYTES, 0);
    size_t got = readStart(fd, start.data(), start.size());
    off_t pageStart = 0;
    if (got >= 4 && le32(start.data()) == DCX_MAGIC_VALUE && page >= 1 &&
        page <= DIRECTORY_PAGE_SLOTS)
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

bool hasExtension(const std::string& path, const char* extension)
{
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    return strcasecmp(path.c_str() + dot + 1, extension) == 0;
}

bool scratchCreate(const std::string& target, const std::string& copyFrom, Scratch* scratch,
                   std::string* error)
{
    scratch->target = target;
    if (char* real = realpath(target.c_str(), nullptr); real != nullptr) {
        scratch->target = real;
        std::free(real);
    }
    const std::string& base = scratch->target;
    size_t slash = base.rfind('/');
    std::string name = slash == std::string::npos ? base : base.substr(slash + 1);
    std::string pattern = folderOf(base) + "/." + name + ".pcxtool-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = mkstemp(buffer.data());
    if (fd < 0) {
        *error = "cannot create a working file next to it: " + std::string(std::strerror(errno));
        return false;
    }
    scratch->path = buffer.data();
    scratch->active = true;
    if (!copyFrom.empty()) {
        int from = open(copyFrom.c_str(), O_RDONLY | O_CLOEXEC);
        std::string why;
        bool copied = from >= 0 && copyBytes(from, fd, &why);
        if (from < 0)
            why = std::strerror(errno);
        struct stat status {};
        if (from >= 0 && fstat(from, &status) == 0)
            fchmod(fd, status.st_mode & 07777);
        if (from >= 0)
            close(from);
        if (!copied) {
            close(fd);
            scratchDiscard(scratch);
            *error = "cannot copy it for editing: " + why;
            return false;
        }
    } else if (struct stat existing {}; stat(base.c_str(), &existing) == 0) {
        // A file that replaces another keeps its permissions.
        fchmod(fd, existing.st_mode & 07777);
    } else {
        // A new file gets the permissions an ordinary create would give it.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    if (close(fd) != 0) {
        *error = "cannot write a working file next to it: " + std::string(std::strerror(errno));
        scratchDiscard(scratch);
        return false;
    }
    return true;
}

bool scratchCommit(Scratch* scratch, std::string* error)
{
    if (std::rename(scratch->path.c_str(), scratch->target.c_str()) != 0) {
        *error = "cannot replace it with the edited file: " + std::string(std::strerror(errno));
        scratchDiscard(scratch);
        return false;
    }
    scratch->active = false;
    return true;
}

void scratchDiscard(Scratch* scratch)
{
    if (scratch->active)
        unlink(scratch->path.c_str());
    scratch->active = false;
}

}  // namespace pcxtool
