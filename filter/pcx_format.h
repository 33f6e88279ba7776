/* The constants of the two file layouts, shared by the module and every
 * host that writes or checks files itself. Plain macros so that C reads
 * them too and C++ may use them in constant expressions. */
#ifndef PCXFILTER_PCX_FORMAT_H
#define PCXFILTER_PCX_FORMAT_H

/* A container starts with this little-endian magic and a directory of page
 * offsets, one 4-byte slot each: at most 1023 pages and the zero slot that
 * ends the list. Page data begins at or after the directory's end. */
#define DCX_MAGIC 0x3ADE68B1u
#define DCX_SLOT_SIZE 4u
#define DCX_MAX_PAGES 1023
#define DCX_SLOT_COUNT 1024u
#define DCX_DIRECTORY_SIZE (DCX_SLOT_SIZE + DCX_SLOT_SIZE * DCX_SLOT_COUNT)

/* Run-length coding: a byte with both top bits set is a run marker whose
 * low six bits count the copies of the byte after it. */
#define PCX_RUN_MARKER 0xC0
#define PCX_RUN_COUNT_MASK 0x3F

/* The bytes of one plane's scan line of a page width pixels wide at
 * bitsPerPixel (24 bits are three planes of 8), rounded up to even. Give a
 * 64-bit width so that the product cannot overflow. */
#define PCX_LINE_LENGTH(width, bitsPerPixel) \
    ((((width) * ((bitsPerPixel) == 24 ? 8 : (bitsPerPixel)) + 7) / 8 + 1) & ~1)

/* Two palette colours that differ by at most this in each of red, green and
 * blue are too alike for a two-colour page: readers show black and white. */
#define PCX_TWO_COLOUR_TOLERANCE 4

#endif
