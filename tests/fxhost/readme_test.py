#!/usr/bin/env python3
"""Every fxhost command that README.md shows, run as written.

A block of the README indented by four spaces is either a command list (lines
`fxhost ...`, each with its comment) or a transcript (lines `$ fxhost ...`,
each followed by what it prints). fxhost is on PATH, HOME and DEST lie in a
scratch folder, and CONNSIM_FARM is a fresh copy of the demo phones:

- each line of a command list runs on a scratch folder of its own and must
  exit 0, unless the table EXPECT below says otherwise and why;
- the commands of a transcript run in order on one scratch folder, each must
  exit 0, and each line it shows must come in what it printed, in that order,
  once times, dates, stamps and the scratch home (shown as /home/ann) are
  masked; a line `...` stands for any lines.

What a line needs before it runs (an earlier import, a file to send) comes
from the table NEEDS, so that the README shows only what a user types.
"""

import argparse
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

N8 = "ZVD-N8-358721040012"

# What a command needs first, by a pattern of its text: commands run in the
# scratch folder before it, and files it names.
NEEDS = [
    (r"^fxhost report --dest DEST", ["fxhost import --device " + N8 + " --no-history DEST"]),
    (r"^CONNSIM_FARM=~/phones ", ["cp -r $CONNSIM_FARM ~/phones"]),
    (r"^fxhost history$", ["fxhost import --device " + N8 + " ~/Pictures/Phone"]),
]
FILES = ["holiday.jpg", "song.mp3"]

# A command whose exit code is not 0, with the README's own words for why.
EXPECT = [
    # The fault plan pulls the phone out during the sixth copy.
    (r"vanish,318,6", 6),
]

# Lines known not to run as written yet, Wine's todo marks: each must still
# fail, so that the mark goes once the line runs.
TODO = [
]

# Commands that run until Ctrl-C: the signal goes once this line is printed.
UNTIL_CTRL_C = [(r"^([A-Z_]+=\S+ )*fxhost watch ", r"Imported \d+ files")]

FAILURES = []


def fail(what):
    FAILURES.append(what)


def blocks(readme):
    """The README's indented blocks, each a list of (line number, text)."""
    out, cur = [], []
    for n, line in enumerate(readme.splitlines(), 1):
        if line.startswith("    ") and line.strip():
            cur.append((n, line[4:]))
        elif line.strip() == "" and cur:
            cur.append((n, ""))
        else:
            if cur:
                out.append(cur)
            cur = []
    if cur:
        out.append(cur)
    # A blank line inside a block is kept only between its lines.
    return [[(n, t) for n, t in b if t != ""] if not is_transcript(b) else trim(b) for b in out]


def trim(block):
    while block and block[-1][1] == "":
        block.pop()
    return block


def is_transcript(block):
    return any(t.startswith("$ ") for _, t in block)


def is_fxhost(command):
    """Whether a command line runs fxhost (after any VAR=value words)."""
    try:
        words = shlex.split(command, comments=True)
    except ValueError:
        return False
    words = [w for w in words if not re.match(r"^[A-Z_][A-Z0-9_]*=", w)]
    return bool(words) and words[0] == "fxhost"


def strip_comment(command):
    """The command without its trailing `# comment` (a # outside quotes after a blank)."""
    quote = None
    for i, c in enumerate(command):
        if quote:
            quote = None if c == quote else quote
        elif c in "'\"":
            quote = c
        elif c == "#" and i > 0 and command[i - 1].isspace():
            return command[:i].rstrip()
    return command.rstrip()


class Scratch:
    """A home, a DEST and a farm of the demo phones, all new."""

    def __init__(self, root, farm, bindir):
        self.root = Path(tempfile.mkdtemp(dir=root))
        self.home = self.root / "home"
        (self.home / "Pictures").mkdir(parents=True)
        self.farm = self.root / "farm"
        shutil.copytree(farm, self.farm)
        # The libgphoto2 library's lines get a card: a folder of the demo
        # phone's memory card, which its Directory Browse driver opens.
        self.card = self.root / "card"
        shutil.copytree(self.farm / "zuvud-n8" / "E", self.card)
        self.cwd = self.root / "work"
        self.cwd.mkdir()
        for name in FILES:
            (self.cwd / name).write_bytes(b"\xff\xd8\xff\xe0 a file to send " + name.encode())
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("CONNSIM_", "XDG_", "FXHOST_"))}
        self.env.update(HOME=str(self.home), CONNSIM_FARM=str(self.farm), PATH=str(Path(bindir).resolve()) + ":" + os.environ["PATH"],
                        LC_ALL="C.UTF-8", COLUMNS="100", CONNGP_FOLDERS=str(self.card))

    def shell_line(self, command):
        """The command with DEST in the scratch folder; the shell expands ~."""
        return re.sub(r"(?<![\w/])DEST(?![\w])", str(self.root / "DEST"), command)

    def run(self, command, until=None):
        line = self.shell_line(command)
        if until is None:
            p = subprocess.run(["bash", "-c", line], cwd=self.cwd, env=self.env, stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, timeout=240)
            return p.returncode, p.stdout, p.stderr
        # Runs until its line is printed, then gets Ctrl-C.
        out_path = self.root / "out.log"
        with open(out_path, "w") as out:
            p = subprocess.Popen(["bash", "-c", line], cwd=self.cwd, env=self.env, stdin=subprocess.DEVNULL,
                                 stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
            while p.poll() is None and not re.search(until, out_path.read_text(errors="replace")):
                try:
                    p.wait(timeout=0.05)
                except subprocess.TimeoutExpired:
                    pass
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGINT)  # as Ctrl-C reaches the terminal's foreground group
            try:
                code = p.wait(timeout=240)
            except subprocess.TimeoutExpired:
                p.kill()
                code = p.wait()
        text = out_path.read_text(errors="replace")
        return code, text, ""

    def prepare(self, command):
        for pattern, needs in NEEDS:
            if re.search(pattern, command):
                for need in needs:
                    code, out, err = self.run(need)
                    if code != 0:
                        fail("preparing %r: %r exited %d: %s" % (command, need, code, (out + err)[-600:]))
        # A stamp names the newest page of DEST.
        reports = self.root / "DEST" / ".fxhost" / "reports"
        if re.search(r"\b\d{8}-\d{6}\b", command) and reports.is_dir():
            newest = sorted(p.stem for p in reports.glob("*.json"))
            if newest:
                command = re.sub(r"\b\d{8}-\d{6}\b", newest[-1], command)
        return command


def expected_code(command):
    for pattern, code in EXPECT:
        if re.search(pattern, command):
            return code
    return 0


def until_of(command):
    for pattern, until in UNTIL_CTRL_C:
        if re.search(pattern, command):
            return until
    return None


def mask(text, scratch):
    text = text.replace(str(scratch.home), "/home/ann").replace(str(scratch.root / "DEST"), "DEST")
    text = re.sub(r"\b\d{8}-\d{6}\b", "STAMP", text)
    text = re.sub(r"\b\d{4}-\d{2}-\d{2}\b", "DATE", text)
    text = re.sub(r"\b\d{2}:\d{2}(:\d{2})?\b", "TIME", text)
    return text.rstrip()


def check_command(n, command, scratch, shown=None):
    todo = next((why for pattern, why in TODO if re.search(pattern, command)), None)
    before = len(FAILURES)
    if todo is None:
        check_run(n, command, scratch, shown)
        for what in FAILURES[before:]:
            print("FAIL: " + what)
        return
    check_run(n, command, scratch, shown)
    if len(FAILURES) == before:
        fail("README.md:%d: %s runs as written now: take its mark (%s) out of TODO" % (n, command, todo))
    else:
        print("TODO README.md:%d: %s (%s)" % (n, command, todo))
        del FAILURES[before:]
    for what in FAILURES[before:]:
        print("FAIL: " + what)


def check_run(n, command, scratch, shown=None):
    command = scratch.prepare(command)
    until = until_of(command)
    code, out, err = scratch.run(command, until)
    want = expected_code(command)
    if until is not None and code == 130:
        code = 0  # Ctrl-C is how a user ends it
    if code != want:
        fail("README.md:%d: %s exited %d, not %d\n  stdout: %s\n  stderr: %s"
             % (n, command, code, want, out[-800:], err[-800:]))
        return
    if shown is None:
        return
    got = [mask(l, scratch) for l in (out + err).splitlines()]
    at = 0
    for line in shown:
        if line.strip() == "...":
            continue
        target = mask(line, scratch)
        # A line that ends in "..." stands for every line that begins so.
        same = (lambda g: g.startswith(target[:-3])) if target.endswith("...") else (lambda g: g == target)
        while at < len(got) and not same(got[at]):
            at += 1
        if at == len(got):
            fail("README.md:%d: %s: the line %r is not in its output (in order):\n%s"
                 % (n, command, line, "\n".join(got)))
            return
        at += 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--readme", required=True)
    ap.add_argument("--bindir", required=True)
    ap.add_argument("--farm", required=True)
    args = ap.parse_args()
    readme = Path(args.readme).read_text()
    ran = 0
    with tempfile.TemporaryDirectory() as root:
        for block in blocks(readme):
            if is_transcript(block):
                scratch = Scratch(root, args.farm, args.bindir)
                i = 0
                while i < len(block):
                    n, text = block[i]
                    i += 1
                    if not text.startswith("$ "):
                        continue
                    shown = []
                    while i < len(block) and not block[i][1].startswith("$ "):
                        shown.append(block[i][1])
                        i += 1
                    command = strip_comment(text[2:])
                    if is_fxhost(command):
                        check_command(n, command, scratch, [s for s in shown if s != ""])
                        ran += 1
                    else:
                        # What the user does between the commands shown (mv, cd).
                        code, out, err = scratch.run(command)
                        if code != 0:
                            fail("README.md:%d: %s exited %d: %s" % (n, command, code, (out + err)[-600:]))
                            print("FAIL: " + FAILURES[-1])
            else:
                for n, text in block:
                    if is_fxhost(text):
                        check_command(n, strip_comment(text), Scratch(root, args.farm, args.bindir))
                        ran += 1
    print("%d README commands run, %d failed" % (ran, len(FAILURES)))
    if ran == 0:
        print("FAIL: no fxhost command found in " + args.readme)
        return 1
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
