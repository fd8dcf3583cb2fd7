#!/usr/bin/env bash
# lzma.sh - method 3 (LZMA) against xz on the benchmark corpus, side by side in one run
#
# usage: bench/lzma.sh [WORKDIR]
#
# Builds vrk and the stub in $BUILD_DIR (default build-bench, as run.sh:
# -O2, VRK_CHECKED=OFF), the corpus with bench/make-corpus.sh into
# WORKDIR/corpus (default: a temporary folder), and reports:
#   sizes: each file as the one member of `vrk create --method lzma`
#     (its stored_size, from `vrk list --json`) against `xz -9e` and
#     `xz --format=raw --lzma1=preset=9e` of the same file (the same coder,
#     no container), and `--method lzw` for reference;
#   extraction: the stub extracting a self-extracting file of the whole
#     corpus made with --method lzma, against `xz -d -c` run once per
#     `xz -9e` file (whole-process, best of $RUNS rounds, taking turns);
#     instructions per output byte of both under callgrind; the stub's
#     peak resident memory (GNU time);
#   creation: `vrk create --method lzma` on all cores against
#     `xz -T0 -9e -k` of the corpus files.
# Every extracted file is compared with the original; a difference fails.
set -euo pipefail
export LC_ALL=C

die() { echo "lzma.sh: $*" >&2; exit 1; }

repo=$(cd -- "$(dirname -- "$0")/.." && pwd)
corpus_script=${VRK_CORPUS_SCRIPT:-$repo/bench/make-corpus.sh}
build=${BUILD_DIR:-$repo/build-bench}
runs=${RUNS:-5}
files=(SRC.H TEXT.TXT BIN.ELF LIB.A GZ.BIN RAND.BIN ZERO.BIN LOG.CSV)

command -v xz >/dev/null || die "xz not found (Debian package xz-utils)"
command -v valgrind >/dev/null || die "valgrind not found (Debian package valgrind)"
[ -x /usr/bin/time ] || die "/usr/bin/time not found (Debian package time)"
command -v python3 >/dev/null || die "python3 not found"

# shellcheck source=bench/common.sh
. "$repo/bench/common.sh"
bench_work_folder "$@"

bench_build vrksfx_stub vrk
vrk=$build/src/tool/vrk

"$corpus_script" "$work/corpus" >/dev/null
out=$work/out
x=$work/x
mkdir -p -- "$out" "$x"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
mbps() { awk -v b="$1" -v us="$2" 'BEGIN { printf "%.1f", b / us }'; }
same() { cmp -s -- "$1" "$2" || die "$3: output differs from $1"; }
timed_us() { local t0 t1; t0=$EPOCHREALTIME; "$@"; t1=$EPOCHREALTIME; echo $(( 10#${t1/./} - 10#${t0/./} )); }
# The stored size of the one member of a plain archive.
stored_of() {
    "$vrk" list --json "$1" | python3 -c '
import json, sys
d = json.load(sys.stdin)
print(sum(m["stored_size"] for m in d["members"]))'
}

# ---------------------------------------------------------------- sizes
declare -A size lzma lzw xz9 raw9
tot_in=0 tot_lzma=0 tot_lzw=0 tot_xz=0 tot_raw=0
for f in "${files[@]}"; do
    src=$work/corpus/$f
    size[$f]=$(stat -c %s "$src")
    "$vrk" create -q --force --method lzma "$out/$f.lzma.vrk" "$src"
    "$vrk" create -q --force --method lzw "$out/$f.lzw.vrk" "$src"
    lzma[$f]=$(stored_of "$out/$f.lzma.vrk")
    lzw[$f]=$(stored_of "$out/$f.lzw.vrk")
    xz -9e -c -- "$src" > "$out/$f.xz"
    xz9[$f]=$(stat -c %s "$out/$f.xz")
    raw9[$f]=$(xz --format=raw --lzma1=preset=9e -c -- "$src" | wc -c)
    tot_in=$((tot_in + size[$f])); tot_lzma=$((tot_lzma + lzma[$f])); tot_lzw=$((tot_lzw + lzw[$f]))
    tot_xz=$((tot_xz + xz9[$f])); tot_raw=$((tot_raw + raw9[$f]))
done

echo "Corpus: $(printf '%s ' "${files[@]}")($tot_in bytes); $(xz --version | head -n 1)."
echo
echo "Sizes (ratio = compressed / original; a member stored where LZMA does not shrink it counts its stored bytes)"
echo
echo "| file | bytes | --method lzma | ratio | xz -9e | raw LZMA1 9e | lzma / xz -9e | lzma / raw | --method lzw |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
for f in "${files[@]}"; do
    echo "| $f | ${size[$f]} | ${lzma[$f]} | $(ratio "${lzma[$f]}" "${size[$f]}") | ${xz9[$f]} | ${raw9[$f]} | $(ratio "${lzma[$f]}" "${xz9[$f]}") | $(ratio "${lzma[$f]}" "${raw9[$f]}") | ${lzw[$f]} |"
done
echo "| total | $tot_in | $tot_lzma | $(ratio $tot_lzma $tot_in) | $tot_xz | $tot_raw | $(ratio $tot_lzma $tot_xz) | $(ratio $tot_lzma $tot_raw) | $tot_lzw |"
echo

# ---------------------------------------------------------------- extraction
"$vrk" sfx -q --force --method lzma "$work/corpus.sfx" "${files[@]/#/$work/corpus/}"
clean() { rm -f -- "$x"/*; }
run_sfx() { clean; (cd "$x" && "$1" '!' >/dev/null 2>&1); }
xz_all() { clean; local f; for f in "${files[@]}"; do xz -d -c < "$out/$f.xz" > "$x/$f"; done; }
check_all() { local f; for f in "${files[@]}"; do same "$work/corpus/$f" "$x/$f" "$1"; done; }
declare -A best
for ((r = 0; r < runs; r++)); do
    for prog in stub xz; do
        case $prog in
        stub) t=$(timed_us run_sfx "$work/corpus.sfx"); check_all stub ;;
        xz)   t=$(timed_us xz_all); check_all "xz -d" ;;
        esac
        if [ -z "${best[$prog]:-}" ] || [ "$t" -lt "${best[$prog]}" ]; then best[$prog]=$t; fi
    done
done
callgrind() { valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-file="$work/valgrind.log" "$@"; }
collected() { sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/valgrind.log"; }
clean
ir_stub=$( (cd "$x" && callgrind "$work/corpus.sfx" '!' >/dev/null 2>&1; collected) )
check_all stub
ir_xz=0
clean
for f in "${files[@]}"; do
    callgrind xz -d -c < "$out/$f.xz" > "$x/$f" 2>/dev/null
    ir_xz=$((ir_xz + $(collected)))
done
check_all "xz -d"
clean
peak_kib=$( (cd "$x" && /usr/bin/time -f %M "$work/corpus.sfx" '!' 2>&1 >/dev/null | tail -n 1) )
check_all stub
clean

echo "Extraction of the whole corpus (whole-process, best of $runs rounds; xz -d: one process per file)"
echo
echo "| program | MB/s of output | time (s) | instructions / byte | xz -d time / this |"
echo "|---|---:|---:|---:|---:|"
echo "| stub, --method lzma | $(mbps $tot_in "${best[stub]}") | $(awk -v t="${best[stub]}" 'BEGIN{printf "%.3f", t/1e6}') | $(ratio "$ir_stub" $tot_in) | $(ratio "${best[xz]}" "${best[stub]}") |"
echo "| xz -d (xz -9e files) | $(mbps $tot_in "${best[xz]}") | $(awk -v t="${best[xz]}" 'BEGIN{printf "%.3f", t/1e6}') | $(ratio "$ir_xz" $tot_in) | 1.000 |"
echo
echo "Stub: $(stat -c %s "$build/vrksfx") bytes; peak resident memory of the run: $peak_kib KiB."
echo

# ---------------------------------------------------------------- creation
rm -f -- "$out"/*.xz
t_vrk=$(timed_us "$vrk" create -q --force --method lzma "$out/all.vrk" "${files[@]/#/$work/corpus/}")
mkdir -p -- "$out/xz"
cp -- "${files[@]/#/$work/corpus/}" "$out/xz/"
t_xz=$(timed_us xz -T0 -9e -- "${files[@]/#/$out/xz/}")
echo "Creation on $(nproc) processors (one run each)"
echo
echo "| program | MB/s of input | time (s) |"
echo "|---|---:|---:|"
echo "| vrk create --method lzma | $(mbps $tot_in "$t_vrk") | $(awk -v t="$t_vrk" 'BEGIN{printf "%.2f", t/1e6}') |"
echo "| xz -T0 -9e | $(mbps $tot_in "$t_xz") | $(awk -v t="$t_xz" 'BEGIN{printf "%.2f", t/1e6}') |"
