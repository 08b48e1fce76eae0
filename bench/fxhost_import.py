#!/usr/bin/env python3
"""Import of a simulated phone by fxhost against cp -r of the same memory folder
and against gphoto2 reading the same folder as a "Directory Browse" camera, in
one run: a phone of many small files and one of a few large ones. Prints the
median time of each and the ratios.

    bench/fxhost_import.py [--bin build/bench/bin] [--rounds 5]
                           [--small-files 10000] [--small-folders 20]
                           [--large-files 6] [--large-mib 50]

Everything is made in one temporary folder (under $FX_BENCH_DIR, else the
system's), so that every copy stays on one file system, and it is removed at
the end. gphoto2 is left out when it is not installed.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TARGETS = {"small": 1.3, "large": 1.1}


def write_files(folder, names, size):
    os.makedirs(folder, exist_ok=True)
    block = os.urandom(size)
    for i, name in enumerate(names):
        with open(os.path.join(folder, name), "wb") as f:
            # Different content in each file, so that nothing can be shared.
            f.write(i.to_bytes(8, "little") + block[8:])


def make_phone(farm, ident, layout, size):
    """layout: {folder below C: [file names]}; every name is unique in the phone,
    so that gphoto2's flat download keeps them all."""
    phone = os.path.join(farm, ident)
    os.makedirs(os.path.join(phone, "C"))
    with open(os.path.join(phone, "phone.ini"), "w") as f:
        f.write("identifier=%s\nname=Bench %s\n" % (ident, ident))
    for folder, names in layout.items():
        write_files(os.path.join(phone, "C", folder), names, size)
    return os.path.join(phone, "C")


def timed(command, cwd=None, env=None):
    start = time.perf_counter()
    result = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (result.returncode, " ".join(command),
                                          result.stderr.decode(errors="replace")[-2000:]))
    return seconds


def count_files(folder):
    return sum(len(files) for _, _, files in os.walk(folder))


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def run_case(label, work, fxhost, farm, ident, memory, rounds, expected, gphoto2):
    env = dict(os.environ, CONNSIM_FARM=farm, CONNSIM_TRACE="0")
    tools = {
        # Each round a first import, with a history of its own (not the user's).
        "fxhost": lambda out: timed([fxhost, "--quiet", "--device", ident, "import", out],
                                    env=dict(env, XDG_DATA_HOME=out + ".history")),
        "cp": lambda out: timed(["cp", "-r", memory, os.path.join(out, "C")]),
    }
    if gphoto2:
        tools["gphoto2"] = lambda out: timed([gphoto2, "--quiet", "--camera", "Directory Browse",
                                              "--port", "disk:" + memory, "--get-all-files"], cwd=out)
    times = {name: [] for name in tools}
    # One unmeasured round warms the page cache and checks that each tool copies everything.
    for round_ in range(rounds + 1):
        for name, run in tools.items():
            out = fresh(os.path.join(work, "out-" + name))
            seconds = run(out)
            if round_ == 0:
                got = count_files(out) - (count_files(os.path.join(out, ".fxhost")) if name == "fxhost" else 0)
                if got != expected:
                    sys.exit("%s copied %d of %d files" % (name, got, expected))
            else:
                times[name].append(seconds)
            shutil.rmtree(out, ignore_errors=True)
    median = {name: statistics.median(t) for name, t in times.items()}
    print("%s: %s" % (label, ", ".join("%s %.3f s" % (n, median[n]) for n in tools)))
    return median


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bench", "bin"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--small-files", type=int, default=10000)
    parser.add_argument("--small-folders", type=int, default=20)
    parser.add_argument("--large-files", type=int, default=6)
    parser.add_argument("--large-mib", type=int, default=50)
    args = parser.parse_args()

    fxhost = os.path.abspath(os.path.join(args.bin, "fxhost"))
    if not os.access(fxhost, os.X_OK):
        sys.exit("no fxhost in %s: build the bench preset first" % args.bin)
    gphoto2 = shutil.which("gphoto2")
    if not gphoto2:
        print("gphoto2 is not installed: compared with cp only")

    base = os.environ.get("FX_BENCH_DIR") or None
    work = tempfile.mkdtemp(prefix="fx-import-bench-", dir=base)
    try:
        farm = os.path.join(work, "farm")
        per = args.small_files // args.small_folders
        small = {"DCIM/%03d_BENCH" % f: ["IMG_%05d.jpg" % (f * per + i) for i in range(per)]
                 for f in range(args.small_folders)}
        large = {"Videos": ["VID_%04d.mp4" % i for i in range(args.large_files)]}
        print("making a phone of %d files of 4 KiB in %d folders and one of %d files of %d MiB in %s ..." %
              (per * args.small_folders, args.small_folders, args.large_files, args.large_mib, work))
        sys.stdout.flush()
        small_memory = make_phone(farm, "bench-small", small, 4096)
        large_memory = make_phone(farm, "bench-large", large, args.large_mib << 20)

        results = {
            "small": run_case("%d small files" % (per * args.small_folders), work, fxhost, farm, "bench-small",
                              small_memory, args.rounds, per * args.small_folders, gphoto2),
            "large": run_case("%d large files" % args.large_files, work, fxhost, farm, "bench-large",
                              large_memory, args.rounds, args.large_files, gphoto2),
        }
        for case, median in results.items():
            ratio = median["fxhost"] / median["cp"]
            print("%s files, fxhost vs cp -r: %.2fx (target at most %.2fx): %s" %
                  (case, ratio, TARGETS[case], "met" if ratio <= TARGETS[case] else "NOT met"))
            if "gphoto2" in median:
                ratio = median["fxhost"] / median["gphoto2"]
                print("%s files, fxhost vs gphoto2: %.2fx (target below 1.00x): %s" %
                      (case, ratio, "met" if ratio < 1.0 else "NOT met"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
