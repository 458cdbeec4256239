#!/usr/bin/env bash
# Builds the application, the service and the tests (not the benchmarks, which are run by hand),
# runs the column-storage fuzzers for a short fixed time, then every test.
# Qt tests run offscreen; the window-rendering test starts its own X server (xvfb-run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${INKSLATE_BUILD_DIR:-$root/build}

"$root/scripts/build.sh" all
# The fuzzers run first so that the test runner's summary closes the output.
if [ -x "$root/scripts/fuzz.sh" ]; then
  "$root/scripts/fuzz.sh"
fi
cd "$build"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# Two tests more than cores: two of the running tests are chains of real-window tests that mostly
# wait on windows, the service and timers, and would otherwise hold two cores idle for minutes.
ctest --output-on-failure -j "$(( ${INKSLATE_JOBS:-$(nproc)} + 2 ))" --timeout 600 "$@"
