#!/usr/bin/python3
"""Whole runs of PCX to PNG and PCX to Netpbm: pcxtool beside each peer.

    /usr/bin/python3 bench/png-pnm-output.py [BUILD_DIR]

BUILD_DIR holds bin/pcxtool and bin/pcx_bench_gen (default build/bench).
Environment: RUNS (timed turns, default 3; at least 5 for the --raw table), INPUTS (default
"fax1 photo8 photo24 ega4"), PEERS (default "pillow im gm ffmpeg netpbm"),
WORK (scratch folder, default a new one under /tmp, removed at the end).

Every program reads the same PCX file and writes the same format to a file:
PNG (each at its default settings) and Netpbm (PBM, PGM or PPM as each
chooses). The commands run in turns, ours then each peer, RUNS times; a
figure is the median of a program's times and the ratio the median of the
pair-by-pair ratios. Before any figure is printed, each output is decoded
(pngtopnm, ppmtoppm) and must be our picture; a mismatch prints an error.
For PNG output the file size is given beside Pillow's default save.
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
RUNS = int(os.environ.get("RUNS", "3"))
INPUTS = os.environ.get("INPUTS", "fax1 photo8 photo24 ega4").split()
PEERS = os.environ.get("PEERS", "pillow im gm ffmpeg netpbm").split()
PCXTOOL = os.path.join(BUILD, "bin", "pcxtool")
GEN = os.path.join(BUILD, "bin", "pcx_bench_gen")
IM = "/usr/bin/convert-im6.q16" if os.path.exists("/usr/bin/convert-im6.q16") else "/usr/bin/convert"
PY = "/usr/bin/python3"


def command(program, source, out, kind):
    """The shell command with which program writes source as kind (png or pnm) to out."""
    if program == "ours":
        return f"{PCXTOOL} extract {source} {out}"
    if program == "pillow" and kind == "pnm":
        # PPM takes no palette: a palette page is expanded, as the others do.
        return (f"{PY} -c \"from PIL import Image; im = Image.open('{source}'); "
                f"(im.convert('RGB') if im.mode == 'P' else im).save('{out}')\"")
    if program == "pillow":
        return f"{PY} -c \"from PIL import Image; Image.open('{source}').save('{out}')\""
    if program == "im":
        return f"{IM} {source} {out}"
    if program == "gm":
        return f"gm convert {source} {out}"
    if program == "ffmpeg":
        return f"ffmpeg -nostdin -loglevel error -y -i {source} {out}"
    if program == "netpbm":
        return f"pcxtoppm {source} > {out}" if kind == "pnm" else f"pcxtoppm {source} | pnmtopng > {out}"
    raise ValueError(program)


def picture(path, kind):
    """The md5 of the picture's PPM (maxval 255), decoded by netpbm."""
    decode = (f"pngtopnm {path} | ppmtoppm | pnmdepth 255" if kind == "png"
              else f"ppmtoppm < {path} | pnmdepth 255")
    rows = subprocess.run(decode, shell=True, capture_output=True, check=False).stdout
    return hashlib.md5(rows).hexdigest() if rows else "undecodable"


def timed(cmd):
    start = time.perf_counter()
    done = subprocess.run(cmd, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
    took = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError(f"{cmd}: {done.stderr.decode(errors='replace').strip()[:200]}")
    return took


def table(work, kind):
    ext = {"png": "png", "pnm": "pnm"}[kind]
    print(f"\n### PCX to {'PNG' if kind == 'png' else 'Netpbm'}\n")
    header = "| input | ours ms |" + "".join(f" {p} ms | ours/{p} |" for p in PEERS)
    if kind == "png":
        header += " ours bytes | Pillow bytes | ours/Pillow size |"
    print(header)
    print("|" + "---|" * (header.count("|") - 1))
    for name in INPUTS:
        source = os.path.join(work, name + ".pcx")
        programs = ["ours"] + PEERS
        outs = {p: os.path.join(work, f"out-{p}.{ext if not (p == 'netpbm' and kind == 'pnm') else 'ppm'}")
                for p in programs}
        if kind == "pnm":
            outs["pillow"] = os.path.join(work, "out-pillow.ppm")
            outs["im"] = os.path.join(work, "out-im.pnm")
            outs["gm"] = os.path.join(work, "out-gm.pnm")
            outs["ffmpeg"] = os.path.join(work, "out-ffmpeg.ppm")
        times = {p: [] for p in programs}
        failed = {}
        for p in programs:  # warm-up and the check of each picture
            try:
                timed(command(p, source, outs[p], kind))
            except RuntimeError as error:
                failed[p] = str(error)
        expected = picture(outs["ours"], kind)
        for p in PEERS:
            if p not in failed and picture(outs[p], kind) != expected:
                failed[p] = "a different picture"
        for _ in range(RUNS):
            for p in programs:
                if p not in failed:
                    times[p].append(timed(command(p, source, outs[p], kind)))
        if picture(outs["ours"], kind) != expected:
            print(f"| {name} | ERROR: our output changed between runs |")
            continue
        row = f"| {name} | {statistics.median(times['ours']) * 1000:.0f} |"
        for p in PEERS:
            if p in failed:
                row += f" error: {failed[p][:60]} | |"
                continue
            ratios = [o / t for o, t in zip(times["ours"], times[p])]
            row += f" {statistics.median(times[p]) * 1000:.0f} | {statistics.median(ratios):.2f} |"
        if kind == "png":
            ours = os.path.getsize(outs["ours"])
            if "pillow" in failed or "pillow" not in PEERS:
                subprocess.run(command("pillow", source, outs["pillow"], kind), shell=True, check=False)
            pillow = os.path.getsize(outs["pillow"])
            row += f" {ours} | {pillow} | {ours / pillow:.3f} |"
        print(row)
        spread = ", ".join(f"{p} {min(v) * 1000:.0f}-{max(v) * 1000:.0f}" for p, v in times.items() if v)
        print(f"<!-- {name} spread (ms, min-max): {spread} -->")


def raw_table(work):
    """Our Netpbm output beside extract --raw of the same page (the rows as delivered)."""
    print("\n### Netpbm output against the rows alone (`extract --raw`)\n")
    print("| input | Netpbm ms | --raw ms | Netpbm/--raw | Netpbm bytes | --raw bytes |")
    print("|---|---|---|---|---|---|")
    for name in INPUTS:
        source = os.path.join(work, name + ".pcx")
        pnm = os.path.join(work, "ours.pnm")
        raw = os.path.join(work, "ours.raw")
        commands = [f"{PCXTOOL} extract {source} {pnm}", f"{PCXTOOL} extract --raw {source} {raw}"]
        times = [[], []]
        for cmd in commands:
            timed(cmd)
        for _ in range(max(RUNS, 5)):
            for i, cmd in enumerate(commands):
                times[i].append(timed(cmd))
        ratios = [a / b for a, b in zip(times[0], times[1])]
        print(f"| {name} | {statistics.median(times[0]) * 1000:.0f} | {statistics.median(times[1]) * 1000:.0f} | "
              f"{statistics.median(ratios):.2f} | {os.path.getsize(pnm)} | {os.path.getsize(raw)} |")


def main():
    work = os.environ.get("WORK") or tempfile.mkdtemp(prefix="png-pnm-output.")
    made = "WORK" not in os.environ
    try:
        subprocess.run([GEN, "write", work], check=True, stdout=subprocess.DEVNULL)
        commit = subprocess.run(["git", "-C", HERE, "rev-parse", "--short", "HEAD"], capture_output=True,
                                text=True, check=False).stdout.strip()
        print("## PNG and PNM output: whole runs\n")
        print(f"`/usr/bin/python3 bench/png-pnm-output.py` (RUNS={RUNS}), commit {commit}, "
              f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, {os.cpu_count()} processors, "
              f"load before: {open('/proc/loadavg').read().split()[:3]}")
        print("Ratios below 1 mean ours is faster; each is the median of the pair-by-pair ratios.")
        table(work, "png")
        table(work, "pnm")
        raw_table(work)
        print(f"\nload after: {open('/proc/loadavg').read().split()[:3]}")
    finally:
        if made:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
