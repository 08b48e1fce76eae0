#!/usr/bin/env bash
# The demo: shows the demo phones and imports the Zuvud N8 into ./demo-import
# with progress, and ends with the path of the import's page. `make demo`
# builds first and then runs this. A second run skips everything as imported
# before: the demo keeps an import history of its own (in the build folder,
# or for an installed tree in the user's fxhost data folder), so that the demo
# phones never enter the user's own history. Every line it suggests carries
# that history too.
#
#   FXHOST_BUILD  build folder or installed tree with bin/fxhost (default build/default)
#   DEMO_DEST     where to import (default ./demo-import)
#   CONNSIM_FARM  another farm of phones (default: the demo phones of the build,
#                 or the user's copy of an installed tree's)
#   DEMO_HISTORY  the demo's import history (default $FXHOST_BUILD/demo/history.sqlite,
#                 for an installed tree ${XDG_DATA_HOME:-~/.local/share}/fxhost/demo-history.sqlite)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FXHOST_BUILD:-build/default}
dest=${DEMO_DEST:-demo-import}
fxhost="$build/bin/fxhost"
# An installed tree is the package's: nothing of the demo is written there.
if [ -f "$build/CMakeCache.txt" ]; then
  history=${DEMO_HISTORY:-$build/demo/history.sqlite}
else
  history=${DEMO_HISTORY:-${XDG_DATA_HOME:-$HOME/.local/share}/fxhost/demo-history.sqlite}
fi
phone=ZVD-N8-358721040012

if [ ! -x "$fxhost" ]; then
  echo "demo: $fxhost is missing; run 'make demo' (or 'make build') first" >&2
  exit 1
fi
mkdir -p "$dest" "$(dirname "$history")"

show() {
  printf '\n\033[1m$ fxhost %s\033[0m\n' "$*"
  "$fxhost" "$@"
}
[ -t 1 ] || show() { printf '\n$ fxhost %s\n' "$*"; "$fxhost" "$@"; }

show devices
show ls --device "$phone"
show --history "$history" import --device "$phone" "$dest"
echo
echo "The media of the Zuvud N8 are in $dest, in the phone's own folders (C = phone memory, E = memory card)."
echo "Run it again and every file is skipped as imported before, even if you move the copies away:"
echo "the demo's import history is $history ($fxhost --history $history history)."
echo "Try: $fxhost --history $history import --device $phone --layout '{year}/{year}-{month}-{day}/{name}' --dry-run $dest"
echo "     $fxhost help"
# The page of this import: the newest report in DEST.
report=$(ls -t "$dest"/.fxhost/reports/*.html 2>/dev/null | head -n 1 || true)
if [ -n "$report" ]; then
  echo
  echo "The import's page (open it in a browser, e.g. xdg-open):"
  echo "$(cd "$(dirname "$report")" && pwd)/$(basename "$report")"
fi
