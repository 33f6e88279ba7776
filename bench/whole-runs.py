#!/usr/bin/env python3
"""Times whole runs of pcxtool and of other programs doing the same work.

    bench/whole-runs.py [BUILD_DIR]

BUILD_DIR holds bin/pcxtool, bin/pcx_bench_gen and bin/png_read_rows
(default build/bench). Environment:
    RUNS=3            pairs of runs per peer and input (see CELL_SECONDS)
    CELL_SECONDS=3    fewer pairs (2 at least) where RUNS pairs would take longer
    SLOW_SECONDS=6    a peer whose run takes longer is timed on one pair
    RUN_LIMIT=15      a run still going after this many seconds is stopped, its cell
                      says so, and the program is not timed on that row
    INPUTS="..."      inputs (default: every one pcx_bench_gen writes)
    TOOLS="..."       peers (default: ffmpeg im gm netpbm pillow); pcxtool always runs
    TABLES="..."      tables (default: pnm pnm-pcx png-pcx stored-pcx pcx-png)
    WORK=DIR          scratch folder (default: a new one under /tmp, removed at the end)
    PYTHON=...        the Python that has Pillow (default /usr/bin/python3)

Every program reads the same file and writes the same format to a file. Each
output is checked to be the input's picture before any time is taken: Netpbm
outputs against the generated picture, PCX and DCX outputs decoded by netpbm's
pcxtoppm, PNG outputs by netpbm's pngtopnm. Then, for each input and peer, the
two commands run in turn (pcxtool, peer, pcxtool, peer ...), each a whole
process from its start to its exit, outputs removed between runs; each pair
gives the ratio of the peer's time to ours. The tables are printed as
Markdown on standard output, progress on standard error.
"""
import concurrent.futures
import filecmp
import glob
import os
import platform
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "bench"))
BIN = os.path.join(BUILD, "bin")
PCXTOOL = os.path.join(BIN, "pcxtool")
GEN = os.path.join(BIN, "pcx_bench_gen")
PNG_READ_ROWS = os.path.join(BIN, "png_read_rows")
RUNS = int(os.environ.get("RUNS", "3"))
CELL_SECONDS = float(os.environ.get("CELL_SECONDS", "3"))
PYTHON = os.environ.get("PYTHON", "/usr/bin/python3")
RUN_LIMIT = float(os.environ.get("RUN_LIMIT", "15"))
SLOW_SECONDS = float(os.environ.get("SLOW_SECONDS", "6"))
OVER_LIMIT = -1.0  # what run() returns for a run stopped at RUN_LIMIT
# The real ImageMagick, whatever a "convert" earlier on PATH stands for.
IM_CONVERT = "/usr/bin/convert-im6.q16" if os.access("/usr/bin/convert-im6.q16", os.X_OK) else "convert"
PEERS = os.environ.get("TOOLS", "ffmpeg im gm netpbm pillow").split()
TABLES = os.environ.get("TABLES", "pnm pnm-pcx png-pcx stored-pcx pcx-png").split()
LABELS = {"ours": "pcxtool", "ffmpeg": "ffmpeg", "im": "ImageMagick", "gm": "GraphicsMagick",
          "netpbm": "netpbm", "pillow": "Pillow", "libpng": "libpng alone"}
NETPBM_KIND = {1: "pbm", 8: "pgm", 24: "ppm"}

# Pillow's side of each job, as one small script run by the Python that has it.
PILLOW_SCRIPT = r'''
import sys
from PIL import Image
job, source, target = sys.argv[1:4]
image = Image.open(source)
if job == "save":          # PCX, or PNG with Pillow's defaults, from one picture
    image.save(target)
    sys.exit(0)
for frame in range(getattr(image, "n_frames", 1)):
    image.seek(frame)
    page = image
    if job == "ppm" and page.mode != "RGB":
        page = page.convert("RGB")
    elif job == "pgm" and page.mode != "L":
        page = page.convert("L")
    name = target % (frame + 1) if "%" in target else target
    page.save(name, "PPM" if job in ("pbm", "pgm", "ppm") else "PNG")
'''


STARTED = time.time()


def log(*words):
    print("whole-runs: %4.0f s:" % (time.time() - STARTED), *words, file=sys.stderr, flush=True)


def output(*argv):
    """What a command prints, or '' when it cannot run."""
    try:
        done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        return done.stdout.decode(errors="replace").strip()
    except OSError:
        return ""


# ---- Inputs

class Input:
    def __init__(self, line, folder):
        name, file, width, height, pages, raster = line.split()
        self.name, self.width, self.height = name, int(width), int(height)
        self.pages, self.raster = int(pages), int(raster)
        self.pcx = os.path.join(folder, file)
        self.dcx = self.pages > 1
        kinds = {".pbm": "pbm", ".pgm": "pgm", ".ppm": "ppm"}
        stem = os.path.join(folder, name)
        pnms = [stem + "-p%d" % p for p in range(1, self.pages + 1)] if self.dcx else [stem]
        self.kind = next(k for e, k in kinds.items() if os.path.exists(pnms[0] + e))
        self.pnm = [p + "." + self.kind for p in pnms]
        # The PNGs people have (Pillow's default save, netpbm's pnmtopng's
        # default: filtered, zlib level 6) and a stored one (no filtering,
        # no compression).
        self.png = {source: [p + "-" + source + ".png" for p in pnms] for source in ("pillow", "pnmtopng", "stored")}


def write_inputs(folder, wanted):
    """Writes the inputs, and their PNGs four at a time."""
    subprocess.run([GEN, "write", folder], check=True)
    inputs = [Input(line, folder) for line in open(os.path.join(folder, "inputs.txt")) if line.strip()]
    inputs = [item for item in inputs if not wanted or item.name in wanted]
    commands = []
    for item in inputs:
        for pnm, pillow, pnmtopng, stored in zip(item.pnm, *item.png.values()):
            commands += [
                ([PYTHON, "-c", "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])",
                  pnm, pillow], None),
                (["pnmtopng", pnm], pnmtopng),
                (["pnmtopng", "-nofilter", "-compression=0", pnm], stored)]

    def make(command):
        argv, target = command
        with open(target or os.devnull, "wb") as out:
            subprocess.run(argv, stdout=out, stderr=subprocess.DEVNULL, check=True)

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        list(pool.map(make, commands))
    return inputs


def warm(folder):
    """Reads every input once, so that the first timed run finds them in the page cache."""
    for path in glob.glob(os.path.join(folder, "*")):
        with open(path, "rb") as file:
            while file.read(1 << 20):
                pass


# ---- Commands: each is a list of stages (argv lists, piped from one to the
# next when there are several), the file the last stage's standard output
# goes to (or None) and the pattern of the files it writes (%d: page number,
# in whatever numbering the program uses).

class Job:
    def __init__(self, stages, pattern, stdout=None):
        self.stages, self.pattern, self.stdout = stages, pattern, stdout

    def outputs(self):
        """The files written, in page order."""
        if self.pattern is None:
            return []
        if "%d" not in self.pattern:
            return [self.pattern] if os.path.exists(self.pattern) else []
        head, tail = self.pattern.split("%d")
        found = []
        for path in glob.glob(glob.escape(head) + "*" + glob.escape(tail)):
            number = path[len(head):len(path) - len(tail)]
            if number.isdigit():
                found.append((int(number), path))
        return [path for _, path in sorted(found)]

    def clear(self):
        for path in self.outputs():
            os.unlink(path)


def ffmpeg(source, codec, target, filters=()):
    return ["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", source, *filters, "-c:v", codec,
            "-f", "image2", "-update", "1", target]


def pnm_job(tool, item, out):
    """PCX (or DCX) to the picture's own Netpbm kind."""
    kind = item.kind
    single = out + "." + kind
    pages = out + "-%d." + kind
    if tool == "ours":
        if item.dcx:
            return Job([[PCXTOOL, "extract", item.pcx, pages, "--all"]], pages)
        return Job([[PCXTOOL, "extract", item.pcx, single]], single)
    if tool == "ffmpeg" and not item.dcx:
        # ffmpeg's palette-to-grey conversion rounds some greys one off; the
        # red of the exact RGB conversion is the grey.
        filters = ["-vf", "format=rgb24,extractplanes=r"] if kind == "pgm" else []
        return Job([ffmpeg(item.pcx, kind, single, filters)], single)
    if tool == "im":
        # ImageMagick writes the samples of a page of 1-bit planes in 1 bit
        # (PPM of maximum 1) unless told their depth.
        if item.dcx:
            return Job([[IM_CONVERT, item.pcx, "-depth", "8", "+adjoin", kind + ":" + pages]], pages)
        return Job([[IM_CONVERT, item.pcx, "-depth", "8", kind + ":" + single]], single)
    if tool == "gm":
        if item.dcx:
            return Job([["gm", "convert", item.pcx, "+adjoin", kind + ":" + pages]], pages)
        return Job([["gm", "convert", item.pcx, kind + ":" + single]], single)
    if tool == "netpbm" and not item.dcx:
        # pcxtoppm writes PPM only: netpbm's own converters make the kind.
        stages = [["pcxtoppm", item.pcx]]
        if kind in ("pgm", "pbm"):
            stages.append(["ppmtopgm"])
        if kind == "pbm":
            stages.append(["pgmtopbm", "-threshold"])
        return Job(stages, single, stdout=single)
    if tool == "pillow":
        pattern = pages if item.dcx else single
        return Job([[PYTHON, PILLOW_FILE, kind, item.pcx, pattern]], pattern)
    return None


def pcx_job(tool, item, sources, out):
    """The same picture (each page's file in SOURCES) to a PCX or DCX file."""
    target = out + (".dcx" if item.dcx else ".pcx")
    png = sources[0].endswith(".png")
    if tool == "ours":
        return Job([[PCXTOOL, "convert", *sources, target]], target)
    if tool == "libpng":
        return Job([[PNG_READ_ROWS, *sources]], None) if png else None
    if tool == "im":
        return Job([[IM_CONVERT, *sources, target]], target)
    if tool == "gm":
        # GraphicsMagick writes a PNG's picture as an uncompressed PCX unless told.
        return Job([["gm", "convert", *sources, "-compress", "RLE", target]], target)
    if item.dcx:
        return None
    if tool == "ffmpeg":
        return Job([ffmpeg(sources[0], "pcx", target)], target)
    if tool == "netpbm":
        # ppmtopcx reads Netpbm only: a PNG goes through pngtopnm first.
        stages = ([["pngtopnm", sources[0]], ["ppmtopcx"]] if png else [["ppmtopcx", sources[0]]])
        return Job(stages, target, stdout=target)
    if tool == "pillow":
        return Job([[PYTHON, PILLOW_FILE, "save", sources[0], target]], target)
    return None


def png_job(tool, item, out):
    """PCX (or DCX) to PNG, with each program's default compression."""
    single = out + ".png"
    pages = out + "-%d.png"
    if tool == "ours":
        if item.dcx:
            return Job([[PCXTOOL, "extract", item.pcx, pages, "--all"]], pages)
        return Job([[PCXTOOL, "extract", item.pcx, single]], single)
    if tool == "ffmpeg" and not item.dcx:
        return Job([ffmpeg(item.pcx, "png", single)], single)
    if tool == "im":
        if item.dcx:
            return Job([[IM_CONVERT, item.pcx, "+adjoin", pages]], pages)
        return Job([[IM_CONVERT, item.pcx, single]], single)
    if tool == "gm":
        if item.dcx:
            return Job([["gm", "convert", item.pcx, "+adjoin", pages]], pages)
        return Job([["gm", "convert", item.pcx, single]], single)
    if tool == "netpbm" and not item.dcx:
        return Job([["pcxtoppm", item.pcx], ["pnmtopng"]], single, stdout=single)
    if tool == "pillow":
        pattern = pages if item.dcx else single
        return Job([[PYTHON, PILLOW_FILE, "png", item.pcx, pattern]], pattern)
    return None


# ---- Running and checking

def run(job):
    """Seconds from the first stage's start to the last one's exit, or None if a stage failed."""
    job.clear()
    start = time.perf_counter()
    sink = open(job.stdout, "wb") if job.stdout else subprocess.DEVNULL
    processes = []
    previous = None
    for number, argv in enumerate(job.stages):
        last = number == len(job.stages) - 1
        process = subprocess.Popen(argv, stdin=previous.stdout if previous else subprocess.DEVNULL,
                                   stdout=sink if last else subprocess.PIPE, stderr=subprocess.DEVNULL)
        if previous:
            previous.stdout.close()
        processes.append(process)
        previous = process
    # A plain wait returns as the process exits; a wait with a time-out
    # polls, in steps of up to 50 ms. The limit is a timer that stops them.
    stopped = threading.Event()

    def stop():
        stopped.set()
        for process in processes:
            process.kill()

    limit = threading.Timer(RUN_LIMIT, stop)
    limit.start()
    codes = [process.wait() for process in processes]
    elapsed = time.perf_counter() - start
    limit.cancel()
    if job.stdout:
        sink.close()
    if stopped.is_set():
        return OVER_LIMIT
    return elapsed if not any(codes) else None


def compare(item, page, path, reference):
    """'same', or what is wrong with the picture in PATH (any Netpbm kind) as page PAGE of ITEM.
    A file of the same bytes as REFERENCE[page], already found to be the page, is the page;
    the first file found to be the page becomes REFERENCE[page]."""
    known = reference.get(page)
    if known and filecmp.cmp(path, known, shallow=False):
        return "same"
    done = subprocess.run([GEN, "check", item.name, str(page), "pnm", path], stdout=subprocess.PIPE)
    verdict = done.stdout.decode().strip()
    if verdict != "same":
        return verdict.replace("differs: ", "differs, ") or "no verdict"
    if not known:
        reference[page] = path + ".reference"
        shutil.copyfile(path, reference[page])
    return "same"


def decoded(path, decoder, scratch):
    """PATH decoded to a Netpbm file by a netpbm program; the new file, or None."""
    with open(scratch, "wb") as out:
        done = subprocess.run([decoder, path], stdout=out, stderr=subprocess.DEVNULL)
    return scratch if done.returncode == 0 else None


def dcx_pages(path):
    """The pages of a DCX file as files beside it, or None if it is not one."""
    data = open(path, "rb").read()
    header = open(os.path.join(HERE, "..", "filter", "pcx_format.h")).read()

    def constant(name):
        return int(re.search(r"#define %s (0x[0-9A-Fa-f]+|[0-9]+)u?\s" % name, header).group(1), 0)

    if len(data) < 8 or struct.unpack_from("<I", data)[0] != constant("DCX_MAGIC"):
        return None
    slot = constant("DCX_SLOT_SIZE")
    offsets = []
    for number in range(1, constant("DCX_MAX_PAGES") + 1):
        offset = struct.unpack_from("<I", data, slot * number)[0]
        if offset == 0:
            break
        offsets.append(offset)
    ends = sorted(offsets) + [len(data)]
    pages = []
    for number, offset in enumerate(offsets, 1):
        page = "%s.page%d.pcx" % (path, number)
        with open(page, "wb") as out:
            out.write(data[offset:min(end for end in ends if end > offset)])
        pages.append(page)
    return pages


def pcx_kind(path):
    """A PCX page's bits per pixel and planes, as '8x3'."""
    header = open(path, "rb").read(66)
    return "%dx%d" % (header[3], header[65]) if len(header) == 66 else "?"


def check(table, item, job, reference):
    """'same', with the PCX kind written for PCX outputs ('same 8x1'), or what is wrong."""
    files = job.outputs()
    if table in ("pnm-pcx", "png-pcx", "stored-pcx"):
        if len(files) != 1:
            return "no output"
        pages = dcx_pages(files[0]) if item.dcx else files
        if pages is None or len(pages) != item.pages:
            return "differs, not a DCX file of %d pages" % item.pages
        kinds = []
        for number, page in enumerate(pages, 1):
            picture = decoded(page, "pcxtoppm", page + ".ppm")
            verdict = compare(item, number, picture, reference) if picture else "differs, pcxtoppm cannot read it"
            if verdict != "same":
                return "page %d %s" % (number, verdict) if item.dcx else verdict
            kinds.append(pcx_kind(page))
        return "same " + "/".join(sorted(set(kinds)))
    if len(files) != item.pages:
        return "differs, %d files for %d pages" % (len(files), item.pages)
    for number, path in enumerate(files, 1):
        picture = decoded(path, "pngtopnm", path + ".pnm") if table == "pcx-png" else path
        if table == "pnm" and not open(path, "rb").read(2) == {"pbm": b"P4", "pgm": b"P5", "ppm": b"P6"}[item.kind]:
            return "differs, not a binary %s file" % item.kind.upper()
        verdict = compare(item, number, picture, reference) if picture else "differs, pngtopnm cannot read it"
        if verdict != "same":
            return "page %d %s" % (number, verdict) if item.dcx else verdict
    return "same"


class Cell:
    """One program's figures on one row: its median seconds, the pairs' ratios, or why there are none."""
    def __init__(self, error=None, seconds=None, ratios=None, size=None, note=None):
        self.error, self.seconds, self.ratios, self.size, self.note = error, seconds, ratios, size, note


def verdict_of(table, item, tool, job, reference):
    if tool == "libpng":
        read = output(*job.stages[0]).splitlines()
        return "same" if read == ["%d %d" % (item.width, item.height)] * item.pages else "differs, read " + ", ".join(read)
    return check(table, item, job, reference)


def checked_cell(table, item, tool, job, reference):
    """The cell of a program whose output was just written: empty if it is the picture, else the error."""
    verdict = verdict_of(table, item, tool, job, reference)
    if not verdict.startswith("same"):
        log("   ", table, item.name, LABELS[tool] + ":", verdict)
        return Cell(error=verdict)
    size = sum(os.path.getsize(path) for path in job.outputs()) if table == "pcx-png" else None
    return Cell(size=size, note=verdict[5:] or None)


def measure_row(table, item, make):
    """Checks every program's output on ITEM and times each peer against pcxtool; (ours, {tool: Cell}).

    pcxtool runs once first and its output is checked. Then for each peer: a
    pair (pcxtool, peer), the peer's output checked, and, if it is the
    picture, more pairs: RUNS in all, fewer (2 at least) where a pair takes
    more than CELL_SECONDS / RUNS, and that one pair alone for a peer whose
    run took more than SLOW_SECONDS."""
    tools = ["ours"] + (["libpng"] if table in ("png-pcx", "stored-pcx") else []) + PEERS
    jobs = {tool: make(tool) for tool in tools}
    reference = {}
    cells = {tool: Cell(error="-") for tool in tools if jobs[tool] is None}
    ours = jobs["ours"]
    if run(ours) in (None, OVER_LIMIT):
        cells["ours"] = Cell(error="failed")
    else:
        cells["ours"] = checked_cell(table, item, "ours", ours, reference)
    if cells["ours"].error:
        return None, {tool: cells.get(tool, Cell(error="not run")) for tool in tools}
    ours_times = []
    for tool in tools[1:]:
        if tool in cells:
            continue
        job = jobs[tool]
        first = run(ours), run(job)
        if first[1] == OVER_LIMIT:
            cells[tool] = Cell(error="over %g s" % RUN_LIMIT)
            continue
        if None in first or OVER_LIMIT in first:
            cells[tool] = Cell(error="failed")
            continue
        cells[tool] = cell = checked_cell(table, item, tool, job, reference)
        if cell.error:
            continue
        pairs = max(min(2, RUNS), min(RUNS, int(CELL_SECONDS / sum(first))))
        if first[1] > SLOW_SECONDS:
            pairs = 1
        log("   ", table, item.name, "pcxtool and", LABELS[tool], "x", pairs)
        timed = [first] + [(run(ours), run(job)) for _ in range(pairs - 1)]
        if any(None in pair or OVER_LIMIT in pair for pair in timed):
            cells[tool] = Cell(error="failed")
            continue
        ours_times += [a for a, _ in timed]
        if tool == "libpng":
            cell.ratios = [a / b for a, b in timed]
        else:
            cell.ratios = [b / a for a, b in timed]
        cell.seconds = statistics.median(b for _, b in timed)
    if not ours_times:
        ours_times = [seconds for seconds in (run(ours) for _ in range(RUNS)) if seconds not in (None, OVER_LIMIT)]
    cells["ours"].seconds = statistics.median(ours_times) if ours_times else None
    return cells["ours"].seconds, cells


# ---- Tables

TITLES = {
    "pnm": "PCX to the picture's Netpbm kind (PBM, PGM or PPM)",
    "pnm-pcx": "Netpbm to PCX (the same Netpbm file for every program)",
    "png-pcx": "PNG as people have them to PCX (Pillow's default save; pnmtopng's default: filtered, level 6)",
    "stored-pcx": "Stored PNG (no filtering, no compression) to PCX",
    "pcx-png": "PCX to PNG, each program's default compression",
}


def milliseconds(seconds):
    return "%.0f" % (seconds * 1000) if seconds >= 0.0095 else "%.1f" % (seconds * 1000)


def ratio_text(ratios):
    if len(ratios) == 1:
        return "%.2f (1 pair)" % ratios[0]
    return "%.2f (%.2f-%.2f)" % (statistics.median(ratios), min(ratios), max(ratios))


def print_table(table, rows):
    peers = PEERS
    extra = ["libpng"] if table in ("png-pcx", "stored-pcx") else []
    print()
    print("### " + TITLES[table])
    print()
    heading = ["input"] + (["PNG from"] if table == "png-pcx" else [])
    heading += ["raster MB", "pcxtool ms"] + ["%s ms" % LABELS[t] for t in extra + peers]
    if extra:
        heading.append("pcxtool / libpng alone")
    heading.append("fastest peer / pcxtool")
    if table == "pcx-png":
        heading += ["%s KB" % LABELS[t] for t in ["ours"] + peers] + ["pcxtool size / Pillow's"]
    print("| " + " | ".join(heading) + " |")
    print("|" + "---|" * len(heading))
    kinds = []
    for item, source, ours, cells in rows:
        line = ["`%s`" % item.name] + ([source] if table == "png-pcx" else [])
        line += ["%.1f" % (item.raster / 1e6), milliseconds(ours) if ours else cells["ours"].error or "-"]
        for tool in extra + peers:
            cell = cells[tool]
            line.append(cell.error if cell.error else milliseconds(cell.seconds))
            if cell.note and cells["ours"].note and cell.note != cells["ours"].note:
                row = "`%s`%s (pcxtool %s)" % (item.name, " from " + source if source else "", cells["ours"].note)
                if not kinds or kinds[-1][0] != row:
                    kinds.append((row, []))
                kinds[-1][1].append("%s %s" % (LABELS[tool], cell.note))
        if extra:
            line.append(ratio_text(cells["libpng"].ratios) if cells["libpng"].ratios else "-")
        timed = [t for t in peers if cells[t].ratios]
        if timed and ours:
            fastest = min(timed, key=lambda t: cells[t].seconds)
            line.append("%s: %s" % (LABELS[fastest], ratio_text(cells[fastest].ratios)))
        else:
            line.append("-")
        if table == "pcx-png":
            for tool in ["ours"] + peers:
                size = cells[tool].size
                line.append("%.0f" % (size / 1000) if size is not None and not cells[tool].error else "-")
            mine, pillow = cells["ours"].size, cells.get("pillow", Cell()).size
            line.append("%.2f" % (mine / pillow) if mine and pillow and not cells["pillow"].error else "-")
        print("| " + " | ".join(line) + " |")
    if kinds:
        print()
        print("PCX pages of another kind than pcxtool's (bits per plane x planes): " +
              "; ".join("%s: %s" % (row, ", ".join(tools)) for row, tools in kinds) + ".")


def load():
    return "load average %.2f %.2f %.2f" % os.getloadavg()


def versions():
    first = lambda text: text.splitlines()[0] if text else "not found"
    netpbm = output("dpkg-query", "-W", "-f", "${Version}", "netpbm")
    return [
        "pcxtool: " + first(output(PCXTOOL, "--version")) + "; its PNG library: " + first(output(PNG_READ_ROWS, "--version")),
        "ffmpeg: " + first(output("ffmpeg", "-version")),
        "ImageMagick: " + first(output(IM_CONVERT, "-version")).replace("Version: ", ""),
        "GraphicsMagick: " + first(output("gm", "version")),
        "netpbm: " + (netpbm or "not found"),
        "Pillow: " + first(output(PYTHON, "-c", "import PIL, sys; print(PIL.__version__, 'on Python', sys.version.split()[0])")),
    ]


def machine():
    model = ""
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    return "%s, %d cores, %s" % (model or platform.processor(), os.cpu_count(), platform.platform())


def main():
    for needed in (PCXTOOL, GEN, PNG_READ_ROWS):
        if not os.access(needed, os.X_OK):
            sys.exit("whole-runs: %s not built (cmake --preset bench && cmake --build --preset bench)" % needed)
    for program in ("pcxtoppm", "pngtopnm", "pnmtopng"):
        if shutil.which(program) is None:
            sys.exit("whole-runs: netpbm's %s is required to check the outputs" % program)
    global PILLOW_FILE
    work = os.environ.get("WORK") or tempfile.mkdtemp(prefix="pcx-whole-runs.")
    keep = bool(os.environ.get("WORK"))
    folder, out = os.path.join(work, "in"), os.path.join(work, "out")
    os.makedirs(folder, exist_ok=True)
    os.makedirs(out, exist_ok=True)
    PILLOW_FILE = os.path.join(work, "pillow_job.py")
    with open(PILLOW_FILE, "w") as file:
        file.write(PILLOW_SCRIPT)
    began, load_before = time.time(), load()
    try:
        log("writing the inputs and their PNGs to", folder)
        inputs = write_inputs(folder, os.environ.get("INPUTS", "").split())
        warm(folder)
        results = {}
        for table in TABLES:
            rows = []
            for item in inputs:
                sources = {"pnm": [None], "pcx-png": [None], "pnm-pcx": ["pnm"],
                           "png-pcx": ["pillow", "pnmtopng"], "stored-pcx": ["stored"]}[table]
                for source in sources:
                    log(table, item.name, source or "")
                    stem = os.path.join(out, "%s-%s" % (table, item.name) + ("-" + source if source else ""))
                    if table == "pnm":
                        make = lambda tool: pnm_job(tool, item, "%s-%s" % (stem, tool))
                    elif table == "pcx-png":
                        make = lambda tool: png_job(tool, item, "%s-%s" % (stem, tool))
                    else:
                        files = item.pnm if source == "pnm" else item.png[source]
                        make = lambda tool: pcx_job(tool, item, files, "%s-%s" % (stem, tool))
                    ours, cells = measure_row(table, item, make)
                    rows.append((item, source if table == "png-pcx" else None, ours, cells))
                    for path in glob.glob(stem + "*"):
                        os.unlink(path)
            results[table] = rows
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)

    print("## Whole runs: pcxtool and other programs doing the same work")
    print()
    print("- command: `%s`" % " ".join(
        ["%s=%s" % (name, os.environ[name]) for name in ("RUNS", "CELL_SECONDS", "SLOW_SECONDS", "RUN_LIMIT", "INPUTS", "TOOLS", "TABLES")
         if os.environ.get(name)] + ["bench/whole-runs.py"] + sys.argv[1:]))
    print("- commit: %s; date: %s; took %.0f s" % (
        output("git", "-C", HERE, "rev-parse", "--short", "HEAD"), time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(began)),
        time.time() - began))
    print("- machine: %s; %s before, %s after" % (machine(), load_before, load()))
    for line in versions():
        print("- " + line)
    print("- each cell: the median of a program's whole runs in ms (pcxtool's over all its runs on the row); "
          "ratios: the median of the pairs' ratios (min-max); %d pairs per peer, fewer (2 at least) where a pair "
          "takes over %g s / %d, one (marked `1 pair`) for a peer whose run takes over %g s" %
          (RUNS, CELL_SECONDS, RUNS, SLOW_SECONDS))
    print("- `-`: the program cannot do it; an error in a cell: its output was not the picture, and it was not timed; "
          "over %g s: its run was stopped there (`RUN_LIMIT`)" % RUN_LIMIT)
    for table in TABLES:
        print_table(table, results[table])


if __name__ == "__main__":
    main()
