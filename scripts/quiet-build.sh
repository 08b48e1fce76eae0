#!/usr/bin/env bash
# Configures and builds a preset with one line of progress; the build's own
# output goes to build/PRESET.log and is shown only when the build fails.
#   quiet-build.sh PRESET [JOBS]
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
preset=${1:-default}
jobs=${2:-$(nproc 2>/dev/null || echo 2)}
log="build/$preset.log"
mkdir -p build
printf 'Building (%s preset; details in %s) ... ' "$preset" "$log"
if { cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs"; } >"$log" 2>&1; then
  echo "done"
else
  echo "FAILED"
  # The compiler's and cmake's own error lines first, then the end of the log.
  grep -E -A5 '(error|Error|CMake Error)' "$log" | head -n 80 >&2
  echo "--- end of $log ---" >&2
  tail -n 20 "$log" >&2
  exit 1
fi
