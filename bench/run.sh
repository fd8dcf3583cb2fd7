#!/usr/bin/env bash
# run.sh - the method 1 compressor and decoders against ncompress on the benchmark corpus, side by side
#
# usage: bench/run.sh [WORKDIR]
#
# Builds bench/vrk_bench (-O2, VRK_CHECKED=OFF), the stub and the stub with
# the compact decoder (vrksfx_compact) and vrk in $BUILD_DIR (default
# build-bench in the repository), builds the corpus with
# bench/make-corpus.sh (set VRK_CORPUS_SCRIPT to use another script) into
# WORKDIR/corpus (default: a new temporary directory, removed at the end),
# and reports:
#   sizes: our stream, compress -b15, compress -b16 (and the ratios);
#   compression: our compressor vs compress -b15, MB/s of input;
#   decoders, per file: the window, compact and plain decoders in vrk_bench
#     on our stream vs compress -d and uncompress (on Debian gzip's wrapper
#     script, which runs gzip -d) on the -b15 file, MB/s of output;
#   the extractor: the stub extracting a self-extracting file of the whole
#     corpus, against the compact stub on the same archive and compress -d
#     on each -b15 file; a stored archive against cp of each file; the
#     instructions per output byte of each under callgrind; the stub's
#     size, its peak memory, and its start-up (a run on an archive of one
#     empty member).
# Every time is whole-process (the programs read their input file and write
# their output in WORKDIR, on one file system), the best wall time of $RUNS
# runs (default 5), the programs of one table taking turns in each round.
# Every output is compared with the original; a difference fails.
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

# shellcheck source=bench/common.sh
. "$repo/bench/common.sh"
bench_work_folder "$@"

bench_build vrk_bench vrksfx_stub vrksfx_compact_stub vrk
bench=$build/bench/vrk_bench
stub=$build/vrksfx
compact_stub=$build/vrksfx_compact
vrk=$build/src/tool/vrk
command -v valgrind >/dev/null || die "valgrind not found (Debian package valgrind)"

"$corpus_script" "$work/corpus" >/dev/null
out=$work/out
mkdir -p -- "$out"

# The programs, each reading file $1 and writing file $2.
ours_compress()  { "$bench" compress "$1" "$2" 2>/dev/null; }
ours_window()    { "$bench" expand window "$1" "$2" 2>/dev/null; }
ours_compact()   { "$bench" expand compact "$1" "$2" 2>/dev/null; }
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

declare -A size ours b15 b16 c_ours c_b15 d_window d_compact d_plain d_ncd d_unc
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
    d_window[$f]=$(best_us ours_window "$out/$f.m1" "$out/$f.window")
    same "$src" "$out/$f.window" "window decoder"
    d_compact[$f]=$(best_us ours_compact "$out/$f.m1" "$out/$f.compact")
    same "$src" "$out/$f.compact" "compact decoder"
    d_plain[$f]=$(best_us ours_plain "$out/$f.m1" "$out/$f.plain")
    same "$src" "$out/$f.plain" "plain decoder"
    d_ncd[$f]=$(best_us ncompress_d "$out/$f.Z15" "$out/$f.ncd")
    same "$src" "$out/$f.ncd" "compress -d"
    d_unc[$f]=$(best_us gzip_uncompress "$out/$f.Z15" "$out/$f.unc")
    same "$src" "$out/$f.unc" "uncompress"
    rm -f -- "$out/$f.window" "$out/$f.compact" "$out/$f.plain" "$out/$f.ncd" "$out/$f.unc"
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
echo "Decoders in vrk_bench, MB/s of output (ours: our stream; compress -d and uncompress: the -b15 file)"
echo
echo "| file | window | compact | plain | compress -d | uncompress | window / compress -d | window / compact |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
t_window=0 t_compact=0 t_plain=0 t_ncd=0 t_unc=0
for f in "${files[@]}"; do
    t_window=$((t_window + d_window[$f])); t_compact=$((t_compact + d_compact[$f])); t_plain=$((t_plain + d_plain[$f]))
    t_ncd=$((t_ncd + d_ncd[$f])); t_unc=$((t_unc + d_unc[$f]))
    echo "| $f | $(mbps "${size[$f]}" "${d_window[$f]}") | $(mbps "${size[$f]}" "${d_compact[$f]}") | $(mbps "${size[$f]}" "${d_plain[$f]}") | $(mbps "${size[$f]}" "${d_ncd[$f]}") | $(mbps "${size[$f]}" "${d_unc[$f]}") | $(ratio "${d_ncd[$f]}" "${d_window[$f]}") | $(ratio "${d_compact[$f]}" "${d_window[$f]}") |"
done
echo "| total | $(mbps $tot_in $t_window) | $(mbps $tot_in $t_compact) | $(mbps $tot_in $t_plain) | $(mbps $tot_in $t_ncd) | $(mbps $tot_in $t_unc) | $(ratio $t_ncd $t_window) | $(ratio $t_compact $t_window) |"
echo

# ---------------------------------------------------------------- the extractor
# One self-extracting file of the corpus for each stub, one stored; the
# stubs run in quiet mode ("!": yes without a key) in a scratch folder,
# emptied before each run.
"$vrk" sfx -q "$work/corpus.sfx" "${files[@]/#/$work/corpus/}"
"$vrk" sfx -q --stub "$compact_stub" "$work/corpus_compact.sfx" "${files[@]/#/$work/corpus/}"
"$vrk" sfx -q --store "$work/stored.sfx" "${files[@]/#/$work/corpus/}"
: > "$work/empty"
"$vrk" sfx -q "$work/empty.sfx" "$work/empty"
"$vrk" sfx -q --stub "$compact_stub" "$work/empty_compact.sfx" "$work/empty"
x=$work/x
mkdir -p -- "$x"
clean() { rm -f -- "$x"/*; }
run_sfx() { clean; (cd "$x" && "$1" '!' >/dev/null 2>&1); }
ncompress_all() { clean; local f; for f in "${files[@]}"; do compress -d -c < "$out/$f.Z15" > "$x/$f"; done; }
cp_all() { clean; local f; for f in "${files[@]}"; do cp -- "$work/corpus/$f" "$x/$f"; done; }
check_all() { local f; for f in "${files[@]}"; do same "$work/corpus/$f" "$x/$f" "$1"; done; }
timed_us() { local t0 t1; t0=$EPOCHREALTIME; "$@"; t1=$EPOCHREALTIME; echo $(( 10#${t1/./} - 10#${t0/./} )); }
# Rounds: each program once per round, in turn; the best of each.
declare -A best
for ((r = 0; r < runs; r++)); do
    for prog in stub compact ncompress stored cp; do
        case $prog in
        stub)      t=$(timed_us run_sfx "$work/corpus.sfx"); check_all stub ;;
        compact)   t=$(timed_us run_sfx "$work/corpus_compact.sfx"); check_all "compact stub" ;;
        ncompress) t=$(timed_us ncompress_all); check_all "compress -d" ;;
        stored)    t=$(timed_us run_sfx "$work/stored.sfx"); check_all "stored" ;;
        cp)        t=$(timed_us cp_all); check_all cp ;;
        esac
        if [ -z "${best[$prog]:-}" ] || [ "$t" -lt "${best[$prog]}" ]; then best[$prog]=$t; fi
    done
done
# Instructions under callgrind (the stable figure): the whole process.
# valgrind's own lines go to a log, the program's output nowhere (compress
# writes its file through the redirection).
callgrind() { valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-file="$work/valgrind.log" "$@"; }
collected() { sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/valgrind.log"; }
instructions() { callgrind "$@" >/dev/null 2>&1; collected; }
ir_compress() { callgrind compress -d -c < "$1" > "$2" 2>/dev/null; collected; }
ir_sfx() { clean; (cd "$x" && instructions "$1" '!'); }
ir_stub=$(ir_sfx "$work/corpus.sfx"); check_all stub
ir_compact=$(ir_sfx "$work/corpus_compact.sfx"); check_all "compact stub"
ir_stored=$(ir_sfx "$work/stored.sfx"); check_all stored
ir_ncd=0 ir_cp=0
clean
for f in "${files[@]}"; do
    ir_ncd=$((ir_ncd + $(ir_compress "$out/$f.Z15" "$x/$f")))
done
check_all "compress -d"
for f in "${files[@]}"; do
    ir_cp=$((ir_cp + $(instructions cp -- "$work/corpus/$f" "$x/$f.cp")))
done
ir_start=$(ir_sfx "$work/empty.sfx")
ir_start_compact=$(ir_sfx "$work/empty_compact.sfx")
start_us=$(best_us run_sfx "$work/empty.sfx")
start_compact_us=$(best_us run_sfx "$work/empty_compact.sfx")
peak_kb() { clean; (cd "$x" && /usr/bin/time -f %M "$1" '!' 2>&1 >/dev/null | tail -n 1); }
peak_stub=$(peak_kb "$work/corpus.sfx")
peak_compact=$(peak_kb "$work/corpus_compact.sfx")
peak_stored=$(peak_kb "$work/stored.sfx")
clean
per_byte() { awk -v i="$1" -v b="$tot_in" 'BEGIN { printf "%.2f", i / b }'; }
stub_size=$(stat -c %s "$stub")
stub_kind=$(file -b "$stub" | sed 's/,.*BuildID.*//')

echo "The extractor, whole-process over the corpus ($tot_in bytes; best of $runs rounds, the programs in turn)"
echo
echo "| program | time, ms | MB/s | against compress -d / cp | instructions per output byte | peak memory, KiB |"
echo "|---|---:|---:|---:|---:|---:|"
ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }
echo "| stub (window decoder) | $(ms "${best[stub]}") | $(mbps $tot_in "${best[stub]}") | $(ratio "${best[ncompress]}" "${best[stub]}")x | $(per_byte "$ir_stub") | $peak_stub |"
echo "| stub with the compact decoder | $(ms "${best[compact]}") | $(mbps $tot_in "${best[compact]}") | $(ratio "${best[ncompress]}" "${best[compact]}")x | $(per_byte "$ir_compact") | $peak_compact |"
echo "| compress -d, one run per -b15 file | $(ms "${best[ncompress]}") | $(mbps $tot_in "${best[ncompress]}") | 1x | $(per_byte "$ir_ncd") | |"
echo "| stub, stored members | $(ms "${best[stored]}") | $(mbps $tot_in "${best[stored]}") | $(ratio "${best[cp]}" "${best[stored]}")x | $(per_byte "$ir_stored") | $peak_stored |"
echo "| cp, one run per file | $(ms "${best[cp]}") | $(mbps $tot_in "${best[cp]}") | 1x | $(per_byte "$ir_cp") | |"
echo
echo "Stub: $stub_size bytes, $stub_kind."
echo "Start-up (an archive of one empty member): stub $(ms "$start_us") ms, $ir_start instructions; compact stub $(ms "$start_compact_us") ms, $ir_start_compact instructions."
echo

# The method 1 coder's goals against compress -b15, on the totals and per file.
larger=''
for f in "${files[@]}"; do
    if [ "${ours[$f]}" -gt "${b15[$f]}" ]; then larger+=" $f (+$(( ours[$f] - b15[$f] )))"; fi
done
verdict() { if awk -v v="$1" -v t="$2" 'BEGIN { exit !(v >= t) }'; then echo met; else echo MISSED; fi; }
echo "Targets:"
echo "- stub >= 2.5x compress -d (whole-process, the corpus): $(ratio "${best[ncompress]}" "${best[stub]}")x, $(verdict "$(ratio "${best[ncompress]}" "${best[stub]}")" 2.5)"
echo "- stub <= 12 instructions per output byte: $(per_byte "$ir_stub"), $(verdict 12 "$(per_byte "$ir_stub")")"
echo "- stored >= 0.8x cp: $(ratio "${best[cp]}" "${best[stored]}")x, $(verdict "$(ratio "${best[cp]}" "${best[stored]}")" 0.8)"
echo "- stub static and within 40 KiB: $stub_size bytes, $(verdict 40960 "$stub_size")"
echo "- stub's peak memory under 1 MiB: $peak_stub KiB, $(verdict 1023 "$peak_stub")"
echo "- total size <= compress -b16 total: $tot_ours vs $tot_b16, $(verdict "$tot_b16" "$tot_ours")"
echo "- no file larger than compress -b15's: ${larger:- none larger, met}${larger:+, MISSED}"
echo "- compression speed >= compress -b15 (total time): $(ratio $t_b15 $t_ours)x, $(verdict "$(ratio $t_b15 $t_ours)" 1)"
