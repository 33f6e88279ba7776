#!/usr/bin/python3
"""pcxtool's Netpbm output beside `extract --raw` of the same page: what
writing the picture's Netpbm kind costs over handing on the rows as the load
delivers them. The whole runs against other programs are whole-runs.py's.

    /usr/bin/python3 bench/pnm-raw.py [BUILD_DIR]

BUILD_DIR holds bin/pcxtool and bin/pcx_bench_gen (default build/bench).
Environment: RUNS (pairs, default 5), INPUTS (default "fax1 photo8 runs8
photo24 ega4"), WORK (scratch folder, default a new one, removed at the end).

Each pair runs the Netpbm extract then the --raw one; the ratio is taken pair
by pair. Before any time, the Netpbm output is decoded by netpbm and must be
the picture netpbm's own pcxtoppm makes of the file.
"""
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "bench"))
RUNS = int(os.environ.get("RUNS", "5"))
INPUTS = os.environ.get("INPUTS", "fax1 photo8 runs8 photo24 ega4").split()
PCXTOOL = os.path.join(BUILD, "bin", "pcxtool")
GEN = os.path.join(BUILD, "bin", "pcx_bench_gen")


def picture(decode):
    """The md5 of the PPM (maxval 255) a netpbm pipeline prints, or 'undecodable'."""
    rows = subprocess.run(decode + " | ppmtoppm | pnmdepth 255", shell=True, capture_output=True,
                          check=False).stdout
    return hashlib.md5(rows).hexdigest() if rows else "undecodable"


def timed(argv):
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
    took = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("pnm-raw: %s: %s" % (" ".join(argv), done.stderr.decode(errors="replace").strip()[:200]))
    return took


def row(work, name):
    source = os.path.join(work, name + ".pcx")
    pnm, raw = os.path.join(work, "ours.pnm"), os.path.join(work, "ours.raw")
    commands = [[PCXTOOL, "extract", source, pnm], [PCXTOOL, "extract", "--raw", source, raw]]
    for argv in commands:
        timed(argv)
    if picture("cat " + pnm) != picture("pcxtoppm " + source):
        return "| `%s` | error: the Netpbm output is not the picture | | | | |" % name
    pairs = [[timed(argv) for argv in commands] for _ in range(RUNS)]
    ratios = [a / b for a, b in pairs]
    return "| `%s` | %.0f | %.0f | %.2f (%.2f-%.2f) | %d | %d |" % (
        name, statistics.median(p[0] for p in pairs) * 1000, statistics.median(p[1] for p in pairs) * 1000,
        statistics.median(ratios), min(ratios), max(ratios), os.path.getsize(pnm), os.path.getsize(raw))


def main():
    work = os.environ.get("WORK") or tempfile.mkdtemp(prefix="pnm-raw.")
    made = "WORK" not in os.environ
    load = lambda: " ".join(open("/proc/loadavg").read().split()[:3])
    try:
        subprocess.run([GEN, "write", work], check=True, stdout=subprocess.DEVNULL)
        commit = subprocess.run(["git", "-C", HERE, "rev-parse", "--short", "HEAD"], capture_output=True,
                                text=True, check=False).stdout.strip()
        before = load()
        rows = [row(work, name) for name in INPUTS]
        print("### Netpbm output against the rows alone (`extract --raw`)\n")
        print("`RUNS=%d bench/pnm-raw.py` at commit %s, %s, %d processors, load %s before, %s after\n" % (
            RUNS, commit, time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), os.cpu_count(), before, load()))
        print("| input | Netpbm ms | --raw ms | Netpbm / --raw (min-max) | Netpbm bytes | --raw bytes |")
        print("|---|---|---|---|---|---|")
        print("\n".join(rows))
    finally:
        if made:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
