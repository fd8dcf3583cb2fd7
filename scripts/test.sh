#!/usr/bin/env bash
# test.sh - build vrk and run every test: scripts/test.sh [plain] [asan] [fuzz] [dos] [platforms] [lint]
#
# With no argument every part runs: the plain build (gcc, -Werror), its
# tests and the compressed sizes of the small benchmark corpus; the clang
# build with AddressSanitizer + UndefinedBehaviorSanitizer (-Werror) and its
# tests, so that both compilers build and test everything; a short
# libFuzzer smoke run of every fuzz target (clang); the MS-DOS build's
# tests under dosbox; every other CPU's and Windows' extractor under
# qemu-user and wine; and the lint: shellcheck on the scripts and the check
# that the folders of src/ include each other without a circle.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(plain asan fuzz dos platforms lint)

bash scripts/setup.sh

# The plain build is the users' Release build (-O3, where
# compilers give warnings that -O2 does not), with assertions kept and
# warnings as errors, and the far-memory offsets checked (VRK_CHECKED, off
# in a user's Release build) so that the tests catch a stray offset. The
# test sources themselves are compiled at -O1 (tests/CMakeLists.txt).
release=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-O3 -DCMAKE_CXX_FLAGS_RELEASE=-O3 -DVRK_WERROR=ON
  -DVRK_CHECKED=ON)

for part in "${parts[@]}"; do
  case "$part" in
  plain)
    echo "== plain build and tests, and the small corpus's compressed sizes against bench/sizes.csv"
    cmake -S . -B build "${release[@]}" -DVRK_BENCH=ON >/dev/null
    cmake --build build -j"$jobs"
    # The build graph is honest: with nothing changed, a second build does nothing.
    again=$(cmake --build build 2>&1)
    if grep -E "Building|Linking|Embedding|Generating" <<< "$again"; then
      echo "test.sh: a second build with nothing changed did the work above" >&2
      exit 1
    fi
    (cd build && ctest -j"$jobs" --output-on-failure)
    VRK_BENCH_BIN=build/bench/vrk_bench bash bench/check-sizes.sh --small
    ;;
  asan | clang)
    # One clang build serves both: the second compiler's warnings (as
    # errors) and the sanitizers, at a build and a test run less than two.
    echo "== clang build with AddressSanitizer + UndefinedBehaviorSanitizer, and its tests"
    # The other platforms' stubs come from their own compilers: built once, in the plain part.
    CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVRK_SANITIZE=ON -DVRK_WERROR=ON \
      -DVRK_CHECKED=ON -DVRK_CROSS_STUBS=OFF >/dev/null
    cmake --build build-asan -j"$jobs"
    (cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       ctest -j"$jobs" --output-on-failure)
    ;;
  fuzz)
    echo "== fuzz smoke"
    bash fuzz/run.sh --smoke
    ;;
  dos)
    echo "== MS-DOS extractor under dosbox"
    bash tests/dos/run.sh
    ;;
  platforms)
    echo "== other CPUs and Windows under qemu-user and wine"
    bash tests/platforms/run.sh
    ;;
  lint)
    echo "== shellcheck, and the folders of src/ without a circle"
    shopt -s nullglob
    shellcheck scripts/*.sh .ci/run fuzz/*.sh bench/*.sh tests/dos/*.sh tests/platforms/*.sh
    bash scripts/check_layers.sh
    ;;
  *)
    echo "test.sh: unknown part '$part' (plain, asan or clang, fuzz, dos, platforms, lint)" >&2
    exit 2
    ;;
  esac
done
echo "test.sh: all parts passed: ${parts[*]}"
