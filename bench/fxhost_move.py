#!/usr/bin/env python3
"""What fxhost's safe move costs: `import --delete-after` (flush, second read
and digest of each phone file, folder listed again, delete) and
`import --delete-after --trust-size` (no second read) against a plain
`import`, on a phone of many small files and on one of one large file.
Interleaved rounds; prints the median, min and max of each and the ratios.

    bench/fxhost_move.py [--bin build/bench/bin] [--rounds 5]
                         [--small-files 10000] [--small-folders 20] [--large-mib 512]

The phones are rebuilt from a template before every run (not timed), since a
move empties them. Everything lives in one temporary folder (under
$FX_BENCH_DIR, else the system's) and is removed at the end.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MODES = [("import", []), ("move --trust-size", ["--delete-after", "--trust-size"]),
         ("move (verified)", ["--delete-after"])]


def make_template(root, ident, files):
    """files: {path below C: size}."""
    phone = os.path.join(root, ident)
    with_ini = os.path.join(phone, "phone.ini")
    os.makedirs(phone)
    with open(with_ini, "w") as f:
        f.write("identifier=%s\nname=Bench %s\n" % (ident, ident))
    block = os.urandom(1 << 20)
    for i, (rel, size) in enumerate(files.items()):
        path = os.path.join(phone, "C", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            left = size
            f.write(i.to_bytes(8, "little"))
            left -= 8
            while left > 0:
                n = min(left, len(block))
                f.write(block[:n])
                left -= n
    return phone


def run(fxhost, farm, ident, dest, flags):
    env = dict(os.environ, CONNSIM_FARM=farm, CONNSIM_TRACE="0")
    start = time.perf_counter()
    r = subprocess.run([fxhost, "-q", "import", "--device", ident] + flags + [dest], env=env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if r.returncode != 0:
        sys.exit("fxhost failed (%d): %s" % (r.returncode, r.stderr.decode(errors="replace")[-2000:]))
    return seconds


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build/bench/bin")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--small-files", type=int, default=10000)
    ap.add_argument("--small-folders", type=int, default=20)
    ap.add_argument("--large-mib", type=int, default=512)
    a = ap.parse_args()
    fxhost = os.path.abspath(os.path.join(a.bin, "fxhost"))
    work = tempfile.mkdtemp(prefix="fxhost-move-", dir=os.environ.get("FX_BENCH_DIR"))
    try:
        templates = os.path.join(work, "templates")
        small = {"%02d/f%05d.jpg" % (i % a.small_folders, i): 4096 for i in range(a.small_files)}
        phones = {
            "%d x 4 KiB" % a.small_files: make_template(templates, "SMALL", small),
            "1 x %d MiB" % a.large_mib: make_template(templates, "LARGE", {"big.mp4": a.large_mib << 20}),
        }
        farm = os.path.join(work, "farm")
        for label, template in phones.items():
            ident = os.path.basename(template)
            times = {m: [] for m, _ in MODES}
            for _ in range(a.rounds):
                for mode, flags in MODES:
                    shutil.rmtree(farm, ignore_errors=True)
                    shutil.copytree(template, os.path.join(farm, ident))
                    dest = os.path.join(work, "dest")
                    shutil.rmtree(dest, ignore_errors=True)
                    os.makedirs(dest)
                    times[mode].append(run(fxhost, farm, ident, dest, flags))
            base = statistics.median(times["import"])
            print("fxhost move, %s (%d rounds, median [min-max])" % (label, a.rounds))
            for mode, _ in MODES:
                t = times[mode]
                print("  %-20s %7.3f s [%.3f-%.3f]  %.2fx import" %
                      (mode, statistics.median(t), min(t), max(t), statistics.median(t) / base))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
