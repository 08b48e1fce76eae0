"""fxhost's --help texts read into commands, options and sections.

The man page and the shell completions are made from what `fxhost --help` and
`fxhost CMD --help` print, so that they name exactly the commands and options
the program has. The texts are CLI11's: a summary, a `Usage:` line, then
sections (`Options:`, `Subcommands:`, footers such as `Exit codes:`) whose
entries start at two spaces and continue on lines indented further.
"""

import re
import subprocess
from dataclasses import dataclass, field

# CLI11 marks after an option's names: its value type, choices and default
# (`TEXT:{folder,date}=folder`), REQUIRED, `...`, and its relations.
_RELATION = re.compile(r"\s+(Excludes|Needs):\s+\S+(\s+-\S+)*")
_TYPE = re.compile(r"^([A-Z][A-Z0-9_]*)(?::\{([^}]*)\})?(?:=(\S*))?$")


@dataclass
class Entry:
    """One line of a section: a term (names, code) and what it says."""
    term: str
    text: str


@dataclass
class Option:
    names: list
    value: str = ""  # the value's type; empty for a flag
    choices: list = field(default_factory=list)
    default: str = ""
    text: str = ""

    @property
    def longs(self):
        return [n for n in self.names if n.startswith("--")]


@dataclass
class Section:
    title: str
    entries: list = field(default_factory=list)
    lines: list = field(default_factory=list)  # as printed, for free text


@dataclass
class Command:
    path: list  # [] for fxhost itself, ["import"] for a command
    summary: str = ""
    usage: str = ""
    positionals: list = field(default_factory=list)
    options: list = field(default_factory=list)
    subcommands: list = field(default_factory=list)  # Entry: name, summary
    footers: list = field(default_factory=list)
    children: list = field(default_factory=list)

    @property
    def name(self):
        return " ".join(["fxhost"] + self.path)


def _entries(lines):
    """Entries of a section: a line at two spaces starts one; deeper lines continue it."""
    entries = []
    for line in lines:
        if not line.strip():
            continue
        if line.startswith("  ") and not line.startswith("   "):
            term, _, text = line.strip().partition("  ")
            entries.append(Entry(term.strip(), text.strip()))
        elif entries:
            entries[-1].text = (entries[-1].text + " " + line.strip()).strip()
    return entries


def parse_option(entry):
    """`-t,--types TEXT=all` and its text into an Option."""
    term = _RELATION.sub("", entry.term)
    words = term.split()
    option = Option(names=words[0].split(","), text=entry.text)
    for word in words[1:]:
        m = _TYPE.match(word)
        if m and word not in ("REQUIRED",):
            option.value = m.group(1)
            option.choices = m.group(2).split(",") if m.group(2) else []
            option.default = m.group(3) or ""
    return option


def _sections(lines):
    sections, current = [], None
    for line in lines:
        if line and not line[0].isspace():
            current = Section(line.rstrip(":") if line.endswith(":") else "")
            if not line.endswith(":"):
                current.lines.append(line)
            sections.append(current)
        elif current is not None:
            current.lines.append(line)
    for s in sections:
        while s.lines and not s.lines[-1].strip():
            s.lines.pop()
        s.entries = _entries(s.lines)
    return sections


def parse_help(text, path, program="fxhost"):
    """One command's --help text into a Command (its children not yet read);
    `program` is how it was started, as its usage line names it."""
    lines = text.splitlines()
    at = next(i for i, l in enumerate(lines) if l.startswith("Usage: "))
    command = Command(path=list(path), summary=" ".join(l.strip() for l in lines[:at]).strip())
    usage = lines[at][len("Usage: "):]
    if usage.startswith(program):
        usage = "fxhost" + usage[len(program):]
    command.usage = usage
    for section in _sections(lines[at + 1:]):
        if section.title == "Positionals":
            command.positionals = section.entries
        elif section.title == "Options" or section.title.startswith("[Option Group"):
            command.options += [parse_option(e) for e in section.entries]
        elif section.title == "Subcommands":
            command.subcommands = section.entries
        else:
            command.footers.append(section)
    return command


def read_commands(fxhost, path=()):
    """fxhost's commands as its --help texts tell, each with its own commands."""
    text = subprocess.run([fxhost, *path, "--help"], check=True, capture_output=True, text=True).stdout
    command = parse_help(text, path, fxhost)
    command.children = [read_commands(fxhost, (*path, e.term)) for e in command.subcommands]
    return command


def program_version(fxhost):
    out = subprocess.run([fxhost, "--version"], check=True, capture_output=True, text=True).stdout.split()
    return out[-1] if out else ""
