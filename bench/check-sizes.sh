#!/usr/bin/env bash
# check-sizes.sh - compares our compressed sizes of a benchmark corpus with the committed bench/sizes.csv
#
# usage: bench/check-sizes.sh [--small] [--update]
#
# Builds the corpus with bench/make-corpus.sh (the full one, or with
# --small the small one that CI checks) in a temporary folder, and compares
# name, size, SHA-256 and our compressed size of every file with its row of
# bench/sizes.csv (corpus,name,size,sha256,compressed). A file whose SHA-256
# differs is a different corpus (other package versions), not a compressor
# change, and is reported as such. Exit status 0 when all match, 1
# otherwise. --update rewrites that corpus's rows instead (commit them with
# the change that moved them).
#
# vrk_bench comes from $VRK_BENCH_BIN when set (scripts/test.sh passes the
# plain build's), else it is built in $BUILD_DIR (default build-bench) as
# bench/run.sh builds it. The full corpus takes about a minute, the small
# one a few seconds.
set -euo pipefail
export LC_ALL=C

die() { echo "check-sizes.sh: $*" >&2; exit 1; }

corpus=full
update=0
for a in "$@"; do
    case "$a" in
    --small) corpus=small ;;
    --update) update=1 ;;
    *) die "unknown argument '$a' (usage: check-sizes.sh [--small] [--update])" ;;
    esac
done

repo=$(cd -- "$(dirname -- "$0")/.." && pwd)
table=$repo/bench/sizes.csv
if [ -n "${VRK_BENCH_BIN:-}" ]; then
    bench=$VRK_BENCH_BIN
else
    build=${BUILD_DIR:-$repo/build-bench}
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
          -DVRK_BENCH=ON -DVRK_CHECKED=OFF -DVRK_TESTS=OFF -DVRK_SANITIZE=OFF >/dev/null
    cmake --build "$build" --target vrk_bench -j"$(nproc)" >/dev/null
    bench=$build/bench/vrk_bench
fi
[ -x "$bench" ] || die "no vrk_bench at $bench"

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
small_flag=()
[ "$corpus" = small ] && small_flag=(--small)
# The corpus script's manifest names the files, in order.
mapfile -t files < <(bash "$repo/bench/make-corpus.sh" "${small_flag[@]}" "$work/corpus" |
                     awk 'NR > 1 && $1 != "total" { print $1 }')

for f in "${files[@]}"; do
    line=$("$bench" sizes "$work/corpus/$f" | tail -n 1)   # name,size,compressed
    sha=$(sha256sum < "$work/corpus/$f" | cut -d' ' -f1)
    echo "$corpus,$f,${line#*,}" | awk -F, -v sha="$sha" -v OFS=, '{ print $1, $2, $3, sha, $4 }'
done > "$work/rows.csv"

if [ "$update" = 1 ]; then
    {
        echo "corpus,name,size,sha256,compressed"
        [ -f "$table" ] && grep -v -e "^corpus," -e "^$corpus," "$table"
        cat "$work/rows.csv"
    } > "$work/sizes.csv"
    cp -- "$work/sizes.csv" "$table"
    echo "check-sizes.sh: wrote the $corpus corpus's rows of $table"
    exit 0
fi
[ -f "$table" ] || die "no $table (run with --update)"

status=0
while IFS=, read -r _ name size sha compressed; do
    want=$(grep -E "^$corpus,${name//./\\.}," "$table" || true)
    [ -n "$want" ] || { echo "$corpus/$name: not in sizes.csv"; status=1; continue; }
    IFS=, read -r _ _ wsize wsha wcompressed <<< "$want"
    if [ "$sha" != "$wsha" ] || [ "$size" != "$wsize" ]; then
        echo "$corpus/$name: the corpus file differs from the recorded one (size $size vs $wsize): other package versions; not comparable"
        status=1
    elif [ "$compressed" != "$wcompressed" ]; then
        echo "$corpus/$name: compressed to $compressed bytes, sizes.csv has $wcompressed ($((compressed - wcompressed)) bytes)"
        status=1
    else
        echo "$corpus/$name: $compressed bytes, as recorded"
    fi
done < "$work/rows.csv"
exit "$status"
