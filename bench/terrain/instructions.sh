#!/usr/bin/env bash
# Instructions per generated chunk on each lane path, counted by callgrind
# (the steady figure on a busy machine, where times wander), with the
# functions that take most of them:
#
#   bench/terrain/instructions.sh [COUNT]
#
# Builds the bench preset's chunk_count first. COUNT chunks (default 1000)
# walk the diagonal the benchmark walks; only generate_chunk and what it calls
# count.
set -euo pipefail
cd "$(dirname "$0")/../.."
count=${1:-1000}
cmake --preset bench >/dev/null
cmake --build --preset bench --target chunk_count >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for lanes in avx2 sse2 plain; do
  if ! build/bench/bench/terrain/chunk_count 1 "$lanes" >/dev/null 2>&1; then
    echo "$lanes: not on this processor"
    continue
  fi
  valgrind --tool=callgrind --callgrind-out-file="$out/$lanes" --toggle-collect='generate_chunk(*)' \
    build/bench/bench/terrain/chunk_count "$count" "$lanes" >/dev/null 2>&1
  total=$(callgrind_annotate "$out/$lanes" | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
  echo "$lanes: $((total / count)) instructions per chunk"
  callgrind_annotate "$out/$lanes" | awk -v n="$count" '
    /file:function/ { on = 1; getline; next }
    on && NF >= 3 && n_shown < 6 {
      ir = $1; gsub(",", "", ir); $1 = ""; $2 = ""
      if (ir / n < 1) next
      sub(/ \[.*$/, ""); sub(/^ +/, ""); sub(/^[^:]*:/, "")
      printf "  %8d  %s\n", ir / n, substr($0, 1, 70); n_shown++
    }'
done
