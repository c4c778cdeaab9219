#!/usr/bin/env bash
# Times a whole run of dcca against a whole run of dcca-reference (the same
# program with every scale evaluated box by box), on two generated series of
# N values, checks that the four result files are identical, and prints both
# times and the ratio.
#
# Usage: bench/run-vs-reference.sh [N] [BUILD_DIR]     (defaults: 20000 build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
N=${1:-20000}
build=$(cd "${2:-$top/build}" && pwd)
for exe in dcca dcca-reference; do
  [ -x "$build/$exe" ] || { echo "run-vs-reference: $build/$exe is missing; build first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$top/tools/gen-series" "$N" 1 noise > x.txt
"$top/tools/gen-series" "$N" 2 walk > y.txt

seconds() { # seconds EXE PREFIX: runs EXE, prints its wall time
  local t0 t1
  t0=$(date +%s.%N)
  printf '%s\n' x.txt y.txt "$2.1" "$2.2" "$2.3" "$2.4" | "$1" > /dev/null
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

fast=$(seconds "$build/dcca" fast)
ref=$(seconds "$build/dcca-reference" ref)
for i in 1 2 3 4; do
  cmp -s "fast.$i" "ref.$i" || { echo "run-vs-reference: result file $i differs" >&2; exit 1; }
done
# box-samples of the whole run: the sum over the scales of (N - n)(n + 1)
samples=$(awk -v N="$N" '{ s += (N - $1) * ($1 + 1) } END { printf "%.0f", s }' fast.1)
printf 'N = %s, %s scales, %s box-samples, output files identical\n' "$N" "$(wc -l < fast.1)" "$samples"
awk -v s="$samples" -v f="$fast" -v r="$ref" 'BEGIN {
  printf "dcca            %8.3f s  %8.1f M box-samples/s\n", f, s / f / 1e6
  printf "dcca-reference  %8.3f s  %8.1f M box-samples/s\n", r, s / r / 1e6
  printf "ratio           %8.1f\n", r / f
}'
