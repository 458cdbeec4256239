#!/usr/bin/env bash
# Builds the libFuzzer targets (column storage, engine, document interface and value mapping,
# the sync client's HTTP answers) with clang into build-fuzz/ (or $INKSLATE_FUZZ_DIR) and runs each for a short fixed
# time. A crash, a hang or an allocation beyond the memory limit fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${INKSLATE_FUZZ_DIR:-$root/build-fuzz}
seconds=${INKSLATE_FUZZ_SECONDS:-5}
# Zero skips fuzzing (libFuzzer itself would read 0 as "no limit").
if [ "$seconds" -eq 0 ]; then
  echo "fuzzing skipped (INKSLATE_FUZZ_SECONDS=0)"
  exit 0
fi
# A fixed seed makes a failure in the short run repeatable; set another to explore further.
seed=${INKSLATE_FUZZ_SEED:-1}
jobs=${INKSLATE_JOBS:-$(nproc)}
sanitize="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
# Sanitizer builds at -O1 with line tables only, as fuzzing builds usually are: reports still
# name file and line, and the build costs a fraction of -O2 with full debug information.
optimise="-O1 -gline-tables-only -DNDEBUG"

configure=(-S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize"
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$optimise" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$optimise"
  -DINKSLATE_BUILD_FUZZ=ON -DINKSLATE_ENGINE_ONLY=ON -DINKSLATE_BUILD_TESTS=OFF -DINKSLATE_BUILD_BENCH=OFF)
[ -f "$build/CMakeCache.txt" ] || configure+=(-G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
cmake "${configure[@]}" > /dev/null
cmake --build "$build" -j "$jobs"

mapfile -t fuzzers < <(find "$build/tests" -maxdepth 3 -type f -name 'fuzz_*' -perm -u+x | sort)
if [ "${#fuzzers[@]}" -eq 0 ]; then
  echo "no fuzz targets found" >&2
  exit 1
fi

# Runs one target; its summary (or, when it fails, the end of its log) is printed in one piece
# so that targets running side by side do not interleave their lines. A failure leaves a mark.
failures="$build/failed-targets"
rm -f "$failures"
fuzz() {
  local fuzzer=$1 name corpus
  name=$(basename "$fuzzer")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  # -rss_limit_mb and -malloc_limit_mb catch allocations proportional to forged counts.
  if "$fuzzer" "$corpus" -max_total_time="$seconds" -seed="$seed" -timeout=10 -rss_limit_mb=512 \
    -malloc_limit_mb=256 -print_final_stats=0 -close_fd_mask=1 2>"$build/$name.log"; then
    echo "== $name (${seconds}s): $(grep -E '^Done [0-9]+ runs' "$build/$name.log" || echo done)"
  else
    { tail -n 40 "$build/$name.log"; echo "$name failed"; } >&2
    echo "$name" >> "$failures"
  fi
}

# Each target is one process on one core: as many run at once as there are jobs.
for fuzzer in "${fuzzers[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz "$fuzzer" &
done
wait
if [ -s "$failures" ]; then
  echo "failed: $(tr '\n' ' ' < "$failures")" >&2
  exit 1
fi
