#!/usr/bin/env bash
# What a playlist entry costs: opening a 10-minute file with the stream layer and asking its
# length, for a file with an info frame (LAME tag: the length is exact, a few kilobytes are
# read) and one without (every frame header is walked). Times are wall clock per open, with
# the file in the page cache, over repeated opens.
#
# Usage: scripts/bench_length.sh
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

bash scripts/setup.sh --native
cmake --preset release >/dev/null
cmake --build --preset release --target kelvo-bench -j "$(nproc)" >/dev/null
bench=$repo/build/release/bin/kelvo-bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -D -R -n -r 44100 -c 2 -b 16 "$work/ten.wav" synth 600 pinknoise vol 0.3
lame --quiet -b 128 "$work/ten.wav" "$work/cbr-info.mp3" &
lame --quiet -V2 "$work/ten.wav" "$work/vbr-xing.mp3" &
lame --quiet -b 128 -t "$work/ten.wav" "$work/cbr-no-tag.mp3" &
lame --quiet -V2 -t "$work/ten.wav" "$work/vbr-no-tag.mp3" &
wait
"$bench" --open --seconds 2 "$work"/cbr-info.mp3 "$work"/vbr-xing.mp3 "$work"/cbr-no-tag.mp3 \
  "$work"/vbr-no-tag.mp3
