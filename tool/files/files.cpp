// A first look at a file: its kind, why its page header may be refused, and
// the words for files the tool will not touch.
#include "files/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "files/file_words.h"
#include "filter/pcx_format.h"

namespace pcxtool {

namespace {

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

uint32_t le32(const uint8_t* bytes)
{
    // Each byte is widened to 32 bits before its shift, since a top byte of 0x80 or more moved up
    // by 24 would not fit a signed int. Bytes 10 02 00 00 (hex) give 0x210, or 528.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Reads up to count bytes from the start of the file; what is missing stays zero.
size_t readStart(int fd, uint8_t* bytes, size_t count)
{
    size_t got = 0;
    // A read may return less than asked, so the loop goes on until the count is met. An
    // interrupted read is tried again; end of file or another error ends the loop with what has
    // arrived.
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

}  // namespace

std::string folderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // The slash of "/a.pcx" is the root folder itself; cutting before it would leave an empty
    // path. "dir/a.pcx" gives "dir".
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}


// Call this right after the failure, before another library call can change errno.
std::string systemWords()
{
    return std::strerror(errno);
}

namespace {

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
    // Matches only a mode taken without following links (lstat, or fstatat with
    // AT_SYMLINK_NOFOLLOW); stat reports the file behind the link.
    if (S_ISLNK(mode))
        return "a symbolic link";
    return "a special file";
}

}  // namespace

std::string notReplaced(mode_t mode)
{
    return std::string(kindWords(mode)) +
           ", not a regular file; pcxtool replaces only regular files";
}

const char LINK_TO_NOTHING[] =
    "a symbolic link to a missing file; pcxtool replaces only regular files";

FileLook lookAt(const std::string& path)
{
    FileLook look;
    struct stat status {};
    // stat follows links, so a link to nothing counts as MISSING here.
    if (stat(path.c_str(), &status) != 0) {
        look.kind = errno == ENOENT ? FileKind::MISSING : FileKind::UNREADABLE;
        look.reason = std::strerror(errno);
        return look;
    }
    // Checked before the open, since opening a FIFO for reading would wait for a writer.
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
    // Zero-filled, so directory slots beyond the end of a short file read as zero and end the page
    // count below.
    std::vector<uint8_t> start(DCX_DIRECTORY_SIZE, 0);
    size_t got = readStart(fd, start.data(), start.size());
    close(fd);
    if (got == 0) {
        look.kind = FileKind::EMPTY;
    } else if (got >= 4 && le32(start.data()) == DCX_MAGIC) {
        look.kind = FileKind::DCX;
        int32_t pages = 0;
        // Slots are 32-bit offsets that follow the 4-byte magic. With offsets in slots 0 and 1 and
        // zero in slot 2, the count is 2; the limit is tested first, so a directory without a zero
        // ends there too.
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

// Tests run in the order length, first byte, version, depth, and the first that fails gives the
// words. A file that cannot be opened gives an empty string, like a header with nothing wrong.
std::string explainPageHeader(const std::string& path, int32_t page)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    std::vector<uint8_t> start(DCX_DIRECTORY_SIZE, 0);
    size_t got = readStart(fd, start.data(), start.size());
    off_t pageStart = 0;
    // Pages count from 1, so page 3 has its offset at byte 4 + 4 * 2 = 12. For a file without the
    // container magic, or a page out of range, the header is read at offset 0.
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
    // Only the product of planes and bits is tested: 3 planes of 8 bits make 24 and pass, 2 planes
    // of 8 bits make 16 and are refused.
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

// A size of 2147483648 bytes is already past the limit, one byte less is not. A path that stat
// fails on, or that is no regular file, gives false.
bool pastKernelPositions(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           static_cast<int64_t>(status.st_size) >= KERNEL_POSITION_LIMIT;
}

bool sameFile(const std::string& a, const std::string& b)
{
    // Inode numbers are unique only within one device, so both must match. If either name cannot
    // be looked up, the answer is false.
    struct stat first = {};
    struct stat second = {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace pcxtool
