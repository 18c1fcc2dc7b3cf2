#!/bin/bash
# ardour_check.sh VST2_MODULE VST3_BUNDLE
#
# Ardour 7 (Debian package "ardour") with the VST 3 bundle and the VST 2
# module, headless: Ardour's VST 3 scanner must find the plug-in with one
# mono input and a stereo output; ardour7-lua (dummy back-end) then inserts
# each format on a mono track of its own copy of one session, sets the same
# parameters, lists them and exports the master bus; both exports must be
# the same bit for bit, and so must the VST 3 session's once re-opened.
#   ARDOUR_KEEP=1 keeps the work folder and prints where it is.
set -euo pipefail
[ $# -eq 2 ] || { sed -n '2,10s/^# \{0,1\}//p' "$0"; exit 2; }
HERE=$(cd "$(dirname "$0")" && pwd)
# The session, region and export steps both Ardour tests share.
SHARED=$(cd "$HERE/../../support/ardour" && pwd)
VST2=$(readlink -f "$1"); BUNDLE=$(readlink -f "$2")
for tool in ardour7-lua python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool: apt-get install ardour python3" >&2; exit 3; }
done
for scanner in ardour-vst-scanner ardour-vst3-scanner; do
  [ -x /usr/lib/ardour7/$scanner ] || { echo "missing /usr/lib/ardour7/$scanner (package ardour)" >&2; exit 3; }
done
[ -f "$VST2" ] || { echo "no such module: $VST2" >&2; exit 2; }
[ -d "$BUNDLE" ] || { echo "no such bundle: $BUNDLE" >&2; exit 2; }

WORK=$(mktemp -d -t ardour-vst3.XXXXXX)
cleanup() { if [ "${ARDOUR_KEEP:-0}" = 1 ]; then echo "work folder kept: $WORK" >&2; else rm -rf "$WORK"; fi; }
trap cleanup EXIT
fail() { echo "FAILED: $1" >&2; shift; for f in "$@"; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done; exit 1; }

# A private home, config and cache, and only these plug-ins on the search paths.
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/ardour7/export" "$XDG_CACHE_HOME" "$WORK/vst" "$WORK/vst3"
cp "$SHARED/export/"* "$XDG_CONFIG_HOME/ardour7/export/"
PRESET=0b5e9d2a-7c41-4f3e-8a6d-1e2f3a4b5c60
ln -s "$VST2" "$WORK/vst/Ventrix.so"
ln -s "$BUNDLE" "$WORK/vst3/Ventrix.vst3"
export LXVST_PATH="$WORK/vst" VST3_PATH="$WORK/vst3"

# A cache entry counts only when strictly newer, in whole seconds, than the
# module it describes: a module built this second waits for the clock.
newest=$(stat -L -c %Y "$VST2" "$BUNDLE"/Contents/*/Ventrix.so | sort -n | tail -1)
for _ in $(seq 1 30); do [ "$(date +%s)" -gt "$newest" ] && break; sleep 0.2; done

export LD_LIBRARY_PATH=/usr/lib/ardour7
/usr/lib/ardour7/ardour-vst3-scanner -f -v "$WORK/vst3/Ventrix.vst3" >"$WORK/scan3.log" 2>&1 \
  || fail "Ardour's VST 3 scanner rejected the bundle" "$WORK/scan3.log"
/usr/lib/ardour7/ardour-vst-scanner -f -v "$WORK/vst/Ventrix.so" >"$WORK/scan2.log" 2>&1 \
  || fail "Ardour's VST scanner rejected the module" "$WORK/scan2.log"
unset LD_LIBRARY_PATH
info=$(grep -o '<VST3Info [^>]*' "$WORK/scan3.log" || true)
[ -n "$info" ] || fail "Ardour's VST 3 scanner found no plug-in" "$WORK/scan3.log"
echo "scan: ${info#<VST3Info }"
for want in 'name="Ventrix"' 'vendor="Northbank Audio"' 'category="Fx|Distortion"' 'n_inputs="1"' 'n_outputs="2"' \
            'n_aux_inputs="0"' 'n_midi_inputs="0"'; do
  grep -qF "$want" <<<"$info" || fail "the scan does not say $want" "$WORK/scan3.log"
done

RATE=48000 NAME=hostcheck
python3 "$HERE/wav.py" make "$WORK/in.wav" "$RATE" 2.0
FRAMES=$(( (($(stat -c %s "$WORK/in.wav") - 44) / 4) ))
# Ardour names the session's folders after its directory: every copy keeps it.
ardour7-lua "$SHARED/create_session.lua" "$WORK/$NAME" "$NAME" "$RATE" >"$WORK/create.log" 2>&1 \
  || fail "session creation" "$WORK/create.log"
grep -q '^HOSTCHECK created' "$WORK/create.log" || fail "session creation" "$WORK/create.log"
cp "$WORK/in.wav" "$WORK/$NAME/interchange/$NAME/audiofiles/in.wav"
python3 "$SHARED/add_region.py" "$WORK/$NAME/$NAME.ardour" in.wav "$FRAMES" "$RATE"

# Normalised values both formats take the same way (their plain values go
# back to the same single-precision numbers).
SETTINGS=(0=1 1=1 2=0 3=1 4=0.25 5=0.75 10=0.5 13=0.75 16=0.625 19=0.5 22=0 23=1 25=0.5 28=0.25 31=1)
run() {  # TYPE PLUGIN OUT
  mkdir -p "$WORK/$1" "$WORK/out-$1"
  cp -r "$WORK/$NAME" "$WORK/$1/$NAME"
  ardour7-lua "$SHARED/process.lua" "$WORK/$1/$NAME" "$NAME" "$RATE" 0 "$1" "$2" "$WORK/out-$1" out "$PRESET" \
    "${SETTINGS[@]}" >"$WORK/process-$1.log" 2>&1 || fail "Ardour's $1 run" "$WORK/process-$1.log"
  grep -q '^HOSTCHECK export done' "$WORK/process-$1.log" && [ -s "$WORK/out-$1/out.wav" ] \
    || fail "Ardour's $1 run exported nothing" "$WORK/process-$1.log"
  grep '^HOSTCHECK' "$WORK/process-$1.log" | grep -v '^HOSTCHECK param' | sed "s/^HOSTCHECK/$1:/"
}
run LXVST "$WORK/vst/Ventrix.so"
run VST3 "$WORK/vst3/Ventrix.vst3"

# What Ardour lists of the VST 3 parameters: every parameter of the VST 2
# plug-in, in the same order, with the settings applied in plain units, and
# the bypass.
params3=$(grep -c '^HOSTCHECK param' "$WORK/process-VST3.log")
params2=$(grep -c '^HOSTCHECK param' "$WORK/process-LXVST.log")
echo "parameters: VST 3 $params3, VST 2 $params2"
grep '^HOSTCHECK param' "$WORK/process-VST3.log" | sed 's/^HOSTCHECK param/vst3 param/'
[ "$params3" -eq $((params2 + 1)) ] || fail "Ardour lists $params3 VST 3 parameters and $params2 VST 2 parameters" \
  "$WORK/process-VST3.log"
grep -q "^HOSTCHECK param $params2 'Bypass' = 0 \[0 .. 1\] toggled true" "$WORK/process-VST3.log" \
  || fail "the last VST 3 parameter is not the bypass, off" "$WORK/process-VST3.log"
grep -q "^HOSTCHECK param 4 'Tone 1' = 650 \[200 .. 2000\]" "$WORK/process-VST3.log" \
  || fail "Tone 1 is not shown as 650 Hz in 200 .. 2000" "$WORK/process-VST3.log"
grep -q "^HOSTCHECK param 10 'Cutoff 1' = 36 \[0 .. 72\]" "$WORK/process-VST3.log" \
  || fail "Cutoff 1 is not shown 36 dB down in 0 .. 72" "$WORK/process-VST3.log"
grep -q "^HOSTCHECK insert audio in 1 out 2" "$WORK/process-VST3.log" \
  || fail "the VST 3 insert is not one in, two out" "$WORK/process-VST3.log"

python3 "$HERE/wav.py" same "$WORK/out-LXVST/out.wav" "$WORK/out-VST3/out.wav" \
  || fail "Ardour's VST 3 export differs from its VST 2 export"
echo "export: the VST 3 plug-in's equals the VST 2 plug-in's"

# The saved session, opened again: Ardour restores the plug-in from the state
# it saved, and the export stays the same.
ardour7-export -b float -o "$WORK/reload.wav" "$WORK/VST3/$NAME" "$NAME" >"$WORK/reload.log" 2>&1 \
  || fail "ardour7-export of the saved VST 3 session" "$WORK/reload.log"
python3 "$HERE/wav.py" same "$WORK/out-VST3/out.wav" "$WORK/reload.wav" \
  || fail "the VST 3 session exports differently once re-opened" "$WORK/reload.log"
echo "reload: the re-opened session exports the same"
