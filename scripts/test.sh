#!/usr/bin/env bash
# Builds and runs the whole test suite: the optimised build with warnings as
# errors, then AddressSanitizer + UndefinedBehaviorSanitizer, then the
# ThreadSanitizer tests, then the 32-bit and 64-bit Windows builds under
# Wine, and last a release made from scratch and its packages checked.
# Display tests run inside a virtual X server.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/deps.sh
jobs="$(nproc)"

run_suite() {
  local preset="$1"
  shift
  cmake --preset "$preset" "$@" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  # A Windows run without tests means Wine or the build went wrong.
  local no_tests=ignore
  case "$preset" in win*) no_tests=error ;; esac
  xvfb-run -a -s "-screen 0 1280x1024x24 -maxclients 1024" \
    ctest --preset "$preset" -j "$jobs" --timeout 600 --no-tests="$no_tests"
}

# The ThreadSanitizer build runs only the tests labelled "tsan".
run_suite tsan
run_suite asan
run_suite ci
# The Windows builds take their artwork tools and their reference module
# from the ci build.
run_suite win32 -DKT_HOST_TOOLS_DIR="$root/build/ci"
run_suite win64 -DKT_HOST_TOOLS_DIR="$root/build/ci"
# The release builds its own folders (build/pkg-*) and takes nothing from
# the ones above.
JOBS="$jobs" scripts/release.sh "$root/build/pkg-dist"
xvfb-run -a -s "-screen 0 1280x1024x24" tests/package/release_test.sh "$root/build/pkg-dist"
