#!/usr/bin/env bash
# run.sh - build the MS-DOS extractor, its test launcher and the batch, and run every case in one dosbox start
#
#   tests/dos/run.sh [build folder]     (default: build, which the plain part builds too)
#
# Skips with a message, and succeeds, when dosbox is not installed; under
# CI=true it fails instead, so that CI never passes without these tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
if ! command -v dosbox >/dev/null 2>&1; then
  if [ "${CI:-}" = true ]; then
    echo "dos tests: dosbox is not installed (apt-get install dosbox); under CI=true that is a failure" >&2
    exit 1
  fi
  echo "dos tests: skipped, dosbox is not installed (apt-get install dosbox)"
  exit 0
fi
# A folder already configured (the plain part's) keeps its configuration.
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVRK_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target vrksfx_dos vrk_dos_launcher vrk_dos_layer_check vrk_dos_tests
"$build/tests/dos/vrk_dos_tests"
