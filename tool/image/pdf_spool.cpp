// The spool the pages' compressed image data waits in until the PDF is
// written: an unnamed file, where the file system allows one, or a file
// unlinked as soon as it is made.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/file_io.h"
#include "image/pdf_image.h"

namespace pcxtool {

namespace {

// Returns a descriptor open for reading and writing, or a negative value with errno set when both
// ways fail.
int openUnnamedIn(const std::string& folder)
{
    // O_TMPFILE makes a file without a name in the folder; not every file system supports it,
    // hence the named file below.
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    std::string pattern = folder + "/.pcxtool-pdf-XXXXXX";
    // mkostemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = mkostemp(name.data(), O_CLOEXEC);
    // The open descriptor keeps the file usable without its name, and the space is given back once
    // it is closed, even if the program dies.
    if (fd >= 0)
        unlink(name.data());
    return fd;
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // /a.pdf gives / rather than an empty string, and x/a.pdf gives x.
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool openPdfSpool(const std::string& folder, const std::string& outputPath, PdfSpool* spool,
                  std::string* error)
{
    spool->size = 0;
    spool->fd = openUnnamedIn(folder.empty() ? folderOf(outputPath) : folder);
    // A folder the caller named is the only one tried; the fallback is for the output's own
    // folder.
    if (spool->fd < 0 && folder.empty()) {
        const char* temporary = std::getenv("TMPDIR");
        spool->fd = openUnnamedIn(temporary != nullptr && *temporary != '\0' ? temporary
                                                                            : "/tmp");
    }
    if (spool->fd < 0) {
        *error = std::string("cannot create the file that holds the pages until the PDF is "
                             "written: ") +
                 std::strerror(errno);
        return false;
    }
    return true;
}

void closePdfSpool(PdfSpool* spool)
{
    closeFd(&spool->fd);
    spool->size = 0;
}

bool spoolAppend(PdfSpool* spool, const uint8_t* bytes, size_t size, std::string* error)
{
    if (!writeAll(spool->fd, bytes, size)) {
        *error = std::string("cannot hold the pages until the PDF is written: ") +
                 std::strerror(errno);
        return false;
    }
    // Grows only after a complete write. The encoders take their spans from this count, so it must
    // match where the next bytes land.
    spool->size += static_cast<int64_t>(size);
    return true;
}

bool spoolRead(const PdfSpool& spool, int64_t offset, uint8_t* bytes, size_t size,
               std::string* error)
{
    const ssize_t got = readAt(spool.fd, bytes, size, static_cast<off_t>(offset));
    // A short read counts as failure too, but sets no errno, so it gets its own message.
    if (got < 0 || static_cast<size_t>(got) != size) {
        *error = std::string("cannot read back the pages held for the PDF: ") +
                 (got < 0 ? std::strerror(errno) : "the file is shorter than written");
        return false;
    }
    return true;
}

}  // namespace pcxtool
