#!/usr/bin/env bash
# Builds a release from scratch and writes into OUTDIR (default dist/):
#   ventrix_VERSION_amd64.deb            the Debian package
#   ventrix-VERSION-setup.exe            the Windows installer
#   ventrix-VERSION-windows.zip          the Windows plug-ins for manual install
#   ventrix-VERSION-linux-x86_64.tar.gz  the Linux plug-ins with install.sh
#   SHA256SUMS
# The builds are optimised, without tests, in build/pkg-linux, build/pkg-win32
# and build/pkg-win64, each made anew. What the plug-ins are comes from the
# project's install rules: every format the build installs into
# <prefix>/lib/{vst,clap,lv2,vst3} is packaged.
#   scripts/release.sh [OUTDIR]     JOBS=N sets the build's parallel jobs
set -euo pipefail
umask 022
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/deps.sh
out="${1:-$root/dist}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
jobs="${JOBS:-$(nproc)}"
formats=(vst clap lv2 vst3)
maintainer="${VENTRIX_MAINTAINER:-Northbank Audio <support@northbank-audio.com>}"

# Archive and package dates come from the last commit, so that two runs on
# the same commit give the same files.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)"
fi
export SOURCE_DATE_EPOCH

say() { echo "release: $*"; }

# build NAME [CMAKE ARGS]: a clean Release build in build/pkg-NAME, installed
# for the prefix /usr into build/pkg-NAME/stage.
build() {
  local dir="$root/build/pkg-$1"
  shift
  say "building $(basename "$dir")"
  rm -rf "$dir"
  mkdir -p "$dir"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKT_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr "$@" >"$dir.log" 2>&1 || { cat "$dir.log" >&2; exit 1; }
  cmake --build "$dir" -j "$jobs" >>"$dir.log" 2>&1 || { tail -50 "$dir.log" >&2; exit 1; }
  DESTDIR="$dir/stage" cmake --install "$dir" >>"$dir.log" 2>&1 || { tail -50 "$dir.log" >&2; exit 1; }
}

cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$root/build/pkg-$1/CMakeCache.txt"; }

# Strips the ELF and PE files under a folder with the build's strip.
strip_tree() {
  local strip="$1" dir="$2" f magic
  while IFS= read -r -d '' f; do
    magic="$(head -c 4 "$f" | od -An -tx1 | tr -d ' \n')"
    case "$magic" in
      7f454c46) # ELF: what the dynamic linker needs stays
        "$strip" --strip-unneeded --remove-section=.comment --remove-section=.note "$f" ;;
      4d5a*) "$strip" --strip-unneeded "$f" ;;
    esac
  done < <(find "$dir" -type f -print0)
}

# Copies the plug-ins a build installed into DEST/<format>/.
take_plugins() {
  local from="$root/build/pkg-$1/stage/usr/lib" dest="$2" f
  for f in "${formats[@]}"; do
    if [ -d "$from/$f" ]; then
      mkdir -p "$dest/$f"
      cp -R "$from/$f/." "$dest/$f/"
    fi
  done
}

# The formats of the plug-ins under a folder: their folder names, or with
# --names as texts say them.
formats_in() {
  local names=0
  if [ "$1" = --names ]; then names=1; shift; fi
  local dir="$1" list=() f
  for f in "${formats[@]}"; do
    [ -d "$dir/$f" ] || continue
    if [ $names = 0 ]; then list+=("$f"); continue; fi
    case "$f" in vst) list+=("VST 2") ;; clap) list+=("CLAP") ;; lv2) list+=("LV2") ;; vst3) list+=("VST 3") ;; esac
  done
  local text
  text="$(printf '%s, ' "${list[@]}")"
  echo "${text%, }"
}

# Fills in a text template for a build with the formats of the folder DIR:
# a line tagged {format} stays, untagged, only when the build has it.
fill_template() {
  local template="$1" dir="$2"
  awk -v have=" $(formats_in "$dir" | tr -d ,) " '
    match($0, /^\{[a-z0-9]+\}/) {
      if (index(have, " " substr($0, 2, RLENGTH - 2) " ") == 0) next
      $0 = substr($0, RLENGTH + 1)
    }
    { print }' "$template" |
    sed -e "s/@VERSION@/$version/g" -e "s/@FORMATS@/$(formats_in --names "$dir")/g"
}

# Debian's hardening: fortified libc calls, stack protection, a read-only
# GOT. None of it touches the arithmetic.
build linux -DCMAKE_C_FLAGS="-D_FORTIFY_SOURCE=2 -fstack-protector-strong" \
  -DCMAKE_CXX_FLAGS="-D_FORTIFY_SOURCE=2 -fstack-protector-strong" \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro,-z,now" -DCMAKE_SHARED_LINKER_FLAGS="-Wl,-z,relro,-z,now" \
  -DCMAKE_MODULE_LINKER_FLAGS="-Wl,-z,relro,-z,now"
version="$(cache_value linux CMAKE_PROJECT_VERSION)"
[ -n "$version" ] || { echo "release: no project version in build/pkg-linux" >&2; exit 1; }
# No link time in the Windows binaries' headers, so that a rebuild gives the
# same files.
for bits in 32:i686 64:x86_64; do
  build "win${bits%%:*}" --toolchain "$root/cmake/${bits#*:}-w64-mingw32.cmake" \
    -DKT_HOST_TOOLS_DIR="$root/build/pkg-linux" -DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-insert-timestamp \
    -DCMAKE_SHARED_LINKER_FLAGS=-Wl,--no-insert-timestamp -DCMAKE_MODULE_LINKER_FLAGS=-Wl,--no-insert-timestamp
done

work="$root/build/pkg-release"
rm -rf "$work"
mkdir -p "$work"
deb_name="ventrix_${version}_amd64.deb"
setup_name="ventrix-$version-setup.exe"
zip_base="ventrix-$version-windows"
tar_base="ventrix-$version-linux-x86_64"
artefacts=("$deb_name" "$setup_name" "$zip_base.zip" "$tar_base.tar.gz")
for a in "${artefacts[@]}" SHA256SUMS; do rm -f "${out:?}/$a"; done
stage="$root/build/pkg-linux/stage/usr"
year="$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y)"

# --- The Debian package -----------------------------------------------------
say "$deb_name"
deb="$work/deb"
doc="$deb/usr/share/doc/ventrix"
install -d "$deb/DEBIAN" "$deb/usr/bin" "$deb/usr/lib" "$deb/usr/share/man/man1" "$doc"
install -m 0755 "$stage/bin/ventrix" "$stage/bin/ktsh" "$deb/usr/bin/"
for f in "${formats[@]}"; do
  if [ -d "$stage/lib/$f" ]; then cp -R "$stage/lib/$f" "$deb/usr/lib/"; fi
done
for page in ventrix ktsh; do
  gzip -9n <"$stage/share/man/man1/$page.1" >"$deb/usr/share/man/man1/$page.1.gz"
done
cp -R "$stage/share/doc/ventrix/." "$doc/"
sed "s/@YEAR@/$year/" packaging/debian/copyright >"$doc/copyright"
{
  echo "ventrix ($version) unstable; urgency=medium"
  echo
  echo "  * Release $version."
  echo
  echo " -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$doc/changelog.gz"
strip_tree "$(cache_value linux CMAKE_STRIP)" "$deb/usr"
# Plug-ins are loaded, not run.
find "$deb/usr" -type d -exec chmod 0755 {} +
find "$deb/usr" -type f ! -path "$deb/usr/bin/*" -exec chmod 0644 {} +

# Dependencies from the libraries the binaries link; dpkg-shlibdeps reads a
# control file from debian/ in its working folder.
mkdir -p "$work/shlibs/debian"
printf 'Source: ventrix\n\nPackage: ventrix\nArchitecture: amd64\n' >"$work/shlibs/debian/control"
mapfile -t elves < <(find "$deb/usr" -type f -exec sh -c 'head -c 4 "$1" | od -An -tx1 | grep -q "7f 45 4c 46"' _ {} \; -print | sort)
shlibs="$(cd "$work/shlibs" && dpkg-shlibdeps -O "${elves[@]/#/-e}" 2>"$work/shlibdeps.log")" ||
  { cat "$work/shlibdeps.log" >&2; exit 1; }
depends="${shlibs#shlibs:Depends=}"
fill_template packaging/debian/control.in "$deb/usr/lib" |
  sed -e "s/@MAINTAINER@/$maintainer/" -e "s#@DEPENDS@#$depends#" \
    -e "s/@SIZE@/$(du -sk --apparent-size "$deb/usr" | cut -f1)/" >"$deb/DEBIAN/control"
(cd "$deb" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
chmod 0644 "$deb/DEBIAN/control" "$deb/DEBIAN/md5sums"
dpkg-deb --root-owner-group -Zxz --build "$deb" "$out/$deb_name" >/dev/null

# --- The Linux archive --------------------------------------------------------
say "$tar_base.tar.gz"
lin="$work/$tar_base"
mkdir -p "$lin"
cp -R "$deb/usr/lib/." "$lin/"
install -m 0755 packaging/linux/install.sh "$lin/install.sh"
fill_template packaging/linux/README "$lin" >"$lin/README"
tar -C "$work" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner -cf - "$tar_base" |
  gzip -9n >"$out/$tar_base.tar.gz"

# --- The Windows archive and installer ------------------------------------------
win="$work/$zip_base"
take_plugins win64 "$work/win64"
take_plugins win32 "$work/win32"
strip_tree "$(cache_value win64 CMAKE_STRIP)" "$work/win64"
strip_tree "$(cache_value win32 CMAKE_STRIP)" "$work/win32"
# One folder per kind of host, every format's files side by side.
for bits in 64 32; do
  mkdir -p "$win/$bits-bit"
  for f in "${formats[@]}"; do
    if [ -d "$work/win$bits/$f" ]; then cp -R "$work/win$bits/$f/." "$win/$bits-bit/"; fi
  done
done
fill_template packaging/windows/README.txt "$work/win64" | sed 's/$/\r/' >"$win/README.txt"
# The installer and the archive keep their files' times.
find "$win" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
say "$zip_base.zip"
# Without the extra fields' access times and owners.
(cd "$work" && find "$zip_base" -type f | sort | zip -q -X -9 -@ "$out/$zip_base.zip")
say "$setup_name"
makensis -V2 -DVERSION="$version" -DFILES="$win" -DFORMATS="$(formats_in --names "$work/win64")" \
  -DOUTFILE="$out/$setup_name" \
  packaging/windows/ventrix.nsi

(cd "$out" && sha256sum "${artefacts[@]}" >SHA256SUMS)
say "wrote into $out:"
(cd "$out" && ls -l "${artefacts[@]}" SHA256SUMS | awk '{printf "  %-40s %10d bytes\n", $9, $5}')
