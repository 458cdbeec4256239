#!/usr/bin/env bash
# Configures and builds Inkslate into build/ (or $INKSLATE_BUILD_DIR). Arguments name the
# targets to build, for example `scripts/build.sh inkslate`; without any, everything is built,
# benchmarks included (`all` builds everything but them).
# INKSLATE_JOBS bounds the parallel compile jobs (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${INKSLATE_BUILD_DIR:-$root/build}

for target in "$@"; do
  if [[ $target == -* ]]; then
    echo "usage: $0 [target...]  (not an option: $target)" >&2
    exit 2
  fi
done

"$root/scripts/install-deps.sh"
# Configure every time: a layer or test folder that appeared since the last run joins the build.
# An existing build folder keeps its generator and build type.
configure=(-S "$root" -B "$build")
[ -f "$build/CMakeCache.txt" ] || configure+=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
cmake "${configure[@]}" > /dev/null
jobs=${INKSLATE_JOBS:-$(nproc)}
targets=()
if [ $# -eq 0 ]; then targets=(--target all benchmarks); else targets=(--target "$@"); fi
cmake --build "$build" -j "$jobs" "${targets[@]}"
