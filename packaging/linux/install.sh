#!/bin/sh
# Installs the Ventrix plug-ins beside this script into the folders in your
# home that hosts search: ~/.vst, ~/.clap, ~/.lv2 and ~/.vst3.
#   ./install.sh              install (again: replaces what is there)
#   ./install.sh --uninstall  remove them
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
if [ -z "${HOME:-}" ]; then
  echo "install.sh: HOME is not set" >&2
  exit 1
fi
case "${1:-}" in
  "") action=install ;;
  --uninstall) action=uninstall ;;
  *)
    echo "usage: $0 [--uninstall]" >&2
    exit 2
    ;;
esac
for format in vst clap lv2 vst3; do
  [ -d "$here/$format" ] || continue
  target="$HOME/.$format"
  for item in "$here/$format"/*; do
    name="$(basename "$item")"
    if [ "$action" = install ]; then
      mkdir -p "$target"
      rm -rf "${target:?}/$name"
      cp -R "$item" "$target/"
      echo "installed $target/$name"
    elif [ -e "$target/$name" ]; then
      rm -rf "${target:?}/$name"
      rmdir "$target" 2>/dev/null || true
      echo "removed $target/$name"
    fi
  done
done
