#!/usr/bin/env python3
"""The import's targets, each measured against the tool a user would compare it
with, by whole processes on the same farm folders: fxhost import against
rsync -a, cp -r and gphoto2 (its "Directory Browse" driver), fxhost ls against
find. Rounds are interleaved (the order turns each round, so that a busy moment
of the machine falls on every tool), and each row prints the median with the
min-max of wall time, CPU time (user + system) and peak memory, from wait4.
Every row ends in "met", "not met" or "skipped: <why>".

    bench/targets.py [--bin build/bench/bin] [--quick] [--rounds N] [--only WORD]

--quick shrinks every farm for a smoke run; --only runs the rows whose key
contains WORD. Everything is made under one temporary folder ($FX_BENCH_DIR,
else the system's), so that every copy stays on one file system; it is removed
at the end. Figures from a loaded machine are noisy: read them with the
min-max beside them.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

import benchlib
from benchlib import MIB, drop_caches, expect_files, fresh, make_large_phone, make_small_phone, rounds_of, run


# ---------------------------------------------------------------- the rows

class Ctx:
    def __init__(self, args, work):
        self.args, self.work = args, work
        self.fxhost = os.path.abspath(os.path.join(args.bin, "fxhost"))
        self.gphoto2 = shutil.which("gphoto2")
        self.rsync = shutil.which("rsync")
        self.quick = args.quick
        self._phones = {}
        self._help = None

    def scale(self, full, quick):
        return quick if self.quick else full

    def phone(self, key, maker):
        if key not in self._phones:
            print("  (making %s ...)" % key)
            sys.stdout.flush()
            self._phones[key] = maker()
        return self._phones[key]

    def small(self, files):
        return self.phone("small-%d" % files,
                          lambda: make_small_phone(self.work, "bench-%d" % files, files, 20, 4096))

    def tiny(self, files):
        # Memory rows: the files' bytes do not matter, their number does.
        return self.phone("tiny-%d" % files,
                          lambda: make_small_phone(self.work, "tiny-%d" % files, files, max(1, files // 100), 16))

    def import_flags(self):
        if self._help is None:
            self._help = subprocess.run([self.fxhost, "import", "--help"], capture_output=True,
                                        text=True).stdout
        return self._help

    def has_flag(self, flag):
        return flag in self.import_flags()

    def fx(self, phone, *command):
        return [self.fxhost, "--quiet", "--device", phone.ident] + list(command)

    def out(self, name):
        return os.path.join(self.work, "out-" + name)


def ratio_row(series_a, series_b, what="wall"):
    return series_a.median(what) / series_b.median(what)


def verdict(value, target, strict=False):
    met = value < target if strict else value <= target
    return "met" if met else "not met"


class Result:
    def __init__(self, text, value=None, target=None, strict=False, skipped=None):
        self.text, self.value, self.target, self.strict, self.skipped = text, value, target, strict, skipped

    def verdict(self):
        if self.skipped:
            return "skipped: " + self.skipped
        if self.target is None:
            return "no target"
        return verdict(self.value, self.target, self.strict)


def import_tools(c, phone, with_gphoto2=True, with_cp=True):
    """fxhost import, rsync -a, cp -r and gphoto2, each into a fresh folder."""
    env = phone.env()
    tools = {}
    o = c.out("fxhost")
    tools["fxhost import"] = (lambda: fresh(o), lambda: run(c.fx(phone, "import", o), env=env),
                              expect_files(o, phone.files, "fxhost import"))
    o2 = c.out("rsync")
    tools["rsync -a"] = (lambda: fresh(o2), lambda: run([c.rsync, "-a", phone.memory, o2]),
                         expect_files(o2, phone.files, "rsync -a"))
    if with_cp:
        o3 = c.out("cp")
        tools["cp -r"] = (lambda: fresh(o3), lambda: run(["cp", "-r", phone.memory, os.path.join(o3, "C")]),
                          expect_files(o3, phone.files, "cp -r"))
    if with_gphoto2 and c.gphoto2:
        o4 = c.out("gphoto2")
        tools["gphoto2"] = (lambda: fresh(o4),
                            lambda: run([c.gphoto2, "--quiet", "--camera", "Directory Browse", "--port",
                                         "disk:" + phone.memory, "--get-all-files"], cwd=o4),
                            expect_files(o4, phone.files, "gphoto2"))
    return tools


def floor_tools(c, phone):
    """bench_import_floor on the same files: the floor itself (the import's
    lean calls, the walk, the hand-over to a worker thread) and, for
    reference, the same calls alone on one thread."""
    floor = os.path.join(c.args.bin, "bench_import_floor")
    if not os.access(floor, os.X_OK):
        return {}
    source = os.path.join(phone.memory, "DCIM")
    o, o2 = c.out("floor"), c.out("floor-calls")
    return {
        "the floor": (lambda: fresh(o), lambda: run([floor, source, o]),
                      expect_files(o, phone.files, "bench_import_floor")),
        "its calls alone": (lambda: fresh(o2), lambda: run([floor, "--syscalls-only", source, o2]),
                            expect_files(o2, phone.files, "bench_import_floor --syscalls-only")),
    }


def row_small_import(c):
    n = c.scale(10000, 1000)
    phone = c.small(n)
    tools = import_tools(c, phone)
    bare = c.has_flag("--no-history") and c.has_flag("--no-report")
    if bare:
        # The copies alone, without the page and the history: what is left is
        # the module's check of each destination, the library's copy, the
        # rename to the final name and the hand-over between the two threads.
        o = c.out("fxhost-bare")
        env = phone.env()
        tools["fxhost, no page or history"] = (
            lambda: fresh(o), lambda: run(c.fx(phone, "import", "--no-report", "--no-history", o), env=env),
            expect_files(o, phone.files, "fxhost import --no-report --no-history"))
    tools.update(floor_tools(c, phone))
    s = rounds_of(tools, c.args.rounds)
    c.small_series = s
    fx = s["fxhost import"]
    what = "import %d x 4 KiB" % n
    out = []
    if "the floor" in s:
        floor = s["the floor"]
        out.append(Result(what + " vs the floor", ratio_row(fx, floor), 1.25))
        if bare:
            out.append(Result("the same without the page and the history vs the floor",
                              ratio_row(s["fxhost, no page or history"], floor), 1.12))
        else:
            out.append(Result("the same without the page and the history vs the floor", target=1.12,
                              skipped="fxhost has no --no-report or --no-history"))
        out.append(Result("the floor's calls alone, one thread, vs the floor (for reference)",
                          ratio_row(s["its calls alone"], floor)))
    else:
        out.append(Result(what + " vs the floor", target=1.25, skipped="no bench_import_floor"))
    out.append(Result(what + " vs rsync -a", ratio_row(fx, s["rsync -a"]), 1.6))
    if "gphoto2" in s:
        out.append(Result(what + " vs gphoto2 (for reference)", ratio_row(fx, s["gphoto2"])))
    else:
        out.append(Result(what + " vs gphoto2 (for reference)", skipped="gphoto2 is not installed"))
    out.append(Result(what + " vs cp -r (for reference)", ratio_row(fx, s["cp -r"])))
    if "the floor" in s:
        out.append(Result("the floor vs rsync -a (for reference)", ratio_row(s["the floor"], s["rsync -a"])))
    per_file = fx.median("wall") / n * 1e6
    print("    fxhost: %.0f us per file on the wall clock, %.0f us CPU" % (per_file, fx.median("cpu") / n * 1e6))
    # CPU over wall of the same runs: a waiter that spins shows here.
    cpu_wall = statistics.median(x.cpu / x.wall for x in fx.samples)
    out.append(Result("CPU time / wall time of an import", cpu_wall, 1.1))
    return out


def row_noop_reimport(c):
    n = c.scale(20000, 2000)
    phone = c.small(n)
    env = phone.env()
    o, o2 = c.out("noop-fxhost"), c.out("noop-rsync")
    # Both destinations are filled once, unmeasured; every measured run finds
    # all there. rsync's first, since fresh() forgets fxhost's history too:
    # the measured runs are a user's re-import, with the history of the first.
    fresh(o2)
    run([c.rsync, "-a", phone.memory, o2])
    fresh(o)
    run(c.fx(phone, "import", o), env=env)
    tools = {
        "fxhost import (no-op)": (lambda: None, lambda: run(c.fx(phone, "import", o), env=env),
                                  expect_files(o, phone.files, "fxhost import")),
        "rsync -a (no-op)": (lambda: None, lambda: run([c.rsync, "-a", phone.memory, o2]),
                             expect_files(o2, phone.files, "rsync -a")),
    }
    no_history = c.has_flag("--no-history")
    if no_history:
        # Without the history every file is looked at in DEST, as rsync does.
        tools["fxhost --no-history"] = (lambda: None,
                                        lambda: run(c.fx(phone, "import", "--no-history", o), env=env),
                                        expect_files(o, phone.files, "fxhost import --no-history"))
    s = rounds_of(tools, c.args.rounds)
    out = [Result("no-op re-import of %d files vs rsync -a" % n,
                  ratio_row(s["fxhost import (no-op)"], s["rsync -a (no-op)"]), 1.0)]
    if no_history:
        out.append(Result("the same with --no-history (DEST looked at) vs rsync -a",
                          ratio_row(s["fxhost --no-history"], s["rsync -a (no-op)"])))
    return out


def row_large_import(c):
    count, mib = 4, c.scale(1024, 32)
    phone = c.phone("large", lambda: make_large_phone(c.work, "bench-large", count, mib * MIB))
    env = phone.env()
    flushed = [True]

    def prepare(folder):
        def p():
            fresh(folder)
            flushed[0] = drop_caches() and flushed[0]
        return p

    def checked(command, folder, who, **kw):
        def m():
            sample = run(command, **kw)
            expect_files(folder, count, who)()
            return sample
        return m

    o, o2, o3, o4 = c.out("large-fxhost"), c.out("large-cp"), c.out("large-cp-sync"), c.out("large-bare")
    copy = ["cp", "-r", phone.memory, os.path.join(o2, "C")]
    # fxhost ends with its history on disk, so the copies are: cp is given a
    # sync after it, timed with it as one shell command.
    copy_sync = ["sh", "-c", 'cp -r "$0" "$1" && sync', phone.memory, os.path.join(o3, "C")]
    tools = {
        "fxhost import": (prepare(o), checked(c.fx(phone, "import", o), o, "fxhost import", env=env), None),
        "cp -r && sync": (prepare(o3), checked(copy_sync, o3, "cp -r && sync"), None),
        "cp -r": (prepare(o2), checked(copy, o2, "cp -r"), None),
    }
    bare = c.has_flag("--no-history") and c.has_flag("--no-report")
    if bare:
        # Without the page and the history no copy is read back for its
        # digest: what is left beside cp is the module's and the library's.
        tools["fxhost, no page or history"] = (
            prepare(o4), checked(c.fx(phone, "import", "--no-report", "--no-history", o4), o4, "fxhost bare", env=env),
            None)
    # No warming round: every run starts from a cold cache anyway.
    s = rounds_of(tools, c.args.rounds, warm=False)
    for folder in (o, o2, o3, o4):
        shutil.rmtree(folder, ignore_errors=True)
    what = "import %d x %d MiB" % (count, mib)
    cache = "page cache flushed"
    if not flushed[0]:
        print("    could not flush the page cache (needs root and a writable /proc/sys/vm/drop_caches):"
              " all read from the cache")
        cache = "page cache NOT flushed"
    fx = s["fxhost import"]
    out = [Result("%s vs cp -r && sync, %s" % (what, cache), ratio_row(fx, s["cp -r && sync"]), 1.0),
           Result("%s vs cp -r, %s" % (what, cache), ratio_row(fx, s["cp -r"]), 1.1)]
    if bare:
        out.append(Result("the same without the page and the history (no read-back) vs cp -r (for reference)",
                          ratio_row(s["fxhost, no page or history"], s["cp -r"])))
    return out


def row_round_trip(c):
    program = os.path.join(c.args.bin, "bench_request_roundtrip")
    if not os.access(program, os.X_OK):
        return [Result("request round trip vs condition-variable ping-pong", skipped="no " + program)]
    out = os.path.join(c.work, "roundtrip.json")
    run([program, "--benchmark_out=" + out, "--benchmark_out_format=json",
         "--benchmark_min_time=" + ("0.05" if c.quick else "0.3")])
    with open(out) as f:
        runs = json.load(f)["benchmarks"]

    def times(name):
        per = [r for r in runs if r["run_name"].startswith(name + "/") and r["run_type"] == "iteration"
               and not r.get("error_occurred")]
        if not per:
            print("    %-22s not measured" % name[3:])
            return None
        unit = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[per[0]["time_unit"]]
        wall = [r["real_time"] * unit for r in per]
        cpu = [r["cpu_time"] * unit for r in per]
        print("    %-22s wall %7.0f ns [%.0f-%.0f]  cpu %7.0f ns [%.0f-%.0f]  (%d runs)" % (
            name[3:], statistics.median(wall), min(wall), max(wall), statistics.median(cpu), min(cpu), max(cpu),
            len(per)))
        return statistics.median(wall), statistics.median(cpu)

    ours, anchor = times("BM_RequestRoundTrip"), times("BM_MutexPingPong")
    # After an idle moment both sides sleep, and each round trip pays its wake-ups.
    idle, idle_anchor = times("BM_RequestRoundTripAfterIdle"), times("BM_MutexPingPongAfterIdle")
    def rows(text, a, b):
        if a is None or b is None:
            return [Result(text + ", wall", skipped="not measured"), Result(text + ", CPU", skipped="not measured")]
        return [Result(text + ", wall", a[0] / b[0], 1.5), Result(text + ", CPU", a[1] / b[1], 1.2)]

    return (rows("request round trip vs condition-variable ping-pong", ours, anchor) +
            rows("the same after an idle moment", idle, idle_anchor))


def row_memory(c):
    big, small = c.scale(100000, 10000), c.scale(10000, 1000)
    kinds = ("import", "ls --flat", "--json ls", "move")
    results = []
    peaks = {}
    for n in (small, big):
        phone = c.tiny(n)
        env = phone.env()
        o = c.out("memory")
        jobs = {
            "import": (lambda: fresh(o), lambda: run(c.fx(phone, "import", o), env=env), None),
            "ls --flat": (lambda: None, lambda: run(c.fx(phone, "ls", "--flat"), env=env), None),
            "--json ls": (lambda: None,
                          lambda: run([c.fxhost, "--quiet", "--json", "--device", phone.ident, "ls"], env=env), None),
        }
        # A move deletes what it verified: its own phone of the same shape,
        # put back from a pristine copy before the run.
        mover = make_small_phone(c.work, "tiny-move-%d" % n, n, max(1, n // 100), 16)
        pristine = mover.memory + ".pristine"
        os.rename(mover.memory, pristine)
        moved = pristine_tools(c, mover, pristine, {"move": ["--delete-after"]})
        jobs.update(moved)
        print("  at %d files:" % n)
        # Three runs: the peak moves by a few hundred KiB with how many of the
        # simulator's used-bytes threads run at once.
        s = rounds_of(jobs, 3, warm=False)
        for k, v in s.items():
            peaks[(k, n)] = v.median("peak_kib") / 1024
        shutil.rmtree(o, ignore_errors=True)
        shutil.rmtree(mover.farm, ignore_errors=True)
        shutil.rmtree(c.out("move-move"), ignore_errors=True)
    for k in kinds:
        if k != "move":
            results.append(Result("peak memory of %s at %d files, MB" % (k, big), peaks[(k, big)], 40.0))
        # "The same at both sizes": within a tenth.
        results.append(Result("peak memory of %s, %d vs %d files" % (k, big, small),
                              peaks[(k, big)] / peaks[(k, small)], 1.1))
    return results


def row_walk(c):
    n = c.scale(100000, 10000)
    phone = c.tiny(n)
    env = phone.env()
    walker = os.path.join(c.args.bin, "bench_media_walk")
    listing = os.path.join(c.work, "walk-listing")
    tools = {
        "find -printf": (lambda: None, lambda: run(["find", phone.memory, "-printf", "%s %T@ %p\n"]), None),
        "fxhost ls --flat": (lambda: None, lambda: run(c.fx(phone, "ls", "--flat"), env=env), None),
    }
    have_walker = os.access(walker, os.X_OK)
    if have_walker:
        # The module's walk alone, opening the source included, in a process of its own.
        tools["module walk"] = (lambda: None, lambda: run([walker, "--walk", phone.farm, phone.ident], env=env),
                                None)
        # The same files on a phone that states its used bytes: what is left
        # of the walk is the module's and the listing's, not the simulator's
        # sum of every file's size at the opening.
        twin = c.phone("stated-%d" % n, lambda: benchlib.stated_twin(phone, "stated-%d" % n))
        tools["module walk, used bytes stated"] = (
            lambda: None, lambda: run([walker, "--walk", twin.farm, twin.ident], env=twin.env()), None)
    s = rounds_of(tools, c.args.rounds)
    find = s["find -printf"]
    out = []
    if have_walker:
        out.append(Result("walk of %d files, module vs find -printf" % n, ratio_row(s["module walk"], find), 1.15))
        out.append(Result("the same, the phone stating its used bytes (no sum at the opening)",
                          ratio_row(s["module walk, used bytes stated"], find), 1.15))
    else:
        out.append(Result("walk of %d files, module vs find -printf" % n, skipped="no " + walker))
    out.append(Result("walk of %d files, whole ls --flat vs find -printf" % n, ratio_row(s["fxhost ls --flat"], find),
                      1.3))
    return out


def pristine_tools(c, phone, pristine, variants):
    """Runs that change the phone (a move deletes its files): before each, the
    phone is put back from a pristine copy by hard links, unmeasured."""
    env = phone.env()
    tools = {}
    for label, flags in variants.items():
        o = c.out("move-" + label.replace(" ", "-"))

        def prepare(o=o):
            fresh(o)
            shutil.rmtree(phone.memory, ignore_errors=True)
            subprocess.run(["cp", "-al", pristine, phone.memory], check=True)

        tools[label] = (prepare, lambda o=o, flags=flags: run(c.fx(phone, "import", *flags, o), env=env),
                        expect_files(o, phone.files, label))
    return tools


def row_move(c):
    out = []
    trust = c.has_flag("--trust-size")
    cases = [("%d small files" % c.scale(10000, 1000), lambda: make_small_phone(
        c.work, "move-small", c.scale(10000, 1000), 20, 4096)),
             ("one large file", lambda: make_large_phone(c.work, "move-large", 1, c.scale(1024, 32) * MIB))]
    for what, maker in cases:
        phone = maker()
        pristine = phone.memory + ".pristine"
        os.rename(phone.memory, pristine)
        variants = {"import": [], "move": ["--delete-after"]}
        if trust:
            variants["move --trust-size"] = ["--delete-after", "--trust-size"]
        print("  %s:" % what)
        s = rounds_of(pristine_tools(c, phone, pristine, variants), c.args.rounds if "small" in what else 3)
        # No bound is set: these rows print the cost of the verification.
        out.append(Result("move of %s vs plain import" % what, ratio_row(s["move"], s["import"])))
        if trust:
            out.append(Result("move --trust-size of %s vs plain import" % what,
                              ratio_row(s["move --trust-size"], s["import"])))
        else:
            out.append(Result("move --trust-size of %s vs plain import" % what,
                              skipped="fxhost has no --trust-size"))
        shutil.rmtree(phone.farm, ignore_errors=True)
    return out


def row_move_memory(c):
    """A move keeps to the plain import's memory, also when every file is in
    one folder: each batch's check of that folder must not hold its listing."""
    n = c.scale(100000, 10000)
    phone = make_small_phone(c.work, "move-one-folder", n, 1, 16)
    pristine = phone.memory + ".pristine"
    os.rename(phone.memory, pristine)
    print("  %d files in one folder:" % n)
    s = rounds_of(pristine_tools(c, phone, pristine, {"import": [], "move": ["--delete-after"]}), 1)
    shutil.rmtree(phone.farm, ignore_errors=True)
    move, plain = s["move"].median("peak_kib") / 1024, s["import"].median("peak_kib") / 1024
    return [Result("peak memory of a move of %d files in one folder, MB" % n, move, 64.0),
            Result("peak memory of that move vs the plain import (for reference)", move / plain)]


def row_history(c):
    if not c.has_flag("--no-history"):
        return [Result("no-op re-import of %d files, history on vs --no-history" % c.scale(20000, 2000), target=1.1,
                       skipped="fxhost has no --no-history"),
                Result("first import of %d files, history on vs --no-history" % c.scale(10000, 1000), target=1.1,
                       skipped="fxhost has no --no-history")]
    out = []
    n = c.scale(20000, 2000)
    phone = c.small(n)
    env = phone.env()
    o, o2 = c.out("hist-on"), c.out("hist-off")
    fresh(o)
    run(c.fx(phone, "import", o), env=env)
    fresh(o2)
    run(c.fx(phone, "import", "--no-history", o2), env=env)
    s = rounds_of({
        "history on": (lambda: None, lambda: run(c.fx(phone, "import", o), env=env), None),
        "--no-history": (lambda: None, lambda: run(c.fx(phone, "import", "--no-history", o2), env=env), None),
    }, c.args.rounds)
    out.append(Result("no-op re-import of %d files, history on vs --no-history" % n,
                      ratio_row(s["history on"], s["--no-history"]), 1.1))
    n = c.scale(10000, 1000)
    phone = c.small(n)
    env = phone.env()
    s = rounds_of({
        "history on": (lambda: fresh(o), lambda: run(c.fx(phone, "import", o), env=env),
                       expect_files(o, phone.files, "history on")),
        "--no-history": (lambda: fresh(o2), lambda: run(c.fx(phone, "import", "--no-history", o2), env=env),
                         expect_files(o2, phone.files, "--no-history")),
    }, c.args.rounds)
    out.append(Result("first import of %d files, history on vs --no-history" % n,
                      ratio_row(s["history on"], s["--no-history"]), 1.1))
    return out


def row_gphoto2_library(c):
    """fxhost through the libgphoto2 library against gphoto2 -P, both reading
    the same folder through libgphoto2's Directory Browse driver."""
    library = os.path.join(c.args.bin, "gphoto2", "libConnAPI.so")
    if not os.access(library, os.R_OK):
        return [Result("libgphoto2 library: import vs gphoto2 -P", skipped="no " + library)]
    if not c.gphoto2:
        return [Result("libgphoto2 library: import vs gphoto2 -P", skipped="gphoto2 is not installed")]
    n = c.scale(10000, 1000)
    count, mib = 4, c.scale(256, 16)
    phones = [("%d x 4 KiB" % n, c.small(n)),
              ("%d x %d MiB" % (count, mib),
               c.phone("large-%d" % mib, lambda: make_large_phone(c.work, "gp-large", count, mib * MIB)))]
    out = []
    for label, phone in phones:
        env = dict(phone.env(), FXHOST_LIBRARY="gphoto2", CONNGP_FOLDERS=phone.memory)
        o, o2 = c.out("gp-fxhost"), c.out("gp-gphoto2")
        s = rounds_of({
            "fxhost import": (lambda: fresh(o), lambda: run([c.fxhost, "--quiet", "import", o], env=env),
                              expect_files(o, phone.files, "fxhost --library gphoto2 import")),
            "gphoto2 -P": (lambda: fresh(o2),
                           lambda: run([c.gphoto2, "--quiet", "--camera", "Directory Browse", "--port",
                                        "disk:" + phone.memory, "-P"], cwd=o2),
                           expect_files(o2, phone.files, "gphoto2 -P")),
        }, c.args.rounds)
        fx = s["fxhost import"]
        out.append(Result("libgphoto2 library: import %s vs gphoto2 -P" % label, ratio_row(fx, s["gphoto2 -P"]), 1.0))
        cpu_wall = statistics.median(x.cpu / x.wall for x in fx.samples)
        out.append(Result("libgphoto2 library: CPU time / wall time of the import of %s" % label, cpu_wall, 1.1))
        for folder in (o, o2):
            shutil.rmtree(folder, ignore_errors=True)
    return out


def row_count(c):
    """The count before the copies (listings only) on its own, against the
    whole import it is part of."""
    n = c.scale(10000, 1000)
    phone = c.small(n)
    env = phone.env()
    o, o2 = c.out("count-import"), c.out("count-alone")
    alone = dict(env, FXHOST_TEST_COUNT_ONLY="1")
    tools = {
        "fxhost import": (lambda: fresh(o), lambda: run(c.fx(phone, "import", o), env=env),
                          expect_files(o, phone.files, "fxhost import")),
        "counting walk alone": (lambda: fresh(o2), lambda: run(c.fx(phone, "import", o2), env=alone),
                                expect_files(o2, 0, "the counting walk")),
    }
    s = rounds_of(tools, c.args.rounds)
    return [Result("counting walk <= 10%% of a %d small-file import" % n,
                   ratio_row(s["counting walk alone"], s["fxhost import"]), 0.10)]


# The rows: (key, what is measured, function). A new row is one line here.
ROWS = [
    ("small", "import of many small files against rsync -a, cp -r and gphoto2", row_small_import),
    ("noop", "no-op re-import against rsync -a", row_noop_reimport),
    ("large", "import of 4 large files against cp -r, the page cache flushed", row_large_import),
    ("roundtrip", "request round trip against a condition-variable ping-pong", row_round_trip),
    ("memory", "peak memory of import, ls --flat, --json ls and a move at two sizes", row_memory),
    ("walk", "walk against find -printf '%s %T@ %p\\n'", row_walk),
    ("move", "move (--delete-after) with and without --trust-size against a plain import", row_move),
    ("move-memory", "peak memory of a move of one large folder against a plain import", row_move_memory),
    ("history", "import with history against --no-history", row_history),
    ("gphoto2", "import through the libgphoto2 library against gphoto2 -P on one folder", row_gphoto2_library),


    ("count", "the count before an import's copies against the whole import", row_count),
]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bench", "bin"))
    parser.add_argument("--quick", action="store_true", help="small farms, for a smoke run")
    parser.add_argument("--rounds", type=int, default=None, help="measured rounds per row (default 5, quick 3)")
    parser.add_argument("--only", default=None, help="run only the rows whose key contains this")
    args = parser.parse_args()
    if args.rounds is None:
        args.rounds = 3 if args.quick else 5

    fxhost = os.path.join(args.bin, "fxhost")
    benchlib.RUNNER = os.path.abspath(os.path.join(args.bin, "bench_run"))
    if not os.access(fxhost, os.X_OK) or not os.access(benchlib.RUNNER, os.X_OK):
        sys.exit("no fxhost or bench_run in %s: build the bench preset first" % args.bin)
    if not shutil.which("rsync"):
        sys.exit("rsync is not installed (make bench installs it)")

    base = os.environ.get("FX_BENCH_DIR") or None
    work = tempfile.mkdtemp(prefix="fx-bench-", dir=base)
    benchlib.HISTORY_HOME = os.path.join(work, "xdg-data")
    c = Ctx(args, work)
    results = []
    try:
        for key, what, fn in ROWS:
            if args.only and args.only not in key:
                continue
            print("== %s" % what)
            sys.stdout.flush()
            for r in fn(c):
                results.append(r)
                print("  %s: %s" % (r.text, r.verdict() if r.value is None else
                                    "%.2f%s (%s)" % (r.value, "" if r.text.endswith("MB") else "x", r.verdict())))
            sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("\n== targets%s" % (" (quick: small farms, not the targets' sizes)" if args.quick else ""))
    for r in results:
        if r.skipped:
            value, target = "-", "-" if r.target is None else "%s %.2f" % ("<" if r.strict else "<=", r.target)
        else:
            value = "%.2f" % r.value
            target = "-" if r.target is None else "%s %.2f" % ("<" if r.strict else "<=", r.target)
        print("  %-64s %8s  target %-8s %s" % (r.text, value, target, r.verdict()))


if __name__ == "__main__":
    main()
