// A page of a PCX or DCX file copied into a PCX or DCX target as it is
// stored, without decoding it, whenever that gives the page the target would
// get from decoding it and saving it again: at its own depth, whole.
#ifndef PCXTOOL_HOST_STORED_COPY_H
#define PCXTOOL_HOST_STORED_COPY_H

#include <cstdint>
#include <string>

#include "host/context.h"
#include "host/host.h"
#include "host/sources.h"

namespace pcxtool {

enum class StoredCopy {
    COPIED,   // the page's stored bytes are in the target
    DECODE,   // the page goes the decoded way (another depth, a page the copy
              // would keep whole, a picture, a page over the limits)
    FAILED    // the copy failed; error says why
};

// Copies the source's page into the target (targetFd open for reading and
// writing; targetName for messages) where plan places a page, when a copy as
// stored is the page asked for: requestedDepth 0 or the page's own.
StoredCopy copyStoredPage(Context* context, const PageSource& source, int32_t requestedDepth,
                          int targetFd, const std::string& targetName, const SavePlan& plan,
                          std::string* error);

// Saves the source's page into the working file (path, and fd open for
// reading and writing) where plan places a page: copied as stored where
// copyStoredPage takes it, else made ready by prepareSource and saved
// through the module. Messages name shownName; note as prepareSource's.
bool saveSource(Context* context, const PageSource& source, int32_t requestedDepth,
                bool dropAlpha, const std::string& path, int fd, const std::string& shownName,
                const SavePlan& plan, std::string* note, std::string* error);

}  // namespace pcxtool

#endif
