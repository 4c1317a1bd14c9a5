#!/usr/bin/env bash
# How fast kelvo-play --fast drains a 10-minute file through the plug-in, against kelvo-decode
# on the same file (the stream layer alone): with --fast the sound card plays everything at
# once, so the host should cost little over the decoding. Wall clock, the least of five runs
# of each, with the file in the page cache and the WAV on a tmpfs-like scratch folder.
#
# Usage: scripts/bench_play.sh [BUILD_BIN]   (default: build/release/bin, built here)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

if [ $# -ge 1 ]; then
  bin=$1
else
  bash scripts/setup.sh --native
  cmake --preset release >/dev/null
  cmake --build --preset release --target kelvo-decode kelvo-play in_kelvo -j "$(nproc)" >/dev/null
  bin=$repo/build/release/bin
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -D -R -n -r 44100 -c 2 -b 16 "$work/ten.wav" synth 600 pinknoise vol 0.3
lame --quiet -b 128 "$work/ten.wav" "$work/ten.mp3"
rm "$work/ten.wav"

# The least wall time in seconds of five runs of the command.
least() {
  local best=""
  for _ in 1 2 3 4 5; do
    local start end took
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    took=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }')
    if [ -z "$best" ] || awk -v t="$took" -v b="$best" 'BEGIN { exit !(t < b) }'; then
      best=$took
    fi
  done
  echo "$best"
}

decode=$(least "$bin/kelvo-decode" -q "$work/ten.mp3" -o "$work/decode.wav")
play=$(least "$bin/kelvo-play" -q --fast "$work/ten.mp3" -o "$work/play.wav")
info=$(least "$bin/kelvo-play" -q --fast --info "$work/ten.mp3" -o "$work/play.wav")
awk -v d="$decode" -v p="$play" -v i="$info" 'BEGIN {
  printf "kelvo-decode:              %6.3f s, %5.0fx real time\n", d, 600 / d
  printf "kelvo-play --fast:         %6.3f s, %5.0fx real time, %3.0f %% of kelvo-decode\n", p, 600 / p, 100 * d / p
  printf "kelvo-play --fast --info:  %6.3f s, %5.0fx real time, %3.0f %% of kelvo-decode\n", i, 600 / i, 100 * d / i
}'
