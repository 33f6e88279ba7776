#!/usr/bin/python3
"""Interoperability of pcxtool (and so of the pcxfilter module) with peer tools.

Three directions:
  ours->peer   files pcxtool writes, read by ImageMagick, GraphicsMagick,
               netpbm, Pillow, FFmpeg
  peer->ours   files the peers write, read by pcxtool (ImageMagick both
               run-length and with -compress none; GraphicsMagick writes
               every page uncompressed)
  corpus       the sample files of other writers, read by pcxtool and each peer

Every image is turned into a binary PPM (P6) file through Pillow and the
bytes are compared. The matrix is printed as a table, one row per
peer x variant x direction: same, differs, known difference, or not
supported. The script exits non-zero on any unexpected "differs" and when
pcxtool fails on a file it should read.

Known peer differences, each checked against a prediction of what the peer
shows (the row passes only when the peer's pixels are exactly that):
  - ImageMagick 6.9 shows 1-bit PCX pages inverted compared with every other
    reader (GraphicsMagick, netpbm, Pillow, FFmpeg and pcxtool agree with the
    source image): the inverse.
  - ImageMagick 6.9 writes 1-bit pages inverted too (it writes them from an
    image of a black and white palette, and for a bilevel DCX page): passes
    when pcxtool reads the inverse of the source and FFmpeg reads the page
    exactly as pcxtool does.
  - Pillow 9.4 gives every 8-bit page of a DCX file the palette at the end of
    the file, and decodes it from file offset 128: emulated with a PCX file
    made of the page's header and the DCX file's bytes from 128 on.
  - Pillow, FFmpeg and GraphicsMagick 1.3 show 1-bit pages black and white
    whatever their two header colours; pcxtoppm uses the header's colours
    even where palette info 0 leaves them unused: the page's indices through
    those colours.
  - ImageMagick and GraphicsMagick take a 256-colour palette from right
    after the image data, so files with bytes between the data and the final
    palette get a shifted one: the indices through the bytes after the data.
  - Version 3 pages (no palette) and version 4 pages of 3 planes: the module
    shows a grey ramp and the eight primary colours; the peers use the
    header's map: the indices through that map.
  - Pillow 9.4 assembles 4-plane 1-bit pixels differently: passes when at
    least two other peers read exactly what pcxtool reads.
"""

import argparse
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

from PIL import Image

# ImageMagick 6 and GraphicsMagick by their own paths: an earlier "convert"
# on PATH may be another program.
CONVERT = "/usr/bin/convert"
GM = "/usr/bin/gm"
PCXTOPPM = "pcxtoppm"
PPMTOPCX = "ppmtopcx"
FFMPEG = "ffmpeg"

SAME = "same"
DIFFERS = "differs"
KNOWN = "known difference"
UNSUPPORTED = "not supported"


class Matrix:
    def __init__(self):
        self.rows = []

    def add(self, peer, variant, direction, result, note=""):
        self.rows.append((peer, variant, direction, result, note))

    def failures(self):
        return [r for r in self.rows if r[3] == DIFFERS]

    def print_table(self):
        headers = ("peer", "variant", "direction", "result", "note")
        widths = [max(len(h), *(len(r[i]) for r in self.rows)) for i, h in enumerate(headers[:4])]
        line = "  ".join(h.ljust(w) for h, w in zip(headers[:4], widths)) + "  note"
        print(line)
        print("-" * len(line))
        for row in self.rows:
            print("  ".join(c.ljust(w) for c, w in zip(row[:4], widths)) + "  " + row[4])
        counts = {}
        for row in self.rows:
            counts[row[3]] = counts.get(row[3], 0) + 1
        print()
        print(", ".join(f"{counts.get(k, 0)} {k}" for k in (SAME, KNOWN, UNSUPPORTED, DIFFERS)))
        passed = counts.get(SAME, 0) + counts.get(KNOWN, 0)
        print(f"interop: {passed} passed, {counts.get(DIFFERS, 0)} failed, "
              f"{counts.get(UNSUPPORTED, 0)} skipped")


class Work:
    """A scratch folder and a counter for the files made in it."""

    def __init__(self, folder, tool):
        self.folder = folder
        self.tool = tool
        self.count = 0

    def path(self, name):
        self.count += 1
        return os.path.join(self.folder, f"{self.count:04d}-{name}")


def run(command, stdout=None):
    return subprocess.run(command, stdout=stdout if stdout else subprocess.PIPE,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)


def first_line(data):
    text = data.decode("utf-8", "replace").strip()
    return text.splitlines()[0] if text else ""


def ppm_of(image_path, work, page=0):
    """The P6 bytes of one frame of an image file, through Pillow."""
    with Image.open(image_path) as image:
        if page:
            image.seek(page)
        rgb = image.convert("RGB")
        target = work.path("frame.ppm")
        rgb.save(target, format="PPM")
    with open(target, "rb") as f:
        return f.read()


def ppm_bytes(image, work):
    target = work.path("image.ppm")
    image.convert("RGB").save(target, format="PPM")
    with open(target, "rb") as f:
        return f.read()


def inverted(ppm):
    """A P6 image with every sample complemented."""
    header_end = 0
    fields = 0
    while fields < 4:
        while ppm[header_end:header_end + 1].isspace():
            header_end += 1
        while not ppm[header_end:header_end + 1].isspace():
            header_end += 1
        fields += 1
    header_end += 1
    return ppm[:header_end] + bytes(255 - b for b in ppm[header_end:])


# ---- readers: each gives the P6 bytes of a page (0-based) or (None, why) ----

def read_ours(work, path, page):
    png = work.path("ours.png")
    result = run([work.tool, "extract", path, png, "--page", str(page + 1)])
    if result.returncode != 0:
        return None, first_line(result.stderr)
    return ppm_of(png, work), ""


def read_imagemagick(work, path, page):
    target = work.path("im.ppm")
    # -depth 8: without it ImageMagick writes the samples of 1- to 4-bit
    # pages at their own depth, rounding 8-bit palette colours.
    result = run([CONVERT, f"{path}[{page}]", "-depth", "8", f"ppm:{target}"])
    if result.returncode != 0 or not os.path.exists(target):
        return None, first_line(result.stderr)
    return ppm_of(target, work), ""


def read_graphicsmagick(work, path, page):
    target = work.path("gm.ppm")
    result = run([GM, "convert", f"{path}[{page}]", "-depth", "8", f"ppm:{target}"])
    if result.returncode != 0 or not os.path.exists(target):
        return None, first_line(result.stderr)
    return ppm_of(target, work), ""


def read_netpbm(work, path, page):
    if page != 0 or is_dcx(path):
        return None, "pcxtoppm reads no DCX files"
    target = work.path("netpbm.ppm")
    with open(target, "wb") as out:
        result = run([PCXTOPPM, path], stdout=out)
    if result.returncode != 0:
        return None, first_line(result.stderr)
    return ppm_of(target, work), ""


def read_pillow(work, path, page):
    return ppm_of(path, work, page), ""


def read_ffmpeg(work, path, page):
    if page != 0 or is_dcx(path):
        return None, "FFmpeg reads no DCX files"
    target = work.path("ffmpeg.ppm")
    result = run([FFMPEG, "-nostdin", "-loglevel", "error", "-y", "-f", "image2", "-c:v", "pcx",
                  "-i", path, "-frames:v", "1", "-c:v", "ppm", "-f", "image2", target])
    if result.returncode != 0 or not os.path.exists(target):
        return None, first_line(result.stderr) or "no output"
    return ppm_of(target, work), ""


def guarded(reader):
    """A reader whose output Pillow cannot decode (a cut-short PPM, a file
    Pillow refuses) counts as not read."""
    def read(work, path, page):
        try:
            return reader(work, path, page)
        except Exception as error:
            return None, f"{type(error).__name__}: {error}"
    return read


PEERS = [
    ("imagemagick", guarded(read_imagemagick)),
    ("graphicsmagick", guarded(read_graphicsmagick)),
    ("netpbm", guarded(read_netpbm)),
    ("pillow", guarded(read_pillow)),
    ("ffmpeg", guarded(read_ffmpeg)),
]


def is_dcx(path):
    with open(path, "rb") as f:
        head = f.read(4)
    return len(head) == 4 and struct.unpack("<I", head)[0] == 0x3ADE68B1


# ---- images the tests start from ----

def random_palette(rng, count):
    return [rng.randrange(256) for _ in range(3 * count)]


def source_image(rng, bits, width, height):
    """A PNG-able image that pcxtool saves at the given depth."""
    if bits == 1:
        image = Image.new("1", (width, height))
        image.putdata([rng.randrange(2) * 255 for _ in range(width * height)])
        return image
    if bits in (2, 3, 4, 8):
        colours = {2: 4, 3: 8, 4: 16, 8: 256}[bits]
        image = Image.new("P", (width, height))
        image.putpalette(random_palette(rng, colours) + [0] * (768 - 3 * colours))
        data = [rng.randrange(colours) for _ in range(width * height)]
        data[:colours] = list(range(min(colours, width * height)))
        image.putdata(data)
        return image
    image = Image.new("RGB", (width, height))
    image.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256))
                   for _ in range(width * height)])
    return image


def two_index_image(rng, width, height, colours):
    """A palette image of indices 0 and 1 through two colours (converting
    a mode "1" image would give indices 0 and 255)."""
    image = source_image(rng, 1, width, height).point(lambda v: v // 255, "L")
    image = image.convert("P")
    image.putpalette(list(colours) + [0] * 762)
    return image


def save_png(image, work, name, bits=None):
    path = work.path(name + ".png")
    if bits in (1, 2, 4) and image.mode == "P":
        image.save(path, bits=bits)
    else:
        image.save(path)
    return path


def compare(matrix, peer, variant, direction, actual, why, expected, known=None,
            known_note="", unsupported_ok=False):
    if actual is None:
        if unsupported_ok:
            matrix.add(peer, variant, direction, UNSUPPORTED, why)
        else:
            matrix.add(peer, variant, direction, DIFFERS, "failed to read: " + why)
        return
    if actual == expected:
        matrix.add(peer, variant, direction, SAME)
    elif known is not None and actual == known:
        matrix.add(peer, variant, direction, KNOWN, known_note)
    else:
        matrix.add(peer, variant, direction, DIFFERS, "pixels differ")


# ---- what known peer differences predict ----

def palette_image(png_path):
    """Our extraction of a page to a palette PNG, or None for RGB pages."""
    image = Image.open(png_path)
    image.load()
    return image if image.mode == "P" else None


def through_palette(indexed, triplets, work):
    """The P6 bytes of an indexed image seen through other colours."""
    seen = indexed.copy()
    seen.putpalette(list(triplets) + [0] * (768 - len(triplets)))
    return ppm_bytes(seen, work)


def black_and_white(indexed, work):
    """Index 0 black, index 1 white: how a reader that ignores a 1-bit
    page's colours shows it."""
    return through_palette(indexed, [0, 0, 0, 255, 255, 255], work)


def page_start(path, page):
    with open(path, "rb") as f:
        data = f.read(4100)
    if len(data) >= 4 and struct.unpack("<I", data[:4])[0] == 0x3ADE68B1:
        return struct.unpack("<I", data[4 + 4 * page:8 + 4 * page])[0]
    return 0


def header_of(path, page):
    with open(path, "rb") as f:
        f.seek(page_start(path, page))
        return f.read(128)


def raster_end(path, page):
    """The offset just after the run-length data of the page's rows."""
    start = page_start(path, page)
    header = header_of(path, page)
    planes, line = header[65], struct.unpack("<h", header[66:68])[0]
    height = struct.unpack("<h", header[10:12])[0] - struct.unpack("<h", header[6:8])[0] + 1
    wanted = planes * line * height
    with open(path, "rb") as f:
        f.seek(start + 128)
        data = f.read()
    at, got = 0, 0
    while got < wanted and at < len(data):
        byte = data[at]
        at += 1
        if byte >= 0xC0 and at < len(data):
            got += byte & 0x3F
            at += 1
        else:
            got += 1
    return start + 128 + at


def predict_header_map(work, path, page, ours_png):
    """A reader that takes the page's colours from the header's 16-colour map."""
    indexed = palette_image(ours_png)
    return through_palette(indexed, header_of(path, page)[16:64], work) if indexed else None


def predict_palette_after_raster(work, path, page, ours_png):
    """A reader that takes the 256 colours from right after the run-length
    data (skipping one byte for the marker) instead of the last 769 bytes."""
    indexed = palette_image(ours_png)
    with open(path, "rb") as f:
        f.seek(raster_end(path, page) + 1)
        triplets = f.read(768)
    return through_palette(indexed, triplets, work) if indexed and len(triplets) == 768 else None


def predict_pillow_dcx_8bit(work, path, page):
    """Pillow 9.4 decodes an 8-bit DCX page from absolute offset 128 (inside
    the directory) with the palette at the end of the file: the same as a
    plain PCX file made of the page's header followed by the DCX file's bytes
    from offset 128 on."""
    with open(path, "rb") as f:
        data = f.read()
    emulated = work.path("pillow-emulated.pcx")
    with open(emulated, "wb") as f:
        f.write(header_of(path, page) + data[128:])
    try:
        return ppm_of(emulated, work)
    except Exception:
        return None


IM_INVERTS = ("ImageMagick 6.9 shows 1-bit PCX inverted; GraphicsMagick, netpbm, Pillow, "
              "FFmpeg and the source agree")
IGNORES_TWO_COLOURS = "shows every 1-bit page black and white, ignoring its two header colours"
PILLOW_DCX_8BIT = ("Pillow 9.4 reads every 8-bit DCX page from file offset 128 with the "
                   "palette at the end of the file (checked by emulating it)")
PILLOW_DCX_MODES = "Pillow 9.4 cannot read a DCX page whose mode differs from page 1's"
PILLOW_NO_PACKED = "Pillow 9.4 reads no packed 2- or 4-bit pages and no 3-plane pages"


def ours_to_peers(matrix, work, rng):
    direction = "ours->peer"
    for bits in (1, 2, 4, 8, 24):
        for width in (13, 16):
            if bits == 2:
                # Two colours other than black and white, on a 1-bit page.
                variant = f"1-bit two colours width {width}"
                image = two_index_image(rng, width, 7, [200, 30, 40, 20, 90, 250])
                depth = 1
            else:
                variant = f"{bits}-bit {'odd' if width % 2 else 'even'} width {width}"
                image = source_image(rng, bits, width, 7)
                depth = bits
            png = save_png(image, work, f"src{bits}", 4 if bits == 4 else None)
            pcx = work.path(f"ours{bits}.pcx")
            result = run([work.tool, "add", pcx, png, "--plain", "--depth", str(depth)])
            if result.returncode != 0:
                matrix.add("pcxtool", variant, direction, DIFFERS,
                           "pcxtool failed: " + first_line(result.stderr))
                continue
            expected = ppm_bytes(image, work)
            # The page's own indices, as pcxtool reads them back.
            back = work.path("back.png")
            run([work.tool, "extract", pcx, back])
            indexed = palette_image(back)
            for peer, reader in PEERS:
                actual, why = reader(work, pcx, 0)
                known, note = None, ""
                if peer == "imagemagick" and depth == 1:
                    known = inverted(black_and_white(indexed, work) if bits == 2 else expected)
                    note = IM_INVERTS if bits != 2 else (
                        "ImageMagick 6.9 inverts 1-bit pages and " + IGNORES_TWO_COLOURS)
                elif peer in ("pillow", "ffmpeg", "graphicsmagick") and bits == 2:
                    name = {"pillow": "Pillow", "ffmpeg": "FFmpeg",
                            "graphicsmagick": "GraphicsMagick 1.3"}[peer]
                    known, note = black_and_white(indexed, work), name + " " + IGNORES_TWO_COLOURS
                unsupported = peer == "pillow" and bits == 4
                compare(matrix, peer, variant, direction, actual, why, expected, known,
                        note, unsupported)
                if unsupported and actual is None:
                    matrix.rows[-1] = matrix.rows[-1][:4] + (PILLOW_NO_PACKED,)


def ours_dcx(work, rng, layout, name):
    images = [source_image(rng, bits, 11 + 2 * i, 5 + i) for i, bits in enumerate(layout)]
    pngs = [save_png(img, work, f"{name}{i + 1}", 4 if bits == 4 else None)
            for i, (img, bits) in enumerate(zip(images, layout))]
    dcx = work.path(name + ".dcx")
    result = run([work.tool, "convert", *pngs, dcx])
    return images, dcx, (first_line(result.stderr) if result.returncode != 0 else "")


def ours_dcx_to_peers(matrix, work, rng):
    """DCX files read page by page: one whose 8-bit pages each have their own
    palette, with 1-, 4- and 24-bit pages among them (ImageMagick; Pillow's
    8-bit pages are checked against its known behaviour), and two of one
    depth each, 1 and 24 bits, for Pillow's non-8-bit pages."""
    direction = "ours->peer"
    for title, layout in (("mixed DCX", [8, 1, 8, 24, 4, 8]),
                          ("1-bit DCX", [1, 1, 1]), ("24-bit DCX", [24, 24, 24])):
        images, dcx, failure = ours_dcx(work, rng, layout, title.split()[0])
        if failure:
            matrix.add("pcxtool", title, direction, DIFFERS, "pcxtool failed: " + failure)
            continue
        for peer in ("netpbm", "ffmpeg"):
            matrix.add(peer, title, direction, UNSUPPORTED, f"{peer} reads no DCX files")
        for page, (image, bits) in enumerate(zip(images, layout)):
            variant = f"{title} page {page + 1} of {len(layout)}, {bits}-bit"
            expected = ppm_bytes(image, work)
            for peer, reader in PEERS:
                if peer in ("netpbm", "ffmpeg"):
                    continue
                actual, why = reader(work, dcx, page)
                known, note, unsupported = None, "", False
                if peer == "imagemagick" and bits == 1:
                    known, note = inverted(expected), IM_INVERTS
                if peer == "pillow" and bits == 8:
                    known, note = predict_pillow_dcx_8bit(work, dcx, page), PILLOW_DCX_8BIT
                if peer == "pillow" and bits != 8 and layout[0] != bits:
                    unsupported = True
                    why = PILLOW_NO_PACKED if bits == 4 else PILLOW_DCX_MODES
                compare(matrix, peer, variant, direction, actual, why, expected, known, note,
                        unsupported)


# ---- peers' files read by pcxtool ----

def ppm_file(image, work, name):
    path = work.path(name + ".ppm")
    image.convert("RGB").save(path, format="PPM")
    return path


def two_colours(rng, width, height):
    """A two-colour image whose colours are neither near each other nor hold
    a component of 1 (which two-colour pages cannot keep)."""
    return two_index_image(rng, width, height, [rng.randrange(2, 128) for _ in range(3)] +
                           [rng.randrange(130, 256) for _ in range(3)])


def netpbm_to_ours(matrix, work, rng):
    direction = "peer->ours"
    layouts = [
        ("packed 1 bit", 1, ["-packed"]),
        ("packed 1 bit, two colours", 0, ["-packed"]),
        ("1 plane of 1 bit", 1, ["-planes", "1"]),
        ("packed 2 bits", 2, ["-packed"]),
        ("2 planes of 1 bit", 2, ["-planes", "2"]),
        ("3 planes of 1 bit", 3, ["-planes", "3"]),
        ("packed 4 bits", 4, ["-packed"]),
        ("4 planes of 1 bit", 4, ["-planes", "4"]),
        ("8 bits", 8, ["-8bit"]),
        ("24 bits", 24, ["-24bit"]),
    ]
    for name, bits, options in layouts:
        for width in (13, 16):
            variant = f"ppmtopcx {name}, width {width}"
            image = two_colours(rng, width, 6) if bits == 0 else source_image(rng, bits, width, 6)
            source = ppm_file(image, work, "netpbm-src")
            pcx = work.path("netpbm.pcx")
            with open(pcx, "wb") as out:
                result = run([PPMTOPCX, *options, source], stdout=out)
            if result.returncode != 0:
                matrix.add("netpbm", variant, direction, UNSUPPORTED, first_line(result.stderr))
                continue
            actual, why = read_ours(work, pcx, 0)
            compare(matrix, "netpbm", variant, direction, actual, why, ppm_bytes(image, work))


# The writers of the ImageMagick family: the peer, its name in the matrix,
# the program and the options that choose the writing.
MAGICK_WRITERS = [
    ("imagemagick", "ImageMagick PCX", [CONVERT], []),
    ("imagemagick", "ImageMagick uncompressed PCX", [CONVERT], ["-compress", "none"]),
    ("graphicsmagick", "GraphicsMagick PCX", [GM, "convert"], []),
]

MAGICK_READERS = {"imagemagick": read_imagemagick, "graphicsmagick": read_graphicsmagick}

IM_WRITES_INVERTED = ("ImageMagick 6.9 writes 1-bit pages with every bit inverted under a "
                      "black-then-white map; FFmpeg reads exactly what pcxtool reads")


def black_and_white_palette(rng, width, height):
    """A bilevel image as a palette of black then white, which ImageMagick
    writes as a 1-bit page (a grey one it writes with three planes)."""
    return two_index_image(rng, width, height, [0, 0, 0, 255, 255, 255])


def page_file(work, path, page):
    """A plain PCX file of one page's bytes (the path itself for a PCX file),
    for readers of no DCX files."""
    if not is_dcx(path):
        return path
    with open(path, "rb") as f:
        data = f.read()
    offsets = struct.unpack("<1024I", data[4:4100])
    listed = offsets[:offsets.index(0)] if 0 in offsets else offsets
    end = listed[page + 1] if page + 1 < len(listed) else len(data)
    target = work.path("page.pcx")
    with open(target, "wb") as f:
        f.write(data[listed[page]:end])
    return target


def layout_of(path, page):
    """How a page is stored, as its header says: planes, bits, encoding."""
    header = header_of(path, page)
    stored = "uncompressed" if header[2] == 0 else "run-length"
    return f"{header[65]} x {header[3]} bits, {stored}"


def magick_case(matrix, work, writer, variant, pcx, page, expected):
    """One page a writer of the family stored, read by pcxtool."""
    peer = writer[0]
    direction = "peer->ours"
    actual, why = read_ours(work, pcx, page)
    known, note = None, ""
    header = header_of(pcx, page)
    if peer == "imagemagick" and header[3] == 1 and header[65] == 1:
        # A writer's fault is only known when another reader sees the page
        # as pcxtool does.
        if guarded(read_ffmpeg)(work, page_file(work, pcx, page), 0)[0] == actual:
            known, note = inverted(expected), IM_WRITES_INVERTED
    compare(matrix, peer, variant, direction, actual, why, expected, known, note)
    if matrix.rows[-1][3] == SAME:
        matrix.rows[-1] = matrix.rows[-1][:4] + (layout_of(pcx, page),)


def magick_to_ours(matrix, work, rng):
    """ImageMagick 6.9 writes pages with 8-bit planes (1 or 3), and one
    plane of 1 bit for an image of a black and white palette; GraphicsMagick
    1.3 writes 8-bit planes or one plane of 1 bit for a bilevel image, and
    every page uncompressed (ImageMagick does with -compress none)."""
    direction = "peer->ours"
    cases = [
        ("24-bit", 24, []),
        ("palette of 256", 8, []),
        ("palette of 16", 4, []),
        ("palette of 4", 2, []),
        ("bilevel", 1, []),
        ("black and white palette", 0, []),
        ("grey", 24, ["-colorspace", "gray"]),
    ]
    for writer in MAGICK_WRITERS:
        peer, title, program, writing = writer
        for name, bits, options in cases:
            for width in (13, 16):
                variant = f"{title} {name}, width {width}"
                # 20 rows: room for every index of 256, bytes from 0xC0 on
                # included, which run-length data cannot hold as they stand.
                image = (black_and_white_palette(rng, width, 20) if bits == 0
                         else source_image(rng, bits, width, 20))
                png = save_png(image, work, "magick-src")
                pcx = work.path("magick.pcx")
                result = run([*program, png, *options, *writing, pcx])
                if result.returncode != 0:
                    matrix.add(peer, variant, direction, UNSUPPORTED, first_line(result.stderr))
                    continue
                # What the writer meant to store: the source, or for its own
                # grey conversion its reading of its file.
                expected = ppm_bytes(image, work)
                if options:
                    expected, why = MAGICK_READERS[peer](work, pcx, 0)
                magick_case(matrix, work, writer, variant, pcx, 0, expected)
        layout = (24, 8, 4, 1, 8)
        images = [source_image(rng, bits, 17 + i, 16 + i) for i, bits in enumerate(layout)]
        pngs = [save_png(img, work, f"magick-page{i}") for i, img in enumerate(images)]
        dcx = work.path("magick.dcx")
        result = run([*program, *pngs, *writing, dcx])
        if result.returncode != 0:
            matrix.add(peer, title.replace("PCX", "DCX"), direction, UNSUPPORTED,
                       first_line(result.stderr))
            continue
        for page, image in enumerate(images):
            variant = f"{title.replace('PCX', 'DCX')} page {page + 1} of {len(images)}"
            magick_case(matrix, work, writer, variant, dcx, page, ppm_bytes(image, work))


def pillow_to_ours(matrix, work, rng):
    """Pillow writes PCX (not DCX) from modes 1, L, P and RGB."""
    direction = "peer->ours"
    for mode, bits in (("1", 1), ("L", 8), ("P", 8), ("RGB", 24)):
        for width in (13, 16):
            variant = f"Pillow PCX mode {mode}, width {width}"
            image = source_image(rng, bits, width, 6)
            if mode == "L":
                image = image.convert("L")
            pcx = work.path("pillow.pcx")
            image.save(pcx, format="PCX")
            actual, why = read_ours(work, pcx, 0)
            compare(matrix, "pillow", variant, direction, actual, why, ppm_bytes(image, work))


def ffmpeg_to_ours(matrix, work, rng):
    """FFmpeg converts the source to each of its PCX pixel formats (some
    lossily); what it meant to store is its own reading of its file."""
    direction = "peer->ours"
    for pix_fmt in ("rgb24", "pal8", "gray", "monob", "rgb8", "bgr8", "rgb4_byte", "bgr4_byte"):
        for width in (13, 16):
            variant = f"FFmpeg PCX {pix_fmt}, width {width}"
            image = source_image(rng, 24, width, 6)
            png = save_png(image, work, "ffmpeg-src")
            pcx = work.path(f"ffmpeg-{pix_fmt}.pcx")
            result = run([FFMPEG, "-nostdin", "-loglevel", "error", "-y", "-i", png,
                          "-pix_fmt", pix_fmt, "-c:v", "pcx", "-f", "image2", pcx])
            if result.returncode != 0:
                matrix.add("ffmpeg", variant, direction, UNSUPPORTED, first_line(result.stderr))
                continue
            expected, why = read_ffmpeg(work, pcx, 0)
            if expected is None:
                matrix.add("ffmpeg", variant, direction, UNSUPPORTED,
                           "FFmpeg cannot read its own file: " + why)
                continue
            actual, why = read_ours(work, pcx, 0)
            compare(matrix, "ffmpeg", variant, direction, actual, why, expected)


# ---- the corpus ----

# Pages of the corpus that pcxtool refuses on purpose: four planes of 8 bits
# (32 bits per pixel) is no depth the module supports; a page whose data
# ends before its last row (row 11 of 144) is written only with
# --keep-truncated.
CORPUS_REFUSED = {
    "kimageformats/read/dice_rgba.pcx",
    "kimageformats/write_basic/rgba.pcx",
    "kimageformats/write_format/Format_ARGB32.pcx",
    "pillow/pcx_overrun.bin",
}

VERSION_4_PRIMARIES = ("version 4 with 3 planes: the header's map holds no colours (palette "
                       "info 36743) and the module shows the eight primary colours, which make "
                       "the page legible; this peer uses the map's bytes")
VERSION_3_GREY = ("version 3 stores no palette: the module shows a grey ramp; this peer uses "
                  "the header's map, which holds unrelated bytes")
NETPBM_TWO_COLOURS = ("palette info 0 leaves the header's map unused, so the module and Pillow "
                      "and FFmpeg show black and white; pcxtoppm takes the map's red and black")
IM_PALETTE_AFTER_DATA = ("ImageMagick reads the 256 colours right after the image data; this "
                         "file has bytes there before the palette that ends the file, which is "
                         "the one the module reads")
GM_PALETTE_AFTER_DATA = IM_PALETTE_AFTER_DATA.replace("ImageMagick", "GraphicsMagick 1.3")
PILLOW_FOUR_PLANES = ("Pillow 9.4 assembles 4-plane 1-bit pixels differently; netpbm and FFmpeg "
                      "read what pcxtool reads")

# Corpus pages where a peer reads other pixels than pcxtool: why pcxtool's
# reading is the right one, and what the peer's reading is predicted to be
# (None: at least two other peers must read exactly what pcxtool reads).
CORPUS_KNOWN = {
    ("imagemagick", "kimageformats/read/ICONDOC.pcx"): (VERSION_4_PRIMARIES, predict_header_map),
    ("netpbm", "kimageformats/read/ICONDOC.pcx"): (VERSION_4_PRIMARIES, predict_header_map),
    ("ffmpeg", "kimageformats/read/ICONDOC.pcx"): (VERSION_4_PRIMARIES, predict_header_map),
    ("imagemagick", "twelvemonkeys/animals.pcx"): (VERSION_3_GREY, predict_header_map),
    ("netpbm", "twelvemonkeys/animals.pcx"): (VERSION_3_GREY, predict_header_map),
    ("ffmpeg", "twelvemonkeys/animals.pcx"): (VERSION_3_GREY, predict_header_map),
    ("graphicsmagick", "twelvemonkeys/animals.pcx"): (VERSION_3_GREY, predict_header_map),
    ("graphicsmagick", "kimageformats/read/ICONDOC.pcx"): (VERSION_4_PRIMARIES, predict_header_map),
    ("netpbm", "twelvemonkeys/CGA_BW.PCX"): (NETPBM_TWO_COLOURS, predict_header_map),
    ("imagemagick", "debian-heroes-data/erase.pcx"): (IM_PALETTE_AFTER_DATA,
                                                      predict_palette_after_raster),
    ("imagemagick", "kimageformats/read/ccbug_463951.pcx"): (IM_PALETTE_AFTER_DATA,
                                                             predict_palette_after_raster),
    ("graphicsmagick", "debian-heroes-data/erase.pcx"): (GM_PALETTE_AFTER_DATA,
                                                         predict_palette_after_raster),
    ("graphicsmagick", "kimageformats/read/ccbug_463951.pcx"): (GM_PALETTE_AFTER_DATA,
                                                                predict_palette_after_raster),
    ("pillow", "twelvemonkeys/rose.pcx"): (PILLOW_FOUR_PLANES, None),
    ("pillow", "pillow/p_4_planes.pcx"): (PILLOW_FOUR_PLANES, None),
}


def corpus_files(corpus):
    names = []
    for folder, _, files in os.walk(corpus):
        for name in files:
            if name.lower().endswith((".pcx", ".dcx", ".bin")):
                names.append(os.path.relpath(os.path.join(folder, name), corpus))
    return sorted(names)


def tool_json(work, path, page=None):
    command = [work.tool, "info", "--json", path] + (["--page", str(page + 1)] if page is not None else [])
    result = run(command)
    if result.returncode != 0:
        return None, first_line(result.stderr)
    return json.loads(result.stdout.decode()), ""


def corpus_rows(matrix, work, corpus):
    direction = "corpus"
    for name in corpus_files(corpus):
        path = os.path.join(corpus, name)
        facts, why = tool_json(work, path)
        if facts is None:
            result = UNSUPPORTED if name in CORPUS_REFUSED else DIFFERS
            matrix.add("pcxtool", name, direction, result, why)
            continue
        for page in range(facts["pages"]):
            variant = name if facts["pages"] == 1 else f"{name} page {page + 1}"
            png = work.path("ours.png")
            result = run([work.tool, "extract", path, png, "--page", str(page + 1)])
            if result.returncode != 0:
                outcome = UNSUPPORTED if name in CORPUS_REFUSED else DIFFERS
                matrix.add("pcxtool", variant, direction, outcome, first_line(result.stderr))
                continue
            ours = ppm_of(png, work)
            bits = facts["page"][page]["bitsPerPixel"]
            readings = {peer: reader(work, path, page) for peer, reader in PEERS}
            for peer, (actual, why) in readings.items():
                if actual is None:
                    matrix.add(peer, variant, direction, UNSUPPORTED, why)
                    continue
                known, note = None, ""
                if peer == "imagemagick" and bits == 1:
                    known, note = inverted(ours), IM_INVERTS
                if (peer, name) in CORPUS_KNOWN:
                    note, predict = CORPUS_KNOWN[(peer, name)]
                    if predict is not None:
                        known = predict(work, path, page, png)
                    else:
                        agreeing = [p for p, (a, _) in readings.items() if p != peer and a == ours]
                        known = actual if len(agreeing) >= 2 else None
                compare(matrix, peer, variant, direction, actual, why, ours, known, note)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default=os.path.join(root, "build", "linux", "bin", "pcxtool"))
    parser.add_argument("--corpus", default=os.path.join(os.path.dirname(root), "shared", "corpus"))
    parser.add_argument("--keep", help="keep the files made in this folder")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    for program in (args.tool, CONVERT, GM, PCXTOPPM, PPMTOPCX, FFMPEG):
        if shutil.which(program) is None:
            print(f"interop: {program} not found", file=sys.stderr)
            return 2
    folder = args.keep or tempfile.mkdtemp(prefix="pcx-interop-")
    os.makedirs(folder, exist_ok=True)
    work = Work(folder, os.path.abspath(args.tool))
    rng = random.Random(args.seed)
    matrix = Matrix()
    ours_to_peers(matrix, work, rng)
    ours_dcx_to_peers(matrix, work, rng)
    netpbm_to_ours(matrix, work, rng)
    magick_to_ours(matrix, work, rng)
    pillow_to_ours(matrix, work, rng)
    ffmpeg_to_ours(matrix, work, rng)
    # Without the sample files their rows are left out, in one line saying
    # where to put them; under CI=true that is a failure.
    required = os.environ.get("CI") == "true"
    if os.path.isdir(args.corpus):
        corpus_rows(matrix, work, args.corpus)
    else:
        missing = (f"no sample files at {args.corpus}: put the corpus there or configure with "
                   "-DPCX_CORPUS_DIR=<folder>" + (" (CI=true: required)" if required else ""))
        print(f"interop: {'' if required else 'skipped: '}{missing}", file=sys.stderr)
        matrix.add("pcxtool", "corpus", "corpus", DIFFERS if required else UNSUPPORTED, missing)
    matrix.print_table()
    if not args.keep:
        shutil.rmtree(folder, ignore_errors=True)
    return 1 if matrix.failures() else 0


if __name__ == "__main__":
    sys.exit(main())
