#!/usr/bin/env bash
# Builds everything, runs the column-storage fuzzers for a short fixed time, then every test.
# Qt tests run offscreen; the window-rendering test starts its own X server (xvfb-run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${INKSLATE_BUILD_DIR:-$root/build}

"$root/scripts/build.sh"
# The fuzzers run first so that the test runner's summary closes the output.
if [ -x "$root/scripts/fuzz.sh" ]; then
  "$root/scripts/fuzz.sh"
fi
cd "$build"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
ctest --output-on-failure -j "${INKSLATE_JOBS:-$(nproc)}" --timeout 600 "$@"
