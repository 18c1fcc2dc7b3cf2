#!/bin/bash
# run_ardour.sh TYPE PLUGIN IN.wav OUT.wav [INDEX=VALUE ...]
#
# Runs the plug-in in Ardour 7 headless (ardour7-lua, dummy back-end): a
# session with one mono track playing IN.wav (mono 32-bit float WAV; its
# rate is the session's), the plug-in inserted on it, the master bus
# exported as 32-bit float stereo WAV to OUT.wav.
#   TYPE lv2: PLUGIN is the bundle folder (Ardour sees it and LV2's own
#             vocabulary bundles alone); TYPE vst: the Linux VST 2 module.
#   INDEX=VALUE  a control by index: LV2 plain values, VST 2 0..1.
# ARDOUR_PERIOD sets the back-end's block (default 1024); ARDOUR_RELOAD=1 also
# re-opens the saved session with ardour7-export and requires the same export.
# Exits 77 when Ardour is not installed.
set -euo pipefail
[ $# -ge 4 ] || { sed -n '2,13s/^# \{0,1\}//p' "$0" >&2; exit 2; }
HERE=$(cd "$(dirname "$0")" && pwd)
# The session, region and export steps both Ardour tests share.
SHARED=$(cd "$HERE/../../support/ardour" && pwd)
KIND=$1; PLUGIN=$(readlink -f "$2"); IN=$(readlink -f "$3"); OUT=$4; shift 4

for tool in ardour7-lua ardour7-export python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (apt-get install ardour python3)" >&2; exit 77; }
done

WORK=$(mktemp -d -t ventrix-ardour.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
# A private home, configuration and cache: no user state leaks in.
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/ardour7/export" "$XDG_CACHE_HOME"
cp "$SHARED/export/"* "$XDG_CONFIG_HOME/ardour7/export/"
PRESET=0b5e9d2a-7c41-4f3e-8a6d-1e2f3a4b5c60

case "$KIND" in
  lv2)
    mkdir -p "$WORK/lv2"
    ln -s "$PLUGIN" "$WORK/lv2/"
    export LV2_PATH="$WORK/lv2:/usr/lib/lv2"
    ID=$(sed -n 's/^<\(urn:[^>#]*\)>$/\1/p' "$PLUGIN/manifest.ttl" | head -n 1)
    [ -n "$ID" ] || { echo "no plug-in URI in $PLUGIN/manifest.ttl" >&2; exit 2; }
    ;;
  vst)
    SCANNER=/usr/lib/ardour7/ardour-vst-scanner
    [ -x "$SCANNER" ] || { echo "skipped: $SCANNER is not installed (apt-get install ardour)" >&2; exit 77; }
    mkdir -p "$WORK/vst"
    ID="$WORK/vst/$(basename "$PLUGIN")"
    ln -s "$PLUGIN" "$ID"
    export LXVST_PATH="$WORK/vst"
    # Ardour's Lua tool reads the plug-in cache but never scans, and takes a
    # cache entry only when it is newer, in whole seconds, than the module.
    mtime=$(stat -L -c %Y "$PLUGIN")
    for _ in $(seq 1 30); do [ "$(date +%s)" -gt "$mtime" ] && break; sleep 0.2; done
    LD_LIBRARY_PATH=/usr/lib/ardour7 "$SCANNER" -f -v "$ID" >"$WORK/scan.log" 2>&1 \
      || { echo "Ardour's VST scanner rejected the plug-in:" >&2; cat "$WORK/scan.log" >&2; exit 4; }
    ;;
  *) echo "TYPE is lv2 or vst, not $KIND" >&2; exit 2 ;;
esac

read -r RATE FRAMES < <(python3 - "$IN" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at, rate, frames = 12, 0, 0
while at + 8 <= len(data):
    tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
    if tag == b"fmt ":
        channels, rate, bits = struct.unpack("<H", data[at + 10:at + 12])[0], struct.unpack("<I", data[at + 12:at + 16])[0], struct.unpack("<H", data[at + 22:at + 24])[0]
        if channels != 1 or bits != 32:
            sys.exit("the input must be mono 32-bit float")
    if tag == b"data":
        frames = size // 4
    at += 8 + size + (size & 1)
print(rate, frames)
PY
)
PERIOD=${ARDOUR_PERIOD:-0}
NAME=hostcheck
SESS="$WORK/$NAME"

ardour7-lua "$SHARED/create_session.lua" "$SESS" "$NAME" "$RATE" "$PERIOD" >"$WORK/create.log" 2>&1 \
  && grep -q '^HOSTCHECK created' "$WORK/create.log" \
  || { echo "Ardour could not create the session:" >&2; cat "$WORK/create.log" >&2; exit 5; }
cp "$IN" "$SESS/interchange/$NAME/audiofiles/in.wav"
python3 "$SHARED/add_region.py" "$SESS/$NAME.ardour" in.wav "$FRAMES" "$RATE" 0

mkdir -p "$WORK/out"
set +e
ardour7-lua "$SHARED/process.lua" "$SESS" "$NAME" "$RATE" "$PERIOD" "$KIND" "$ID" "$WORK/out" out "$PRESET" "$@" \
  >"$WORK/process.log" 2>"$WORK/process.err"
rc=$?
set -e
grep -E '^HOSTCHECK|^Error' "$WORK/process.log" || true
if [ $rc -ne 0 ] || ! grep -q '^HOSTCHECK export done' "$WORK/process.log" || [ ! -s "$WORK/out/out.wav" ]; then
  echo "Ardour run failed (rc=$rc):" >&2; cat "$WORK/process.log" "$WORK/process.err" >&2; exit 6
fi
cp "$WORK/out/out.wav" "$OUT"

if [ "${ARDOUR_RELOAD:-0}" = 1 ]; then
  ardour7-export -b float -o "$WORK/reload.wav" "$SESS" "$NAME" >"$WORK/reload.log" 2>&1 \
    || { echo "ardour7-export failed:" >&2; cat "$WORK/reload.log" >&2; exit 7; }
  python3 - "$OUT" "$WORK/reload.wav" <<'PY' || { echo "the re-opened session exports other samples" >&2; exit 7; }
import sys
def samples(path):
    data = open(path, "rb").read()
    at = data.index(b"data")
    return data[at + 8:]
sys.exit(0 if samples(sys.argv[1]) == samples(sys.argv[2]) else 1)
PY
  echo "HOSTCHECK reload export identical"
fi
