#!/usr/bin/env bash
# fxhost.exe end to end under wine, on a copy of the demo phones: devices, ls,
# an import to a folder whose name lies outside every ANSI code page, a second
# import that skips everything, delete, send, and an import that deletes each
# phone file after its copy. fxhost runs from a folder of
# its own with the module and ConnAPI.dll in a plug-in folder elsewhere, so
# the module's import of ConnAPI.dll is found only beside the module.
#
#   fxhost-wine.sh RUNNER BIN DEMO VERSION
#     RUNNER   cmake/wine-run.sh        BIN      the win32 build's bin folder
#     DEMO     the build's demo farm    VERSION  the project's version
set -uo pipefail
runner=$1 bin=$2 demo=$3 version=$4
phone=ZVD-N8-358721040012

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
# Wine's drive Z: is the root of the file system.
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

mkdir -p "$work/program" "$work/plugins/duzazi"
cp "$bin/fxhost.exe" "$work/program/"
cp "$bin/DUZAZIduduzi.zyn" "$bin/ConnAPI.dll" "$work/plugins/duzazi/"
cp -r "$demo" "$work/farm"
dest="$work/Bilder Ärger 照片 ελληνικά"
mkdir -p "$dest"
export CONNSIM_FARM
CONNSIM_FARM=$(winpath "$work/farm")
module=$(winpath "$work/plugins/duzazi/DUZAZIduduzi.zyn")

# fxhost ARGS...: runs fxhost.exe; its output in $work/out, $work/err; returns its status.
fxhost() {
  "$runner" "$work/program/fxhost.exe" --module "$module" "$@" >"$work/out" 2>"$work/err"
}
expect_out() {
  grep -qF -- "$1" "$work/out" || { fail "$2: no line with '$1'"; sed 's/^/  | /' "$work/out" "$work/err" >&2; }
}

"$runner" "$work/program/fxhost.exe" --version >"$work/out" 2>"$work/err"
[ "$(tr -d '\r' <"$work/out")" = "fxhost $version" ] || fail "--version printed '$(cat "$work/out")'"

fxhost devices || fail "devices exited with $?"
expect_out "$phone" "devices"
expect_out "ZVD-C3-490117" "devices"

fxhost ls --flat --device "$phone" || fail "ls exited with $?"
expect_out 'C:\Data\Images\IMG_0001.jpg' "ls"
expect_out 'E:\DCIM\100ZUVUD\VID_0102.3gp' "ls"

fxhost import --device "$phone" "$(winpath "$dest")" || fail "import exited with $?"
expect_out "Imported 9 files" "import"
while read -r rel; do
  cmp -s "$dest/$rel" "$work/farm/zuvud-n8/$rel" || fail "import: $rel did not arrive byte for byte"
done <"$(dirname "$0")/../../demo/import.list"
ls "$dest"/.fxhost/fxhost-*.log >/dev/null 2>&1 || fail "import: no transfer log in the destination"

fxhost import --device "$phone" "$(winpath "$dest")" || fail "second import exited with $?"
expect_out "Imported 0 files (0 B)" "second import"
expect_out "9 already there, 0 failed" "second import"

fxhost delete --yes --device "$phone" 'C:\Data\Images\IMG_0003.jpg' || fail "delete exited with $?"
expect_out "Deleted 1 files, 0 failed." "delete"
[ -e "$work/farm/zuvud-n8/C/Data/Images/IMG_0003.jpg" ] && fail "delete: the file is still on the phone"
[ -e "$work/farm/zuvud-n8/C/Data/Images/IMG_0002.jpg" ] || fail "delete: a file that was not named went too"

printf 'not a real picture\n' >"$work/Grüße 照片.jpg"
fxhost send --device "$phone" "$(winpath "$work/Grüße 照片.jpg")" || fail "send exited with $?"
cmp -s "$work/Grüße 照片.jpg" "$work/farm/zuvud-n8/C/Data/Images/Received/Grüße 照片.jpg" ||
  { fail "send: the file did not arrive in the phone's image folder"; find "$work/farm/zuvud-n8/C/Data/Images" >&2; }

# Moving the C3's media: each phone file goes only once its copy is checked.
cp -r "$work/farm/zuvud-c3" "$work/c3-before"
moved="$work/Перенесено"
mkdir -p "$moved"
fxhost import --delete-after --device ZVD-C3-490117 "$(winpath "$moved")" || fail "import --delete-after exited with $?"
expect_out "Imported 3 files" "import --delete-after"
for rel in C/Images/Image001.jpg C/Images/Image002.jpg C/Sounds/Voice001.wav; do
  cmp -s "$moved/$rel" "$work/c3-before/$rel" || fail "import --delete-after: $rel did not arrive byte for byte"
  [ -e "$work/farm/zuvud-c3/$rel" ] && fail "import --delete-after: $rel is still on the phone"
done

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "fxhost.exe under wine: devices, ls, import to a Unicode folder, delete, send and import --delete-after all work"
