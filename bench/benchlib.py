"""Measurement helpers of the benchmarks: whole processes measured by
bench_run (wall, CPU, peak memory), interleaved rounds of several tools, and
the simulated phones' farms they are measured on."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

MIB = 1 << 20


# ---------------------------------------------------------------- processes

class Sample:
    def __init__(self, wall, cpu, peak_kib):
        self.wall, self.cpu, self.peak_kib = wall, cpu, peak_kib


RUNNER = None  # bench_run beside fxhost


def run(command, cwd=None, env=None, out=subprocess.DEVNULL):
    """Runs one process to its end; its wall time, CPU time and peak memory,
    as bench_run measures them with wait4."""
    fd, result = tempfile.mkstemp(prefix="fx-run-")
    os.close(fd)
    try:
        child = subprocess.run([RUNNER, result] + list(command), cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                               stdout=out, stderr=subprocess.PIPE)
        if child.returncode != 0:
            sys.exit("failed (%d): %s\n%s" % (child.returncode, " ".join(command),
                                              child.stderr.decode(errors="replace")[-2000:]))
        with open(result) as f:
            wall, cpu, peak, _ = f.read().split()
    finally:
        os.unlink(result)
    return Sample(float(wall), float(cpu), int(peak))


class Series:
    def __init__(self, label):
        self.label, self.samples = label, []

    def median(self, what):
        return statistics.median(getattr(s, what) for s in self.samples)

    def spread(self, what):
        values = [getattr(s, what) for s in self.samples]
        return min(values), max(values)

    def line(self):
        w0, w1 = self.spread("wall")
        c0, c1 = self.spread("cpu")
        return "%-22s wall %8.3f s [%.3f-%.3f]  cpu %8.3f s [%.3f-%.3f]  peak %7.1f MB  (%d runs)" % (
            self.label, self.median("wall"), w0, w1, self.median("cpu"), c0, c1,
            self.median("peak_kib") / 1024, len(self.samples))


def rounds_of(tools, rounds, warm=True):
    """tools: {label: (prepare(), measure() -> Sample, check() or None)}.
    One unmeasured round first checks each tool's result and warms the cache."""
    series = {label: Series(label) for label in tools}
    labels = list(tools)
    for r in range(rounds + (1 if warm else 0)):
        order = labels[r % len(labels):] + labels[:r % len(labels)]
        for label in order:
            prepare, measure, check = tools[label]
            prepare()
            sample = measure()
            if warm and r == 0:
                if check:
                    check()
            else:
                series[label].samples.append(sample)
    for s in series.values():
        print("    " + s.line())
    return series


# ---------------------------------------------------------------- farm

def write_files(folder, names, size):
    os.makedirs(folder, exist_ok=True)
    block = os.urandom(max(size, 8))
    for i, name in enumerate(names):
        with open(os.path.join(folder, name), "wb") as f:
            # Different bytes in each file, so that nothing can be shared.
            f.write((i.to_bytes(8, "little") + block[8:])[:size])


def write_large(path, size):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, 16 * MIB)
            f.write(os.urandom(n))
            left -= n


class Phone:
    """A simulated phone in a farm: its identifier and its C: folder."""

    def __init__(self, farm, ident):
        self.farm, self.ident = farm, ident
        self.root = os.path.join(farm, ident)
        self.memory = os.path.join(self.root, "C")
        self.files = 0

    def env(self):
        # No user's config file either: the rows measure fxhost's defaults.
        return dict(os.environ, CONNSIM_FARM=self.farm, CONNSIM_TRACE="0", XDG_DATA_HOME=HISTORY_HOME,
                    XDG_CONFIG_HOME=os.path.join(HISTORY_HOME, "no-config"))


def make_small_phone(work, ident, files, folders, size):
    farm = os.path.join(work, "farm-" + ident)
    phone = Phone(farm, ident)
    os.makedirs(phone.memory)
    with open(os.path.join(phone.root, "phone.ini"), "w") as f:
        f.write("identifier=%s\nname=Bench %s\n" % (ident, ident))
    per = files // folders
    # Every name is unique in the phone, so that gphoto2's flat download keeps them all.
    for d in range(folders):
        write_files(os.path.join(phone.memory, "DCIM", "%03d_BENCH" % d),
                    ["IMG_%06d.jpg" % (d * per + i) for i in range(per)], size)
    phone.files = per * folders
    return phone


def make_large_phone(work, ident, count, size):
    farm = os.path.join(work, "farm-" + ident)
    phone = Phone(farm, ident)
    folder = os.path.join(phone.memory, "Videos")
    os.makedirs(folder)
    with open(os.path.join(phone.root, "phone.ini"), "w") as f:
        f.write("identifier=%s\nname=Bench %s\n" % (ident, ident))
    for i in range(count):
        write_large(os.path.join(folder, "VID_%04d.mp4" % i), size)
    phone.files = count
    return phone


def stated_twin(phone, ident):
    """The same memory (hard links) in a phone that states its capability,
    used bytes included, as a real phone reports them (a farm of its own): the simulator then
    makes no walk of its own to sum them at the opening."""
    twin = Phone(phone.farm + "-stated", ident)
    os.makedirs(twin.root)
    subprocess.run(["cp", "-al", phone.memory, twin.memory], check=True)
    with open(os.path.join(twin.root, "phone.ini"), "w") as f:
        f.write("identifier=%s\nname=Bench %s\n" % (ident, ident))
    used = sum(os.lstat(os.path.join(top, n)).st_size for top, _, names in os.walk(twin.memory) for n in names)
    with open(os.path.join(twin.root, "capability.xml"), "w") as f:
        f.write('<?xml version="1.0"?>\n<Capability Version="1.0">\n<General>\n<Manufacturer>Zuvud</Manufacturer>\n'
                "<Model>Bench</Model>\n<Memory>\n<MemType>DEV</MemType>\n<Location>C:\\</Location>\n"
                "<Used>%d</Used>\n<Shared/>\n</Memory>\n</General>\n</Capability>\n" % used)
    twin.files = phone.files
    return twin


# fxhost's import history for the whole run, never the user's. A fresh output
# folder forgets it too, so that an import into it is a first import.
HISTORY_HOME = None


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    if HISTORY_HOME:
        shutil.rmtree(os.path.join(HISTORY_HOME, "fxhost"), ignore_errors=True)
    return path


def count_files(folder, skip=(".fxhost",)):
    n = 0
    for top, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if d not in skip]
        n += len(files)
    return n


def expect_files(folder, n, who):
    def check():
        got = count_files(folder)
        if got != n:
            sys.exit("%s left %d of %d files in %s" % (who, got, n, folder))
    return check


def drop_caches():
    """Flushes the page cache; False when this process may not."""
    subprocess.run(["sync"])
    try:
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False
