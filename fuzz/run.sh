#!/usr/bin/env bash
# run.sh - build the libFuzzer targets and run each one: fuzz/run.sh [--smoke | SECONDS] [TARGET...]
#
#   fuzz/run.sh --smoke       every target for a fixed 20000 inputs (what CI runs)
#   fuzz/run.sh 3600          every target for an hour
#   fuzz/run.sh 600 fuzz_extract
#
# The smoke run counts inputs, not seconds, so that a slow or loaded machine
# runs the same inputs as a fast one instead of fewer (VRK_FUZZ_SMOKE_RUNS=N
# changes the count).
# VRK_FUZZ_JOBS=N runs N worker processes per target (libFuzzer -fork=N);
# VRK_FUZZ_BUILD=DIR builds and works in DIR instead of build-fuzz/.
# Each target starts from its committed seeds (fuzz/seeds/<name>/, written by
# vrk_fuzz_seeds) and keeps what it finds in build-fuzz/corpus/<name>/; a
# crash leaves its input in build-fuzz/crashes/ and fails the script.
# Replay one input: build-fuzz/fuzz/<target> FILE.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VRK_FUZZ_BUILD:-$root/build-fuzz}

seconds=600
limit=()
if [ $# -gt 0 ]; then
  case "$1" in
  --smoke) limit=(-runs="${VRK_FUZZ_SMOKE_RUNS:-20000}"); shift ;;
  [0-9]*) seconds=$1; shift ;;
  esac
fi
[ ${#limit[@]} -gt 0 ] || limit=(-max_total_time="$seconds")

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$root"/fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("$name")
  done
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DVRK_FUZZ=ON -DVRK_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null

mkdir -p "$build/crashes"
for name in "${targets[@]}"; do
  corpus=$build/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "$root/fuzz/seeds/${name#fuzz_}" ] && seeds+=("$root/fuzz/seeds/${name#fuzz_}")
  extra=()
  [ -n "${VRK_FUZZ_JOBS:-}" ] && extra+=("-fork=$VRK_FUZZ_JOBS")
  echo "== $name (${limit[*]})"
  log=$build/$name.log
  # The extractor prints on standard output and error: -close_fd_mask=3
  # keeps it out of the log (libFuzzer's own report still shows).
  if ! (cd "$build" && "$build/fuzz/$name" "${limit[@]}" \
        -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$build/crashes/$name-" "${extra[@]}" \
        "$corpus" "${seeds[@]}" >"$log" 2>&1); then
    tail -n 60 "$log"
    echo "run.sh: $name failed; the input is in $build/crashes/" >&2
    exit 1
  fi
  # Forked workers (VRK_FUZZ_JOBS) report in "#N: ..." lines instead.
  { grep -E "stat::number_of_executed_units|^Done [0-9]+ runs|DONE|^#[0-9]+: cov" "$log" || true; } | tail -n 2
done
