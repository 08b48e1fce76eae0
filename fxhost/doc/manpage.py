"""fxhost.1 written from the commands read out of --help (helptext.py)."""


def text(s):
    """A line of running text, safe for roff: backslashes and quotes print as
    themselves, hyphens as the ASCII ones a user types (C:\\DCIM, --types)."""
    s = (s.replace("\\", "\\e").replace("-", "\\-").replace("'", "\\(aq").replace("`", "\\(ga")
         .replace('"', "\\(dq"))
    return "\\&" + s if s.startswith(".") else s


def _option_term(option):
    names = ", ".join("\\fB" + text(n) + "\\fR" for n in option.names)
    return names + (" \\fI" + text(option.value) + "\\fR" if option.value else "")


def _option_text(option):
    extra = []
    if option.choices:
        extra.append("one of: " + ", ".join(option.choices))
    if option.default:
        extra.append("default: " + option.default)
    return option.text + (" (" + "; ".join(extra) + ")" if extra else "")


def _items(pairs):
    out = []
    for term, body in pairs:
        out += [".TP", term, text(body)]
    return out


def _options(command):
    pairs = [("\\fI" + text(e.term.split()[0]) + "\\fR", e.text) for e in command.positionals]
    pairs += [(_option_term(o), _option_text(o)) for o in command.options]
    return _items(pairs)


def _footer(section):
    out = [".PP", text(section.title + ":")] if section.title else [".PP"]
    if section.entries and all(l.startswith("  ") for l in section.lines if l.strip()):
        return out + _items(("\\fB" + text(e.term) + "\\fR", e.text) for e in section.entries)
    return out + [".nf"] + [text(l) for l in section.lines] + [".fi"]


def _shown_once(section):
    # Each command's --help repeats the global options and the exit codes;
    # the page has them once, in their own sections.
    return section.title.startswith("Global options") or section.title == "Exit codes"


def _command(command):
    out = [".SS " + text(" ".join(command.path)), text(command.summary), ".PP", ".B " + text(command.usage)]
    out += _options(command)
    for footer in command.footers:
        if not _shown_once(footer):
            out += _footer(footer)
    for child in command.children:
        out += _command(child)
    return out


def _top_footers(top):
    out = []
    for footer in top.footers:
        title = "EXIT STATUS" if footer.title == "Exit codes" else footer.title.upper()
        out += [".SH " + text(title)] + _footer(type(footer)("", footer.entries, footer.lines))[1:]
    return out


def write(top, version):
    summary = top.summary.split(": ", 1)[-1]
    out = ['.TH FXHOST 1 "" "fxhost %s" "User Commands"' % text(version),
           # No hyphenation and no stretched lines: names and paths stay whole.
           ".nh", ".ad l",
           ".SH NAME", "fxhost \\- " + text(summary),
           ".SH SYNOPSIS", ".B " + text(top.usage.replace("SUBCOMMAND", "COMMAND")),
           ".SH DESCRIPTION", text(top.summary),
           ".PP", text("Each command below prints the same text with `fxhost COMMAND --help`; "
                       "the global options may stand before or after the command."),
           ".SH OPTIONS"]
    out += _options(top)
    out.append(".SH COMMANDS")
    for child in top.children:
        out += _command(child)
    out += _top_footers(top)
    out += [".SH SEE ALSO", text("The README in /usr/share/doc/duzazi/ (or the installed prefix's share/doc/duzazi/).")]
    return "\n".join(out) + "\n"
