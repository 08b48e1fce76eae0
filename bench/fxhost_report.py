#!/usr/bin/env python3
"""What the import report costs an import: fxhost import of a phone of pictures
with its page and thumbnails against the same import with --no-report, in
interleaved rounds. Prints the median of the copy time (the import's own
"seconds", which the thumbnail thread must not slow) and of the whole run
(which includes waiting for the last thumbnails and writing the page), and
their ratios.

    bench/fxhost_report.py [--bin build/bench/bin] [--rounds 5] [--pictures 400]

The pictures are one JPEG made by demo/make-media.py (standard library only),
each copy with different trailing bytes so that no two share a thumbnail.
"""
import argparse
import importlib.util
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TARGET_COPY = 1.10  # the copies with thumbnails being made beside them, against without


def load_media_maker(root):
    found = importlib.util.spec_from_file_location("make_media", os.path.join(root, "demo", "make-media.py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def make_phone(farm, ident, pictures, picture):
    phone = os.path.join(farm, ident)
    folder = os.path.join(phone, "C", "Data", "Images")
    os.makedirs(folder)
    with open(os.path.join(phone, "phone.ini"), "w") as f:
        f.write("identifier=%s\nname=Bench %s\n" % (ident, ident))
    for i in range(pictures):
        with open(os.path.join(folder, "IMG_%05d.jpg" % i), "wb") as f:
            f.write(picture + i.to_bytes(8, "little"))  # after the end of the picture: ignored by decoders


def import_once(fxhost, env, ident, dest, extra):
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    start = time.perf_counter()
    r = subprocess.run([fxhost, "--json", "--device", ident, "import"] + extra + [dest], env=env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    whole = time.perf_counter() - start
    if r.returncode != 0:
        sys.exit("fxhost import failed (%d): %s" % (r.returncode, r.stderr[-2000:]))
    return json.loads(r.stdout)["seconds"], whole


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build/bench/bin")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--pictures", type=int, default=400)
    args = ap.parse_args()
    fxhost = os.path.join(args.bin, "fxhost")

    mm = load_media_maker(root)
    w, h = 640, 480
    picture = mm.image(w, h, mm.landscape(3), "bench")
    work = tempfile.mkdtemp(prefix="fxhost-report-bench-", dir=os.environ.get("FX_BENCH_DIR"))
    try:
        farm = os.path.join(work, "farm")
        ident = "BENCH-PICTURES"
        make_phone(farm, ident, args.pictures, picture)
        env = dict(os.environ, CONNSIM_FARM=farm, CONNSIM_TRACE="0")
        dest = os.path.join(work, "dest")
        runs = {"report": [], "no-report": []}
        for round_ in range(args.rounds + 1):  # the first round warms the caches, unmeasured
            for name, extra in (("report", []), ("no-report", ["--no-report"])):
                t = import_once(fxhost, env, ident, dest, extra + ["--no-history"])
                if round_ > 0:
                    runs[name].append(t)
        copy = {k: statistics.median(t[0] for t in v) for k, v in runs.items()}
        whole = {k: statistics.median(t[1] for t in v) for k, v in runs.items()}
        print("import of %d pictures of %dx%d (%d KiB each), median of %d rounds:" %
              (args.pictures, w, h, len(picture) // 1024, args.rounds))
        print("  copies:    with report %.3f s, without %.3f s, ratio %.2f (target <= %.2f)" %
              (copy["report"], copy["no-report"], copy["report"] / copy["no-report"], TARGET_COPY))
        print("  whole run: with report %.3f s, without %.3f s, ratio %.2f (thumbnails and page included)" %
              (whole["report"], whole["no-report"], whole["report"] / whole["no-report"]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
