#!/usr/bin/env python3
"""Writes fxhost's man page and its bash, zsh and fish completions from what
the built fxhost prints for --help, so that they name what it has.

    make-docs.py --fxhost PATH --out DIR
writes DIR/fxhost.1, DIR/fxhost.1.gz, DIR/fxhost.bash, DIR/_fxhost and DIR/fxhost.fish.
"""

import argparse
import gzip
import os
import sys
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import completions  # noqa: E402
import helptext  # noqa: E402
import manpage  # noqa: E402


def write(path, data):
    path.write_bytes(data.encode() if isinstance(data, str) else data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fxhost", required=True)
    parser.add_argument("--out", required=True, type=Path)
    args = parser.parse_args()
    top = helptext.read_commands(args.fxhost)
    page = manpage.write(top, helptext.program_version(args.fxhost))
    args.out.mkdir(parents=True, exist_ok=True)
    write(args.out / "fxhost.1", page)
    # mtime 0: the same page gives the same bytes, build after build.
    write(args.out / "fxhost.1.gz", gzip.compress(page.encode(), 9, mtime=0))
    write(args.out / "fxhost.bash", completions.bash(top))
    write(args.out / "_fxhost", completions.zsh(top))
    write(args.out / "fxhost.fish", completions.fish(top))
    return 0


if __name__ == "__main__":
    sys.exit(main())
