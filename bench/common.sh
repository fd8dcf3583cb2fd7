# shellcheck shell=bash
# common.sh - what the benchmark scripts share; they source it, it is not run

# The folder a script works in: the one given ($1, made if missing), or else
# a new temporary folder removed when the script ends. Sets work.
bench_work_folder() {
    if [ $# -ge 1 ]; then
        work=$1
        mkdir -p -- "$work"
    else
        work=$(mktemp -d)
        trap 'rm -rf -- "$work"' EXIT
    fi
}

# Configure $build as the benchmarks measure it (Release at -O2, no
# checked far accesses, no tests, no sanitizers) and build the targets
# given; repo and build are the sourcing script's.
# shellcheck disable=SC2154
bench_build() {
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
          -DVRK_BENCH=ON -DVRK_CHECKED=OFF -DVRK_TESTS=OFF -DVRK_SANITIZE=OFF >/dev/null
    cmake --build "$build" --target "$@" -j"$(nproc)" >/dev/null
}
