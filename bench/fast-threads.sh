#!/usr/bin/env bash
# --fast whole runs by thread count, and what the machine gives for work
# that shares nothing, all in one go so that the ratios come from the same
# machine state. On two generated series of N values (a random walk against
# white noise), reading and writing included:
#   dcca --fast -t T   for T = 1, 2, 4, 8 and all CPUs (the shortest of
#                      REPEAT runs, default 3; one run where T = 1 at
#                      N >= 10^7)
#   P copies at once   of `dcca --fast -t 1`, P = all CPUs, each on its own
#                      files: the time of the slowest against that of one
#                      copy alone (the shortest of REPEAT tries of each).
#                      Its inverse times P is the most that any split of
#                      the work into threads could gain on this machine:
#                      the cores' shared caches, memory and clock.
# Checks that every threaded run writes the bytes of the one-thread run.
#
# Usage: bench/fast-threads.sh [N] [BUILD_DIR]       (defaults: 1000000 build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
N=${1:-1000000}
build=$(cd "${2:-$top/build}" && pwd)
[ -x "$build/dcca" ] || { echo "fast-threads: $build/dcca is missing; build first" >&2; exit 1; }
all=$(nproc)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$top/tools/gen-series" "$N" 1 walk > x.txt
"$top/tools/gen-series" "$N" 2 noise > y.txt

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
# shorter S BEST: the smaller of S and BEST (S where BEST is empty)
shorter() { awk -v s="$1" -v m="$2" 'BEGIN { print (m != "" && m < s) ? m : s }'; }

# once PREFIX ARGS...: one run into PREFIX.1 .. PREFIX.4, its wall seconds
once() {
  local prefix=$1 t0 t1
  shift
  t0=$(now)
  printf '%s\n' x.txt y.txt "$prefix.1" "$prefix.2" "$prefix.3" "$prefix.4" |
    "$build/dcca" --fast "$@" > /dev/null
  t1=$(now)
  seconds "$t0" "$t1"
}

# the thread counts: 1, 2, 4 and 8 below all CPUs, then all
counts=()
for t in 1 2 4 8; do [ "$t" -lt "$all" ] && counts+=("$t"); done
counts+=("$all")

declare -A times
for t in "${counts[@]}"; do
  repeat=${REPEAT:-3}
  [ "$t" = 1 ] && [ "$N" -ge 10000000 ] && repeat=1
  best=
  for ((k = 0; k < repeat; k++)); do
    s=$(once "t$t" -t "$t")
    best=$(shorter "$s" "$best")
  done
  times[$t]=$best
  for i in 1 2 3 4; do
    cmp -s "t$t.$i" "t1.$i" || { echo "fast-threads: -t $t and -t 1 differ in file $i" >&2; exit 1; }
  done
done

# the copies: the shortest of REPEAT tries each (one at N >= 10^7)
repeat=${REPEAT:-3}
[ "$N" -ge 10000000 ] && repeat=1
alone= together=
for ((k = 0; k < repeat; k++)); do
  s=$(once c0 -t 1)
  alone=$(shorter "$s" "$alone")
  t0=$(now)
  for ((p = 1; p <= all; p++)); do
    once "c$p" -t 1 > /dev/null &
  done
  wait
  t1=$(now)
  together=$(shorter "$(seconds "$t0" "$t1")" "$together")
done

printf 'N = %s, %s CPUs, --fast, reading and writing included\n\n' "$N" "$all"
printf '| threads |'
for t in "${counts[@]}"; do printf ' %s |' "$t"; done
printf '\n|---|'
for t in "${counts[@]}"; do printf -- '---|'; done
printf '\n| seconds |'
for t in "${counts[@]}"; do
  awk -v s="${times[$t]}" -v b="${times[1]}" 'BEGIN { printf " %.3f (%.1f×) |", s, b / s }'
done
echo
echo
awk -v a="$alone" -v b="$together" -v p="$all" 'BEGIN {
  printf "one-thread run alone %.3f s; %d copies at once %.3f s: each %.2f times slower,\n", a, p, b, b / a
  printf "so %d threads could gain at most %.1f× on work that shares nothing\n", p, p * a / b }'
