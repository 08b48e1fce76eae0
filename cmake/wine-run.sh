#!/bin/sh
# Runs a cross-built Windows program under wine, headless and quiet: the test
# emulator of the win32 preset. The prefix is $WINEPREFIX, else ~/.wine-fx; it
# is made once, under a lock, so that parallel tests do not race to create it.
#
# Wine's background processes (wineserver, services.exe, explorer.exe) outlive
# the program and inherit its standard handles; were those ctest's pipes, ctest
# would wait for them to close until its time-out. So the program writes to
# files that are copied out once it has ended.
: "${WINEPREFIX:=${HOME}/.wine-fx}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
# No desktop integration, no Mono or Gecko installers on a fresh prefix.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winemenubuilder.exe,mscoree,mshtml=d}"
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i </dev/null >/dev/null 2>&1
      wineserver -w </dev/null >/dev/null 2>&1
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# A server that stays a few seconds after each program saves its start-up for
# the next one; when one runs already this does nothing.
wineserver -p5 </dev/null >/dev/null 2>&1

out=$(mktemp) && err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT
wine "$@" </dev/null >"$out" 2>"$err"
rc=$?
cat "$out"
cat "$err" >&2
exit $rc
