// pcxtool's PDF writer, checked with poppler and qpdf: a file of pages of
// every depth and of several resolutions has one page per page, each of its
// size in points at its own resolution; rendered at that resolution every
// page gives its pixels exactly (see the rendering test for poppler's own
// renderer); its images are coded as they must be
// (1-bit pages CCITT Group 4, the others Flate, in the colour space their
// palette asks for); qpdf finds the file sound; the writer keeps no page
// once it is added; and each failure is reported, never a file called good
// that is not.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image/image.h"
#include "image/pdf_writer.h"
#include "refkernel/imgkernel.h"
#include "tool_support.h"

namespace {

using namespace tooltest;
using pcxtool::Rgb;

enum class Colours { BLACK_FIRST, WHITE_FIRST, TWO_COLOURS, GREY_RAMP, PALETTE, RGB };

struct PageCase {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t depth;
    Colours colours;
    int32_t xDpi;   // as the bitmap states it; 0 for none
    int32_t yDpi;
    // What pdfinfo and pdfimages say of it.
    double widthPoints;
    double heightPoints;
    const char* encoding;   // pdfimages' enc column
    const char* colour;     // pdfimages' color column
};

// One file of every kind of page: fax pages of the two standard fax
// resolutions and both black-and-white orders, a page of none, pages of 2,
// 4 and 8 bits grey and coloured, 24-bit.
constexpr PageCase PAGES[] = {
    {"fax, 0 black", 1728, 2200, 1, Colours::BLACK_FIRST, 200, 200, 622.08, 792, "ccitt", "-"},
    {"fax, 0 white", 1728, 1100, 1, Colours::WHITE_FIRST, 204, 98, 609.8823, 808.1632, "ccitt",
     "-"},
    {"two colours", 301, 97, 1, Colours::TWO_COLOURS, 300, 300, 72.24, 23.28, "ccitt", "-"},
    {"no resolution", 250, 90, 1, Colours::BLACK_FIRST, 0, 0, 250, 90, "ccitt", "-"},
    {"grey 8", 333, 211, 8, Colours::GREY_RAMP, 150, 150, 159.84, 101.28, "image", "gray"},
    {"grey 4", 97, 61, 4, Colours::GREY_RAMP, 96, 96, 72.75, 45.75, "image", "gray"},
    {"palette 2", 55, 40, 2, Colours::PALETTE, 72, 72, 55, 40, "image", "index"},
    {"palette 4", 129, 77, 4, Colours::PALETTE, 120, 0, 77.4, 46.2, "image", "index"},
    {"palette 8", 210, 150, 8, Colours::PALETTE, 600, 600, 25.2, 18, "image", "index"},
    {"rgb", 203, 117, 24, Colours::RGB, 203, 203, 72, 41.4975, "image", "rgb"},
};
constexpr size_t PAGE_COUNT = sizeof PAGES / sizeof PAGES[0];

// The palette of a page of depth bits.
std::vector<Rgb> paletteOf(const PageCase& page)
{
    const int count = page.depth == 24 ? 0 : 1 << page.depth;
    std::vector<Rgb> entries(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto& e = entries[static_cast<size_t>(i)];
        switch (page.colours) {
        case Colours::BLACK_FIRST:
            e = i == 0 ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
            break;
        case Colours::WHITE_FIRST:
            e = i == 0 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
            break;
        case Colours::TWO_COLOURS:
            e = i == 0 ? Rgb{200, 30, 40} : Rgb{20, 60, 220};
            break;
        case Colours::GREY_RAMP: {
            const auto v = static_cast<uint8_t>(i * 255 / (count - 1));
            e = Rgb{v, v, v};
            break;
        }
        case Colours::PALETTE:
            e = Rgb{static_cast<uint8_t>(37 * i + 11), static_cast<uint8_t>(255 - 13 * i),
                    static_cast<uint8_t>(91 * i)};
            break;
        case Colours::RGB:
            break;
        }
    }
    return entries;
}

// The page's pixels: runs of random lengths (as text and scans have) with
// lone pixels among them, the same for the same page.
BitmapDescriptor* pageBitmap(const PageCase& page, uint32_t seed)
{
    BitmapDescriptor* bitmap = rkBitmapCreate(page.width, page.height, page.depth);
    if (bitmap == nullptr)
        return nullptr;
    const std::vector<Rgb> palette = paletteOf(page);
    std::vector<uint8_t> stored;
    for (const Rgb& e : palette)
        stored.insert(stored.end(), {e.b, e.g, e.r, 0});
    if (!palette.empty())
        rkBitmapSetPalette(bitmap, stored.data(), static_cast<int32_t>(palette.size()));
    bitmap->xResolution = page.xDpi;
    bitmap->yResolution = page.yDpi;
    std::mt19937 generator(seed);
    auto random = [&generator] { return static_cast<uint32_t>(generator()); };
    const uint32_t values = page.depth == 24 ? 1u << 24 : 1u << page.depth;
    for (int32_t y = 0; y < page.height; ++y) {
        uint8_t* row = rkBitmapRow(bitmap, y);
        uint32_t value = 0;
        int32_t run = 0;
        for (int32_t x = 0; x < page.width; ++x) {
            if (run-- <= 0) {
                value = random() % values;
                run = static_cast<int32_t>(random() % 40);
            }
            const uint32_t pixel = random() % 50 == 0 ? random() % values : value;
            if (page.depth == 24) {
                row[3 * x] = static_cast<uint8_t>(pixel >> 16);
                row[3 * x + 1] = static_cast<uint8_t>(pixel >> 8);
                row[3 * x + 2] = static_cast<uint8_t>(pixel);
            } else {
                const int32_t bit = x * page.depth;
                row[bit / 8] = static_cast<uint8_t>(
                    row[bit / 8] | pixel << (8 - page.depth - bit % 8));
            }
        }
    }
    return bitmap;
}

// The colour of pixel x of row y as the page shows it.
Rgb shownColour(const PageCase& page, BitmapDescriptor* bitmap, const std::vector<Rgb>& palette,
                int32_t x, int32_t y)
{
    const uint8_t* row = rkBitmapRow(bitmap, y);
    if (page.depth == 24)
        return Rgb{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    const int32_t bit = x * page.depth;
    const unsigned entry = row[bit / 8] >> (8 - page.depth - bit % 8) & ((1u << page.depth) - 1);
    return palette[entry];
}

// A binary Netpbm file read whole: its kind, size and samples (PBM's bits
// one a pixel).
struct Netpbm {
    std::string kind;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> samples;
};

bool readNetpbm(const std::string& path, Netpbm* image)
{
    const fixture::Bytes bytes = fixture::readRealFile(path);
    std::string text(bytes.begin(), bytes.end());
    std::istringstream header(text);
    header >> image->kind >> image->width >> image->height;
    int maxval = 1;
    if (image->kind != "P4")
        header >> maxval;
    if (!header || maxval != (image->kind == "P4" ? 1 : 255))
        return false;
    const size_t start = static_cast<size_t>(header.tellg()) + 1;
    const auto width = static_cast<size_t>(image->width);
    const auto height = static_cast<size_t>(image->height);
    if (image->kind == "P4") {
        const size_t rowBytes = (width + 7) / 8;
        if (bytes.size() < start + rowBytes * height)
            return false;
        for (size_t y = 0; y < height; ++y)
            for (size_t x = 0; x < width; ++x)
                image->samples.push_back(
                    bytes[start + rowBytes * y + x / 8] >> (7 - x % 8) & 1);
        return true;
    }
    const size_t count = width * height * (image->kind == "P6" ? 3 : 1);
    if (bytes.size() < start + count)
        return false;
    image->samples.assign(bytes.begin() + static_cast<long>(start),
                          bytes.begin() + static_cast<long>(start + count));
    return true;
}

bool isBlackOrWhite(const PageCase& page)
{
    return page.colours == Colours::BLACK_FIRST || page.colours == Colours::WHITE_FIRST;
}

int32_t xDpiOf(const PageCase& page)
{
    return page.xDpi > 0 ? page.xDpi : (page.yDpi > 0 ? page.yDpi : 72);
}

int32_t yDpiOf(const PageCase& page)
{
    return page.yDpi > 0 ? page.yDpi : xDpiOf(page);
}

// A page rendered: its size and every pixel's colour.
struct Rendering {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<Rgb> pixels;
};

// Page number (from 1) rendered by poppler's own renderer at scale times
// the page's resolution: black and white for fax pages, grey for grey
// pages, colour otherwise.
bool renderWithPdftoppm(const std::string& pdf, int number, const PageCase& page, int scale,
                        Rendering* rendering, std::string* error)
{
    const bool mono = isBlackOrWhite(page);
    const bool grey = page.colours == Colours::GREY_RAMP;
    const std::string prefix = scratch("-ppm");
    const ToolRun run = runCommand(
        "pdftoppm -rx " + std::to_string(scale * xDpiOf(page)) + " -ry " +
        std::to_string(scale * yDpiOf(page)) + " -f " + std::to_string(number) + " -l " +
        std::to_string(number) + " -singlefile " + (mono ? "-mono " : grey ? "-gray " : "") +
        q(pdf) + " " + q(prefix));
    const std::string path = prefix + (mono ? ".pbm" : grey ? ".pgm" : ".ppm");
    Netpbm image;
    const bool read = run.exitCode == 0 && readNetpbm(path, &image);
    std::remove(path.c_str());
    if (!read) {
        *error = "pdftoppm: " + run.err;
        return false;
    }
    rendering->width = image.width;
    rendering->height = image.height;
    const size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    for (size_t at = 0; at < count; ++at) {
        if (image.kind == "P4") {
            const uint8_t v = image.samples[at] ? 0 : 255;
            rendering->pixels.push_back(Rgb{v, v, v});
        } else if (image.kind == "P5") {
            rendering->pixels.push_back(Rgb{image.samples[at], image.samples[at], image.samples[at]});
        } else {
            rendering->pixels.push_back(
                Rgb{image.samples[3 * at], image.samples[3 * at + 1], image.samples[3 * at + 2]});
        }
    }
    return true;
}

// The same page rendered through cairo at the page's resolution, in colour.
bool renderWithPdftocairo(const std::string& pdf, int number, const PageCase& page,
                          Rendering* rendering, std::string* error)
{
    const std::string prefix = scratch("-cairo");
    const ToolRun run = runCommand("pdftocairo -png -rx " + std::to_string(xDpiOf(page)) +
                                   " -ry " + std::to_string(yDpiOf(page)) + " -f " +
                                   std::to_string(number) + " -l " + std::to_string(number) +
                                   " -singlefile " + q(pdf) + " " + q(prefix));
    const PngFacts png = readPng(prefix + ".png");
    std::remove((prefix + ".png").c_str());
    if (run.exitCode != 0 || !png.valid) {
        *error = "pdftocairo: " + run.err;
        return false;
    }
    rendering->width = png.width;
    rendering->height = png.height;
    for (size_t at = 0; at + 2 < png.rgb.size(); at += 3)
        rendering->pixels.push_back(Rgb{png.rgb[at], png.rgb[at + 1], png.rgb[at + 2]});
    return true;
}

// Whether the rendering is the page's pixels, each scale x scale times;
// the first difference is the failure.
::testing::AssertionResult showsPage(const Rendering& rendering, const PageCase& page,
                                     BitmapDescriptor* bitmap, int scale)
{
    if (rendering.width != scale * page.width || rendering.height != scale * page.height)
        return ::testing::AssertionFailure() << "rendered " << rendering.width << " x "
                                             << rendering.height;
    const std::vector<Rgb> palette = paletteOf(page);
    for (int32_t y = 0; y < rendering.height; ++y)
        for (int32_t x = 0; x < rendering.width; ++x) {
            const Rgb want = shownColour(page, bitmap, palette, x / scale, y / scale);
            const Rgb got = rendering.pixels[static_cast<size_t>(y) *
                                                 static_cast<size_t>(rendering.width) +
                                             static_cast<size_t>(x)];
            if (!(got == want))
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is (" << int{got.r} << ", "
                       << int{got.g} << ", " << int{got.b} << "), not (" << int{want.r} << ", "
                       << int{want.g} << ", " << int{want.b} << ")";
        }
    return ::testing::AssertionSuccess();
}

struct PageSize {
    double width = 0;
    double height = 0;
};

std::vector<PageSize> pageSizes(const std::string& pdf, int pages)
{
    const ToolRun run = runCommand("pdfinfo -f 1 -l " + std::to_string(pages) + " " + q(pdf));
    std::vector<PageSize> sizes;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        int number = 0;
        PageSize size;
        if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf pts", &number, &size.width,
                        &size.height) == 3)
            sizes.push_back(size);
    }
    return sizes;
}

// pdfimages -list's rows: page, width, height, colour, bits, encoding, and
// the resolution the drawing gives.
struct ListedImage {
    int page = 0;
    std::string type;
    int object = 0;
    int width = 0;
    int height = 0;
    std::string colour;
    int bits = 0;
    std::string encoding;
    int xPpi = 0;
    int yPpi = 0;
};

std::vector<ListedImage> listedImages(const std::string& pdf)
{
    const ToolRun run = runCommand("pdfimages -list " + q(pdf));
    std::vector<ListedImage> images;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        ListedImage image;
        int number = 0;
        int components = 0;
        std::string interpolate;
        int generation = 0;
        if (fields >> image.page >> number >> image.type >> image.width >> image.height >>
            image.colour >> components >> image.bits >> image.encoding >> interpolate >>
            image.object >> generation >> image.xPpi >> image.yPpi)
            images.push_back(image);
    }
    return images;
}

// Writes the pages in order; the bitmaps stay the caller's.
bool writePages(const std::string& path, const std::vector<BitmapDescriptor*>& bitmaps,
                std::string* error)
{
    pcxtool::PdfWriter writer;
    bool written = pcxtool::beginPdf(path, &writer, error);
    for (BitmapDescriptor* bitmap : bitmaps)
        written = written && pcxtool::addPdfPage(&writer, bitmap, error);
    written = written && pcxtool::endPdf(&writer, error);
    pcxtool::closePdf(&writer);
    return written;
}

class PdfPages : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        for (size_t i = 0; i < PAGE_COUNT; ++i)
            bitmaps_.push_back(pageBitmap(PAGES[i], static_cast<uint32_t>(i + 1)));
        path_ = scratch("-pages.pdf");
        written_ = writePages(path_, bitmaps_, &error_);
    }
    static void TearDownTestSuite()
    {
        for (BitmapDescriptor* bitmap : bitmaps_)
            rkBitmapDestroy(bitmap);
        bitmaps_.clear();
        std::remove(path_.c_str());
    }
    void SetUp() override
    {
        for (BitmapDescriptor* bitmap : bitmaps_)
            ASSERT_NE(bitmap, nullptr);
        ASSERT_TRUE(written_) << error_;
    }

    static std::vector<BitmapDescriptor*> bitmaps_;
    static std::string path_;
    static bool written_;
    static std::string error_;
};

std::vector<BitmapDescriptor*> PdfPages::bitmaps_;
std::string PdfPages::path_;
bool PdfPages::written_ = false;
std::string PdfPages::error_;

TEST_F(PdfPages, EachPageHasItsOwnSizeInPoints)
{
    const std::vector<PageSize> sizes = pageSizes(path_, static_cast<int>(PAGE_COUNT));
    ASSERT_EQ(sizes.size(), PAGE_COUNT);
    for (size_t i = 0; i < PAGE_COUNT; ++i) {
        SCOPED_TRACE(PAGES[i].name);
        EXPECT_NEAR(sizes[i].width, PAGES[i].widthPoints, 0.005);
        EXPECT_NEAR(sizes[i].height, PAGES[i].heightPoints, 0.005);
    }
    const ToolRun info = runCommand("pdfinfo " + q(path_));
    int pages = 0;
    const size_t line = info.out.find("\nPages:");
    ASSERT_NE(line, std::string::npos) << info.out;
    EXPECT_EQ(std::sscanf(info.out.c_str() + line, "\nPages: %d", &pages), 1);
    EXPECT_EQ(pages, static_cast<int>(PAGE_COUNT));
}

// Fax pages are stencil masks, which poppler's renderer draws pixel for
// pixel at the page's resolution; an image of samples it resamples
// bilinearly below four times its size (a fraction of a pixel off, whoever
// wrote the file), so the other pages are rendered by it at four times
// their resolution, and by cairo at theirs.
TEST_F(PdfPages, EachPageRendersToItsPixelsAtItsResolution)
{
    for (size_t i = 0; i < PAGE_COUNT; ++i) {
        SCOPED_TRACE(PAGES[i].name);
        const int scale = PAGES[i].depth == 1 ? 1 : 4;
        Rendering rendering;
        std::string error;
        ASSERT_TRUE(renderWithPdftoppm(path_, static_cast<int>(i + 1), PAGES[i], scale,
                                       &rendering, &error))
            << error;
        EXPECT_TRUE(showsPage(rendering, PAGES[i], bitmaps_[i], scale)) << "pdftoppm";
        Rendering cairo;
        ASSERT_TRUE(
            renderWithPdftocairo(path_, static_cast<int>(i + 1), PAGES[i], &cairo, &error))
            << error;
        EXPECT_TRUE(showsPage(cairo, PAGES[i], bitmaps_[i], 1)) << "pdftocairo";
    }
}

TEST_F(PdfPages, OnePageOneImageCodedForItsDepthAndPalette)
{
    const std::vector<ListedImage> images = listedImages(path_);
    ASSERT_EQ(images.size(), PAGE_COUNT);
    for (size_t i = 0; i < PAGE_COUNT; ++i) {
        SCOPED_TRACE(PAGES[i].name);
        const PageCase& page = PAGES[i];
        EXPECT_EQ(images[i].page, static_cast<int>(i + 1));
        EXPECT_EQ(images[i].width, page.width);
        EXPECT_EQ(images[i].height, page.height);
        EXPECT_EQ(images[i].encoding, page.encoding);
        EXPECT_EQ(images[i].colour, page.colour);
        EXPECT_EQ(images[i].bits, page.depth == 24 ? 8 : page.depth);
        EXPECT_EQ(images[i].xPpi, xDpiOf(page));
        EXPECT_EQ(images[i].yPpi, yDpiOf(page));
        // The image's own dictionary: a fax page a Group 4 stencil mask of
        // its size, black runs 0 (painted); the others Flate.
        const ToolRun object =
            runCommand("qpdf --show-object=" + std::to_string(images[i].object) + " " + q(path_));
        if (page.depth == 1) {
            EXPECT_EQ(images[i].type, "stencil");
            for (const std::string& piece :
                 {std::string("/Filter /CCITTFaxDecode"), std::string("/K -1"),
                  std::string("/BlackIs1 false"), std::string("/ImageMask true"),
                  "/Columns " + std::to_string(page.width), "/Rows " + std::to_string(page.height)})
                EXPECT_NE(object.out.find(piece), std::string::npos) << piece << " in " << object.out;
        } else {
            EXPECT_EQ(images[i].type, "image");
            EXPECT_NE(object.out.find("/Filter /FlateDecode"), std::string::npos) << object.out;
            // Rows of 8-bit samples are filtered as PNG's are first.
            const bool samples = page.depth == 24 ||
                                 (page.depth == 8 && page.colours == Colours::GREY_RAMP);
            EXPECT_EQ(object.out.find("/Predictor 15") != std::string::npos, samples)
                << object.out;
        }
    }
}

TEST_F(PdfPages, QpdfFindsTheFileSound)
{
    const ToolRun check = runCommand("qpdf --check " + q(path_));
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("No syntax or stream encoding errors"), std::string::npos)
        << check.out;
}

}  // namespace

namespace {

constexpr PageCase FAX_PAGE = PAGES[0];
constexpr PageCase GREY_PAGE = PAGES[4];

int32_t giveNoRow(void*, int32_t, uint8_t*)
{
    return 0;
}

// A page that fails to be added is not in the file; the pages before it
// and after it are, each as it was given.
TEST(PdfWriter, APageThatFailsLeavesThePagesAroundIt)
{
    BitmapDescriptor* fax = pageBitmap(FAX_PAGE, 7);
    BitmapDescriptor* grey = pageBitmap(GREY_PAGE, 8);
    ASSERT_NE(fax, nullptr);
    ASSERT_NE(grey, nullptr);
    const std::string path = scratch("-gap.pdf");
    pcxtool::PdfWriter writer;
    std::string error;
    ASSERT_TRUE(pcxtool::beginPdf(path, &writer, &error)) << error;
    EXPECT_TRUE(pcxtool::addPdfPage(&writer, fax, &error)) << error;
    // Bitmaps whose rows cannot be had, for either coder.
    for (int32_t depth : {1, 8}) {
        BitmapDescriptor* rowless =
            rkBitmapCreateStreamed(64, 16, depth, ROW_ORDER_TOP_DOWN, giveNoRow, nullptr);
        ASSERT_NE(rowless, nullptr);
        error.clear();
        EXPECT_FALSE(pcxtool::addPdfPage(&writer, rowless, &error));
        EXPECT_EQ(error, "the bitmap holds no pixels");
        rkBitmapDestroy(rowless);
    }
    EXPECT_TRUE(pcxtool::addPdfPage(&writer, grey, &error)) << error;
    EXPECT_EQ(writer.pages, 2);
    EXPECT_TRUE(pcxtool::endPdf(&writer, &error)) << error;
    pcxtool::closePdf(&writer);

    EXPECT_EQ(pageSizes(path, 3).size(), 2u);
    Rendering first;
    ASSERT_TRUE(renderWithPdftoppm(path, 1, FAX_PAGE, 1, &first, &error)) << error;
    EXPECT_TRUE(showsPage(first, FAX_PAGE, fax, 1));
    Rendering second;
    ASSERT_TRUE(renderWithPdftocairo(path, 2, GREY_PAGE, &second, &error)) << error;
    EXPECT_TRUE(showsPage(second, GREY_PAGE, grey, 1));
    rkBitmapDestroy(fax);
    rkBitmapDestroy(grey);
    std::remove(path.c_str());
}

// Each way a file cannot be written is reported with why.
TEST(PdfWriter, FailuresAreReported)
{
    BitmapDescriptor* page = pageBitmap(GREY_PAGE, 9);
    ASSERT_NE(page, nullptr);
    std::string error;
    const std::string missing = fixture::scratchPath("no-such-folder") + "/out.pdf";
    EXPECT_FALSE(pcxtool::writePdf(missing, page, &error));
    EXPECT_EQ(error, "No such file or directory");

    const std::string path = scratch("-spool.pdf");
    pcxtool::PdfWriter writer;
    error.clear();
    EXPECT_FALSE(pcxtool::beginPdfSpooledIn(path, missing, &writer, &error));
    EXPECT_NE(error.find("cannot create the file that holds the pages"), std::string::npos)
        << error;
    pcxtool::closePdf(&writer);

    error.clear();
    ASSERT_TRUE(pcxtool::beginPdf(path, &writer, &error)) << error;
    EXPECT_FALSE(pcxtool::endPdf(&writer, &error));
    EXPECT_EQ(error, "a PDF file needs at least one page");
    pcxtool::closePdf(&writer);

    // An output that takes no bytes: the file is not called written.
    error.clear();
    ASSERT_TRUE(pcxtool::beginPdfSpooledIn("/dev/full", fixture::scratchPath("").substr(
                                                            0, fixture::scratchPath("").rfind('/')),
                                           &writer, &error))
        << error;
    EXPECT_TRUE(pcxtool::addPdfPage(&writer, page, &error)) << error;
    EXPECT_FALSE(pcxtool::endPdf(&writer, &error));
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    pcxtool::closePdf(&writer);

    // A writer closed takes no more pages.
    EXPECT_FALSE(pcxtool::addPdfPage(&writer, page, &error));
    EXPECT_EQ(error, "no PDF file is being written");
    EXPECT_FALSE(pcxtool::endPdf(&writer, &error));
    EXPECT_EQ(error, "no PDF file is being written");
    rkBitmapDestroy(page);
    std::remove(path.c_str());
}

// An output named through /proc/self/fd, as a working file without a name
// is, has no folder to hold the spool: it goes to the temporary folder,
// and the file is whole.
TEST(PdfWriter, AnOutputNamedByItsDescriptorIsWritten)
{
    BitmapDescriptor* page = pageBitmap(FAX_PAGE, 10);
    ASSERT_NE(page, nullptr);
    const std::string path = scratch("-fd.pdf");
    std::FILE* file = std::fopen(path.c_str(), "w+");
    ASSERT_NE(file, nullptr);
    std::string error;
    EXPECT_TRUE(pcxtool::writePdf("/proc/self/fd/" + std::to_string(fileno(file)), page, &error))
        << error;
    std::fclose(file);
    const ToolRun check = runCommand("qpdf --check " + q(path));
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    Rendering rendering;
    ASSERT_TRUE(renderWithPdftoppm(path, 1, FAX_PAGE, 1, &rendering, &error)) << error;
    EXPECT_TRUE(showsPage(rendering, FAX_PAGE, page, 1));
    rkBitmapDestroy(page);
    std::remove(path.c_str());
}

// The writer holds what each page's dictionaries take in qpdf (some 9 KB),
// not its pixels nor its compressed rows (here some 180 KB): the heap in
// use grows by a small part of a page's compressed size a page.
TEST(PdfWriter, PagesAddedAreNotHeldInMemory)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator keeps no malloc statistics";
#else
    BitmapDescriptor* page = pageBitmap(FAX_PAGE, 11);
    ASSERT_NE(page, nullptr);
    const std::string path = scratch("-many.pdf");
    pcxtool::PdfWriter writer;
    std::string error;
    ASSERT_TRUE(pcxtool::beginPdf(path, &writer, &error)) << error;
    constexpr int FIRST = 10;
    constexpr int PAGES_ADDED = 200;
    size_t before = 0;
    int64_t spooledBefore = 0;
    for (int i = 0; i < PAGES_ADDED; ++i) {
        if (i == FIRST) {
            before = mallinfo2().uordblks;
            spooledBefore = writer.spool.size;
        }
        ASSERT_TRUE(pcxtool::addPdfPage(&writer, page, &error)) << error;
    }
    const size_t after = mallinfo2().uordblks;
    const double pageBytes = static_cast<double>(writer.spool.size - spooledBefore) /
                             (PAGES_ADDED - FIRST);
    const double heldPerPage = (static_cast<double>(after) - static_cast<double>(before)) /
                               (PAGES_ADDED - FIRST);
    EXPECT_GT(pageBytes, 50000.0);
    EXPECT_LT(heldPerPage, 16384.0) << "of a page of " << pageBytes << " bytes";
    ASSERT_TRUE(pcxtool::endPdf(&writer, &error)) << error;
    pcxtool::closePdf(&writer);
    EXPECT_EQ(pageSizes(path, PAGES_ADDED).size(), static_cast<size_t>(PAGES_ADDED));
    rkBitmapDestroy(page);
    std::remove(path.c_str());
#endif
}

}  // namespace
