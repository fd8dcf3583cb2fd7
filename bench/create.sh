#!/usr/bin/env bash
# create.sh - `vrk create` on one core and on several, and its peak memory with a member of any size
#
# usage: bench/create.sh [WORKDIR]
#
# Builds vrk (Release, VRK_CHECKED=OFF as bench/run.sh, no tests) in
# $BUILD_DIR (default build-create in the repository), the corpus with
# bench/make-corpus.sh into WORKDIR/corpus
# (default: a new temporary directory, removed at the end), and reports:
#   wall time of `vrk create` of the 8 corpus files as members, and of the
#     corpus twice (16 members), on 1 CPU (taskset -c 0, one job) and on
#     $CPUS CPUs (taskset -c 0-(CPUS-1), the default: one job per CPU),
#     interleaved, best of $RUNS runs (default 5), and that both archives
#     are the same bytes;
#   peak memory of the whole process tree (vrk and its workers): the
#     largest sum over the tree of Rss and of Pss (shared pages divided
#     among the processes that map them) in /proc, sampled every 10 ms;
#     for one job also GNU time's maximum resident set size;
#   the same for the corpus twice (16 members, so that 15 workers are busy)
#   and for one member of BIG_MB (default 300) MB: the corpus files one after the
#     other, repeated.
set -euo pipefail
export LC_ALL=C

die() { echo "create.sh: $*" >&2; exit 1; }

repo=$(cd -- "$(dirname -- "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build-create}
runs=${RUNS:-5}
cpus=${CPUS:-8}
big_mb=${BIG_MB:-300}
files=(SRC.H TEXT.TXT BIN.ELF LIB.A GZ.BIN RAND.BIN ZERO.BIN LOG.CSV)

[ -x /usr/bin/time ] || die "/usr/bin/time not found (Debian package time)"
command -v taskset >/dev/null || die "taskset not found (Debian package util-linux)"

# shellcheck source=bench/common.sh
. "$repo/bench/common.sh"
bench_work_folder "$@"

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVRK_CHECKED=OFF -DVRK_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target vrk >/dev/null
vrk=$build/src/tool/vrk

[ -f "$work/corpus/LOG.CSV" ] || "$repo/bench/make-corpus.sh" "$work/corpus" >/dev/null
big=$work/BIG.BIN
if [ ! -f "$big" ]; then
    while [ "$(stat -c %s "$big" 2>/dev/null || echo 0)" -lt $((big_mb * 1000000)) ]; do
        for f in "${files[@]}"; do cat -- "$work/corpus/$f"; done >>"$big"
    done
    truncate -s $((big_mb * 1000000)) "$big"
fi

now() { echo "${EPOCHREALTIME/./}"; }

# The best wall time in microseconds of `taskset -c CPUSET vrk create
# [OPTIONS] OUT-CPUSET INPUTS`, called as best_of CPUSET OUT INPUTS... -- OPTIONS...
best_of() {
    local cpuset=$1 out=$2; shift 2
    local ins=() best='' t0 t1
    while [ "$1" != -- ]; do ins+=("$1"); shift; done
    shift
    for _ in $(seq "$runs"); do
        t0=$(now)
        taskset -c "$cpuset" "$vrk" create -q "$@" "$out"-"$cpuset" "${ins[@]}"
        t1=$(now)
        if [ -z "$best" ] || [ $((t1 - t0)) -lt "$best" ]; then best=$((t1 - t0)); fi
    done
    echo "$best"
}

# Peak Rss and Pss sums (KiB) of vrk and its children while it runs.
tree_peak() {
    local rss=0 pss=0 pid r p kids
    "$@" &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        r=0 p=0
        kids=$(pgrep -P "$pid" || true)
        for q in $pid $kids; do
            read -r a b < <(awk '/^Rss:/ {r=$2} /^Pss:/ {p=$2} END {print r+0, p+0}' "/proc/$q/smaps_rollup" 2>/dev/null || echo "0 0")
            r=$((r + a)) p=$((p + b))
        done
        [ "$r" -gt "$rss" ] && rss=$r
        [ "$p" -gt "$pss" ] && pss=$p
        sleep 0.01
    done
    wait "$pid"
    echo "$rss $pss"
}

inputs=()
for f in "${files[@]}"; do inputs+=("$work/corpus/$f"); done
# 16 members, so that more workers than members is not the limit: each
# corpus file twice.
mkdir -p -- "$work/twice"
twice=()
for f in "${files[@]}"; do
    for n in 1 2; do
        [ -f "$work/twice/$n$f" ] || cp -- "$work/corpus/$f" "$work/twice/$n$f"
        twice+=("$work/twice/$n$f")
    done
done

echo "## vrk create, 1 CPU against $cpus, best of $runs (interleaved)"
echo
echo "| members | bytes | 1 CPU, -j 1: s | MB/s | $cpus CPUs, default jobs: s | MB/s | speed-up |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for set in corpus twice; do
    if [ $set = corpus ]; then inputs_now=("${inputs[@]}"); label="the corpus, ${#inputs[@]}"
    else inputs_now=("${twice[@]}"); label="the corpus twice, ${#twice[@]}"; fi
    total=0
    for f in "${inputs_now[@]}"; do total=$((total + $(stat -c %s "$f"))); done
    one=999999999999 many=999999999999
    for _ in 1 2; do   # interleaved: one, many, one, many
        t=$(best_of 0 "$work/one.vrk" "${inputs_now[@]}" -- -j 1); [ "$t" -lt "$one" ] && one=$t
        t=$(best_of "0-$((cpus - 1))" "$work/many.vrk" "${inputs_now[@]}" --); [ "$t" -lt "$many" ] && many=$t
    done
    cmp -- "$work/one.vrk-0" "$work/many.vrk-0-$((cpus - 1))" || die "the archives differ"
    awk -v l="$label" -v o="$one" -v t="$many" -v n="$total" \
        'BEGIN { printf "| %s | %d | %.3f | %.1f | %.3f | %.1f | %.2f |\n", l, n, o / 1e6, n / o, t / 1e6, n / t, o / t }'
done
echo
echo "The archives of 1 and $cpus CPUs are the same bytes."
echo

echo "## Peak memory (KiB)"
echo
echo "| input | jobs | GNU time max RSS | tree Rss sum | tree Pss sum |"
echo "|---|---:|---:|---:|---:|"
for what in corpus twice big; do
    case $what in
    corpus) set -- "${inputs[@]}"; label="corpus, ${#files[@]} members" ;;
    twice) set -- "${twice[@]}"; label="corpus twice, ${#twice[@]} members" ;;
    big) set -- "$big"; label="one member of $(stat -c %s "$big") bytes" ;;
    esac
    for jobs in 1 $cpus 15; do
        rm -f -- "$work/mem.vrk"
        if [ "$jobs" = 1 ]; then
            maxrss=$(/usr/bin/time -f %M "$vrk" create -q -j 1 "$work/mem.vrk" "$@" 2>&1 >/dev/null | tail -n 1)
        else
            maxrss="-"
        fi
        rm -f -- "$work/mem.vrk"
        read -r rss pss < <(tree_peak "$vrk" create -q -j "$jobs" "$work/mem.vrk" "$@")
        echo "| $label | $jobs | $maxrss | $rss | $pss |"
    done
done
