#!/usr/bin/env bash
# run.sh - build every platform's extractor stub and run the batch under qemu-user and wine
#
#   tests/platforms/run.sh [build folder]     (default: build, which the plain part builds too)
#
# A platform whose compiler is missing is not built (cmake says so), and
# one whose runner (qemu-<cpu>-static, wine64) is missing is skipped; under
# CI=true both are failures of the batch (running_in_ci, tests/support).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
# A folder already configured (the plain part's) keeps its configuration.
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVRK_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target vrk_platform_tests vrk
"$build/tests/platforms/vrk_platform_tests"
