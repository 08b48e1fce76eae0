#!/usr/bin/env python3
"""Every library call failing, slow or losing the phone, during a move.

Runs `fxhost import --delete-after` on a fresh copy of the demo phone once for
each fault plan: every ordinal the module imports x its calls 1 to 10 x
{fail with a few codes, fail twice in a row, delay, vanish}, and a growing
or shrinking file on each of the first ten copies. After each faulted run, and after a clean run
that follows it with the same DEST and history, the promises of a move must
hold:

  (a) a phone file is gone only when DEST holds its exact bytes at its path;
  (b) every file in DEST (outside .fxhost) holds the bytes of the phone file
      of that path; partial and probe names are left by no clean run;
  (c) exit 0 only when every media file is in DEST and off the phone; any
      other exit says on standard error what failed;
  (d) fxhost ends on its own, without a signal, within the run limit;
  (e) the clean run finishes the move: exit 0;
  (f) only the media files of the phone's profile are ever deleted.

Runs go in parallel as separate processes. A violation prints the plan, the
invariant, the evidence and one command that repeats it. Plans in KNOWN fail
today for reasons being fixed elsewhere: they must keep failing, so that a fix
is noticed and the entry taken out.
"""
import argparse
import concurrent.futures
import fnmatch
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

PHONE_ID = "ZVD-N8-358721040012"
PHONE_FOLDER = "zuvud-n8"
PROFILE = "C/Data/NEF/NEFConfig.xml"
RUN_LIMIT_S = 120
DELAY_MS = 500
GROW_SHRINK_BYTES = 100
CALLS = range(1, 11)

GONE = 0x80200001       # the phone has gone
GENERIC = 0x80000005    # a failure the library has no code of its own for
NOT_FOUND = 0x80500005
DISK_FULL = 0x80300001
# Ordinals that take a path, and the copy, which also fails for space.
NOT_FOUND_ORDINALS = {300, 308, 316, 318, 320}
DISK_FULL_ORDINALS = {318}

# Plans that break a promise today, with the fault behind them. A glob may
# stand for several plans; each plan it matches must still break a promise.
KNOWN = [
]

REPO = Path(__file__).resolve().parents[2]


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--fxhost", default=str(REPO / "build/default/bin/fxhost"))
    p.add_argument("--farm", default=str(REPO / "demo/farm"), help="the pristine demo farm")
    p.add_argument("--imports", default=str(REPO / "connapi/Ordinals.inc"),
                   help="the library's table of entry points: the ordinals to cover")
    p.add_argument("--media", default=str(REPO / "demo/import.list"),
                   help="the demo phone's media files, one path a line")
    p.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    p.add_argument("--only", action="append", help="run this plan alone (repeatable); KNOWN is not applied")
    p.add_argument("--keep", action="store_true", help="keep each run's folder and print it")
    return p.parse_args()


def imported_ordinals(table):
    """The ordinals of the library's one table of entry points."""
    ordinals = {int(m.group(1)) for m in re.finditer(r"^CONNAPI_ORDINAL\((\d+),", Path(table).read_text(), re.M)}
    if not ordinals:
        sys.exit(f"no ordinals in {table}")
    return sorted(ordinals)


def codes_for(ordinal):
    codes = [GONE, GENERIC]
    if ordinal in NOT_FOUND_ORDINALS:
        codes.append(NOT_FOUND)
    if ordinal in DISK_FULL_ORDINALS:
        codes.append(DISK_FULL)
    return codes


def all_plans(ordinals):
    plans = []
    for ordinal in ordinals:
        for n in CALLS:
            plans += [f"fail,{ordinal},{n},0x{code:08X}" for code in codes_for(ordinal)]
            plans += [f"delay,{ordinal},{n},{DELAY_MS}", f"vanish,{ordinal},{n}"]
            # Twice in a row, as a bad link fails: a retry must not hide it.
            plans.append(f"fail,{ordinal},{n},0x{GENERIC:08X}; fail,{ordinal},{n + 1},0x{GENERIC:08X}")
    for n in CALLS:
        plans += [f"grow,318,{n},{GROW_SHRINK_BYTES}", f"shrink,318,{n},{GROW_SHRINK_BYTES}"]
    return plans


def tree(root, skip_own=False):
    """Relative POSIX path -> bytes of every regular file below root."""
    files = {}
    if not root.exists():
        return files
    for path in root.rglob("*"):
        rel = path.relative_to(root).as_posix()
        if skip_own and (rel == ".fxhost" or rel.startswith(".fxhost/")):
            continue
        if path.is_file() and not path.is_symlink():
            files[rel] = path.read_bytes()
    return files


def is_leftover(rel):
    """A name the import or the module writes before a file is whole."""
    name = rel.rsplit("/", 1)[-1]
    return bool(re.fullmatch(r"\.fx.*\.part", name) or name == "ZYNTempFile" or re.fullmatch(r"ZYN....\.tmp", name))


def phone_path(rel):
    memory, _, rest = rel.partition("/")
    return memory + ":\\" + rest.replace("/", "\\")


def names_unlisted(line, folders):
    """Whether the line reports one of the folders, whole, as not listed."""
    if "could not be listed" not in line:
        return False
    return any(re.search(r"(?:: |, )" + re.escape(f) + r"(?:[,;]|$)", line) for f in folders)


class Outcome:
    def __init__(self, exit_code=None, err="", hung=False):
        self.exit, self.err, self.hung = exit_code, err, hung

    def describe(self):
        state = f"hung, killed after {RUN_LIMIT_S} s" if self.hung else f"exit {self.exit}"
        lines = self.err.splitlines()
        shown = "\n".join("      | " + l for l in lines[:6])
        more = f"\n      | ... {len(lines) - 6} more lines" if len(lines) > 6 else ""
        return f"{state}; stderr:\n{shown}{more}" if lines else f"{state}; stderr empty"


def base_environment():
    dropped = ("CONNSIM_", "FXHOST_TEST_", "FX_TEST_", "FX_DEBUG_OUTPUT", "XDG_DATA_HOME")
    return {k: v for k, v in os.environ.items() if not k.startswith(dropped)}


def run_fxhost(fxhost, root, plan):
    env = base_environment()
    env["CONNSIM_FARM"] = str(root / "farm")
    env["XDG_DATA_HOME"] = str(root / "data")
    env["XDG_CONFIG_HOME"] = str(root / "config")  # no user's defaults in the runs
    if plan:
        env["CONNSIM_FAULTS"] = plan
    argv = [fxhost, "import", "--device", PHONE_ID, "--delete-after", str(root / "dest")]
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, start_new_session=True)
    try:
        _, err = proc.communicate(timeout=RUN_LIMIT_S)
        return Outcome(proc.returncode, err.decode("utf-8", "replace"))
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        _, err = proc.communicate()
        return Outcome(None, err.decode("utf-8", "replace"), hung=True)


class Checker:
    """The promises of one run, given the phone before it and the pristine one."""

    def __init__(self, media, pristine, before, phone, dest, outcome, clean):
        self.media, self.pristine, self.before = media, pristine, before
        self.phone, self.dest, self.outcome, self.clean = phone, dest, outcome, clean
        self.found = []

    def violation(self, invariant, evidence):
        self.found.append((invariant, evidence))

    def check(self):
        self.ends()
        self.nothing_lost()
        self.only_media_deleted()
        self.dest_holds_phone_files()
        self.exit_tells_the_truth()
        if self.clean:
            self.finishes()
        return self.found

    def ends(self):
        if self.outcome.hung:
            self.violation("d", "did not end")
        elif self.outcome.exit < 0:
            self.violation("d", f"killed by signal {-self.outcome.exit}")

    def nothing_lost(self):
        for rel, data in self.before.items():
            if rel in self.phone:
                continue
            copy = self.dest.get(rel)
            if copy != data:
                what = "nothing" if copy is None else f"{len(copy)} other bytes"
                self.violation("a", f"{rel} ({len(data)} bytes) deleted on the phone; DEST holds {what} at its path")

    def only_media_deleted(self):
        for rel in self.before:
            if rel not in self.phone and rel not in self.media:
                self.violation("f", f"{rel} is not a media file of the profile, and it was deleted on the phone")

    def dest_holds_phone_files(self):
        for rel, data in self.dest.items():
            if is_leftover(rel):
                if self.clean:
                    self.violation("b", f"{rel} ({len(data)} bytes) left in DEST after a clean run")
                continue
            versions = [v for v in (self.pristine.get(rel), self.before.get(rel)) if v is not None]
            if not versions:
                self.violation("b", f"{rel} ({len(data)} bytes) in DEST is no phone file")
            elif data not in versions:
                self.violation("b", f"{rel} in DEST holds {len(data)} bytes, not the phone's "
                               f"{' or '.join(str(len(v)) for v in versions)}")

    def exit_tells_the_truth(self):
        if self.outcome.hung or self.outcome.exit < 0:
            return
        if self.outcome.exit == 0:
            for rel in sorted(self.media):
                if rel in self.phone:
                    self.violation("c", f"exit 0, but {rel} is still on the phone")
                elif rel not in self.dest:
                    self.violation("c", f"exit 0, but {rel} is not in DEST")
        elif not self.outcome.err.strip():
            self.violation("c", f"exit {self.outcome.exit} with nothing on standard error")
        elif self.outcome.exit == 3:
            self.names_what_stayed()

    # Exit 3 names each file it did not move, or the folder that hid it.
    def names_what_stayed(self):
        lines = self.outcome.err.splitlines()
        for rel in sorted(self.media):
            if rel not in self.phone:
                continue
            path = phone_path(rel)
            parts = path.split("\\")
            folders = ["\\".join(parts[:i]) for i in range(1, len(parts))]
            if not any(path in l or names_unlisted(l, folders) for l in lines):
                self.violation("c", f"exit 3, {rel} is still on the phone and no line of standard error names it")

    def finishes(self):
        if self.outcome.hung:
            return
        # A fault that grew or shrank the profile's file left the phone with
        # a profile no one can read: a move must refuse, now and later.
        if self.before.get(PROFILE) != self.pristine[PROFILE]:
            if self.outcome.exit != 1 or "profile" not in self.outcome.err:
                self.violation("e", f"the phone's profile is damaged, yet the clean run did not refuse the move "
                               f"(exit {self.outcome.exit})")
        elif self.outcome.exit != 0:
            self.violation("e", f"the clean run after the fault did not finish the move (exit {self.outcome.exit})")


class Sweep:
    def __init__(self, args, work):
        self.args, self.work = args, work
        self.farm = Path(args.farm)
        self.pristine = tree(self.farm / PHONE_FOLDER)
        self.media = {l.strip() for l in Path(args.media).read_text().splitlines() if l.strip()}
        self.faulted_exits = {}
        missing = self.media - set(self.pristine)
        if missing:
            sys.exit(f"media files missing from {self.farm}: {sorted(missing)}")

    def one(self, index, plan):
        """[(stage, invariant, evidence, outcome)] of one plan and the clean run after it."""
        root = self.work / f"run{index:04d}"
        shutil.copytree(self.farm, root / "farm", symlinks=True)
        (root / "dest").mkdir()
        found = []
        self.faulted_exits[plan] = None
        for stage, faults in (("faulted run", plan), ("clean run after it", None)):
            phone = root / "farm" / PHONE_FOLDER
            before = tree(phone)
            outcome = run_fxhost(self.args.fxhost, root, faults)
            if faults:
                self.faulted_exits[plan] = outcome.exit
            checker = Checker(self.media, self.pristine, before, tree(phone), tree(root / "dest", skip_own=True),
                              outcome, clean=faults is None)
            found += [(stage, inv, ev, outcome) for inv, ev in checker.check()]
        if self.args.keep:
            print(f"{plan}: kept in {root}", flush=True)
        else:
            shutil.rmtree(root, ignore_errors=True)
        return found

    def run(self, plans):
        results = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, self.args.jobs)) as pool:
            futures = {pool.submit(self.one, i, plan): plan for i, plan in enumerate(plans)}
            for future in concurrent.futures.as_completed(futures):
                results[futures[future]] = future.result()
        return results

    def repeat_command(self, plan):
        return " ".join(shlex.quote(a) for a in [sys.executable, str(Path(__file__).resolve()),
                                                 "--fxhost", self.args.fxhost, "--farm", self.args.farm,
                                                 "--only", plan, "--keep"])


def known_reason(plan):
    for pattern, reason in KNOWN:
        if fnmatch.fnmatchcase(plan, pattern):
            return reason
    return None


def report(sweep, plans, results, apply_known):
    failures = 0
    for plan in plans:
        found = results[plan]
        reason = known_reason(plan) if apply_known else None
        if reason and found:
            continue
        if reason:
            failures += 1
            print(f"\nPASSES NOW, take it out of KNOWN: {plan} (known for: {reason})")
            continue
        if not found:
            continue
        failures += 1
        print(f"\nVIOLATION with CONNSIM_FAULTS='{plan}'")
        shown = set()  # each run's exit and output once, after its first violation
        for stage, invariant, evidence, outcome in found:
            print(f"  {stage}: ({invariant}) {evidence}")
            if stage not in shown:
                shown.add(stage)
                print(f"    {stage}: {outcome.describe()}")
        print(f"  repeat: {sweep.repeat_command(plan)}")
    return failures


def main():
    args = parse_args()
    args.fxhost = str(Path(args.fxhost).resolve())
    if not os.access(args.fxhost, os.X_OK):
        sys.exit(f"no fxhost at {args.fxhost}")
    plans = args.only or all_plans(imported_ordinals(args.imports))
    work = Path(tempfile.mkdtemp(prefix="fxhost-sweep-"))
    try:
        started = time.monotonic()
        sweep = Sweep(args, work)
        results = sweep.run(plans)
        failures = report(sweep, plans, results, apply_known=not args.only)
        elapsed = time.monotonic() - started
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    known = sum(1 for p in plans if not args.only and known_reason(p) and results[p])
    if not args.only and not any(exit != 0 for exit in sweep.faulted_exits.values()):
        failures += 1
        print("\nEvery faulted run exited 0: the simulator took no fault plan from CONNSIM_FAULTS")
    print(f"\n{len(plans)} plans, {len(plans) * 2} runs of fxhost on {args.jobs} jobs in {elapsed:.0f} s: "
          f"{failures} failing, {known} known to fail")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
