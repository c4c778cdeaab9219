#!/usr/bin/env bash
# Whole runs on two generated series of N values (white noise and a random
# walk), all in one go so that the ratios come from the same machine state:
#   dcca-reference   every scale box by box, one thread
#   dcca -t T        the default evaluation on 1, 2, 4, 8 and all threads
#   dcca --fast -t T the O(N)-per-scale evaluation on 1 and all threads
# Checks that every default run writes the bytes of dcca-reference (or of
# dcca -t 1 where the reference is skipped), that the --fast runs agree with
# each other, and prints a Markdown table of times and ratios.
#
# Usage: bench/run-vs-reference.sh [N] [BUILD_DIR]     (defaults: 20000 build)
# REFERENCE=0 skips dcca-reference (it needs about 25 s at N = 50,000);
# FAST_ONLY=1 runs --fast alone (for N of 10^6 and more). Each run is made
# REPEAT times (default 3) and its shortest time kept; dcca-reference once.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
N=${1:-20000}
build=$(cd "${2:-$top/build}" && pwd)
for exe in dcca dcca-reference; do
  [ -x "$build/$exe" ] || { echo "run-vs-reference: $build/$exe is missing; build first" >&2; exit 1; }
done
all=$(nproc)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$top/tools/gen-series" "$N" 1 noise > x.txt
"$top/tools/gen-series" "$N" 2 walk > y.txt

# run NAME EXE ARGS...: REPEAT runs, the shortest wall time in seconds into
# times[NAME]
declare -A times
run() {
  local name=$1 exe=$2 t0 t1 k best= repeat=${REPEAT:-3}
  shift 2
  [ "$name" = ref ] && repeat=1
  for ((k = 0; k < repeat; k++)); do
    t0=$(date +%s.%N)
    printf '%s\n' x.txt y.txt "$name.1" "$name.2" "$name.3" "$name.4" | "$exe" "$@" > /dev/null
    t1=$(date +%s.%N)
    best=$(awk -v a="$t0" -v b="$t1" -v m="$best" 'BEGIN { t = b - a; if (m != "" && m < t) t = m; printf "%.3f", t }')
  done
  times[$name]=$best
}
same() { # same A B: the four files of runs A and B are identical
  for i in 1 2 3 4; do cmp -s "$1.$i" "$2.$i" || { echo "run-vs-reference: $1 and $2 differ in file $i" >&2; exit 1; }; done
}

rows=()
if [ "${FAST_ONLY:-0}" != 1 ]; then
  [ "${REFERENCE:-1}" != 0 ] && run ref "$build/dcca-reference" -t 1 && rows+=(ref)
  for t in 1 2 4 8 "$all"; do
    run "t$t" "$build/dcca" -t "$t"
    rows+=("t$t")
  done
  base=t1
  for r in "${rows[@]}"; do same "$r" "${rows[0]}"; done
fi
run f1 "$build/dcca" --fast -t 1
run "f$all" "$build/dcca" --fast -t "$all"
same f1 "f$all"
rows+=(f1 "f$all")
base=${base:-f1}

samples=$(awk -v N="$N" '{ s += (N - $1) * ($1 + 1) } END { printf "%.0f", s }' f1.1)
printf 'N = %s, %s scales, %s box-samples; %s CPUs\n\n' "$N" "$(wc -l < f1.1)" "$samples" "$all"
printf '| run | seconds | against `dcca -t 1` |\n|---|---|---|\n'
for r in "${rows[@]}"; do
  case $r in
    ref) label='`dcca-reference` (box by box, 1 thread)' ;;
    f*) label="\`dcca --fast -t ${r#f}\`" ;;
    t*) label="\`dcca -t ${r#t}\`" ;;
  esac
  awk -v l="$label" -v s="${times[$r]}" -v b="${times[$base]}" \
    'BEGIN { printf "| %s | %.3f | %.1f× |\n", l, s, b / s }'
done
echo
if [ "${FAST_ONLY:-0}" != 1 ]; then
  echo "the default runs wrote identical files; so did the --fast runs"
else
  echo "the --fast runs wrote identical files"
fi
