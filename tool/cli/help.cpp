/*
 * Holds the usage texts as constants and hands them out by command name. The general text and
 * those of info, extract and add are here; commandHelp passes any other name on to editHelp. The
 * texts are written by hand and nothing ties them to the option tables or to the code that parses
 * them, so a changed option, default or limit has to be changed here as well.
 */
#include <cstring>

#include "cli/commands.h"
#include "cli/help_texts.h"

namespace pcxtool {

namespace {

// Each command's synopsis appears both here and in that command's own text, so a new option for
// extract, say, touches EXTRACT_OPTIONS, this text and EXTRACT_HELP. The --max-pixels default is
// spelled out as digits and does not follow the real limit if that changes. It is 256 times
// 1048576, so a page of 16384 x 16384 pixels just fits, as only more than N is refused. In these
// raw strings a closing parenthesis followed directly by a double quote ends the text, so that
// pair must not occur inside one.
constexpr const char* TOOL_HELP = R"(usage: pcxtool [--module PATH] [--max-pixels N] COMMAND [ARGS]

Reads and writes PCX images and DCX files (up to 1023 PCX pages) through the
pcxfilter module, driven through the reference imaging kernel.

Commands:
  info FILE... [--page N|last] [--json]
                 describe every page of each file (or one page)
  extract FILE OUT [--page LIST | --all] [--format F] [--raw]
                 [--keep-truncated] [--compression N]
                 pages to PNG or Netpbm (or PCX, DCX, TIFF, PDF)
  add FILE IMAGE... [--page N --insert | --page N|last --replace]
                 [--depth D] [--plain] [--drop-alpha] [--no-clobber]
                 [--quantize [--dither | --no-dither]]
                 save images or pages as pages of a PCX or DCX file
  delete FILE --page LIST
                 remove pages from a DCX file
  move FILE --page N --to M
                 page N becomes page M
  compact FILE   rewrite a DCX file without the bytes no page lists
  convert IN... OUT [--format F] [--no-clobber]
                 pictures to PCX, DCX, TIFF or PDF, pages to pictures,
                 and between
  convert IN... --to DIR [--format F] [--jobs N] [--no-clobber]
                 one output per input page into the folder DIR
  (edits also take --no-wait; see each command's --help)

IMAGE, IN, OUT and the FILE of info and extract may be '-': standard input
or output. IMAGE and IN are PNG, TIFF, JPEG, binary Netpbm, PCX or DCX
files (every picture of a TIFF, every page of a PCX or DCX file), or
FILE[LIST]: the listed pages of a PCX, DCX or TIFF file. LIST is N, last,
A-B or a comma list of those (1,3,5-7); pages are numbered from 1. F is
png, pnm, pbm, pgm, ppm, pcx, dcx, tiff (or tif) or pdf.

Options for every command:
  --module PATH     the module to load (default: $PCXTOOL_MODULE, else
                    libpcxfilter.so next to the pcxtool binary, else in
                    ../lib from there, as installed)
  --max-pixels N    refuse pages and images of more than N pixels
                    (default 268435456, that is 256 megapixels)
  --help, -h        this text, or a command's with 'pcxtool COMMAND --help'
  --version, -V     the tool's version

Exit status: 0 on success, 1 when the operation failed (one line on stderr
names the file, the page and what is wrong), 2 for a wrong command line.
The manual page, pcxtool(1), has the details.
)";

// The JSON keys shown must stay those that pageJson and listFile print, since scripts read them.
// The outer "page" is an array and the inner one a number. "pages" is the file's whole count even
// with --page: page 2 of a 3-page file gives "pages": 3 and an array of one object. A damaged
// page's object has only "page" and "error", and a file that cannot be listed gives "file" and
// "error" without "pages". As an example of the padded size, a row of 100 pixels at 1 bit needs 13
// bytes and counts as 16.
constexpr const char* INFO_HELP = R"(usage: pcxtool info FILE... [--page N|last] [--json]

Prints, for every page of a PCX or DCX file (or only page N), its number and
the page count, width, height, bits per pixel, resolution in dots per inch,
uncompressed size (rows padded to 4 bytes) and compression ("Run Length" or
"None"). No image data is decoded. A DCX page that cannot be described is
listed as damaged (in JSON with an "error" string) and the others still
are; the exit status is then 1. With several FILEs each is listed in turn
under a line naming it; a file that fails gets its line and the others are
still listed. FILE '-' is standard input.

  --page N    only page N (1 is the first; 'last' the last)
  --json      one JSON object per file, one a line, instead of text:
              {"file": ..., "pages": N, "page": [{"page": 1, "width": ...,
               "height": ..., "bitsPerPixel": ..., "xResolution": ...,
               "yResolution": ..., "sizeInBytes": ...,
               "compression": ...}, ...]}

Examples:
  pcxtool info scans.dcx --page 2
  pcxtool info *.pcx --json
)";

// This text contains percent signs, so it must be printed as data and not used as a printf format;
// the doubled %% is what the user types in a pattern. With page-%03d.png, page 7 goes to
// page-007.png. The default of page 1 is set in three places in cmd_extract.cpp: twice as the list
// "1" and once as the initial choice for pictures. Whether OUT must be a pattern also depends on
// the format: a TIFF or PDF refuses one, while a DCX name without a conversion takes all the
// listed pages into one file. A resolution of 300 dpi is about 11811 pixels per metre in pHYs.
constexpr const char* EXTRACT_HELP = R"(usage: pcxtool extract FILE OUT [--page LIST | --all] [--format F] [--raw]
                       [--keep-truncated] [--compression N]

Decodes pages of a PCX or DCX file (page 1 unless --page says otherwise)
and writes each as PNG: a palette PNG with the page's palette for 1, 2 and
4 bits per pixel (3-plane pages as 4 bits) and for 8 bits, an RGB PNG for
24 bits. The page's resolution is kept (pHYs, in pixels per metre).

OUT's extension, or --format, says the format: .png; .pbm, .pgm, .ppm or
.pnm for a binary Netpbm file of the kind that holds the page whatever the
ending (PBM for a 1-bit page of black and white, PGM when every palette
entry is a grey, PPM otherwise; no resolution); .pcx or .dcx for the page
decoded and saved again; .tiff or .tif, .pdf for the pages listed written
into one TIFF file (a directory each: 1-bit pages CCITT Group 4, the others
Deflate) or one PDF file (a page each, sized by the page's resolution), OUT
then a file, not a pattern. Another ending is refused, and so is an OUT
that is FILE itself. FILE '-' is standard input; OUT '-' is standard
output, PNG unless --format says otherwise.

  --page LIST the pages to extract: N, last, A-B or a comma list of those
              (1,3,5-7); for several pages OUT is a pattern as for --all
  --all       every page; OUT is then a pattern (a file for TIFF and PDF)
              with exactly one integer
              conversion, such as page-%03d.png (%d, %i or %u with an
              optional 0 flag and width; %% for a percent sign)
  --format F  png, pnm, pbm, pgm, ppm, pcx, dcx, tiff, tif or pdf,
              whatever OUT's ending
  --raw       write the rows as the kernel receives them, each padded to
              4 bytes, instead of PNG (for benchmarks; OUT may be /dev/null)
  --keep-truncated
              write a page whose data ends before its last row, the row
              where it ends and those after it black (a palette page's
              darkest entry); without it such a page is refused
  --compression N
              zlib's level for PNG: 0 (stored, fastest) to 9 (smallest);
              default 6. The picture is the same at every level

With several pages, pages that cannot be written are named and the others
are still written; the exit status is then 1.

A page whose header claims more pixels than --max-pixels is refused before
any memory is allocated for it.

Examples:
  pcxtool extract scan.pcx scan.png
  pcxtool extract fax.dcx fax-%02d.png --all
  pcxtool extract fax.dcx fax-%d.png --page 2-4
  pcxtool extract fax.dcx fax.pdf --all
  pcxtool extract fax.dcx - --page 2 | display
)";

// The two page ranges differ on purpose: in a file of 3 pages --insert accepts 4, which puts the
// images after the last page, while --replace needs a page that exists. The limit of 1023 pages is
// also stated in TOOL_HELP, and the two must agree; a DCX directory has 1024 entries and a zero
// entry ends the list. The quotes around names such as 'other.dcx[2-4]' belong in the examples,
// because a shell would otherwise read the brackets as a file name pattern. The bytes that
// --replace leaves behind are what the compact command drops. The options described here have to
// match ADD_OPTIONS.
constexpr const char* ADD_HELP = R"(usage: pcxtool add FILE IMAGE... [--page N --insert | --page N|last --replace]
                   [--depth 1|4|8|24] [--plain] [--drop-alpha] [--no-clobber]
                   [--quantize [--dither | --no-dither]] [--no-wait]

Saves images as pages of FILE, in order. An IMAGE is a PNG, TIFF, JPEG or
binary Netpbm file (PBM, PGM or PPM with 8-bit samples), told apart by
their first bytes, a PCX or DCX file (every page of it), or FILE[LIST]: the
listed pages of a PCX, DCX or TIFF file ('scan.tiff[1,3-last]'); '-' is
standard input. A TIFF of several pictures (directories) gives every one as
a page, in order. A PBM is a black-and-white image, a PGM a grey one and a
PPM an RGB one, as the PNG of the same picture. A page copied at its own
depth keeps its stored bytes.

  (no --page)       a new FILE becomes a plain PCX file (a DCX file when
                    its name ends in .dcx or it gets several pages); an
                    existing PCX or DCX file gets the images appended as new
                    last pages (a plain PCX file then becomes a DCX file)
  --page N --insert insert the images from page N on (1 to pages + 1); a
                    plain PCX file becomes a DCX file
  --page N|last --replace
                    replace page N (1 to pages, or the last) with one image;
                    the old page's bytes stay in the file, listed by no page
  --plain           write FILE as a plain PCX file holding only this image,
                    replacing any existing FILE whole
  --depth D         bits per pixel of the page: 1, 4, 8 or 24. By default the
                    smallest that keeps every colour: 1 for two colours, 4 for
                    up to 16, 8 for palette and grey images, otherwise 24. A
                    depth that would lose colours is refused.
  --drop-alpha      accept transparent pixels and keep only their colours
                    (without it an image with transparency is refused;
                    fully opaque alpha channels are accepted silently)
  --no-clobber      with --plain, refuse an existing FILE and leave it as it is
  --quantize        reduce a picture of more colours than the depth holds
                    (--depth 1, 4 or 8; 8 without --depth) to the depth's
                    colours instead of refusing it; a line on stderr says so
                    for each page it reduces
  --dither          with --quantize: error diffusion (the default)
  --no-dither       with --quantize: each pixel the nearest colour
  --no-wait         fail at once while another pcxtool run uses FILE
                    (by default the edit waits for it)

16-bit PNG samples are scaled to 8 bits; Netpbm files of other than 8-bit
samples, plain (text) ones (P1, P2, P3) and PAM files (P7) are refused. A
picture's resolution becomes the page's dots per inch (a PNG's pixels per
metre, a TIFF's centimetre units and a JPEG's density converted). Edits are
made on a copy of FILE that replaces it only when every image was saved;
FILE must be a regular file or a new name. A DCX file holds at most 1023
pages.

Examples:
  pcxtool add logo.pcx logo.png --plain
  pcxtool add fax.dcx scans/*.png
  pcxtool add fax.dcx cover.png --page 1 --insert
  pcxtool add book.dcx 'other.dcx[2-4]' --page 3 --insert
)";

}  // namespace

// The text is a constant that lives as long as the program, so the caller must not free it. It
// ends with a newline of its own.
const char* toolHelp()
{
    return TOOL_HELP;
}

// Names are compared exactly, including case, so "Info" does not find the text of info.
const char* commandHelp(const std::string& command)
{
    if (command == "info")
        return INFO_HELP;
    if (command == "extract")
        return EXTRACT_HELP;
    if (command == "add")
        return ADD_HELP;
    // Delete, move, compact and convert are answered from here, and so is an unknown name. The
    // promise in commands.h of an empty text for an unknown name therefore rests on editHelp; its
    // result is passed on unchecked.
    return editHelp(command);
}

}  // namespace pcxtool
