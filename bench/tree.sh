#!/usr/bin/env bash
# tree.sh - shipping a folder: vrk's tree members against tar, zip and unzipsfx, side by side in one run
#
# usage: bench/tree.sh [WORKDIR]
#
# Generates a release tree (about 1,000 files in nested folders, from files
# every Debian machine with the build tools has: C++ headers, a few
# executables, generated scripts, an empty folder, a link), then reports:
#   creation: `vrk sfx --tree` (LZW and --method lzma) against `tar czf`
#     and `zip -qr`;
#   sizes: the same outputs, and `tar cJf`;
#   extraction into an empty folder: the stub against `tar xzf` and a
#     zip self-extractor (unzipsfx in front of the zip file);
#   replacing: the stub extracting over a folder where every file of the
#     tree already exists, against extracting into an empty folder
#     (bench/replace.sh has the case where every file differs);
#   the stubs' sizes.
# Times are whole-process, best of $RUNS runs (default 5), the programs of
# a table taking turns; every extracted tree is compared with the original
# (`diff -r`, and the modes by `find -printf`).
set -euo pipefail
export LC_ALL=C

die() { echo "tree.sh: $*" >&2; exit 1; }

repo=$(cd -- "$(dirname -- "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}
runs=${RUNS:-5}
command -v zip >/dev/null || die "zip not found (Debian package zip)"
command -v unzipsfx >/dev/null || die "unzipsfx not found (Debian package unzip)"

# shellcheck source=bench/common.sh
. "$repo/bench/common.sh"
bench_work_folder "$@"

bench_build vrksfx_stub vrk
vrk=$build/src/tool/vrk

# ---------------------------------------------------------------- the tree
rel=$work/src/myapp-2.4.1
rm -rf -- "$work/src"
mkdir -p -- "$rel"
gccver=$(find /usr/include/c++ -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | grep -E '^[0-9]+$' | sort -n | tail -n 1)
mkdir -p -- "$rel/include"
(cd "/usr/include/c++/$gccver" && find . -type f -print0 | sort -z | head -z -n 900 | xargs -0 cp --parents -t "$rel/include")
mkdir -p -- "$rel/bin" "$rel/scripts" "$rel/share/empty" "$rel/docs"
for p in ls cat cp mv grep sed; do cp -- "$(command -v "$p")" "$rel/bin/"; done
for i in $(seq 1 13); do
    printf '#!/bin/sh\n# step %d of the installation\necho "step %d"\n' "$i" "$i" > "$rel/scripts/step-$i.sh"
    chmod 755 "$rel/scripts/step-$i.sh"
done
cp -- "$repo/README.md" "$rel/docs/READ ME FIRST.txt"
cp -- "$repo/docs/format.md" "$rel/docs/format.md"
ln -s "docs/READ ME FIRST.txt" "$rel/README"
find "$rel" -exec touch -h -d '2026-01-02 03:04:05' {} +
nfiles=$(find "$rel" -type f | wc -l)
tree_bytes=$(find "$rel" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')

# ---------------------------------------------------------------- helpers
timed_us() { local t0 t1; t0=$EPOCHREALTIME; "$@"; t1=$EPOCHREALTIME; echo $(( 10#${t1/./} - 10#${t0/./} )); }
secs() { awk -v t="$1" 'BEGIN { printf "%.3f", t / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
modes() { (cd "$1" && find . -printf '%p %y %m\n' | sort); }
same_tree() {
    diff -r --no-dereference -- "$rel" "$1/myapp-2.4.1" >/dev/null || die "$2: the tree differs"
    [ "$(modes "$rel")" = "$(modes "$1/myapp-2.4.1")" ] || die "$2: the modes differ"
}
out=$work/out
x=$work/x
rm -rf -- "$out"
mkdir -p -- "$out" "$x"
clean() { chmod -R u+w "$x" 2>/dev/null || true; rm -rf -- "$x"; mkdir -p -- "$x"; }

# ---------------------------------------------------------------- creation and sizes
c_vrk()  { "$vrk" sfx -q --force --tree -C "$work/src" "$out/rel.sfx" myapp-2.4.1; }
c_lzma() { "$vrk" sfx -q --force --tree --method lzma -C "$work/src" "$out/rel-lzma.sfx" myapp-2.4.1; }
c_tgz()  { tar -C "$work/src" -czf "$out/rel.tar.gz" myapp-2.4.1; }
c_txz()  { tar -C "$work/src" -cJf "$out/rel.tar.xz" myapp-2.4.1; }
c_zip()  { rm -f -- "$out/rel.zip"; (cd "$work/src" && zip -qry "$out/rel.zip" myapp-2.4.1); }
declare -A best
for ((r = 0; r < runs; r++)); do
    for prog in vrk lzma tgz zip; do
        t=$(timed_us "c_$prog")
        if [ -z "${best[c_$prog]:-}" ] || [ "$t" -lt "${best[c_$prog]}" ]; then best[c_$prog]=$t; fi
    done
done
c_txz
cat "$(command -v unzipsfx)" "$out/rel.zip" > "$out/rel-zip.sfx"
zip -qA "$out/rel-zip.sfx"
chmod 755 "$out/rel-zip.sfx"

# ---------------------------------------------------------------- extraction
x_vrk()     { (cd "$x" && "$out/rel.sfx" '!' >/dev/null 2>&1); }
x_lzma()    { (cd "$x" && "$out/rel-lzma.sfx" '!' >/dev/null 2>&1); }
x_tgz()     { tar -C "$x" -xzf "$out/rel.tar.gz"; }
x_zipsfx()  { (cd "$x" && "$out/rel-zip.sfx" -qq >/dev/null 2>&1); }
# Over an existing copy of the same tree (an installation run again): each
# file is compared with the verified stream, and one already the same stays.
x_replace() { (cd "$x" && "$out/rel.sfx" '!' >/dev/null 2>&1); }
for ((r = 0; r < runs; r++)); do
    for prog in vrk lzma tgz zipsfx replace; do
        # The previous run's files are removed before the clock starts (the
        # removal frees their blocks, which is no part of an extraction),
        # and every run starts with nothing left to write back.
        clean
        if [ "$prog" = replace ]; then
            # The older copy as a user has it: written long ago, on the
            # disk, so that the syncs of the timed run carry its own files.
            (cd "$x" && "$out/rel.sfx" '!' >/dev/null 2>&1)
        fi
        sync
        t=$(timed_us "x_$prog")
        same_tree "$x" "$prog"
        if [ -z "${best[x_$prog]:-}" ] || [ "$t" -lt "${best[x_$prog]}" ]; then best[x_$prog]=$t; fi
    done
done
clean

echo "Tree: $nfiles files, $tree_bytes bytes, in $(find "$rel" -type d | wc -l) folders; best of $runs runs, whole-process."
echo
echo "| output | bytes | / zip | create (s) | extract into an empty folder (s) |"
echo "|---|---:|---:|---:|---:|"
zipsize=$(stat -c %s "$out/rel.zip")
row() { echo "| $1 | $2 | $(ratio "$2" "$zipsize") | $3 | $4 |"; }
row "vrk sfx --tree" "$(stat -c %s "$out/rel.sfx")" "$(secs "${best[c_vrk]}")" "$(secs "${best[x_vrk]}")"
row "vrk sfx --tree --method lzma" "$(stat -c %s "$out/rel-lzma.sfx")" "$(secs "${best[c_lzma]}")" "$(secs "${best[x_lzma]}")"
row "tar czf / tar xzf" "$(stat -c %s "$out/rel.tar.gz")" "$(secs "${best[c_tgz]}")" "$(secs "${best[x_tgz]}")"
row "tar cJf" "$(stat -c %s "$out/rel.tar.xz")" "" ""
row "zip -r / unzipsfx" "$zipsize" "$(secs "${best[c_zip]}")" "$(secs "${best[x_zipsfx]}")"
# A solid 7z archive of the same tree, where 7-Zip is installed (Debian's
# 7zip package has no self-extracting module: the archive alone).
if command -v 7zz >/dev/null; then
    (cd "$work/src" && 7zz a -bd -mx=9 "$out/rel.7z" myapp-2.4.1 >/dev/null)
    row "7zz a -mx=9 (no extractor in front)" "$(stat -c %s "$out/rel.7z")" "" ""
fi
echo
echo "Replacing every file of the tree: $(secs "${best[x_replace]}") s against $(secs "${best[x_vrk]}") s into an empty folder ($(ratio "${best[x_replace]}" "${best[x_vrk]}")x)."
echo
echo "Stubs:"
for s in "$build"/vrksfx "$build"/vrksfx-linux-* "$build"/vrksfx-windows-*.exe; do
    [ -f "$s" ] && echo "  $(basename "$s"): $(stat -c %s "$s") bytes"
done
