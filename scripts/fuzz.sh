#!/usr/bin/env bash
# Builds the libFuzzer targets (column storage, engine, the sync client's HTTP answers) with
# clang into build-fuzz/ (or $INKSLATE_FUZZ_DIR) and runs each for a short fixed time. A crash,
# a hang or an allocation beyond the memory limit fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${INKSLATE_FUZZ_DIR:-$root/build-fuzz}
seconds=${INKSLATE_FUZZ_SECONDS:-15}
# Zero skips fuzzing (libFuzzer itself would read 0 as "no limit").
if [ "$seconds" -eq 0 ]; then
  echo "fuzzing skipped (INKSLATE_FUZZ_SECONDS=0)"
  exit 0
fi
# A fixed seed makes a failure in the short run repeatable; set another to explore further.
seed=${INKSLATE_FUZZ_SEED:-1}
jobs=${INKSLATE_JOBS:-$(nproc)}
sanitize="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
    -DINKSLATE_BUILD_FUZZ=ON -DINKSLATE_ENGINE_ONLY=ON \
    -DINKSLATE_BUILD_TESTS=OFF -DINKSLATE_BUILD_BENCH=OFF
fi
cmake --build "$build" -j "$jobs"

mapfile -t fuzzers < <(find "$build/tests" -maxdepth 3 -type f -name 'fuzz_*' -perm -u+x | sort)
if [ "${#fuzzers[@]}" -eq 0 ]; then
  echo "no fuzz targets found" >&2
  exit 1
fi
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  echo "== $name (${seconds}s)"
  # -rss_limit_mb and -malloc_limit_mb catch allocations proportional to forged counts.
  "$fuzzer" "$corpus" -max_total_time="$seconds" -seed="$seed" -timeout=10 -rss_limit_mb=512 \
    -malloc_limit_mb=256 -print_final_stats=0 -close_fd_mask=1 2>"$build/$name.log" || {
    tail -n 40 "$build/$name.log" >&2
    echo "$name failed" >&2
    exit 1
  }
  grep -E '^Done [0-9]+ runs' "$build/$name.log" || true
done
