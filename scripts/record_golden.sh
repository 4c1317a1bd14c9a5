#!/usr/bin/env bash
# The golden set: an MD5 of kelvo-decode's output for every input we have, so that speed work
# can show that no output sample changed. Each input gives two lines "<name> <exit> <md5>":
#   raw:<input>      kelvo-decode --raw --no-gapless: every decoded frame, delay and padding
#                    kept, exactly as the decoder delivers the samples
#   gapless:<input>  kelvo-decode --raw: the default trimming of a LAME-tagged file
# (exit 4 writes nothing: its MD5 is that of no bytes). Inputs:
#   vectors/*.bit    the conformance bitstreams in $KELVO_VECTORS or ../shared/vectors
#   data/*           the bundled sample and demo stream
#   fixtures/*       the stream inputs kept under tests/fuzz_fixtures (decoder, enhancement,
#                    stream), decoded as plain files
#   kel/*            enhanced streams made here with kelvo-mux --silent for every MPEG version:
#                    tones, transients, both frame modes, gaps and levels that saturate
#   lame/*           files made here with sox and lame: every MPEG version and rate, mono,
#                    stereo and joint stereo, CBR and VBR. Each is encoded twice and must come
#                    out the same; their MD5s hold only for the lame and sox versions named in
#                    the header, which tests/golden_test.cpp checks before it compares them.
#                    lame/rewrap-* are such files (lame --nores -t) given enhancement frames by
#                    kelvo-mux --rewrap, so that the enhancement is mixed with real audio.
#
# Usage: scripts/record_golden.sh [--bin DIR] [--out FILE] [--vectors DIR] [--only GROUPS]
#   --bin DIR      where kelvo-decode is (default build/release/bin)
#   --out FILE     where to write (default tests/golden/digests.txt)
#   --vectors DIR  the conformance vectors (default $KELVO_VECTORS, else ../shared/vectors)
#   --only GROUPS  only these of vectors, data, fixtures, kel, lame (comma-separated), as the test
#                  asks for each part apart
# Without the vectors the vectors part is left out with a note in the header; without lame or
# sox the lame part is.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

bin=$repo/build/release/bin
out=$repo/tests/golden/digests.txt
vectors=${KELVO_VECTORS:-$repo/../shared/vectors}
only=,vectors,data,fixtures,kel,lame,
while [ $# -gt 0 ]; do
  case $1 in
  --bin) bin=$2; shift 2 ;;
  --out) out=$2; shift 2 ;;
  --vectors) vectors=$2; shift 2 ;;
  --only) only=,$2,; shift 2 ;;
  *) echo "usage: $0 [--bin DIR] [--out FILE] [--vectors DIR] [--only GROUPS]" >&2; exit 2 ;;
  esac
done
decode=$bin/kelvo-decode
mux=$bin/kelvo-mux
[ -x "$decode" ] || { echo "no kelvo-decode in $bin" >&2; exit 2; }

wanted() { [[ $only == *,$1,* ]]; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name<TAB>path of every input, in the order written.
inputs=$work/inputs.txt
: >"$inputs"
header=()

if ! wanted vectors; then
  :
elif [ -f "$vectors/l3-compl.bit" ]; then
  for f in "$vectors"/*.bit; do
    printf 'vectors/%s\t%s\n' "$(basename "$f")" "$f" >>"$inputs"
  done
else
  header+=("# vectors: missing")
fi

if wanted data; then
  for f in data/*.mp3 data/*.kel; do
    [ -f "$f" ] && printf '%s\t%s\n' "$f" "$repo/$f" >>"$inputs"
  done
fi
if wanted fixtures; then
  for kind in decoder enhancement stream; do
    for f in tests/fuzz_fixtures/"$kind"/*; do
      [ -f "$f" ] && printf 'fixtures/%s\t%s\n' "${f#tests/fuzz_fixtures/}" "$repo/$f" >>"$inputs"
    done
  done
fi

# Enhancement scripts for kelvo-mux: tones that glide and switch off, a transient quarter, short
# frames, 384-sample frames, a gap, and noise levels loud enough to saturate the output.
kel_scripts=(
  "full nb=2 res=1 tone1=40 g0 t1=100 n0=20 n1=30\nshort tone1=41 g0 n1=32\nrepeat 40\ngap 1\nfull nb=1 res=0 mode=1 tq=2 g0 n0=8\nshort g0 n0=12\nrepeat 40\n"
  "full nb=7 res=2 tone0=5 tone3=120 g0 t0=150 t3=190 n0=150 n3=170 n6=180\nshort tq=2 tone3=off g0 t0=154 n6=176\nrepeat 30\nfull nb=2 res=0 mode=1 tq=1 g0 n0=220 n1=232\nfull nb=2 res=0 mode=1 g0 n0=200 n1=236\nrepeat 30\ngap 2\nfull nb=3 res=2 tone0=100 g0 t0=210 n0=190 n1=190 n2=190\nrepeat 20\n"
)
if wanted kel; then
  [ -x "$mux" ] || { echo "no kelvo-mux in $bin" >&2; exit 2; }
  mkdir -p "$work/kel"
  for s in "${!kel_scripts[@]}"; do
    for carrier in "1 44100 2" "1 32000 1" "2 22050 1" "2 24000 2" "2.5 8000 2" "2.5 11025 1"; do
      file=$work/kel/mux-$s-${carrier// /-}.kel
      # shellcheck disable=SC2086
      printf "%b" "${kel_scripts[$s]}" | "$mux" --silent $carrier - "$file" >/dev/null
      printf 'kel/%s\t%s\n' "$(basename "$file")" "$file" >>"$inputs"
    done
  done
fi

# A signal that keeps every part of the decoder busy: tones and a sweep that differ between
# the channels, shared pink noise for the side channel of joint stereo, and hard noise bursts
# three times a second for short blocks. -R and -D make sox repeat itself exactly.
make_signal() { # rate output
  local rate=$1 wav=$2 top=$(($1 * 45 / 100))
  sox -D -R -n -r "$rate" -c 2 -b 16 "$work/t.wav" synth 2 sine 220 sine 330 \
    synth 2 sine mix 1250 sine mix "300-$top"
  sox -D -R -n -r "$rate" -c 2 -b 16 "$work/n.wav" synth 2 pinknoise pinknoise \
    remix 1v0.8,2v0.2 1v0.2,2v0.8
  sox -D -R -n -r "$rate" -c 2 -b 16 "$work/h.wav" synth 2 whitenoise whitenoise \
    synth 2 square amod 3 0 0 8 gain -6
  sox -D -R -m -v 0.3 "$work/t.wav" -v 0.3 "$work/n.wav" -v 0.5 "$work/h.wav" "$wav" gain -n -1
}

if ! wanted lame; then
  :
elif command -v lame >/dev/null && command -v sox >/dev/null; then
  header+=("# lame: $(lame --version | head -n 1)")
  header+=("# sox: $(sox --version | head -n 1 | sed 's/^sox: *//')")
  mkdir -p "$work/lame"
  # rate, CBR rate for stereo and for mono, kbit/s
  for spec in 32000:128:64 44100:128:64 48000:160:80 16000:48:24 22050:64:32 24000:64:32 \
    8000:24:16 11025:32:16 12000:32:16; do
    IFS=: read -r rate stereo mono <<<"$spec"
    # lame would move a low bit rate to a lower sampling rate on its own.
    keep=(--resample "$(awk -v r="$rate" 'BEGIN { print r / 1000 }')")
    make_signal "$rate" "$work/signal.wav"
    sox -D -R "$work/signal.wav" -c 1 "$work/mono.wav" remix 1,2
    for variant in "s-cbr:-m s -b $stereo" "j-cbr:-m j -b $stereo" "m-cbr:-m m -b $mono" \
      "j-vbr:-m j -V 2" "m-vbr:-m m -V 6"; do
      name=${variant%%:*}
      read -ra options <<<"${variant#*:}"
      source=$work/signal.wav
      [ "${name:0:1}" = m ] && source=$work/mono.wav
      file=$work/lame/$rate-$name.mp3
      lame --quiet "${keep[@]}" "${options[@]}" "$source" "$file"
      lame --quiet "${keep[@]}" "${options[@]}" "$source" "$work/again.mp3"
      if ! cmp -s "$file" "$work/again.mp3"; then
        echo "lame gave two different files for $rate-$name: its output is not repeatable" >&2
        exit 1
      fi
      printf 'lame/%s\t%s\n' "$(basename "$file")" "$file" >>"$inputs"
    done
  done
  # Enhanced streams over real audio: a base without the bit reservoir, rewrapped.
  [ -x "$mux" ] || { echo "no kelvo-mux in $bin" >&2; exit 2; }
  make_signal 44100 "$work/signal.wav"
  for spec in 1:-b:96 2:--resample:22.05:-b:48; do
    IFS=: read -ra options <<<"${spec#*:}"
    base=$work/lame/rewrap-${spec%%:*}.mp3
    lame --quiet --nores -t "${options[@]}" "$work/signal.wav" "$base"
    file=${base%.mp3}.kel
    printf "%b" "full nb=5 res=2 tone1=70 g0 t1=160 n0=150 n1=160 n2=170 n3=175 n4=180\nshort tq=3 g0 n2=174\nrepeat 100\n" |
      "$mux" --rewrap "$base" - "$file" >/dev/null
    printf 'lame/%s\t%s\n' "$(basename "$file")" "$file" >>"$inputs"
  done
else
  header+=("# lame: missing")
fi

{
  echo "# Golden set of kelvo-decode outputs, written by scripts/record_golden.sh."
  echo "# <mode>:<input> <exit code> <md5 of the output>"
  printf '%s\n' "${header[@]}"
  while IFS=$'\t' read -r name path; do
    for mode in raw gapless; do
      flags=(--raw)
      [ "$mode" = raw ] && flags+=(--no-gapless)
      rm -f "$work/out.pcm"
      status=0
      "$decode" "${flags[@]}" "$path" -o "$work/out.pcm" 2>/dev/null || status=$?
      [ -f "$work/out.pcm" ] || : >"$work/out.pcm"
      digest=$(md5sum <"$work/out.pcm")
      echo "$mode:$name $status ${digest%% *}"
    done
  done <"$inputs"
} >"$work/digests.txt"
mkdir -p "$(dirname "$out")"
mv "$work/digests.txt" "$out"
echo "wrote $(grep -vc '^#' "$out") digests to $out"
