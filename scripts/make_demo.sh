#!/bin/sh
# Regenerates data/demo.kel, the clip that kelvo-play plays when it is run
# without an input file.
#
# The base is a 3.5 second tune of plucked notes, 22.05 kHz stereo, encoded by
# lame at 64 kbit/s without bit reservoir use and without a tag frame (--nores
# -t), as kelvo-mux --rewrap needs. kelvo-mux then adds Kelvo frames to every
# Layer III frame: one tone at (128 + 46) / 512 of the 44.1 kHz output rate
# (about 15 kHz) and noise band 0 (11.0 to 12.4 kHz) on both channels. The clip
# decodes at 44.1 kHz. sox runs with -D -R (no dither, fixed seed), so the same
# tool versions give a byte-identical file on every run.
#
# Needs sox and lame (Debian packages "sox" and "lame") and the built kelvo-mux
# and kelvo-decode.
#
# With --picture, the same tune rendered at 44.1 kHz (plucked strings reach far above
# 11 kHz there) is made into a .kel by kelvo-encode instead, and scripts/kelvo_compare.py
# draws the spectrograms of the input, the base alone and the decoded .kel side by side into
# PNG (default: docs/demo_spectrogram.png, the README's picture); it also needs
# /usr/bin/python3 with numpy and matplotlib and the built kelvo-encode.
#
# Usage: scripts/make_demo.sh [--picture [PNG]] [BIN_DIR [OUTPUT]]
#   BIN_DIR  where kelvo-mux and kelvo-decode are (default: build/release/bin)
#   OUTPUT   default: data/demo.kel in the repository
set -eu

here=$(cd "$(dirname "$0")" && pwd)
picture=
if [ "${1:-}" = --picture ]; then
  picture="$here/../docs/demo_spectrogram.png"
  shift
  case ${1:-} in
  *.png) picture=$1; shift ;;
  esac
fi
bin=${1:-"$here/../build/release/bin"}
out=${2:-"$here/../data/demo.kel"}

for tool in sox lame; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "make_demo.sh: $tool is not installed (apt-get install $tool)" >&2
    exit 1
  fi
done
for tool in kelvo-mux kelvo-decode; do
  if [ ! -x "$bin/$tool" ]; then
    echo "make_demo.sh: $bin/$tool is missing; build it first" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Seven notes of half a second: C E G C' G E C, a fifth below on the right.
render_tune() { # at $rate into $tune
  i=0
  for pair in "C4 F3" "E4 A3" "G4 C4" "C5 F4" "G4 C4" "E4 A3" "C4 F3"; do
    set -- $pair
    sox -D -R -n -r "$rate" -c 2 -b 16 "$work/note$i.wav" synth 0.5 pluck "$1" pluck "$2" \
      fade 0 0.5 0.1
    i=$((i + 1))
  done
  sox -D -R "$work"/note?.wav "$tune" gain -n -6
}

if [ -n "$picture" ]; then
  if [ ! -x "$bin/kelvo-encode" ]; then
    echo "make_demo.sh: $bin/kelvo-encode is missing; build it first" >&2
    exit 1
  fi
  rate=44100
  tune=$work/tune44.wav
  render_tune
  "$bin/kelvo-encode" --quiet "$tune" -o "$work/demo44.kel"
  "$bin/kelvo-decode" -q "$work/demo44.kel" -o "$work/demo44.wav"
  # The base alone, as a plain decoder plays it: the enhancement bytes zeroed.
  /usr/bin/python3 "$here/kelvo_compare.py" --strip "$work/demo44.kel" "$work/base44.mp3" >/dev/null
  "$bin/kelvo-decode" -q "$work/base44.mp3" -o "$work/base44.wav"
  mkdir -p "$(dirname "$picture")"
  /usr/bin/python3 "$here/kelvo_compare.py" "$tune" "$work/demo44.wav" --base "$work/base44.wav" \
    --kel "$work/demo44.kel" --label "the demo tune, re-made by kelvo-encode" --png "$picture"
  echo "wrote $picture"
  exit 0
fi

rate=22050
tune=$work/tune.wav
render_tune
lame --quiet --nores -t -b 64 -m j "$work/tune.wav" "$work/base.mp3"

# Two enhancement frames per Layer III frame: a full frame, then short frames
# that keep its values, to the last frame of the base.
frames=$("$bin/kelvo-decode" "$work/base.mp3" -o "$work/base.wav" 2>&1 |
  sed -n 's/.* \([0-9][0-9]*\) frames\{0,1\} decoded.*/\1/p')
if [ -z "$frames" ]; then
  echo "make_demo.sh: kelvo-decode did not decode the base stream" >&2
  exit 1
fi
{
  echo "# tone 0 at about 15 kHz and noise band 0, both channel groups"
  echo "full nb=1 res=2 tone0=46 g0 t0=164 n0=164 g1 t0=164 n0=164"
  echo "short"
  echo "repeat $((2 * frames - 3))"
} >"$work/demo.script"
"$bin/kelvo-mux" --rewrap "$work/base.mp3" "$work/demo.script" "$work/demo.kel"

mkdir -p "$(dirname "$out")"
mv "$work/demo.kel" "$out"
echo "wrote $out ($(wc -c <"$out") bytes, $frames frames)"
