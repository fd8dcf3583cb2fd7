#!/usr/bin/env bash
# replace.sh - what replacing existing files costs the stub, flat members and a tree's files, against new ones
#
# usage: bench/replace.sh [--against REV] [WORKDIR]
#
# Builds the stub and vrk (build-bench, as bench/tree.sh does) and makes,
# from C++ headers every Debian machine with the build tools has:
#   flat: 299 small files (under 20 KB) as 299 members, F001.H .. F299.H;
#   tree: 300 small files in their folders as one tree member, and the
#     same tree one release earlier (every file one line shorter, older
#     times), which every file of the tree replaces.
# Then, whole-process, the stub in quiet mode, each round:
#   new        into an empty folder;
#   replace    over a complete copy of the same files (put on the disk with
#              `sync` first, as a user's old copy is);
#   upgrade    (tree) over the earlier release, where every file differs;
# and GNU tar x of the same tree, new and over the earlier release, for
# scale. With --against REV, the same archives behind REV's stub as well
# (built from `git archive REV`), the two taking turns. Prints the median
# and the range of RUNS rounds (default 7) in milliseconds.
set -euo pipefail
export LC_ALL=C

die() { echo "replace.sh: $*" >&2; exit 1; }

repo=$(cd -- "$(dirname -- "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}
runs=${RUNS:-7}
against=
if [ "${1:-}" = --against ]; then
    [ $# -ge 2 ] || die "--against needs a revision"
    against=$2
    shift 2
fi

# shellcheck source=bench/common.sh
. "$repo/bench/common.sh"
bench_work_folder "$@"

bench_build vrksfx_stub vrk
vrk=$build/src/tool/vrk
stubs=("$build/vrksfx")
labels=(now)
if [ -n "$against" ]; then
    old=$work/against
    rm -rf -- "$old"
    mkdir -p -- "$old/src"
    git -C "$repo" archive "$against" | tar -x -C "$old/src"
    cmake -S "$old/src" -B "$old/build" -DCMAKE_BUILD_TYPE=Release -DVRK_TESTS=OFF -DVRK_BENCH=OFF \
          -DVRK_SANITIZE=OFF -DVRK_CROSS_STUBS=OFF >/dev/null
    cmake --build "$old/build" --target vrksfx_stub -j"$(nproc)" >/dev/null
    stubs+=("$old/build/vrksfx")
    labels+=("$against")
fi

# ---------------------------------------------------------------- the files
gccver=$(find /usr/include/c++ -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | grep -E '^[0-9]+$' | sort -n | tail -n 1)
headers=/usr/include/c++/$gccver
src=$work/src
rm -rf -- "$src"
mkdir -p -- "$src/flat" "$src/tree/t/include" "$src/tree-earlier"
i=0
while IFS= read -r -d '' f; do
    i=$((i + 1))
    cp -- "$headers/$f" "$src/flat/$(printf 'F%03d.H' "$i")"
done < <(cd "$headers" && find . -type f -size -20k -print0 | sort -z | head -z -n 299)
(cd "$headers" && find . -type f -size -20k -print0 | sort -z | head -z -n 300 | xargs -0 cp --parents -t "$src/tree/t/include")
find "$src/tree" -exec touch -h -d '2026-01-02 03:04:05' {} +
cp -a -- "$src/tree/t" "$src/tree-earlier/t"
find "$src/tree-earlier" -type f -exec sed -i '$d' {} +
find "$src/tree-earlier" -exec touch -h -d '2025-06-01 03:04:05' {} +
out=$work/out
rm -rf -- "$out"
mkdir -p -- "$out"
"$vrk" sfx -q --force "$out/earlier.sfx" --tree -C "$src/tree-earlier" t
tar -C "$src/tree" -cf "$out/tree.tar" t
for k in "${!stubs[@]}"; do
    "$vrk" sfx -q --force --stub "${stubs[$k]}" "$out/flat-$k.sfx" "$src/flat"
    "$vrk" sfx -q --force --stub "${stubs[$k]}" --tree -C "$src/tree" "$out/tree-$k.sfx" t
done

# ---------------------------------------------------------------- timing
x=$work/x
clean() { rm -rf -- "$x"; mkdir -p -- "$x"; }
run_us() { local t0 t1; t0=$EPOCHREALTIME; (cd "$x" && "$@" >/dev/null 2>&1) || true; t1=$EPOCHREALTIME; echo $(( 10#${t1/./} - 10#${t0/./} )); }
check_flat() { diff -r -- "$src/flat" "$x" >/dev/null || die "$1: the files differ"; }
check_tree() { diff -r -- "$src/tree/t" "$x/t" >/dev/null || die "$1: the tree differs"; }
declare -A times
add() { times[$1]="${times[$1]:-} $2"; }
for ((r = 0; r < runs; r++)); do
    for k in "${!stubs[@]}"; do
        flat=$out/flat-$k.sfx tree=$out/tree-$k.sfx
        clean; sync; add "flat new $k" "$(run_us "$flat" '!')"; check_flat "flat new"
        sync; add "flat replace $k" "$(run_us "$flat" '!')"; check_flat "flat replace"
        clean; sync; add "tree new $k" "$(run_us "$tree" '!')"; check_tree "tree new"
        sync; add "tree replace $k" "$(run_us "$tree" '!')"; check_tree "tree replace"
        clean; (cd "$x" && "$out/earlier.sfx" '!' >/dev/null 2>&1) || true
        sync; add "tree upgrade $k" "$(run_us "$tree" '!')"; check_tree "tree upgrade"
    done
    clean; sync; add "tar new" "$(run_us tar -xf "$out/tree.tar")"
    clean; (cd "$x" && "$out/earlier.sfx" '!' >/dev/null 2>&1) || true
    sync; add "tar upgrade" "$(run_us tar -xf "$out/tree.tar")"
done
clean

# Median and range of a list of microsecond times, in ms.
stats() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ a[NR] = $1 } END { printf "%.1f (%.1f to %.1f)", a[int((NR + 1) / 2)] / 1000, a[1] / 1000, a[NR] / 1000 }'; }
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$(median "$1")" -v b="$(median "$2")" 'BEGIN { printf "%.2f", a / b }'; }

echo "Median of $runs rounds, ms (range); flat: 299 members, $(du -sb "$src/flat" | cut -f1) bytes; tree: 300 files, $(find "$src/tree" -type d | wc -l) folders."
echo
echo "| stub | flat new | flat replace | / new | tree new | tree replace | / new | tree upgrade | / new |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
for k in "${!stubs[@]}"; do
    echo "| ${labels[$k]} | $(stats "${times[flat new $k]}") | $(stats "${times[flat replace $k]}") |" \
         "$(ratio "${times[flat replace $k]}" "${times[flat new $k]}") | $(stats "${times[tree new $k]}") |" \
         "$(stats "${times[tree replace $k]}") | $(ratio "${times[tree replace $k]}" "${times[tree new $k]}") |" \
         "$(stats "${times[tree upgrade $k]}") | $(ratio "${times[tree upgrade $k]}" "${times[tree new $k]}") |"
done
echo "| tar x | | | | $(stats "${times[tar new]}") | | | $(stats "${times[tar upgrade]}") | $(ratio "${times[tar upgrade]}" "${times[tar new]}") |"
