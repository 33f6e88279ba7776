/*
 * Holds the help texts of delete, move, compact and convert as raw string literals, from which
 * editHelp picks one by command name. A text is stored as the terminal shows it, so its line
 * breaks and indentation are part of the output. Nothing here ties the wording to the code that
 * parses options or does the work, so a changed option or limit has to be changed here by hand as
 * well.
 */
#include "cli/help_texts.h"

namespace pcxtool {

namespace {

// The text starts right after the opening parenthesis so that no blank line comes first, and ends
// with its own newline because fputs adds none. A closing parenthesis followed by a double quote
// would end the literal early. The second example removes four pages in one run: 2, 5, 6 and 7.
constexpr const char* DELETE_HELP = R"(usage: pcxtool delete FILE --page LIST [--no-wait]

Removes pages from a DCX file: LIST is N, last, A-B or a comma list of
those (2,4-6), all removed in one run or none. Only the directory is
rewritten: the file keeps its length. A DCX file keeps at least one page
and a plain PCX file has no page to remove. A full directory (1023 pages),
from which the module deletes nothing, is rewritten as a new file without
the removed pages, and a line says so.

  --page LIST the pages to remove
  --no-wait   fail at once while another pcxtool run uses FILE, rather
              than wait for it

Examples:
  pcxtool delete fax.dcx --page last
  pcxtool delete fax.dcx --page 2,5-7
)";

// M is the page's number after the move: in a file of 4 pages the example turns page 4 into page
// 1, and pages 1 to 3 become 2 to 4.
constexpr const char* MOVE_HELP = R"(usage: pcxtool move FILE --page N --to M [--no-wait]

Moves page N of a DCX file to position M: page N becomes page M and the
pages between move by one. Only the directory is rewritten, in place: no
page's data moves and the file keeps its length. N equal to M changes
nothing.

  --page N    the page to move (1 is the first; 'last' the last)
  --to M      its new position, 1 to the page count
  --no-wait   fail at once while another pcxtool run uses FILE, rather
              than wait for it

Example:
  pcxtool move fax.dcx --page last --to 1
)";

// Tied to the delete text: delete keeps the file's length, and the bytes it leaves unlisted are
// among those dropped here, so the two descriptions have to change together.
constexpr const char* COMPACT_HELP = R"(usage: pcxtool compact FILE [--no-wait]

Rewrites a DCX file without the bytes no page lists (those of replaced and
deleted pages, and any between pages), to a working copy that replaces FILE
only when every page of it reads back as the same picture. Says how many
bytes it saved. A plain PCX file, or a DCX file with nothing to drop, is
left as it is.

  --no-wait   fail at once while another pcxtool run uses FILE, rather
              than wait for it

Example:
  pcxtool compact book.dcx
)";

// Holds conversions such as %02d, so it must be printed as plain text, never as a printf format.
// The usage forms differ in their options: --jobs goes with --to, --no-wait with OUT. With --to,
// an input fax.dcx of 12 pages gives fax-01.png to fax-12.png, N being padded to two digits.
constexpr const char* CONVERT_HELP = R"(usage: pcxtool convert IN... OUT [--format F] [--no-clobber] [--drop-alpha]
                       [--keep-truncated] [--no-wait] [--compression N]
                       [--quantize [--dither | --no-dither]]
       pcxtool convert IN... --to DIR [--format F] [--jobs N] [--no-clobber]
                       [--drop-alpha] [--keep-truncated] [--compression N]
                       [--quantize [--dither | --no-dither]]

Converts by OUT's extension, or by --format:
  IN OUT.pcx                  one picture or page to a plain PCX file
  IN... OUT.dcx               a DCX file, one page per picture or page
  IN... OUT.tiff              a TIFF file (or .tif), one directory per
                              picture or page: 1-bit pages CCITT Group 4,
                              the others Deflate, each with its resolution
  IN... OUT.pdf               a PDF file, one page per picture or page,
                              sized by its resolution (72 dpi without one)
  FILE.pcx|FILE.dcx OUT.png   a page to PNG (OUT.pbm, .pgm, .ppm or .pnm:
                              to Netpbm, as for 'extract')
  FILE.pcx|FILE.dcx PATTERN   every page, PATTERN as for 'extract --all'
                              (e.g. page-%02d.png or page-%02d.pnm)
IN is a PNG, TIFF, JPEG or binary Netpbm file (told apart by its first
bytes; a TIFF gives every picture it holds), a PCX or DCX file (every page),
or FILE[LIST] (the listed pages of a PCX, DCX or TIFF file, as in
'book.dcx[3]'). IN and OUT may be '-', standard input and output; OUT '-' is
PNG for pages, PCX for one picture, unless --format says otherwise. Each
picture gets the default depth of 'pcxtool add'; a page saved to PCX or DCX
at its own depth keeps its stored bytes. An existing OUT is replaced whole
(a line says how many pages an existing PCX or DCX file had); only a
regular file is replaced. An OUT that is one of the inputs is refused.

  --format F  png, pnm, pbm, pgm, ppm, pcx, dcx, tiff, tif or pdf,
              whatever OUT's ending
  --to DIR    one output per input page into the folder DIR, which must
              exist: DIR/NAME.png for an input of one page, else
              DIR/NAME-N.png (N padded to the digits of the page count);
              with --format pcx, dcx, tiff or pdf one file per input
              holding its pages. A line for each input that failed, the
              others still done, a summary at the end; a progress bar when
              stderr is a terminal
  --jobs N    with --to, convert on N threads (default: one per core)
  --no-clobber
              refuse an existing OUT (with --to, an existing output file)
              and leave it as it is
  --drop-alpha
              accept transparent pixels, as for 'pcxtool add'
  --keep-truncated
              write pages cut short, as for 'extract'
  --compression N
              zlib's level for PNG outputs, as for 'extract'
  --quantize  reduce a picture of more than 256 colours to 256 instead of
              refusing it; a line on stderr says so for each page
  --dither    with --quantize: error diffusion (the default)
  --no-dither with --quantize: each pixel the nearest colour
  --no-wait   fail at once while another pcxtool run uses the file

Examples:
  pcxtool convert scan.png scan.pcx
  pcxtool convert p1.png p2.png p3.png fax.dcx
  pcxtool convert a.pcx b.pcx 'c.dcx[2]' merged.dcx
  pcxtool convert fax.dcx fax-%d.png
  pcxtool convert fax.dcx fax.pdf
  pcxtool convert scans.tiff fax.dcx
  pcxtool convert photo.jpg photo.pcx --quantize
  pcxtool convert scans/*.pcx --to png/ --jobs 8
  cat scan.pcx | pcxtool convert - - --format png > scan.png
)";

}  // namespace

// The result points to a string constant, so it stays valid for the whole run and must not be
// freed. Names are compared exactly, case included.
const char* editHelp(const std::string& command)
{
    if (command == "delete")
        return DELETE_HELP;
    if (command == "move")
        return MOVE_HELP;
    if (command == "compact")
        return COMPACT_HELP;
    if (command == "convert")
        return CONVERT_HELP;
    // Empty rather than null, so a caller can test the first character without a null check.
    return "";
}

}  // namespace pcxtool
