#include "host/document.h"

#include "host/prepare.h"
#include "image/format.h"
#include "image/pdf_writer.h"
#include "image/tiff_format.h"

namespace pcxtool {

namespace {

// The page writer of either format; the fields of the other stay empty.
struct DocumentWriter {
    OutputKind kind = OutputKind::TIFF;
    TiffPageWriter tiff;
    PdfWriter pdf;
    bool begun = false;
};

bool beginDocument(const DocumentTarget& target, DocumentWriter* writer, std::string* error)
{
    writer->kind = target.kind;
    if (target.kind == OutputKind::TIFF)
        writer->begun = beginTiffFile(target.path, &writer->tiff, error);
    else if (target.spoolFolder.empty())
        writer->begun = beginPdf(target.path, &writer->pdf, error);
    else
        writer->begun = beginPdfSpooledIn(target.path, target.spoolFolder, &writer->pdf, error);
    return writer->begun;
}

bool addDocumentPage(DocumentWriter* writer, BitmapDescriptor* bitmap, std::string* error)
{
    return writer->kind == OutputKind::TIFF ? addTiffPage(&writer->tiff, bitmap, error)
                                            : addPdfPage(&writer->pdf, bitmap, error);
}

// Finishes the file (written is false after a failure: then only closed)
// and releases the writer; false with why when that failed.
bool endDocument(DocumentWriter* writer, bool written, std::string* why)
{
    bool ended = true;
    if (writer->kind == OutputKind::TIFF) {
        // A TIFF writer is ended on every path: that closes its file.
        if (writer->begun)
            ended = endTiffFile(&writer->tiff, why);
    } else {
        if (written)
            ended = endPdf(&writer->pdf, why);
        closePdf(&writer->pdf);
    }
    return ended;
}

// A picture file read whole and made a page at the lossless default depth.
bool addPicture(Context* context, const PageSource& source, bool dropAlpha,
                DocumentWriter* writer, std::string* error)
{
    ImageReadOptions options;
    options.dropAlpha = dropAlpha;
    options.maxPixels = context->maxPixels;
    options.image = source.image;
    const std::string name = sourceName(source);
    Image image;
    PreparedPage page;
    std::string why;
    bool added = readImageFile(source.file, options, &image, &why);
    if (!added)
        *error = name + ": " + why;
    added = added && prepareImage(name, 0, &image, &page, error);
    releaseImage(&image);
    if (added && !addDocumentPage(writer, page.bitmap, &why)) {
        *error = name + ": " + why;
        added = false;
    }
    releasePage(&page);
    return added;
}

// A page of a PCX or DCX file decoded and added as it loaded.
bool addLoadedPage(Context* context, const PageSource& source, DocumentWriter* writer,
                   std::string* note, std::string* error)
{
    BitmapDescriptor* bitmap = nullptr;
    if (!loadPageBitmap(context, source, &bitmap, note, error))
        return false;
    std::string why;
    const bool added = addDocumentPage(writer, bitmap, &why);
    if (!added)
        *error = sourceName(source) + ": " + why;
    rkBitmapDestroy(bitmap);
    return added;
}

}  // namespace

bool writeDocument(Context* context, const std::vector<PageSource>& sources,
                   const DocumentTarget& target, bool dropAlpha, std::vector<std::string>* notes,
                   std::string* error)
{
    DocumentWriter writer;
    std::string why;
    bool written = beginDocument(target, &writer, &why);
    if (!written)
        *error = target.shown + ": " + why;
    for (size_t i = 0; i < sources.size() && written; ++i) {
        std::string note;
        written = sources[i].page == 0
                      ? addPicture(context, sources[i], dropAlpha, &writer, error)
                      : addLoadedPage(context, sources[i], &writer, &note, error);
        if (!note.empty())
            notes->push_back(note);
    }
    if (!endDocument(&writer, written, &why) && written) {
        *error = target.shown + ": " + why;
        written = false;
    }
    return written;
}

}  // namespace pcxtool
