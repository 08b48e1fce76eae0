#!/usr/bin/env bash
# `cmake --install` of the build into a fresh prefix, used from there alone:
# the installed fxhost prints the project's version and finds, from its own
# folder, the module in lib/duzazi (no module beside it) and the demo phones
# in share/duzazi; the module is stripped and names its debug file; the man
# page and the completions are where man and the shells find them.
#   install-check.sh BUILD_DIR VERSION
set -uo pipefail
build=$1 version=$2
source=$(cd "$(dirname "$0")/../.." && pwd)
prefix=$(mktemp -d)
user=$(mktemp -d)
trap 'chmod -R u+w "$prefix"; rm -rf "$prefix" "$user"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; fail "cmake --install failed"; }
rm -f "$prefix.log"
module="$prefix/lib/duzazi/DUZAZIduduzi.zyn"
[ -f "$module" ] || fail "no module in lib/duzazi"
[ -e "$prefix/bin/DUZAZIduduzi.zyn" ] && fail "a module beside the installed fxhost would hide the look-up in lib/duzazi"
# The section list is read whole before grep looks at it: with pipefail, a
# grep -q that stops at its match makes readelf die of SIGPIPE now and then.
sections=$(readelf -S "$module") || fail "readelf cannot read the installed module"
grep -q '\.debug_info' <<<"$sections" && fail "the installed module carries its debug information"
grep -q '\.gnu_debuglink' <<<"$sections" || fail "the installed module does not name its debug file"
[ -f "$prefix/lib/duzazi/.debug/DUZAZIduduzi.zyn.debug" ] || fail "no debug file"

got=$("$prefix/bin/fxhost" --version) || fail "fxhost --version exited with $?"
[ "$got" = "fxhost $version" ] || fail "fxhost --version printed '$got'"
# A user who cannot write the installed tree: the demo imports and sends into
# the user's own copy of the demo phones, and the tree stays as installed.
# Root writes anywhere, so root runs the user's part as nobody.
chmod -R a-w "$prefix"
chmod a+rx "$prefix" "$user"
as=()
if [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null || fail "setpriv (util-linux) is needed to run as a user"
  chown 65534:65534 "$user"
  as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
listing() { (cd "$prefix/share" && find . -printf '%y %m %p\n' | sort && find . -type f -exec sha256sum {} + | sort); }
before=$(listing)
run() { env -u CONNSIM_FARM -u DEMO_HISTORY HOME="$user" XDG_DATA_HOME="$user/data" "${as[@]}" "$@"; }
out=$(run "$prefix/bin/fxhost" devices 2>&1) || fail "the installed fxhost failed: $out"
grep -q ZVD-N8-358721040012 <<<"$out" || fail "the installed fxhost did not find its demo phones: $out"
out=$(cd "$user" && run env FXHOST_BUILD="$prefix" DEMO_DEST="$user/import" bash "$source/scripts/demo.sh" 2>&1 </dev/null) ||
  fail "the demo failed from a read-only installed tree: $out"
[ -f "$user/import/C/Data/Images/IMG_0001.jpg" ] || fail "the demo imported nothing: $out"
grep -q "Try: .*--history $user/data/fxhost/demo-history.sqlite import" <<<"$out" || fail "the demo's Try line lacks its history: $out"
run sh -c "echo a song > '$user/song.mp3'"
out=$(run "$prefix/bin/fxhost" send --device 'Zuvud N8' "$user/song.mp3" 2>&1) || fail "send failed from a read-only installed tree: $out"
[ -f "$user/data/fxhost/demo-farm/zuvud-n8/E/Music/song.mp3" ] || fail "send did not reach the user's demo phones: $out"
[ -e "$user/data/fxhost/history.sqlite" ] && fail "the demo wrote into the user's own import history"
[ "$(listing)" = "$before" ] || fail "the installed share/ changed"
# The libgphoto2 library, installed apart, serves a folder as a device.
if [ -f "$build/bin/gphoto2/libConnAPI.so" ]; then
  card="$user/card"
  mkdir -p "$card/DCIM" && printf 'jpeg' >"$card/DCIM/a.jpg"
  out=$(CONNGP_FOLDERS="$card" "$prefix/bin/fxhost" --library gphoto2 devices 2>&1) || fail "fxhost --library gphoto2 failed: $out"
  grep -q "Library: gphoto2 ($prefix/lib/duzazi/gphoto2/libConnAPI.so)" <<<"$out" || fail "the installed libgphoto2 library did not serve: $out"
  grep -q "disk:$card" <<<"$out" || fail "the installed libgphoto2 library did not list the folder device: $out"
fi
# The man page and the completions where man and the shells look for them:
# `man fxhost` finds the page by its name, and bash-completion loads the
# completion on first use, from the prefix's share/ alone.
for f in share/man/man1/fxhost.1.gz share/bash-completion/completions/fxhost share/zsh/vendor-completions/_fxhost \
         share/fish/vendor_completions.d/fxhost.fish; do
  [ -s "$prefix/$f" ] || fail "no $f"
done
if command -v man >/dev/null; then
  page=$(MANWIDTH=80 man -M "$prefix/share/man" fxhost 2>&1) || fail "man fxhost failed: $page"
  grep -q -- '--delete-after' <<<"$page" || fail "man fxhost does not show import's options: $page"
fi
if [ -f /usr/share/bash-completion/bash_completion ]; then
  registered=$(XDG_DATA_DIRS="$prefix/share" bash --norc -c \
    'source /usr/share/bash-completion/bash_completion; __load_completion fxhost && complete -p fxhost' 2>&1) ||
    fail "bash-completion did not load the installed completion: $registered"
  grep -q -- '-F _fxhost fxhost' <<<"$registered" || fail "bash-completion loaded '$registered' for fxhost"
fi
echo "installed tree in $prefix works"
