// The PDF document built through qpdf: a page added is its image's data
// appended to the spool and three small objects (the image's dictionary,
// which reads its data back from the spool when the file is written, the
// content that draws it over the page, and the page); the file is written
// once every page is in.
#include "image/pdf_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Function.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "image/file_io.h"
#include "image/pdf_image.h"

namespace pcxtool {

// Shared state of the spool-reading and output callbacks, which run inside qpdf's write() and can
// only stop or fall short there. They leave their failures in readFailed and writeErrno, and
// endPdf turns these into its error text. The descriptor is a copy; PdfWriter owns and closes it.
struct PdfDocument {
    QPDF pdf;
    const PdfSpool* spool = nullptr;
    bool readFailed = false;     // a page's data could not be read back
    std::string readError;
    // The file as qpdf writes it, gathered into large writes; the first
    // write that fails ends the writing with its errno.
    int output = -1;
    std::vector<uint8_t> pending;
    int writeErrno = 0;
};

namespace {

constexpr size_t READ_BACK_SIZE = 64 * 1024;
constexpr size_t WRITE_SIZE = 256 * 1024;

using Object = QPDFObjectHandle;

// Four decimals, the precision addPage gives the MediaBox, so that the drawn box and the page
// agree. Trailing zeros are dropped: 612.0 becomes "612".
std::string points(double value)
{
    return QUtil::double_to_string(value, 4, true);
}

// The lookup table of an indexed colour space: red, green, blue a entry.
std::string paletteBytes(const PdfImagePlan& plan)
{
    std::string bytes;
    for (int32_t i = 0; i < plan.paletteSize; ++i) {
        bytes.push_back(static_cast<char>(plan.palette[i].r));
        bytes.push_back(static_cast<char>(plan.palette[i].g));
        bytes.push_back(static_cast<char>(plan.palette[i].b));
    }
    return bytes;
}

Object colourSpace(const PdfImagePlan& plan)
{
    switch (plan.colourSpace) {
    case PdfColourSpace::GREY:
        return Object::newName("/DeviceGray");
    case PdfColourSpace::RGB:
        return Object::newName("/DeviceRGB");
    case PdfColourSpace::INDEXED:
        break;
    }
    // /Indexed takes the highest index, not the count: a palette of 16 entries gives 15 and a
    // lookup string of 48 bytes.
    return Object::newArray({Object::newName("/Indexed"), Object::newName("/DeviceRGB"),
                             Object::newInteger(plan.paletteSize - 1),
                             Object::newString(paletteBytes(plan))});
}

Object faxParameters(const PdfImagePlan& plan)
{
    Object parameters = Object::newDictionary();
    // A negative /K means pure two-dimensional coding, which is Group 4. With /BlackIs1 false
    // black pixels decode to 0, the sample value an image mask paints by default, so it is the
    // black that takes the ink.
    parameters.replaceKey("/K", Object::newInteger(-1));
    parameters.replaceKey("/Columns", Object::newInteger(plan.width));
    parameters.replaceKey("/Rows", Object::newInteger(plan.height));
    parameters.replaceKey("/BlackIs1", Object::newBool(false));
    return parameters;
}

// How the rows of 8-bit samples were filtered before Flate.
Object pngPredictor(const PdfImagePlan& plan)
{
    Object parameters = Object::newDictionary();
    // With a PNG predictor each row starts with its own filter type byte, so the rows need not
    // share one filter. /Colors and /Columns tell the decoder the row length: 3 bytes a pixel and
    // 100 pixels make 300 bytes after the type byte.
    parameters.replaceKey("/Predictor", Object::newInteger(15));
    parameters.replaceKey("/Colors", Object::newInteger(plan.bytesPerPixel));
    parameters.replaceKey("/BitsPerComponent", Object::newInteger(8));
    parameters.replaceKey("/Columns", Object::newInteger(plan.width));
    return parameters;
}

// The image's data as the spool holds it; a read that fails is noted for
// endPdf, which then refuses the file qpdf wrote.
void provideImage(PdfDocument* document, PdfSpan span, Pipeline* pipeline)
{
    // The buffer is no larger than the span. A span of 150000 bytes is passed on in pieces of
    // 65536, 65536 and 18928; an empty one goes straight to finish().
    std::vector<uint8_t> chunk(static_cast<size_t>(
        std::min<int64_t>(span.length, static_cast<int64_t>(READ_BACK_SIZE))));
    // Once a read has failed, the images still to come supply no data either, since the file is
    // refused anyway, and the first error text is kept.
    for (int64_t done = 0; done < span.length && !document->readFailed;) {
        const auto size = static_cast<size_t>(
            std::min<int64_t>(span.length - done, static_cast<int64_t>(chunk.size())));
        if (!spoolRead(*document->spool, span.offset + done, chunk.data(), size,
                       &document->readError)) {
            document->readFailed = true;
            break;
        }
        pipeline->write(chunk.data(), size);
        done += static_cast<int64_t>(size);
    }
    // The pipeline is finished after a failed read too, so qpdf sees a short stream and not an
    // error; only readFailed tells that the data is incomplete.
    pipeline->finish();
}

Object imageObject(PdfDocument* document, const PdfImagePlan& plan, PdfSpan span)
{
    Object image = document->pdf.newStream();
    Object dictionary = image.getDict();
    dictionary.replaceKey("/Type", Object::newName("/XObject"));
    dictionary.replaceKey("/Subtype", Object::newName("/Image"));
    dictionary.replaceKey("/Width", Object::newInteger(plan.width));
    dictionary.replaceKey("/Height", Object::newInteger(plan.height));
    // A mask has no colours of its own, and PDF allows no /ColorSpace beside /ImageMask; its
    // colour is the fill colour that drawing() sets.
    if (plan.faxMask)
        dictionary.replaceKey("/ImageMask", Object::newBool(true));
    else
        dictionary.replaceKey("/ColorSpace", colourSpace(plan));
    dictionary.replaceKey("/BitsPerComponent", Object::newInteger(plan.bitsPerComponent));
    // The function runs only when qpdf wants the data, long after addPdfPage has returned, so it
    // captures the document's pointer and a copy of the span but nothing of the plan. The filter
    // named here has to match the encoder addPdfPage chose by the same faxMask. Null parameters
    // stand for plain Flate data without a predictor.
    image.replaceStreamData(
        [document, span](Pipeline* pipeline) { provideImage(document, span, pipeline); },
        Object::newName(plan.faxMask ? "/CCITTFaxDecode" : "/FlateDecode"),
        plan.faxMask     ? faxParameters(plan)
        : plan.paethRows ? pngPredictor(plan)
                         : Object::newNull());
    return image;
}

// A colour as fill colour operands, "r g b".
std::string fillColour(const Rgb& c)
{
    // PDF colour operands run from 0 to 1, so the bytes are divided by 255: (255, 128, 0) becomes
    // "1 0.501961 0".
    return QUtil::double_to_string(c.r / 255.0, 6, true) + " " +
           QUtil::double_to_string(c.g / 255.0, 6, true) + " " +
           QUtil::double_to_string(c.b / 255.0, 6, true);
}

// What draws the image over a page of width x height points: a mask over
// the page filled with its paper, or the image.
std::string drawing(const PdfImagePlan& plan, double width, double height)
{
    // An image is drawn into the unit square, which this matrix stretches over the page: 612 x 792
    // points give "612 0 0 792 0 0 cm".
    const std::string box = points(width) + " 0 0 " + points(height) + " 0 0 cm\n";
    if (!plan.faxMask)
        return "q\n" + box + "/Im0 Do\nQ\n";
    // The paper goes first, because the mask leaves its unpainted pixels as they are. Each part
    // sits in its own q and Q, so neither fill colour nor matrix reaches beyond it.
    return "q\n" + fillColour(plan.paper) + " rg\n0 0 " + points(width) + " " + points(height) +
           " re\nf\nQ\nq\n" + fillColour(plan.ink) + " rg\n" + box + "/Im0 Do\nQ\n";
}

// A page of width x height points that the image fills.
void addPage(PdfDocument* document, const PdfImagePlan& plan, const Object& image,
             double width, double height)
{
    Object content = document->pdf.newStream(drawing(plan, width, height));
    Object images = Object::newDictionary();
    // The name has to be the one drawing() invokes with Do.
    images.replaceKey("/Im0", image);
    Object resources = Object::newDictionary();
    resources.replaceKey("/XObject", images);
    Object page = Object::newDictionary();
    page.replaceKey("/Type", Object::newName("/Page"));
    page.replaceKey("/MediaBox",
                    Object::newArray({Object::newInteger(0), Object::newInteger(0),
                                      Object::newReal(width, 4), Object::newReal(height, 4)}));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", content);
    // The page joins the document only in this last step, so an exception in an earlier one leaves
    // the page list as it was. The false appends it after the pages already there.
    QPDFPageDocumentHelper(document->pdf).addPage(document->pdf.makeIndirectObject(page), false);
}

bool flushOutput(PdfDocument* document)
{
    // After one failed write nothing more is written, so no later bytes land behind a gap. EIO
    // stands in when errno is 0, because a writeErrno of 0 means that no write has failed.
    if (document->writeErrno == 0 &&
        !writeAll(document->output, document->pending.data(), document->pending.size()))
        document->writeErrno = errno != 0 ? errno : EIO;
    document->pending.clear();
    return document->writeErrno == 0;
}

// qpdf's output; a non-zero return makes qpdf stop writing.
int takeOutput(const unsigned char* bytes, size_t size, void* data)
{
    auto* document = static_cast<PdfDocument*>(data);
    // Small pieces are gathered until 256 KiB are reached; what remains below that at the end is
    // written by endPdf's own flushOutput.
    document->pending.insert(document->pending.end(), bytes, bytes + size);
    if (document->pending.size() >= WRITE_SIZE && !flushOutput(document))
        return 1;
    return 0;
}

bool depthWritten(int32_t depth)
{
    return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 24;
}

}  // namespace

bool beginPdf(const std::string& path, PdfWriter* writer, std::string* error)
{
    return beginPdfSpooledIn(path, std::string(), writer, error);
}

bool beginPdfSpooledIn(const std::string& path, const std::string& spoolFolder,
                       PdfWriter* writer, std::string* error)
{
    // Releases whatever an earlier use left in the writer, so a record can be begun again.
    closePdf(writer);
    writer->output = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (writer->output < 0) {
        *error = std::strerror(errno);
        return false;
    }
    // From here on a failure returns with the output still open, and perhaps the spool and
    // document too; the caller's closePdf releases them.
    if (!openPdfSpool(spoolFolder, path, &writer->spool, error))
        return false;
    try {
        // Stored in the writer at once, so that closePdf can delete the document even if a later
        // step throws.
        writer->document = new PdfDocument;
        writer->document->spool = &writer->spool;
        writer->document->output = writer->output;
        // Warnings are kept off stderr but still collected; endPdf looks at them once the file is
        // written.
        writer->document->pdf.setSuppressWarnings(true);
        writer->document->pdf.emptyPDF();
    } catch (const std::exception& failure) {
        *error = std::string("qpdf: ") + failure.what();
        return false;
    }
    return true;
}

bool addPdfPage(PdfWriter* writer, BitmapDescriptor* bitmap, std::string* error)
{
    if (writer->document == nullptr) {
        *error = "no PDF file is being written";
        return false;
    }
    if (!depthWritten(bitmap->bitsPerPixel) || bitmap->width < 1 || bitmap->height < 1) {
        *error = "a page of " + std::to_string(bitmap->bitsPerPixel) + " bits per pixel, " +
                 std::to_string(bitmap->width) + " x " + std::to_string(bitmap->height) +
                 ", cannot be written";
        return false;
    }
    const PdfImagePlan plan = planPdfImage(bitmap);
    PdfSpan span;
    if (!(plan.faxMask ? spoolGroup4(plan, bitmap, &writer->spool, &span, error)
                       : spoolFlate(plan, bitmap, &writer->spool, &span, error)))
        return false;
    const PdfPageResolution dpi = pdfPageResolution(bitmap);
    try {
        Object image = imageObject(writer->document, plan, span);
        addPage(writer->document, plan, image, pdfPageSide(plan.width, dpi.x),
                pdfPageSide(plan.height, dpi.y));
    } catch (const std::exception& failure) {
        *error = std::string("qpdf: ") + failure.what();
        return false;
    }
    // Counted only once qpdf has the page, so endPdf's check for at least one page doesn't count
    // failed ones.
    ++writer->pages;
    return true;
}

bool endPdf(PdfWriter* writer, std::string* error)
{
    if (writer->document == nullptr) {
        *error = "no PDF file is being written";
        return false;
    }
    if (writer->pages < 1) {
        *error = "a PDF file needs at least one page";
        return false;
    }
    PdfDocument* document = writer->document;
    bool written = false;
    try {
        // The sink is declared before the writer that uses it, and so outlives it.
        Pl_Function sink("PDF", nullptr, takeOutput, document);
        QPDFWriter output(document->pdf);
        output.setOutputPipeline(&sink);
        // The images are compressed already and pass through as they are.
        output.setDecodeLevel(qpdf_dl_none);
        output.setCompressStreams(false);
        // The file's ID is derived from its contents and not from the time, so the same pages give
        // the same ID.
        output.setDeterministicID(true);
        output.write();
        written = true;
    } catch (const std::exception& failure) {
        *error = std::string("qpdf: ") + failure.what();
    }
    // Flushed even after an exception, and checked first: a failed write makes takeOutput stop
    // qpdf with an exception of its own, and the system's error text then replaces that less
    // telling message.
    if (!flushOutput(document)) {
        *error = std::strerror(document->writeErrno);
        return false;
    }
    if (!written)
        return false;
    if (document->readFailed) {
        *error = document->readError;
        return false;
    }
    // qpdf can finish a file and still have met a problem it only warns of; the first such warning
    // fails the writing.
    if (document->pdf.anyWarnings()) {
        *error = std::string("qpdf: ") + document->pdf.getWarnings().front().what();
        return false;
    }
    // Closing can still report a write that failed late, so its result counts. The descriptor is
    // forgotten either way, or closePdf would close the same number again.
    if (close(writer->output) != 0) {
        writer->output = -1;
        *error = std::strerror(errno);
        return false;
    }
    writer->output = -1;
    return true;
}

void closePdf(PdfWriter* writer)
{
    // The document goes before the spool, because its streams refer to the spool.
    delete writer->document;
    writer->document = nullptr;
    closePdfSpool(&writer->spool);
    closeFd(&writer->output);
    writer->pages = 0;
}

bool writePdf(const std::string& path, BitmapDescriptor* bitmap, std::string* error)
{
    PdfWriter writer;
    // The first step that fails ends the chain and its error text stands; closePdf then runs in
    // either case.
    const bool written = beginPdf(path, &writer, error) && addPdfPage(&writer, bitmap, error) &&
                         endPdf(&writer, error);
    closePdf(&writer);
    return written;
}

}  // namespace pcxtool
