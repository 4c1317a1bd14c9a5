#!/usr/bin/env bash
# What the equaliser costs: kelvo-decode on a 10-minute lame file with and without --eq (every
# band and the preamp away from 0 dB, so that every line is scaled), pinned to one core, the two
# taking turns in each round. CPU time of the whole process (user + system); prints the median
# ratio with the least and greatest over the rounds, and the ratio of the least times (the
# figure least moved by other load on the machine); where perf counts them, also the ratio of
# the instructions retired, which other load does not move at all. The target is at most 1.15.
#
# Usage: scripts/bench_eq.sh [BUILD_BIN] [ROUNDS]   (default: build/release/bin, built here; 9)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

if [ $# -ge 1 ] && [ -n "$1" ]; then
  bin=$1
else
  cmake --preset release >/dev/null
  cmake --build --preset release --target kelvo-decode -j "$(nproc)" >/dev/null
  bin=$repo/build/release/bin
fi
rounds=${2:-9}
core=$(($(nproc) - 1))
eq=3,-2,4,-5,6,-3,2,-4,5,-6,-1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -D -R -n -r 44100 -c 2 -b 16 "$work/ten.wav" synth 600 pinknoise vol 0.3
lame --quiet -b 128 "$work/ten.wav" "$work/ten.mp3"
rm "$work/ten.wav"

# CPU seconds (user + system) of one run of the command on the chosen core.
cpu() {
  /usr/bin/time -o "$work/time.txt" -f '%U %S' taskset -c "$core" "$@" >/dev/null 2>&1
  awk '{ printf "%.3f", $1 + $2 }' "$work/time.txt"
}

ratios=()
least_plain=""
least_equalised=""
for ((r = 1; r <= rounds; r++)); do
  plain=$(cpu "$bin/kelvo-decode" -q --raw "$work/ten.mp3" -o /dev/null)
  equalised=$(cpu "$bin/kelvo-decode" -q --raw --eq "$eq" "$work/ten.mp3" -o /dev/null)
  ratio=$(awk -v p="$plain" -v e="$equalised" 'BEGIN { printf "%.4f", e / p }')
  printf "round %d: %6.3f s plain, %6.3f s with --eq, ratio %s\n" "$r" "$plain" "$equalised" "$ratio"
  ratios+=("$ratio")
  least_plain=$(awk -v a="$plain" -v b="$least_plain" 'BEGIN { print (b == "" || a < b) ? a : b }')
  least_equalised=$(awk -v a="$equalised" -v b="$least_equalised" \
    'BEGIN { print (b == "" || a < b) ? a : b }')
done
printf '%s\n' "${ratios[@]}" | sort -g | awk -v lp="$least_plain" -v le="$least_equalised" '
  { v[NR] = $1 }
  END {
    median = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "with --eq / without: median %.3f (least %.3f, greatest %.3f) over %d rounds\n",
      median, v[1], v[NR], NR
    printf "least times: %.3f s plain, %.3f s with --eq, ratio %.3f; target <= 1.15\n",
      lp, le, le / lp
  }'

# Instructions in user space, where perf may count them: the same on every run.
instructions() {
  perf stat -x, -e instructions:u -o "$work/perf.txt" taskset -c "$core" "$@" >/dev/null 2>&1 &&
    awk -F, '/instructions/ { print $1 }' "$work/perf.txt"
}
if command -v perf >/dev/null 2>&1 &&
  plain=$(instructions "$bin/kelvo-decode" -q --raw "$work/ten.mp3" -o /dev/null) &&
  equalised=$(instructions "$bin/kelvo-decode" -q --raw --eq "$eq" "$work/ten.mp3" -o /dev/null) &&
  [ -n "$plain" ] && [ -n "$equalised" ]; then
  awk -v p="$plain" -v e="$equalised" 'BEGIN {
    printf "instructions: %.0f plain, %.0f with --eq, ratio %.3f\n", p, e, e / p }'
fi
