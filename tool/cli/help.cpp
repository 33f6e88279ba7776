#include <cstring>

#include "cli/commands.h"

namespace pcxtool {

namespace {

constexpr const char* TOOL_HELP = R"(usage: pcxtool [--module PATH] [--max-pixels N] COMMAND [ARGS]

Reads and writes PCX images and DCX files (up to 1023 PCX pages) through the
pcxfilter module, driven through the reference imaging kernel.

Commands:
  info FILE [--page N] [--json]        describe every page (or one)
  extract FILE OUT.png|OUT.pnm [--page N | --all] [--raw] [--keep-truncated]
                                       one page (or all) to PNG or Netpbm
  add FILE IMAGE [--page N --insert | --page N|last --replace] [--depth D] [--plain]
                                       save a PNG or Netpbm image as a page
  delete FILE --page N|last            remove a page from a DCX file
  convert IN... OUT                    PNG or Netpbm to PCX or DCX, and back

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
)";

constexpr const char* INFO_HELP = R"(usage: pcxtool info FILE [--page N|last] [--json]

Prints, for every page of a PCX or DCX file (or only page N), its number and
the page count, width, height, bits per pixel, resolution in dots per inch,
uncompressed size (rows padded to 4 bytes) and compression ("Run Length" or
"None"). No image data is decoded. A DCX page that cannot be described is
listed as damaged (in JSON with an "error" string) and the others still
are; the exit status is then 1.

  --page N    only page N (1 is the first; 'last' the last)
  --json      one JSON object instead of text:
              {"file": ..., "pages": N, "page": [{"page": 1, "width": ...,
               "height": ..., "bitsPerPixel": ..., "xResolution": ...,
               "yResolution": ..., "sizeInBytes": ...,
               "compression": ...}, ...]}

Example:
  pcxtool info scans.dcx --page 2
)";

constexpr const char* EXTRACT_HELP = R"(usage: pcxtool extract FILE OUT [--page N|last | --all] [--raw]
                       [--keep-truncated]

Decodes a page of a PCX or DCX file (page 1 unless --page says otherwise)
and writes it as PNG: a palette PNG with the page's palette for 1, 2 and 4
bits per pixel (3-plane pages as 4 bits) and for 8 bits, an RGB PNG for 24
bits. The page's resolution is kept (pHYs, in pixels per metre).

An OUT ending in .pbm, .pgm, .ppm or .pnm gets a binary Netpbm file
instead, of the kind that holds the page whatever the ending: PBM for a
1-bit page of black and white, PGM when every palette entry is a grey, PPM
otherwise. Netpbm keeps no resolution. Another ending is refused, and so is
an OUT that is FILE itself.

  --page N    the page to extract
  --all       every page; OUT is then a pattern with exactly one integer
              conversion, such as page-%03d.png (%d, %i or %u with an
              optional 0 flag and width; %% for a percent sign)
  --raw       write the rows as the kernel receives them, each padded to
              4 bytes, instead of PNG (for benchmarks; OUT may be /dev/null)
  --keep-truncated
              write a page whose data ends before its last row, the row
              where it ends and those after it black (a palette page's
              darkest entry); without it such a page is refused

With --all, pages that cannot be written are named and the others are still
written; the exit status is then 1.

A page whose header claims more pixels than --max-pixels is refused before
any memory is allocated for it.

Examples:
  pcxtool extract scan.pcx scan.png
  pcxtool extract fax.dcx fax-%02d.png --all
)";

constexpr const char* ADD_HELP = R"(usage: pcxtool add FILE IMAGE [--page N --insert | --page N|last --replace]
                   [--depth 1|4|8|24] [--plain] [--drop-alpha] [--no-wait]

Saves an image as a page of FILE: a PNG, or a binary Netpbm file (PBM, PGM
or PPM with 8-bit samples), told apart by their first bytes. A PBM is a
black-and-white image, a PGM a grey one and a PPM an RGB one, as the PNG
of the same picture.

  (no --page)       a new FILE becomes a plain PCX file (a one-page DCX file
                    when its name ends in .dcx); an existing PCX or DCX file
                    gets the image appended as a new last page (a plain PCX
                    file then becomes a DCX file of two pages)
  --page N --insert insert the image as page N (1 to pages + 1); a plain PCX
                    file becomes a DCX file
  --page N|last --replace
                    replace page N (1 to pages, or the last); the old
                    page's bytes stay in the file, listed by no page
  --plain           write FILE as a plain PCX file holding only this image,
                    replacing any existing FILE whole
  --depth D         bits per pixel of the page: 1, 4, 8 or 24. By default the
                    smallest that keeps every colour: 1 for two colours, 4 for
                    up to 16, 8 for palette and grey images, otherwise 24. A
                    depth that would lose colours is refused.
  --drop-alpha      accept transparent pixels and keep only their colours
                    (without it an image with transparency is refused;
                    fully opaque alpha channels are accepted silently)
  --no-wait         fail at once while another pcxtool run uses FILE
                    (by default the edit waits for it)

16-bit PNG samples are scaled to 8 bits; Netpbm files of other than 8-bit
samples, plain (text) ones (P1, P2, P3) and PAM files (P7) are refused. A PNG
resolution in pixels per metre becomes the page's dots per inch. Edits are made on a copy of FILE that
replaces it only when the save succeeded; FILE must be a regular file or
a new name. A DCX file holds at most 1023 pages.

Examples:
  pcxtool add logo.pcx logo.png --plain
  pcxtool add fax.dcx page3.png
  pcxtool add fax.dcx cover.png --page 1 --insert
)";

constexpr const char* DELETE_HELP = R"(usage: pcxtool delete FILE --page N|last [--no-wait]

Removes page N (or the last page) from a DCX file. Only the directory is
rewritten: the file keeps its length. A DCX file keeps at least one page,
a plain PCX file has no page to remove, and a full directory (1023 pages)
is refused by the module. --no-wait fails at once while another pcxtool
run uses FILE, rather than wait for it.

Example:
  pcxtool delete fax.dcx --page last
)";

constexpr const char* CONVERT_HELP = R"(usage: pcxtool convert IN... OUT [--drop-alpha] [--keep-truncated]
                       [--no-wait]

Converts by the output's extension:
  IMAGE OUT.pcx               a plain PCX file
  IMAGE... OUT.dcx            a DCX file, one page per image, in order
  FILE.pcx|FILE.dcx OUT.png   a file of one page to PNG (OUT.pbm, .pgm,
                              .ppm or .pnm: to Netpbm, as for 'extract')
  FILE.pcx|FILE.dcx PATTERN   every page, PATTERN as for 'extract --all'
                              (e.g. page-%02d.png or page-%02d.pnm)
An IMAGE is a PNG or a binary Netpbm file (PBM, PGM, PPM), told apart by
its first bytes. Each page gets the default depth of 'pcxtool add'. An
existing OUT is replaced whole; only a regular file is replaced. Pages cut
short are refused unless --keep-truncated is given, as for 'extract'.
--no-wait fails at once while another pcxtool run uses the file, rather
than wait.

Examples:
  pcxtool convert scan.png scan.pcx
  pcxtool convert p1.png p2.png p3.png fax.dcx
  pcxtool convert fax-1.pbm fax-2.pbm fax.dcx
  pcxtool convert fax.dcx fax-%d.png
)";

}  // namespace

const char* toolHelp()
{
    return TOOL_HELP;
}

const char* commandHelp(const std::string& command)
{
    if (command == "info")
        return INFO_HELP;
    if (command == "extract")
        return EXTRACT_HELP;
    if (command == "add")
        return ADD_HELP;
    if (command == "delete")
        return DELETE_HELP;
    if (command == "convert")
        return CONVERT_HELP;
    return "";
}

}  // namespace pcxtool
