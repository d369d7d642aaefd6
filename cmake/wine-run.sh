#!/usr/bin/env bash
# Runs a Windows test program under 32-bit Wine with a prefix of the build's own.
# The prefix lives beside the build tree so that runs never touch the user's ~/.wine.
here=$(cd "$(dirname "$0")/.." && pwd)
: "${WINEPREFIX:=${VOK_WINEPREFIX:-$here/build/wineprefix}}"
export WINEPREFIX WINEDEBUG=${WINEDEBUG:--all} WINEARCH=win32
# No browser engine or runtime downloads: Wine must never show a prompt for them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
# A prefix is ready once its registry exists. Test programs started in
# parallel (ctest -j) wait for the one that creates it.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i >/dev/null 2>&1 || true
      wineserver -w 2>/dev/null || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
