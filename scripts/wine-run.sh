#!/usr/bin/env bash
# Runs a Windows program under Wine: the test runner of the Windows builds.
# A missing Wine or a prefix that cannot be made fails the run loudly.
# KT_WINEPREFIX chooses the prefix (default: build/wineprefix in the tree).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${KT_WINEPREFIX:-$root/build/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko install prompts when the prefix is made.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if ! command -v wine >/dev/null 2>&1; then
  echo "wine-run.sh: wine is not installed (scripts/deps.sh installs it)" >&2
  exit 127
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  # Programs started in parallel make the prefix once.
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      if ! wineboot -i >"$WINEPREFIX.log" 2>&1 || ! wineserver -w; then
        echo "wine-run.sh: cannot make the Wine prefix $WINEPREFIX:" >&2
        cat "$WINEPREFIX.log" >&2
        exit 1
      fi
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
