#!/usr/bin/env python3
"""fxhost's man page and shell completions against what fxhost itself prints.

    docs_test.py --fxhost BIN --docs DIR --farm FARM {man,bash,fish,zsh}

man:  the page renders with `man -l` without a warning, and each command's
      section names every option its --help lists, with the same words.
bash: the completion, loaded into a real bash and driven as bash drives it
      (COMP_WORDS, COMP_CWORD), offers the commands and options of --help,
      the phones of `fxhost devices --json`, the fields of --layout, and
      never runs what a phone's name says.
fish: the same through `complete -C` of a real fish.
zsh:  the script parses (`zsh -n`).
A shell that is not installed skips its part (exit 77).
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SKIP = 77
# A phone that names itself as a command would: completion hands the name on
# as a word and never runs it.
HOSTILE = 'Evil $(touch pwned) `touch pwned2` "q" ;x'


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def help_text(fxhost, *path):
    return run([fxhost, *path, "--help"], check=True).stdout


def section(text, title):
    """The lines of one section of a --help text (`Options:` ... a blank line)."""
    lines = text.splitlines()
    if title + ":" not in lines:
        return []
    out = []
    for line in lines[lines.index(title + ":") + 1:]:
        if not line.strip():
            break
        out.append(line)
    return out


def entries(lines):
    """(term, text) of each entry: a line at two spaces, deeper lines continue it."""
    found = []
    for line in lines:
        if re.match(r"^  \S", line):
            term, _, text = line.strip().partition("  ")
            found.append([term.strip(), text.strip()])
        elif found:
            found[-1][1] = (found[-1][1] + " " + line.strip()).strip()
    return found


def commands(fxhost):
    return [t for t, _ in entries(section(help_text(fxhost), "Subcommands"))]


def options(fxhost, *path):
    """Every option name of a command's --help, with its text."""
    found = []
    for term, text in entries(section(help_text(fxhost, *path), "Options")):
        for name in term.split()[0].split(","):
            found.append((name, text))
    return found


def squeeze(s):
    return " ".join(s.split())


# -- man ----------------------------------------------------------------------

def rendered_sections(page):
    """The rendered page's global options ("") and each command's part, by name."""
    parts, heading, key = {}, None, None
    for line in page.splitlines():
        if re.match(r"^[A-Z][A-Z ]+$", line):
            heading = line
            key = "" if heading == "OPTIONS" else None
        elif heading == "COMMANDS" and re.match(r"^   \S+$", line):
            key = line.strip()
        else:
            if key is not None:
                parts.setdefault(key, []).append(line)
            continue
        if key is not None:
            parts.setdefault(key, [])
    return {k: squeeze("\n".join(v)) for k, v in parts.items()}


def check_man(args):
    if not shutil.which("man"):
        return SKIP
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="100", MAN_KEEP_FORMATTING="")
    # UTF-8 output is the strict one: there an unescaped hyphen or quote would
    # come out as a typographic one that a user cannot paste.
    got = run(["man", "--warnings", "-l", str(args.docs / "fxhost.1")], env=env)
    failures = [] if got.returncode == 0 and not got.stderr.strip() else [
        "man -l exited %d: %s" % (got.returncode, got.stderr.strip())]
    page = re.sub(r".\x08", "", got.stdout)
    parts = rendered_sections(page)
    for command in [""] + commands(args.fxhost):
        part = parts.get(command)
        if part is None:
            failures.append("the page has no section for %r" % command)
            continue
        for name, text in options(args.fxhost, *([command] if command else [])):
            if name not in part.split() and name + "," not in part.split():
                failures.append("%s: %s missing" % (command or "fxhost", name))
            if squeeze(text) not in part:
                failures.append("%s: the text of %s differs: %r" % (command or "fxhost", name, text))
    gz = run(["man", "-l", str(args.docs / "fxhost.1.gz")], env=env)
    if re.sub(r".\x08", "", gz.stdout) != page:
        failures.append("the installed fxhost.1.gz renders differently from fxhost.1")
    return report(failures)


# -- bash ---------------------------------------------------------------------

HARNESS = r'''
source "$1"; shift
COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
COMPREPLY=()
registered=$(complete -p fxhost) || exit 9
function=${registered#*-F }; function=${function%% *}
"$function" fxhost "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
# Each reply as the word the shell would then see, as a command line would.
for reply in "${COMPREPLY[@]}"; do eval "word=$reply"; printf '%s\0' "$word"; done
'''


def bash_complete(args, env, *words):
    got = run(["bash", "--norc", "-c", HARNESS, "harness", str(args.docs / "fxhost.bash"), *words],
              env=env, cwd=env["HOME"])
    if got.returncode != 0:
        return ["exit %d: %s" % (got.returncode, got.stderr.strip())]
    return [w for w in got.stdout.split("\0") if w]


def phones(args, env):
    listed = json.loads(run([args.fxhost, "devices", "--json"], env=env, check=True).stdout)
    return sorted([p["identifier"] for p in listed] + [p["name"] for p in listed])


def completion_cases(args, env):
    """(words typed, what completion must offer, exactly or at least)."""
    cmds = commands(args.fxhost)
    glob = [n for n, _ in options(args.fxhost) if n.startswith("--")]
    cases = [
        (["fxhost", ""], cmds, "exactly"),
        (["fxhost", "im"], [c for c in cmds if c.startswith("im")], "exactly"),
        (["fxhost", "--"], glob, "exactly"),
        (["fxhost", "--device", ""], phones(args, env), "exactly"),
        (["fxhost", "--device", "ls", ""], cmds, "exactly"),  # ls is the phone's name here
        (["fxhost", "--device", "ZVD-N8-358721040012", "import", "--t"], ["--trust-size", "--types"], "exactly"),
        (["fxhost", "import", "--layout", "{year}/{m"], ["{year}/{minute}", "{year}/{month}", "{year}/{memory}"],
         "exactly"),
        (["fxhost", "import", "--layout", "=", "{y"], ["{year}"], "exactly"),
        (["fxhost", "import", "-t", "image,v"], ["image,video"], "exactly"),
        (["fxhost", "import", "--group-by", ""], ["date", "folder"], "exactly"),
    ]
    for command in cmds:
        own = [n for n, _ in options(args.fxhost, command) if n.startswith("--")]
        cases.append((["fxhost", command, "--"], sorted(set(own + glob)), "at least"))
    return cases


def judge(words, got, want, how):
    ok = sorted(set(got)) == sorted(set(want)) if how == "exactly" else set(want) <= set(got)
    return [] if ok else ["%r offers %r, wanted %s %r" % (words, sorted(got), how, sorted(want))]


def hostile_farm(args, scratch):
    farm = scratch / "farm"
    shutil.copytree(args.farm, farm, symlinks=True)
    ini = farm / "zuvud-c3" / "phone.ini"
    ini.write_text(re.sub(r"(?m)^name = .*$", "name = " + HOSTILE.replace("\\", "\\\\"), ini.read_text()))
    return farm


def check_bash(args, scratch, env):
    failures = []
    for words, want, how in completion_cases(args, env):
        failures += judge(words, bash_complete(args, env, *words), want, how)
    if "complete -F" not in run(["bash", "--norc", "-c", 'source "$0"; complete -p fxhost',
                                 str(args.docs / "fxhost.bash")]).stdout:
        failures.append("the script does not register a completion for fxhost")
    return failures


def check_hostile(args, scratch, env, complete):
    env = dict(env, CONNSIM_FARM=str(hostile_farm(args, scratch)))
    got = complete(args, env, "fxhost", "--device", "Evil")
    failures = [] if got == [HOSTILE] else ["a phone named %r completes as %r" % (HOSTILE, got)]
    for trace in ("pwned", "pwned2"):
        if (Path(env["HOME"]) / trace).exists():
            failures.append("completing a phone's name ran what it says")
    return failures


# -- fish and zsh ---------------------------------------------------------------

def fish_complete(args, env, *words):
    line = " ".join(w if w else "" for w in words)
    got = run(["fish", "--no-config", "-c", 'source $argv[1]; complete -C $argv[2]',
               str(args.docs / "fxhost.fish"), line], env=env, cwd=env["HOME"])
    if got.returncode != 0:
        return ["exit %d: %s" % (got.returncode, got.stderr.strip())]
    return [l.split("\t")[0] for l in got.stdout.splitlines()]


def check_fish(args, scratch, env):
    failures = []
    for words, want, how in completion_cases(args, env):
        if "=" in words or "ls" in words:
            continue  # bash's word splitting; fish takes a value's own word
        if words[-2:] == ["--device", ""]:
            how = "at least"
        failures += judge(words, fish_complete(args, env, *words), want, how)
    return failures


def report(failures):
    for f in failures:
        print("FAILED:", f)
    print("%d failed" % len(failures) if failures else "all passed")
    return 1 if failures else 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--fxhost", required=True)
    p.add_argument("--docs", required=True, type=Path)
    p.add_argument("--farm", required=True, type=Path)
    p.add_argument("part", choices=["man", "bash", "fish", "zsh"])
    args = p.parse_args()
    if args.part == "man":
        return check_man(args)
    shell = {"bash": "bash", "fish": "fish", "zsh": "zsh"}[args.part]
    if not shutil.which(shell):
        print("no %s here: skipped" % shell)
        return SKIP
    if args.part == "zsh":
        got = run(["zsh", "-n", str(args.docs / "_fxhost")])
        return report([] if got.returncode == 0 else ["zsh -n: " + got.stderr.strip()])
    with tempfile.TemporaryDirectory() as tmp:
        scratch = Path(tmp)
        (scratch / "home").mkdir()
        farm = scratch / "clean"
        shutil.copytree(args.farm, farm, symlinks=True)
        env = dict(os.environ, HOME=str(scratch / "home"), CONNSIM_FARM=str(farm),
                   PATH=os.path.dirname(os.path.abspath(args.fxhost)) + os.pathsep + os.environ["PATH"])
        if args.part == "bash":
            return report(check_bash(args, scratch, env) + check_hostile(args, scratch, env, bash_complete))
        return report(check_fish(args, scratch, env) + check_hostile(args, scratch, env, fish_complete))


if __name__ == "__main__":
    sys.exit(main())
