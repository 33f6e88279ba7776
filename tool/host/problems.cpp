/*
 * Turns file kinds and the module's result codes into message text. The label and the file-kind
 * text name the file themselves, while the info, load and save texts are only the tail that a
 * caller puts after a page label. Codes without wording of their own go to resultWords.
 */
#include "host/problems.h"

#include "host/host.h"

namespace pcxtool {

std::string pageLabel(const std::string& file, int32_t page)
{
    // Ends in a colon and a space so that the reason can be appended directly: "a.dcx" and 2 give
    // "a.dcx: page 2: ".
    return file + ": page " + std::to_string(page) + ": ";
}

std::string kindProblem(const std::string& file, const FileLook& look)
{
    switch (look.kind) {
    case FileKind::MISSING:
        return file + ": no such file";
    case FileKind::NOT_REGULAR:
    case FileKind::UNREADABLE:
        return file + ": cannot be read: " + look.reason;
    case FileKind::EMPTY:
        return file + ": empty file, not a PCX or DCX file";
    case FileKind::PNG:
        return file + ": a PNG file, not a PCX or DCX file";
    case FileKind::OTHER:
        return file + ": not a PCX or DCX file";
    case FileKind::DCX:
        // A DCX passes by its kind but is refused when its directory is empty, as there is no page
        // to ask for.
        if (look.containerPages == 0)
            return file + ": the DCX directory lists no pages";
        return std::string();
    case FileKind::PCX:
        return std::string();
    }
    return std::string();
}

std::string infoProblem(const std::string& file, int32_t page, int32_t rc)
{
    if (rc == ERROR_FORMAT) {
        // The header is looked at again only for a format refusal; if that yields no reason, the
        // colon is dropped too.
        std::string why = explainPageHeader(file, page);
        return "not a PCX page of a supported kind" + (why.empty() ? "" : ": " + why);
    }
    if (rc == ERROR_OPEN)
        return "the file cannot be opened for reading";
    return resultWords(rc);
}

std::string loadProblem(int32_t rc)
{
    if (rc == ERROR_FORMAT)
        return "not a PCX page (damaged header)";
    if (rc == ERROR_SEEK)
        return "a seek within the page failed, or its 256-colour palette would lie before the "
               "start of the file (damaged page)";
    if (rc == ERROR_READ)
        return "reading the page's data failed";
    if (rc == ERROR_OPEN)
        return "the file cannot be opened for reading";
    return "decoding failed: " + resultWords(rc);
}

std::string saveProblem(int32_t rc)
{
    // The same code can need other words here than in loadProblem: ERROR_READ while saving
    // concerns the file being written to, not only page data.
    switch (rc) {
    case ERROR_WRITE:
        return "writing the page failed (disk full, or the directory has no free slot)";
    case ERROR_CREATE:
        return "the file cannot be created or opened for writing";
    case ERROR_READ:
        return "reading the file's directory or its page data failed";
    case ERROR_SEEK:
        return "a seek in the file failed (a file of 2 GiB or more cannot be edited)";
    case ERROR_BITS_PER_PIXEL:
        return "the kernel cannot convert the image to the requested depth";
    default:
        return "saving failed: " + resultWords(rc);
    }
}

}  // namespace pcxtool
