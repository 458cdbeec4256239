#!/usr/bin/env bash
# Configures and builds Inkslate into build/ (or $INKSLATE_BUILD_DIR). Extra arguments go to
# the build step, for example a target name.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${INKSLATE_BUILD_DIR:-$root/build}

"$root/scripts/install-deps.sh"
# Configure every time: a layer or test folder that appeared since the last run joins the build.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
jobs=${INKSLATE_JOBS:-$(nproc)}
# The Qt and test translation units are large: keep peak memory well inside the machine.
cmake --build "$build" -j "$jobs" "$@"
