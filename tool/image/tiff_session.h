// What the TIFF reader and writer share: one libtiff handle a file, with
// libtiff's errors and warnings kept for the one error text instead of
// printed.
#ifndef PCXTOOL_IMAGE_TIFF_SESSION_H
#define PCXTOOL_IMAGE_TIFF_SESSION_H

#include <tiffio.h>

#include <string>

namespace pcxtool {

struct TiffSession {
    TIFF* tiff = nullptr;
    std::string message;          // the first error libtiff reported; empty when none
    bool warningsFail = false;    // a warning is taken as an error (while pixels are decoded)
};

// Opens path in libtiff's mode ("r", "w"), its reports going into session.
// False with why.
bool openTiffSession(TiffSession* session, const std::string& path, const char* mode,
                     std::string* error);

// Closes the handle, if open.
void closeTiffSession(TiffSession* session);

// What libtiff reported, or the fallback when it reported nothing.
std::string tiffMessage(const TiffSession& session, const char* fallback);

}  // namespace pcxtool

#endif
