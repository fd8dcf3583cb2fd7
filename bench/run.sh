#!/usr/bin/env bash
# run.sh - the method 1 compressor and decoders against ncompress on the benchmark corpus, side by side
#
# usage: bench/run.sh [WORKDIR]
#
# Builds bench/vrk_bench (-O2, VRK_CHECKED=OFF) in $BUILD_DIR (default
# build-bench in the repository), builds the corpus with
# bench/make-corpus.sh (set VRK_CORPUS_SCRIPT to use another script) into
# WORKDIR/corpus (default: a new
# temporary directory, removed at the end), and reports per file:
#   sizes:  our stream, compress -b15, compress -b16 (and the ratios);
#   compression: our compressor vs compress -b15, MB/s of input;
#   expansion: our fast and plain decoders on our stream vs compress -d and
#     uncompress (on Debian gzip's wrapper script, which runs gzip -d) on
#     the -b15 file, MB/s of output.
# Every figure is whole-process: one program run reading its input file and
# writing its output file (in WORKDIR, so on the same file system), the best
# wall time of $RUNS runs (default 5). Our decoders run in vrk_bench with
# the extractor's set-up (63 KiB io buffers, feed and sink on the files).
# Every decoded output is compared with the original; a difference fails.
set -euo pipefail
export LC_ALL=C

die() { echo "run.sh: $*" >&2; exit 1; }

repo=$(cd -- "$(dirname -- "$0")/.." && pwd)
corpus_script=${VRK_CORPUS_SCRIPT:-$repo/bench/make-corpus.sh}
build=${BUILD_DIR:-$repo/build-bench}
runs=${RUNS:-5}
files=(SRC.H TEXT.TXT BIN.ELF LIB.A GZ.BIN RAND.BIN ZERO.BIN LOG.CSV)

[ -x "$corpus_script" ] || die "no corpus script at $corpus_script (set VRK_CORPUS_SCRIPT)"
command -v compress >/dev/null || die "compress not found (Debian package ncompress)"
command -v uncompress >/dev/null || die "uncompress not found (Debian package gzip)"

if [ $# -ge 1 ]; then
    work=$1
    mkdir -p -- "$work"
else
    work=$(mktemp -d)
    trap 'rm -rf -- "$work"' EXIT
fi

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DVRK_BENCH=ON -DVRK_CHECKED=OFF -DVRK_TESTS=OFF -DVRK_SANITIZE=OFF >/dev/null
cmake --build "$build" --target vrk_bench -j"$(nproc)" >/dev/null
bench=$build/bench/vrk_bench

"$corpus_script" "$work/corpus" >/dev/null
out=$work/out
mkdir -p -- "$out"

# The programs, each reading file $1 and writing file $2.
ours_compress()  { "$bench" compress "$1" "$2" 2>/dev/null; }
ours_fast()      { "$bench" expand fast "$1" "$2" 2>/dev/null; }
ours_plain()     { "$bench" expand plain "$1" "$2" 2>/dev/null; }
# compress exits with 2 when its output is larger than its input (-c writes it all the same).
b15_compress()   { compress -b15 -c < "$1" > "$2" || [ $? -eq 2 ]; }
b16_compress()   { compress -b16 -c < "$1" > "$2" || [ $? -eq 2 ]; }
ncompress_d()    { compress -d -c < "$1" > "$2"; }
gzip_uncompress() { uncompress -c < "$1" > "$2"; }

# The best wall time of $runs runs of "$@", in microseconds (bash's clock,
# no process for the timing itself).
best_us() {
    local best='' t0 t1 d r
    for ((r = 0; r < runs; r++)); do
        t0=$EPOCHREALTIME
        "$@"
        t1=$EPOCHREALTIME
        d=$(( 10#${t1/./} - 10#${t0/./} ))
        if [ -z "$best" ] || [ "$d" -lt "$best" ]; then best=$d; fi
    done
    echo "$best"
}
mbps() { awk -v b="$1" -v us="$2" 'BEGIN { printf "%.1f", b / us }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
same() { cmp -s -- "$1" "$2" || die "$3: output differs from $1"; }

declare -A size ours b15 b16 c_ours c_b15 d_fast d_plain d_ncd d_unc
tot_in=0 tot_ours=0 tot_b15=0 tot_b16=0
for f in "${files[@]}"; do
    src=$work/corpus/$f
    size[$f]=$(stat -c %s "$src")
    c_ours[$f]=$(best_us ours_compress "$src" "$out/$f.m1")
    c_b15[$f]=$(best_us b15_compress "$src" "$out/$f.Z15")
    b16_compress "$src" "$out/$f.Z16"
    ours[$f]=$(stat -c %s "$out/$f.m1")
    b15[$f]=$(stat -c %s "$out/$f.Z15")
    b16[$f]=$(stat -c %s "$out/$f.Z16")
    d_fast[$f]=$(best_us ours_fast "$out/$f.m1" "$out/$f.fast")
    same "$src" "$out/$f.fast" "fast decoder"
    d_plain[$f]=$(best_us ours_plain "$out/$f.m1" "$out/$f.plain")
    same "$src" "$out/$f.plain" "plain decoder"
    d_ncd[$f]=$(best_us ncompress_d "$out/$f.Z15" "$out/$f.ncd")
    same "$src" "$out/$f.ncd" "compress -d"
    d_unc[$f]=$(best_us gzip_uncompress "$out/$f.Z15" "$out/$f.unc")
    same "$src" "$out/$f.unc" "uncompress"
    rm -f -- "$out/$f.fast" "$out/$f.plain" "$out/$f.ncd" "$out/$f.unc"
    tot_in=$((tot_in + size[$f])); tot_ours=$((tot_ours + ours[$f]))
    tot_b15=$((tot_b15 + b15[$f])); tot_b16=$((tot_b16 + b16[$f]))
done

echo "Corpus: $(printf '%s ' "${files[@]}")($tot_in bytes); best of $runs runs, whole-process, output to a file."
echo "compress: $(compress -V 2>&1 | head -n 1); uncompress: $(uncompress --version | head -n 1) (gzip's wrapper)."
echo
echo "Sizes (ratio = compressed / original)"
echo
echo "| file | bytes | ours | ratio | compress -b15 | ratio | compress -b16 | ratio | ours / -b15 |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
for f in "${files[@]}"; do
    echo "| $f | ${size[$f]} | ${ours[$f]} | $(ratio "${ours[$f]}" "${size[$f]}") | ${b15[$f]} | $(ratio "${b15[$f]}" "${size[$f]}") | ${b16[$f]} | $(ratio "${b16[$f]}" "${size[$f]}") | $(ratio "${ours[$f]}" "${b15[$f]}") |"
done
echo "| total | $tot_in | $tot_ours | $(ratio $tot_ours $tot_in) | $tot_b15 | $(ratio $tot_b15 $tot_in) | $tot_b16 | $(ratio $tot_b16 $tot_in) | $(ratio $tot_ours $tot_b15) |"
echo
echo "Compression, MB/s of input"
echo
echo "| file | ours | compress -b15 | ours / -b15 |"
echo "|---|---:|---:|---:|"
t_ours=0 t_b15=0
for f in "${files[@]}"; do
    t_ours=$((t_ours + c_ours[$f])); t_b15=$((t_b15 + c_b15[$f]))
    echo "| $f | $(mbps "${size[$f]}" "${c_ours[$f]}") | $(mbps "${size[$f]}" "${c_b15[$f]}") | $(ratio "${c_b15[$f]}" "${c_ours[$f]}") |"
done
echo "| total | $(mbps $tot_in $t_ours) | $(mbps $tot_in $t_b15) | $(ratio $t_b15 $t_ours) |"
echo
echo "Expansion, MB/s of output (ours: our stream; compress -d and uncompress: the -b15 file)"
echo
echo "| file | fast | plain | compress -d | uncompress | fast / uncompress | fast / plain |"
echo "|---|---:|---:|---:|---:|---:|---:|"
t_fast=0 t_plain=0 t_ncd=0 t_unc=0
for f in "${files[@]}"; do
    t_fast=$((t_fast + d_fast[$f])); t_plain=$((t_plain + d_plain[$f]))
    t_ncd=$((t_ncd + d_ncd[$f])); t_unc=$((t_unc + d_unc[$f]))
    echo "| $f | $(mbps "${size[$f]}" "${d_fast[$f]}") | $(mbps "${size[$f]}" "${d_plain[$f]}") | $(mbps "${size[$f]}" "${d_ncd[$f]}") | $(mbps "${size[$f]}" "${d_unc[$f]}") | $(ratio "${d_unc[$f]}" "${d_fast[$f]}") | $(ratio "${d_plain[$f]}" "${d_fast[$f]}") |"
done
echo "| total | $(mbps $tot_in $t_fast) | $(mbps $tot_in $t_plain) | $(mbps $tot_in $t_ncd) | $(mbps $tot_in $t_unc) | $(ratio $t_unc $t_fast) | $(ratio $t_plain $t_fast) |"
echo

# The method 1 coder's goals against compress -b15, on the totals and per file.
larger=''
for f in "${files[@]}"; do
    if [ "${ours[$f]}" -gt "${b15[$f]}" ]; then larger+=" $f (+$(( ours[$f] - b15[$f] )))"; fi
done
verdict() { if awk -v v="$1" -v t="$2" 'BEGIN { exit !(v >= t) }'; then echo met; else echo MISSED; fi; }
echo "Targets:"
echo "- fast decoder >= 2x uncompress (total time): $(ratio $t_unc $t_fast)x, $(verdict "$(ratio $t_unc $t_fast)" 2)"
echo "- fast decoder >= 3x plain decoder (total time): $(ratio $t_plain $t_fast)x, $(verdict "$(ratio $t_plain $t_fast)" 3)"
echo "- total size <= compress -b16 total: $tot_ours vs $tot_b16, $(verdict "$tot_b16" "$tot_ours")"
echo "- no file larger than compress -b15's: ${larger:- none larger, met}${larger:+, MISSED}"
echo "- compression speed >= compress -b15 (total time): $(ratio $t_b15 $t_ours)x, $(verdict "$(ratio $t_b15 $t_ours)" 1)"
