#!/usr/bin/env bash
# demo.sh - the main job on the bundled example: build vrk, pack examples/ into a
# self-extracting file with `vrk sfx`, run it in a scratch folder (first
# answering "n", then "y"), and compare what it extracted with the originals.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target vrk vrksfx >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sfx="$work/EXAMPLES"
build/src/tool/vrk sfx "$sfx" examples/*
echo "== vrk list"
build/src/tool/vrk list "$sfx"
mkdir "$work/out"
cd "$work/out"
echo "== running the self-extracting file, answering n"
status=0; echo n | "$sfx" || status=$?
echo "(exit status $status)"
[ "$status" -eq 0 ]
echo "== running it again, answering y"
status=0; echo y | "$sfx" || status=$?
echo "(exit status $status)"
[ "$status" -eq 0 ]
for f in "$root"/examples/*; do
  cmp "$f" "$(basename "$f")"
done
echo "demo: every example file extracted byte-exact"
