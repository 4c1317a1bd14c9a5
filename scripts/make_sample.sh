#!/bin/sh
# Regenerates data/sample.mp3, the short stereo clip that kelvo-decode decodes
# when it is run without an input file.
#
# Needs sox and lame (Debian packages "sox" and "lame"). The clip is three
# seconds of 44.1 kHz stereo: an A major chord on the left, an E major chord on
# the right and two opposite sine sweeps on both, so that joint-stereo frames
# carry real side information. It is encoded at a constant 128 kbit/s, joint
# stereo, which gives about 48 KB. sox runs with -D -R (no dither, fixed seed)
# so that the same tool versions give a byte-identical file on every run.
#
#   sox -D -R -n -r 44100 -c 2 -b 16 sample.wav synth 3 sine 220 sine 329.63 \
#       synth 3 sine mix 277.18 sine mix 415.30 \
#       synth 3 sine mix 329.63 sine mix 554.37 \
#       synth 3 sine mix 300-3000 sine mix 3000-300 \
#       gain -n -3 fade 0.05 3 0.3
#   lame --quiet -b 128 -m j sample.wav data/sample.mp3
#
# Usage: scripts/make_sample.sh [OUTPUT]   (default: data/sample.mp3 in the repository)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/../data/sample.mp3"}

for tool in sox lame; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "make_sample.sh: $tool is not installed (apt-get install $tool)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -D -R -n -r 44100 -c 2 -b 16 "$work/sample.wav" synth 3 sine 220 sine 329.63 \
  synth 3 sine mix 277.18 sine mix 415.30 \
  synth 3 sine mix 329.63 sine mix 554.37 \
  synth 3 sine mix 300-3000 sine mix 3000-300 \
  gain -n -3 fade 0.05 3 0.3
lame --quiet -b 128 -m j "$work/sample.wav" "$work/sample.mp3"

mkdir -p "$(dirname "$out")"
mv "$work/sample.mp3" "$out"
echo "wrote $out ($(wc -c <"$out") bytes)"
