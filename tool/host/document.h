// Pages written into one TIFF (a directory each) or PDF file (a page each),
// in order: each page decoded or read into one reference bitmap, handed to
// the format's page writer and released before the next, so that rows, not
// pages, are held.
#ifndef PCXTOOL_HOST_DOCUMENT_H
#define PCXTOOL_HOST_DOCUMENT_H

#include <string>
#include <vector>

#include "host/context.h"
#include "host/sources.h"
#include "image/output_format.h"

namespace pcxtool {

struct DocumentTarget {
    OutputKind kind = OutputKind::TIFF;  // TIFF or PDF
    std::string path;                    // where the bytes go (a working file, usually)
    std::string spoolFolder;             // PDF: the folder of the file it becomes; empty: its own
    std::string shown;                   // what messages call the output
};

// Writes every source as the next page of the target. A page cut short is
// refused (and the whole output with it) unless context->keepTruncated, when
// it is written with its missing rows black and a note in notes says so.
// After a failure the file at path is incomplete: the caller discards it.
bool writeDocument(Context* context, const std::vector<PageSource>& sources,
                   const DocumentTarget& target, bool dropAlpha, std::vector<std::string>* notes,
                   std::string* error);

}  // namespace pcxtool

#endif
