"""Completion scripts for bash, zsh and fish, from the commands read out of
--help (helptext.py): every command and option fxhost has, and for an
option's value what it takes. `--device` asks `fxhost devices --json` at
completion time; `--layout` offers the fields its help names."""

import re

_FIELDS = re.compile(r"fields: ([a-z ]+)")
_LIST = re.compile(r"comma-separated: ([a-z]+(?:, [a-z]+)*)")


def value_kind(option):
    """What an option's value completes from: ('', ) for a flag, else a kind
    and its words: device, layout fields, choices, a comma list or files."""
    if not option.value:
        return ("",)
    if "--device" in option.names:
        return ("device",)
    fields = _FIELDS.search(option.text)
    if "--layout" in option.names and fields:
        return ("layout", fields.group(1).split())
    if option.choices:
        return ("choices", option.choices)
    listed = _LIST.search(option.text)
    if listed:
        return ("list", listed.group(1).split(", "))
    return ("file",)


def walk(command):
    """The commands below `command`, each once, parents first."""
    for child in command.children:
        yield child
        yield from walk(child)


# -- bash ---------------------------------------------------------------------

def _bash_word(s):
    return "'" + s.replace("'", "'\\''") + "'"


def _bash_value_cases(top):
    lines = []
    for command in [top, *walk(top)]:
        key = " ".join(command.path)
        for option in command.options:
            kind = value_kind(option)
            if kind[0]:
                pattern = "|".join(_bash_word(key + " " + n) for n in option.names)
                words = " ".join(kind[1]) if len(kind) > 1 else ""
                lines.append("        %s) echo %s ;;" % (pattern, _bash_word((kind[0] + " " + words).strip())))
    return "\n".join(lines)


def _bash_lists(top, pick):
    lines = []
    for command in [top, *walk(top)]:
        words = " ".join(pick(command))
        lines.append("        %s) echo %s ;;" % (_bash_word(" ".join(command.path)), _bash_word(words)))
    return "\n".join(lines)


_BASH = r'''# bash completion for fxhost, made from its --help texts.

# The options of a command ('' for fxhost itself), its commands, and what the
# value of one of its options completes from (nothing for a flag).
_fxhost_options() {
    case $1 in
@OPTIONS@
    esac
}
_fxhost_commands() {
    case $1 in
@COMMANDS@
    esac
}
_fxhost_positionals() {
    case $1 in
@POSITIONALS@
    esac
}
_fxhost_value() {
    case "$1 $2" in
@VALUES@
    esac
}

# The phones fxhost sees now, through the library and module this command
# line names: identifiers and names, one a line. A phone names itself: its
# name is only ever data here.
_fxhost_phones() {
    local program=${COMP_WORDS[0]} i
    local -a args=()
    [[ -x $program ]] || program=fxhost
    for ((i = 1; i < COMP_CWORD - 1; i++)); do
        case ${COMP_WORDS[i]} in
            --library | --module | --file-types) args+=("${COMP_WORDS[i]}" "${COMP_WORDS[i + 1]}") ;;
        esac
    done
    "$program" "${args[@]}" devices --json 2>/dev/null </dev/null |
        sed -n 's/^ *"\(identifier\|name\)": "\(.*\)",\{0,1\}$/\2/p' |
        sed 's/\\"/"/g; s/\\\\/\\/g'
}

_fxhost_add_matches() {
    local cur=$1 quoted=$2 word
    shift 2
    for word in "$@"; do
        [[ $word == "$cur"* && " ${COMPREPLY[*]} " != *" $word "* ]] || continue
        if [[ -n $quoted ]]; then COMPREPLY+=("$word"); else COMPREPLY+=("$(printf '%q' "$word")"); fi
    done
}

# A layout is typed field by field: '{year}/{mo' completes the open field.
_fxhost_layout() {
    local cur=$1 field
    shift
    compopt -o nospace 2>/dev/null
    if [[ $cur == *\{* && ${cur##*\{} != *\}* ]]; then
        local head=${cur%\{*} part=${cur##*\{}
        for field in "$@"; do [[ $field == "$part"* ]] && COMPREPLY+=("$head{$field}"); done
    else
        for field in "$@"; do COMPREPLY+=("$cur{$field}"); done
    fi
}

# A comma list ('image,vi'): the words not given yet, after the last comma.
_fxhost_list() {
    local cur=$1 word
    shift
    local head=${cur%,*} part=${cur##*,}
    [[ $cur == *,* ]] && head+="," || head=
    for word in "$@"; do
        [[ $word == "$part"* && ",$head" != *",$word,"* ]] && COMPREPLY+=("$head$word")
    done
}

_fxhost_complete_value() {
    local cur=$1 quoted=$2 kind=$3
    shift 3
    case $kind in
        device)
            local -a phones
            mapfile -t phones < <(_fxhost_phones)
            _fxhost_add_matches "$cur" "$quoted" "${phones[@]}" ;;
        layout) _fxhost_layout "$cur" "$@" ;;
        choices) _fxhost_add_matches "$cur" "$quoted" "$@" ;;
        list) _fxhost_list "$cur" "$@" ;;
        *) compopt -o default 2>/dev/null ;;
    esac
}

_fxhost() {
    COMPREPLY=()
    local cword=$COMP_CWORD cur=${COMP_WORDS[COMP_CWORD]} prev= quoted=
    ((cword > 0)) && prev=${COMP_WORDS[cword - 1]}
    # --layout=VALUE reaches us as three words: --layout, =, VALUE.
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((cword > 1)); then
        prev=${COMP_WORDS[cword - 2]}
    fi
    if [[ $cur == [\'\"]* ]]; then quoted=${cur:0:1} cur=${cur:1}; fi
    local command= i word kind
    for ((i = 1; i < cword; i++)); do
        word=${COMP_WORDS[i]}
        [[ $word == = ]] && continue
        if [[ $word == -* ]]; then
            kind=$(_fxhost_value "$command" "$word")
            [[ -z $kind ]] && kind=$(_fxhost_value "" "$word")
            [[ -n $kind && ${COMP_WORDS[i + 1]} != = ]] && ((i++))
            [[ -n $kind && ${COMP_WORDS[i + 1]} == = ]] && ((i += 2))
        elif [[ " $(_fxhost_commands "$command") " == *" $word "* ]]; then
            command="${command:+$command }$word"
        fi
    done
    if [[ $prev == -* && $prev != "$cur" ]]; then
        kind=$(_fxhost_value "$command" "$prev")
        [[ -z $kind ]] && kind=$(_fxhost_value "" "$prev")
        if [[ -n $kind ]]; then
            # shellcheck disable=SC2086 # the kind and its words, split on purpose
            _fxhost_complete_value "$cur" "$quoted" $kind
            return 0
        fi
    fi
    if [[ $cur == -* ]]; then
        local -a options
        read -ra options <<<"$(_fxhost_options "$command") $(_fxhost_options "")"
        _fxhost_add_matches "$cur" "$quoted" "${options[@]}"
        return 0
    fi
    local -a commands
    read -ra commands <<<"$(_fxhost_commands "$command")"
    _fxhost_add_matches "$cur" "$quoted" "${commands[@]}"
    [[ -n $(_fxhost_positionals "$command") ]] && compopt -o default 2>/dev/null
    return 0
}
complete -F _fxhost fxhost
'''


def bash(top):
    positional = lambda c: ["yes"] if c.positionals else []
    return (_BASH.replace("@OPTIONS@", _bash_lists(top, lambda c: [n for o in c.options for n in o.names]))
              .replace("@COMMANDS@", _bash_lists(top, lambda c: [e.term for e in c.subcommands]))
              .replace("@POSITIONALS@", _bash_lists(top, positional))
              .replace("@VALUES@", _bash_value_cases(top)))


# -- zsh ----------------------------------------------------------------------

def _zsh_quote(s):
    return "'" + s.replace("'", "'\\''") + "'"


def _zsh_describe(s):
    # Inside _arguments' [...]: a backslash, bracket or colon is taken literally once escaped.
    return s.replace("\\", "\\\\").replace("[", "\\[").replace("]", "\\]").replace(":", "\\:")


def _zsh_action(kind):
    fixed = {"": "", "device": ":phone:__fxhost_phones", "layout": ":layout:__fxhost_layout", "file": ":file:_files"}
    if kind[0] in fixed:
        return fixed[kind[0]]
    if kind[0] == "choices":
        return ":value:(%s)" % " ".join(kind[1])
    return ":value:_sequence compadd - %s" % " ".join(kind[1])


def _zsh_specs(options):
    specs = []
    for option in options:
        kind, exclusive = value_kind(option), "(" + " ".join(option.names) + ")"
        for name in option.names:
            eq = "=" if kind[0] and name.startswith("--") else ""
            specs.append(_zsh_quote(exclusive + name + eq + "[" + _zsh_describe(option.text) + "]"
                                    + _zsh_action(kind)))
    return specs


def _zsh_function(command, top):
    name = "_fxhost" + "".join("_" + w.replace("-", "_") for w in command.path)
    own = {n for o in command.options for n in o.names}
    shared = [] if command is top else [o for o in top.options if not own & set(o.names)]
    specs = _zsh_specs(command.options) + _zsh_specs(shared)
    out = [name + "() {", "    local curcontext=$curcontext state line", "    local -a specs commands"]
    if command is top:
        out.append("    local fxhost_program=$words[1]")
    out += ["    specs=(", *("        " + s for s in specs), "    )"]
    if command.children:
        out += ["    commands=(", *("        " + _zsh_quote(e.term + ":" + e.text.replace(":", "\\:"))
                                    for e in command.subcommands), "    )",
                "    _arguments -C -s $specs '1: :->command' '*:: :->args' && return",
                "    case $state in",
                "        command) _describe -t commands command commands ;;",
                "        args) case $line[1] in"]
        out += ["            %s) %s_%s ;;" % (c.path[-1], name, c.path[-1].replace("-", "_")) for c in command.children]
        out += ["        esac ;;", "    esac"]
    else:
        rest = ["'*:file:_files'"] if command.positionals else []
        out += ["    _arguments -s $specs " + " ".join(rest)]
    return out + ["}"]


_ZSH_HEAD = r'''#compdef fxhost
# zsh completion for fxhost, made from its --help texts.

# The phones fxhost sees now: identifiers and names. A phone names itself:
# its name is only ever data here.
# fxhost_program: as _fxhost found it, before a command's words are shifted.
__fxhost_phones() {
    local -a phones
    phones=(${(f)"$(_call_program phones ${fxhost_program:-fxhost} devices --json 2>/dev/null </dev/null |
        sed -n 's/^ *"\(identifier\|name\)": "\(.*\)",\{0,1\}$/\2/p' | sed 's/\\"/"/g; s/\\\\/\\/g')"})
    compadd -a phones
}

# A layout is typed field by field: '{year}/{mo' completes the open field.
__fxhost_layout() {
    local -a fields
    fields=(@FIELDS@)
    if compset -P '*\{'; then compadd -S '}' -a fields; else compadd -P "$PREFIX{" -S '}' -a fields; fi
}

'''


def zsh(top):
    fields = next((value_kind(o)[1] for c in [top, *walk(top)] for o in c.options
                   if value_kind(o)[0] == "layout"), [])
    out = [_ZSH_HEAD.replace("@FIELDS@", " ".join(fields))]
    for command in [top, *walk(top)]:
        out += _zsh_function(command, top) + [""]
    out.append('_fxhost "$@"')
    return "\n".join(out) + "\n"


# -- fish ---------------------------------------------------------------------

def _fish_quote(s):
    return "'" + s.replace("\\", "\\\\").replace("'", "\\'") + "'"


_FISH_HEAD = r'''# fish completion for fxhost, made from its --help texts.

# The phones fxhost sees now: identifiers and names. A phone names itself:
# its name is only ever data here.
function __fxhost_phones
    set -l program (commandline -opc)[1]
    command -q $program; or set program fxhost
    $program devices --json 2>/dev/null </dev/null | string match -r -g '^\s*"(?:identifier|name)": "(.*)",?$' |
        string replace -a '\\"' '"' | string replace -a '\\\\' '\\'
end

# A layout is typed field by field: '{year}/{mo' completes the open field.
function __fxhost_layout
    set -l head (string replace -r '\{[^{}]*$' '' -- (commandline -ct))
    for field in $argv
        echo "$head{$field}"
    end
end

# A comma list: the words after what is typed up to its last comma.
function __fxhost_list
    set -l head (string match -r '^.*,' -- (commandline -ct))
    for word in $argv
        echo "$head$word"
    end
end

complete -c fxhost -f
'''


def _fish_option(option, condition):
    words = ["complete -c fxhost"] + (["-n " + _fish_quote(condition)] if condition else [])
    for name in option.names:
        words.append(("-l " + name[2:]) if name.startswith("--") else ("-s " + name[1:]))
    kind = value_kind(option)
    if kind[0] == "device":
        words.append("-x -a '(__fxhost_phones)'")
    elif kind[0] == "layout":
        words.append("-x -a " + _fish_quote("(__fxhost_layout %s)" % " ".join(kind[1])))
    elif kind[0] == "choices":
        words.append("-x -a " + _fish_quote(" ".join(kind[1])))
    elif kind[0] == "list":
        words.append("-x -a " + _fish_quote("(__fxhost_list %s)" % " ".join(kind[1])))
    elif kind[0]:
        words.append("-r -F")
    return " ".join(words + ["-d " + _fish_quote(option.text)])


def fish(top):
    out = [_FISH_HEAD]
    names = " ".join(e.term for e in top.subcommands)
    for e in top.subcommands:
        out.append("complete -c fxhost -n '__fish_use_subcommand' -a %s -d %s" % (_fish_quote(e.term), _fish_quote(e.text)))
    out += [_fish_option(o, "") for o in top.options]
    for command in walk(top):
        seen = "__fish_seen_subcommand_from " + command.path[-1]
        if len(command.path) == 1:
            seen += "; and not __fish_seen_subcommand_from " + " ".join(n for n in names.split() if n != command.path[0])
        out += [_fish_option(o, seen) for o in command.options]
        out += ["complete -c fxhost -n %s -a %s -d %s" % (_fish_quote(seen), _fish_quote(e.term), _fish_quote(e.text))
                for e in command.subcommands]
        if command.positionals:
            out.append("complete -c fxhost -n %s -F" % _fish_quote(seen))
    return "\n".join(out) + "\n"
