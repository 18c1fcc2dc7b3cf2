#!/usr/bin/env bash
# Checks what scripts/release.sh wrote into OUTDIR (default dist/): the
# checksums; the Debian package's files, control data and lintian's verdict,
# and its tools and plug-in run from an unpacked copy; the Linux archive's
# install.sh; the Windows archive's DLLs; and the installer under Wine on
# 64-bit and on 32-bit Windows: files where hosts look, the uninstall entry,
# a host loading the installed DLLs, and an uninstaller that takes away all
# it put there.
#   tests/package/release_test.sh [OUTDIR]
# The formats expected are those the release builds installed (their stage
# folders in build/pkg-*); the reference output and the Windows test host
# are those builds' bitcheck.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dist="$(cd "${1:-$root/dist}" && pwd)"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/ventrix-release-test.XXXXXX")"
trap 'WINEPREFIX="$tmp/wine64" wineserver -k 2>/dev/null || true; WINEPREFIX="$tmp/wine32" wineserver -k 2>/dev/null || true; rm -rf "$tmp"' EXIT

failures=0
ok() { echo "ok: $*"; }
bad() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# same WHAT EXPECTED ACTUAL
same() {
  if [ "$2" = "$3" ]; then ok "$1"; else bad "$1: expected '$2', got '$3'"; fi
}
# listing_same WHAT EXPECTED_FILE ACTUAL_FILE
listing_same() {
  if diff -u "$2" "$3" >"$tmp/diff"; then ok "$1"; else bad "$1:"; cat "$tmp/diff" >&2; fi
}
# has WHAT TEXT PATTERN (a fixed string)
has() {
  if grep -qF -- "$3" <<<"$2"; then ok "$1"; else bad "$1: '$3' not in:"; echo "$2" >&2; fi
}

version="$(sed -n 's/^project(Ventrix VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
IFS=. read -r major minor patch <<<"$version"
code=$((major * 1000 + minor * 100 + patch))
deb="$dist/ventrix_${version}_amd64.deb"
setup="$dist/ventrix-$version-setup.exe"
zip="$dist/ventrix-$version-windows.zip"
tarball="$dist/ventrix-$version-linux-x86_64.tar.gz"
formats=(vst clap lv2 vst3)
for f in "$deb" "$setup" "$zip" "$tarball" "$dist/SHA256SUMS"; do
  [ -f "$f" ] || { echo "release_test: no $f (scripts/release.sh makes it)" >&2; exit 1; }
done
for b in linux win64 win32; do
  [ -d "$root/build/pkg-$b/stage" ] || { echo "release_test: no build/pkg-$b/stage (scripts/release.sh makes it)" >&2; exit 1; }
done

# The files under each format folder a build installed, as paths below lib/.
staged() {
  local lib="$root/build/pkg-$1/stage/usr/lib" f
  for f in "${formats[@]}"; do
    if [ -d "$lib/$f" ]; then (cd "$lib" && find "$f" -type f); fi
  done | sort
}
staged linux >"$tmp/linux-plugins"
staged win64 >"$tmp/win64-plugins"
staged win32 >"$tmp/win32-plugins"
for b in linux win64 win32; do
  if ! grep -q '^vst/' "$tmp/$b-plugins"; then bad "the $b release build installed no VST 2 plug-in"; fi
done

# --- Checksums ----------------------------------------------------------------
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) && ok "SHA256SUMS holds" || bad "SHA256SUMS does not hold"
same "SHA256SUMS lists the four artefacts" \
  "$(printf '%s\n' "$(basename "$deb")" "$(basename "$setup")" "$(basename "$tarball")" "$(basename "$zip")" | sort)" \
  "$(awk '{print $2}' "$dist/SHA256SUMS" | sort)"

# --- The Debian package ---------------------------------------------------------
{
  printf '%s\n' usr/bin/ktsh usr/bin/ventrix usr/share/man/man1/ktsh.1.gz usr/share/man/man1/ventrix.1.gz \
    usr/share/doc/ventrix/README.md usr/share/doc/ventrix/copyright usr/share/doc/ventrix/changelog.gz
  (cd "$root" && find examples -type f | sed 's|^|usr/share/doc/ventrix/|')
  sed 's|^|usr/lib/|' "$tmp/linux-plugins"
} | sort >"$tmp/deb-expected"
dpkg-deb -c "$deb" | awk '/^-/ {sub(/^\.\//, "", $6); print $6}' | sort >"$tmp/deb-files"
listing_same "the package holds the tools, their manual pages, the documents and every plug-in built" \
  "$tmp/deb-expected" "$tmp/deb-files"
same "the package's version" "$version" "$(dpkg-deb -f "$deb" Version)"
same "the package's architecture" "amd64" "$(dpkg-deb -f "$deb" Architecture)"
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libc6 libstdc++6 libx11-6 libsndfile1; do has "the package depends on $lib" "$depends" "$lib "; done

if lintian --fail-on error "$deb" >"$tmp/lintian" 2>&1; then
  ok "lintian finds no errors"
else
  bad "lintian finds errors:"
fi
grep -E '^[EW]:' "$tmp/lintian" >&2 || true

mkdir -p "$tmp/root" "$tmp/home"
dpkg -x "$deb" "$tmp/root"
# A clean environment: no VST_PATH, a home without plug-ins.
run_unpacked() { env -i PATH=/usr/bin:/bin HOME="$tmp/home" "$tmp/root/usr/bin/$@"; }
same "the unpacked ventrix tells the version" "ventrix $version" "$(run_unpacked ventrix --version)"
same "the unpacked ktsh tells the version" "ktsh $version" "$(run_unpacked ktsh --version)"
if info="$(run_unpacked ventrix info 2>&1)"; then
  module="$(sed -n 's/^module *//p' <<<"$info")"
  same "ventrix info loads the unpacked VST 2 module" "$(realpath "$tmp/root/usr/lib/vst/Ventrix.so")" \
    "$(realpath "$module" 2>/dev/null || echo "$module")"
  has "the module reports the vendor version" "$info" "vendor version  $code"
else
  bad "ventrix info fails on the unpacked package:"
  echo "$info" >&2
fi
# The function a host looks up in a plug-in binary; nothing for other files.
entry_of() {
  case "$1" in
    vst/Ventrix.so | */Ventrix.dll) echo VSTPluginMain ;;
    *.clap) echo clap_entry ;;
    */Ventrix.vst3/Contents/*) echo GetPluginFactory ;;
    *.lv2/*_ui.so) echo lv2ui_descriptor ;;
    *.lv2/*.so) echo lv2_descriptor ;;
  esac
}
# Every stripped Linux binary still loads and shows its host its entry.
while read -r f; do
  symbol="$(entry_of "$f")"
  [ -n "$symbol" ] || continue
  if python3 -c 'import ctypes, sys; getattr(ctypes.CDLL(sys.argv[1]), sys.argv[2])' \
    "$tmp/root/usr/lib/$f" "$symbol" 2>"$tmp/load.err"; then
    ok "usr/lib/$f loads and has $symbol"
  else
    bad "usr/lib/$f does not load with $symbol:"
    cat "$tmp/load.err" >&2
  fi
done <"$tmp/linux-plugins"
# What every other build of the module must render.
"$root/build/pkg-linux/tools/bitcheck/bitcheck" "$tmp/root/usr/lib/vst/Ventrix.so" >"$tmp/reference"
[ -s "$tmp/reference" ] || bad "bitcheck printed nothing for the packaged module"

# --- The Linux archive ------------------------------------------------------------
base="ventrix-$version-linux-x86_64"
mkdir -p "$tmp/tar"
tar -C "$tmp/tar" -xzf "$tarball"
{ printf '%s\n' "$base/README" "$base/install.sh"; sed "s|^|$base/|" "$tmp/linux-plugins"; } | sort >"$tmp/tar-expected"
(cd "$tmp/tar" && find . -type f | sed 's|^\./||' | sort) >"$tmp/tar-files"
listing_same "the Linux archive holds the plug-ins, a README and install.sh" "$tmp/tar-expected" "$tmp/tar-files"
mkdir -p "$tmp/user" "$tmp/user/.vst"
touch "$tmp/user/.vst/Other.so"  # someone else's plug-in stays
if env -i PATH=/usr/bin:/bin HOME="$tmp/user" sh "$tmp/tar/$base/install.sh" >/dev/null &&
  env -i PATH=/usr/bin:/bin HOME="$tmp/user" sh "$tmp/tar/$base/install.sh" >/dev/null; then
  (cd "$tmp/user" && find . -type f | sed 's|^\./\.||' | sort) >"$tmp/home-files"
  { echo vst/Other.so; cat "$tmp/linux-plugins"; } | sort >"$tmp/home-expected"
  listing_same "install.sh (run twice) puts every plug-in into the home folders" "$tmp/home-expected" "$tmp/home-files"
  while read -r f; do
    cmp -s "$tmp/user/.$f" "$tmp/root/usr/lib/$f" || bad "install.sh's ~/.$f differs from the package's"
  done <"$tmp/linux-plugins"
  env -i PATH=/usr/bin:/bin HOME="$tmp/user" sh "$tmp/tar/$base/install.sh" --uninstall >/dev/null
  same "install.sh --uninstall leaves only what was there" "./.vst/Other.so" "$(cd "$tmp/user" && find . -mindepth 1 ! -type d)"
else
  bad "install.sh fails"
fi

# --- The Windows archive ------------------------------------------------------------
base="ventrix-$version-windows"
mkdir -p "$tmp/zip"
(cd "$tmp/zip" && cmake -E tar xf "$zip")
{
  echo "$base/README.txt"
  sed "s|^[^/]*/|$base/64-bit/|" "$tmp/win64-plugins"
  sed "s|^[^/]*/|$base/32-bit/|" "$tmp/win32-plugins"
} | sort >"$tmp/zip-expected"
(cd "$tmp/zip" && find . -type f | sed 's|^\./||' | sort) >"$tmp/zip-files"
listing_same "the Windows archive holds both builds' plug-ins and a README" "$tmp/zip-expected" "$tmp/zip-files"
win="$tmp/zip/$base"
# Each Windows binary is built for its folder's hosts and, stripped, still
# exports its entry.
while read -r f; do
  symbol="$(entry_of "$f")"
  [ -n "$symbol" ] || continue
  case "$f" in 64-bit/*) want=pei-x86-64 ;; *) want=pei-i386 ;; esac
  same "$f is a $want binary" "$want" "$(objdump -f "$win/$f" | sed -n 's/.*file format //p')"
  exports="$(objdump -p "$win/$f" | sed -n '/Ordinal\/Name Pointer/,/^$/p')"
  if grep -q "\] $symbol\$" <<<"$exports"; then
    ok "$f exports $symbol"
  else
    bad "$f does not export $symbol"
  fi
done < <(cd "$win" && find . -type f | sed 's|^\./||' | sort)

# --- The installer under Wine ----------------------------------------------------------
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ventrix'
settings_key='HKLM\Software\Northbank Audio\Ventrix'
wine_in() {
  local prefix="$1"
  shift
  KT_WINEPREFIX="$prefix" "$root/scripts/wine-run.sh" "$@"
}
# Every entry under the folders an install may touch, "f PATH" or "d PATH".
snapshot() {
  local c="$1/drive_c" d
  for d in "Program Files" "Program Files (x86)" "VST32 Plugins"; do
    if [ -d "$c/$d" ]; then (cd "$c" && find "$d" -printf '%y %p\n'); fi
  done | sort
}
# placements BITS VSTDIR COMMONDIR: where the installer is to put each file
# of the archive's BITS folder, "SOURCE<tab>DESTINATION" below drive_c.
placements() {
  local f d
  (cd "$win/$1" && find . -type f | sed 's|^\./||' | sort) | while read -r f; do
    case "$f" in
      Ventrix.dll) d="$2/$f" ;;
      *.clap) d="$3/CLAP/$f" ;;
      Ventrix.vst3/*) d="$3/VST3/$f" ;;
      Ventrix.lv2/*) d="$3/LV2/$f" ;;
      *) d="(nowhere)/$f" ;;
    esac
    printf '%s\t%s\n' "$1/$f" "$d"
  done
}
# install_and_check PREFIX WINDOWS PLACEMENTS [SETUP OPTIONS]: runs setup /S
# and compares the files it added with the placements, byte for byte.
install_and_check() {
  local p="$1" what="$2" place="$3" src dest
  shift 3
  snapshot "$p" >"$tmp/before"
  if wine_in "$p" "$setup" /S "$@"; then ok "setup /S runs on $what"; else bad "setup /S fails on $what"; fi
  WINEPREFIX="$p" wineserver -w
  snapshot "$p" >"$tmp/installed"
  { cut -f2 "$place"; printf '%s\n' "Program Files/Ventrix/README.txt" "Program Files/Ventrix/uninstall.exe"; } |
    sort >"$tmp/new-expected"
  comm -13 "$tmp/before" "$tmp/installed" | sed -n 's/^f //p' >"$tmp/new"
  listing_same "setup puts each plug-in where hosts look for it, and nothing else ($what)" \
    "$tmp/new-expected" "$tmp/new"
  while IFS=$'\t' read -r src dest; do
    cmp -s "$win/$src" "$p/drive_c/$dest" || bad "$dest is not the archive's $src ($what)"
  done <"$place"
}
# hosts_load PREFIX BITS WINDOWS_PATH: the release build's bitcheck loads the
# installed DLL and renders what the Linux module renders.
hosts_load() {
  local build=win64 mode=""
  if [ "$2" = 32-bit ]; then build=win32 mode=--host-fpu; fi
  if wine_in "$1" "$root/build/pkg-$build/tools/bitcheck/bitcheck.exe" "$3" $mode 2>"$tmp/bitcheck.err" |
    tr -d '\r' | cmp -s - "$tmp/reference"; then
    ok "a $2 host loads $3 and it renders as the Linux module does"
  else
    bad "a $2 host loading $3 renders otherwise:"
    cat "$tmp/bitcheck.err" >&2
  fi
}
# The values of a key in the registry's 64-bit view, or nothing without it.
registry() {
  local text
  if text="$(wine_in "$1" reg query "$2" /reg:64 2>/dev/null)"; then tr -d '\r' <<<"$text"; fi
}
# uninstall_and_check PREFIX WINDOWS
uninstall_and_check() {
  wine_in "$1" 'C:\Program Files\Ventrix\uninstall.exe' /S || bad "the uninstaller fails ($2)"
  # The uninstaller runs from a copy of itself and returns at once.
  WINEPREFIX="$1" wineserver -w
  snapshot "$1" >"$tmp/after"
  listing_same "the uninstaller takes away everything setup put there ($2)" "$tmp/before" "$tmp/after"
  same "the uninstall entry is gone ($2)" "" "$(registry "$1" "$uninstall_key")"
  same "the installer's settings are gone ($2)" "" "$(registry "$1" "$settings_key")"
}
check_entry() {
  local entry
  entry="$(registry "$1" "$uninstall_key")"
  has "the uninstall entry names the version ($2)" "$entry" "DisplayVersion    REG_SZ    $version"
  has "the uninstall entry names the uninstaller ($2)" "$entry" \
    'UninstallString    REG_SZ    "C:\Program Files\Ventrix\uninstall.exe"'
  has "the uninstall entry has a silent form ($2)" "$entry" \
    'QuietUninstallString    REG_SZ    "C:\Program Files\Ventrix\uninstall.exe" /S'
}

# 64-bit Windows: both sets; the 32-bit VST 2 folder chosen on the command
# line, the rest in the default folders.
p="$tmp/wine64"
wine_in "$p" cmd /c exit 0
{
  placements 64-bit "Program Files/VSTPlugins" "Program Files/Common Files"
  placements 32-bit "VST32 Plugins" "Program Files (x86)/Common Files"
} >"$tmp/place"
install_and_check "$p" "64-bit Windows" "$tmp/place" '/VST32=C:\VST32 Plugins'
check_entry "$p" "64-bit Windows"
hosts_load "$p" 64-bit 'C:\Program Files\VSTPlugins\Ventrix.dll'
hosts_load "$p" 32-bit 'C:\VST32 Plugins\Ventrix.dll'
uninstall_and_check "$p" "64-bit Windows"

# 32-bit Windows: the 32-bit set alone, in the default folders.
p="$tmp/wine32"
WINEARCH=win32 wine_in "$p" cmd /c exit 0
placements 32-bit "Program Files/VSTPlugins" "Program Files/Common Files" >"$tmp/place"
install_and_check "$p" "32-bit Windows" "$tmp/place"
check_entry "$p" "32-bit Windows"
hosts_load "$p" 32-bit 'C:\Program Files\VSTPlugins\Ventrix.dll'
uninstall_and_check "$p" "32-bit Windows"

if [ "$failures" -ne 0 ]; then
  echo "release_test: $failures check(s) failed" >&2
  exit 1
fi
echo "release_test: all checks passed"
