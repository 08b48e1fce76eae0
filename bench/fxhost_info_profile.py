#!/usr/bin/env python3
"""`fxhost info` on a simulated phone whose NEFConfig.xml is 2 GiB (a sparse
file, far over the 16 MiB the profile reader takes) against the same phone with
a profile of a few hundred bytes, in one run. Opening a phone must not copy a
file that will be refused: the two should take about the same time. Prints the
median time of each and the ratio.

    bench/fxhost_info_profile.py [--bin build/bench/bin] [--rounds 21] [--gib 2]

The farm is made in one temporary folder (under $FX_BENCH_DIR, else the
system's), used as TMPDIR of fxhost too, and removed at the end; whatever the
module left in TMPDIR is reported.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TARGET = 1.5

PROFILE = """<?xml version="1.0" encoding="utf-8"?>
<NEFConfig>
  <folder media-type="Images" dev-originated-foldername="\\Images"
          ext-store-originated-folder-name="\\Images\\Received"/>
  <settings dev-log-folder="\\Data\\Logs"/>
</NEFConfig>
"""


def make_phone(farm, ident, profile_bytes):
    phone = os.path.join(farm, ident)
    nef = os.path.join(phone, "C", "Data", "NEF")
    os.makedirs(nef)
    os.makedirs(os.path.join(phone, "C", "Images"))
    with open(os.path.join(phone, "phone.ini"), "w") as f:
        f.write("identifier=%s\nname=Bench %s\n" % (ident, ident))
    path = os.path.join(nef, "NEFConfig.xml")
    with open(path, "w") as f:
        f.write(PROFILE)
    if profile_bytes:
        os.truncate(path, profile_bytes)  # sparse


def timed(command, env):
    start = time.perf_counter()
    result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (result.returncode, " ".join(command),
                                          result.stderr.decode(errors="replace")[-2000:]))
    return seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default="build/bench/bin")
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--gib", type=int, default=2)
    args = parser.parse_args()
    fxhost = os.path.abspath(os.path.join(args.bin, "fxhost"))
    if not os.access(fxhost, os.X_OK):
        sys.exit("no fxhost in %s: build the bench preset first" % args.bin)

    work = tempfile.mkdtemp(prefix="fx-bench-info-", dir=os.environ.get("FX_BENCH_DIR") or None)
    try:
        farm = os.path.join(work, "farm")
        tmp = os.path.join(work, "tmp")
        os.makedirs(tmp)
        make_phone(farm, "bench-small-profile", 0)
        make_phone(farm, "bench-huge-profile", args.gib << 30)
        env = dict(os.environ, CONNSIM_FARM=farm, CONNSIM_TRACE="0", TMPDIR=tmp)
        times = {"small": [], "huge": []}
        for _ in range(args.rounds):
            for name, ident in (("small", "bench-small-profile"), ("huge", "bench-huge-profile")):
                times[name].append(timed([fxhost, "--device", ident, "info"], env))
        small = statistics.median(times["small"])
        huge = statistics.median(times["huge"])
        print("fxhost info, profile of a few hundred bytes: %.3f s (median of %d)" % (small, args.rounds))
        print("fxhost info, profile of %d GiB: %.3f s (median of %d)" % (args.gib, huge, args.rounds))
        ratio = huge / small
        print("fxhost info, %d GiB profile vs small: %.2fx (target at most %.2fx): %s" %
              (args.gib, ratio, TARGET, "met" if ratio <= TARGET else "NOT met"))
        left = os.listdir(tmp)
        if left:
            print("left in TMPDIR: %s" % ", ".join(sorted(left)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
