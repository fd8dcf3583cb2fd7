#!/usr/bin/env bash
# check_layers.sh - fail when the folders of src/ include each other in a circle
#
# Every `#include "name"` of a file under src/<folder>/ is an edge from that
# folder to the folder that holds the header (src/platform/linux and
# src/platform/dos count as src/platform). tsort orders the edges and fails
# on a loop; the order found is printed, lowest folder last.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A home
while IFS= read -r header; do
  name=${header##*/}
  folder=${header#src/}
  folder=${folder%%/*}
  if [ -n "${home[$name]:-}" ] && [ "${home[$name]}" != "$folder" ]; then
    echo "check_layers: $name is in both src/${home[$name]} and src/$folder" >&2
    exit 1
  fi
  home[$name]=$folder
done < <(find src -name '*.h' -o -name '*.hpp' | sort)

edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
while IFS= read -r file; do
  from=${file#src/}
  from=${from%%/*}
  while IFS= read -r name; do
    to=${home[$name]:-}
    [ -n "$to" ] || continue          # a generated or system header
    echo "$from $to"
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" | sed 's|.*/||')
done < <(find src -name '*.h' -o -name '*.cpp' -o -name '*.S' | sort) | sort -u > "$edges"

if ! order=$(tsort "$edges" 2>&1); then
  echo "check_layers: the folders of src/ include each other in a circle:" >&2
  # tsort names the members of each loop it meets on lines "tsort: folder".
  echo "$order" | sed -n 's/^tsort: \([a-z_]*\)$/  \1/p' | sort -u >&2
  exit 1
fi
echo "check_layers: no circle; from the top: $(echo "$order" | tr '\n' ' ')"
