#!/bin/sh
# Makes the encoder's test set in OUTDIR: 44.1 kHz 16-bit WAV clips of 10 s each, rendered
# from Debian packages at test time, so that no recording is kept in the repository.
#
#   piano.wav strings.wav drums.wav  fluidsynth with FluidR3_GM (fluid-soundfont-gm) from the
#                    scores scripts/write_midi.py writes (stereo; drums with cymbals)
#   pink.wav         pink noise (stereo, the channels independent)        sox
#   tilted.wav       white noise falling 6 dB an octave from 4 kHz on     sox
#   glide.wav        a tone gliding from 11.5 kHz to 21 kHz over a faint low-band bed  sox
#   castanets.wav    clicks and rolls                      scripts/make_test_signals.py
#   speech.wav       espeak-ng, with sibilance above 11 kHz added at the fricatives
#   tones.wav        two tones crossing above 11 kHz; tones.json lists their frequencies
#
# Every source is deterministic (sox -R, fixed numpy seeds, a fixed score), so two runs give
# the same files. Needs sox, fluidsynth, fluid-soundfont-gm, espeak-ng and /usr/bin/python3
# with numpy (scripts/setup.sh installs them). A few seconds.
#
# Usage: scripts/make_encode_test_set.sh OUTDIR
set -eu

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
out=$1
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
python=/usr/bin/python3
seconds=10

for tool in sox fluidsynth espeak-ng $python; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "make_encode_test_set.sh: $tool is not installed (scripts/setup.sh)" >&2
    exit 1
  fi
done
if [ ! -f "$soundfont" ]; then
  echo "make_encode_test_set.sh: $soundfont missing (apt-get install fluid-soundfont-gm)" >&2
  exit 1
fi

mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# sox: -R repeatable random numbers, -D no dither, so that the output is the same each run.
sx() { sox -R -D "$@"; }

"$python" "$here/write_midi.py" "$work"
for score in piano strings drums; do
  fluidsynth -ni -q -g 0.6 -r 44100 -o synth.cpu-cores=1 -T wav -O s16 \
    -F "$work/$score.raw.wav" "$soundfont" "$work/$score.mid" >/dev/null
  sx "$work/$score.raw.wav" -b 16 "$out/$score.wav" trim 0 $seconds gain -n -3 fade 0 $seconds 0.05
done

sx -n -r 44100 -c 2 -b 16 "$out/pink.wav" synth $seconds pinknoise pinknoise gain -n -6
sx -n -r 44100 -c 1 -b 16 "$out/tilted.wav" synth $seconds whitenoise lowpass -1 4000 gain -n -6

sx -n -r 44100 -c 1 -b 16 "$work/sweep.wav" synth $seconds sine 11500:21000 gain -12
sx -n -r 44100 -c 1 -b 16 "$work/bed.wav" synth $seconds pinknoise sinc -4000 gain -30
sx -m "$work/sweep.wav" "$work/bed.wav" -b 16 "$out/glide.wav" fade 0.05 $seconds 0.05

"$python" "$here/make_test_signals.py" castanets "$out/castanets.wav"

espeak-ng -v en -s 150 -w "$work/voice.wav" \
  "She sells sea shells by the sea shore. Six slick swans swam swiftly south. \
Fresh fish is served at sunset, said the sister, as the scissors hissed." 
sx -V1 "$work/voice.wav" -r 44100 -c 1 -b 16 "$work/voice44.wav" rate -v gain -n -3 \
  pad 0.2 $seconds trim 0 $seconds
"$python" "$here/make_test_signals.py" sibilance "$work/voice44.wav" "$out/speech.wav"

"$python" "$here/make_test_signals.py" tones "$out/tones.wav" "$out/tones.json"

echo "make_encode_test_set.sh: wrote $(ls "$out"/*.wav | wc -l) clips to $out"
