/*
 * Opens and closes a libtiff handle whose error and warning reports land in a TiffSession instead
 * of on the console. Opening hands libtiff the session's address as the callbacks' user data, so
 * the session must stay at that address until the handle is closed. The first text kept explains a
 * failed open here, or a later failed call through tiffMessage. Two further helpers tell a TIFF by
 * its first bytes or by its path's extension.
 */
#include "image/tiff_session.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "image/tiff_format.h"

namespace pcxtool {

namespace {

// No one buffer libtiff makes for a file is larger: a strip or tile whose
// stated size is above it is refused before it is allocated.
constexpr tmsize_t LARGEST_TIFF_BUFFER = tmsize_t{256} << 20;

int keepTiffError(TIFF*, void* userData, const char*, const char* format, va_list arguments)
{
    auto* session = static_cast<TiffSession*>(userData);
    // Only the first report is kept. Text longer than 511 characters is cut, and vsnprintf still
    // ends it with a null.
    if (session->message.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        session->message = text;
    }
    return 1;  // handled: libtiff's own handler does not print it
}

int keepTiffWarning(TIFF* tiff, void* userData, const char* module, const char* format,
                    va_list arguments)
{
    if (static_cast<TiffSession*>(userData)->warningsFail)
        return keepTiffError(tiff, userData, module, format, arguments);
    return 1;
}

}  // namespace

bool openTiffSession(TiffSession* session, const std::string& path, const char* mode,
                     std::string* error)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        *error = "out of memory";
        return false;
    }
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, LARGEST_TIFF_BUFFER);
    TIFFOpenOptionsSetErrorHandlerExtR(options, keepTiffError, session);
    TIFFOpenOptionsSetWarningHandlerExtR(options, keepTiffWarning, session);
    // Cleared so that a value left by an earlier call is not taken for this open's failure, and
    // read right after the open, before freeing the options could change it.
    errno = 0;
    session->tiff = TIFFOpenExt(path.c_str(), mode, options);
    const int openErrno = errno;
    TIFFOpenOptionsFree(options);
    if (session->tiff != nullptr)
        return true;
    if (session->message.empty())
        *error = openErrno != 0 ? std::strerror(openErrno) : "cannot be opened";
    else
        *error = (mode[0] == 'r' ? "damaged TIFF: " : "") + session->message;
    return false;
}

void closeTiffSession(TiffSession* session)
{
    if (session->tiff != nullptr)
        TIFFClose(session->tiff);
    session->tiff = nullptr;
}

std::string tiffMessage(const TiffSession& session, const char* fallback)
{
    return session.message.empty() ? std::string(fallback) : session.message;
}

bool startsTiff(const uint8_t* bytes, size_t size)
{
    if (size < 4)
        return false;
    // Bytes 2 and 3 hold the version in the file's own byte order, 42 for classic TIFF and 43 for
    // BigTIFF: I I 42 0 passes, I I 0 42 does not.
    const bool little = bytes[0] == 'I' && bytes[1] == 'I' && bytes[3] == 0 &&
                        (bytes[2] == 42 || bytes[2] == 43);
    const bool big = bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 &&
                     (bytes[3] == 42 || bytes[3] == 43);
    return little || big;
}

bool namesTiff(const std::string& path)
{
    return hasExtension(path, "tif") || hasExtension(path, "tiff");
}

}  // namespace pcxtool
