#!/usr/bin/env bash
# check-sizes.sh - compares our compressed sizes of the benchmark corpus with the committed bench/sizes.csv
#
# usage: bench/check-sizes.sh [--update]
#
# Builds bench/vrk_bench as run.sh does, builds the corpus with
# ../shared/bench/make-corpus.sh (VRK_CORPUS_SCRIPT overrides) in a
# temporary directory, and compares name, size, SHA-256 and our compressed
# size of every file with bench/sizes.csv. A file whose SHA-256 differs is a
# different corpus (other package versions), not a compressor change, and
# is reported as such. Exit status 0 when all match, 1 otherwise. --update
# rewrites sizes.csv instead (commit it with the change that moved it).
# Not part of the default test run: it takes about a minute.
set -euo pipefail
export LC_ALL=C

die() { echo "check-sizes.sh: $*" >&2; exit 1; }

repo=$(cd -- "$(dirname -- "$0")/.." && pwd)
corpus_script=${VRK_CORPUS_SCRIPT:-$repo/../shared/bench/make-corpus.sh}
build=${BUILD_DIR:-$repo/build-bench}
table=$repo/bench/sizes.csv
files=(SRC.H TEXT.TXT BIN.ELF LIB.A GZ.BIN RAND.BIN ZERO.BIN LOG.CSV)
[ -x "$corpus_script" ] || die "no corpus script at $corpus_script (set VRK_CORPUS_SCRIPT)"

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DVRK_BENCH=ON -DVRK_CHECKED=OFF -DVRK_TESTS=OFF -DVRK_SANITIZE=OFF >/dev/null
cmake --build "$build" --target vrk_bench -j"$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
"$corpus_script" "$work/corpus" >/dev/null

{
    echo "name,size,sha256,compressed"
    for f in "${files[@]}"; do
        line=$("$build/bench/vrk_bench" sizes "$work/corpus/$f" | tail -n 1)   # name,size,compressed
        sha=$(sha256sum < "$work/corpus/$f" | cut -d' ' -f1)
        echo "$f,${line#*,}" | awk -F, -v sha="$sha" -v OFS=, '{ print $1, $2, sha, $3 }'
    done
} > "$work/sizes.csv"

if [ "${1:-}" = "--update" ]; then
    cp -- "$work/sizes.csv" "$table"
    echo "check-sizes.sh: wrote $table"
    exit 0
fi
[ -f "$table" ] || die "no $table (run with --update)"

status=0
while IFS=, read -r name size sha compressed; do
    [ "$name" = name ] && continue
    want=$(grep -E "^${name//./\\.}," "$table" || true)
    [ -n "$want" ] || { echo "$name: not in sizes.csv"; status=1; continue; }
    IFS=, read -r _ wsize wsha wcompressed <<< "$want"
    if [ "$sha" != "$wsha" ] || [ "$size" != "$wsize" ]; then
        echo "$name: the corpus file differs from the recorded one (size $size vs $wsize): other package versions; not comparable"
        status=1
    elif [ "$compressed" != "$wcompressed" ]; then
        echo "$name: compressed to $compressed bytes, sizes.csv has $wcompressed ($((compressed - wcompressed)) bytes)"
        status=1
    else
        echo "$name: $compressed bytes, as recorded"
    fi
done < "$work/sizes.csv"
exit "$status"
