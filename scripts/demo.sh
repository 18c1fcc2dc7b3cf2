#!/usr/bin/env bash
# Builds Ventrix and runs its demo. Usage: scripts/demo.sh [OUTPUT_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-ventrix-demo}"
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
cd "$root"
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target ventrix
build/release/tools/ventrix/ventrix demo "$out"
