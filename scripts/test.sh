#!/usr/bin/env bash
# Builds and runs the whole test suite: the optimised build with warnings as
# errors, then AddressSanitizer + UndefinedBehaviorSanitizer, then the
# ThreadSanitizer tests. Display tests run inside a virtual X server.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/deps.sh
jobs="$(nproc)"

run_suite() {
  local preset="$1"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  xvfb-run -a -s "-screen 0 1280x1024x24 -maxclients 1024" ctest --preset "$preset" -j "$jobs" --timeout 600 --no-tests=ignore
}

# The ThreadSanitizer build runs only the tests labelled "tsan".
run_suite tsan
run_suite asan
run_suite ci
