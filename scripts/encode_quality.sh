#!/bin/sh
# The encoder's quality on the test set: makes the clips (scripts/make_encode_test_set.sh),
# encodes each with kelvo-encode (default settings), decodes the .kel with kelvo-decode, and
# measures with scripts/kelvo_compare.py, next to two references:
#   .kel   the decoded .kel (base and restored upper band)
#   base   the base alone: the .kel with its enhancement bytes zeroed (kelvo_compare.py
#          --strip), decoded by kelvo-decode, so that it shares the decoder's arithmetic
#   l128   a plain MPEG-1 128 kbit/s lame encode, decoded by kelvo-decode
# and prints one table a kind. Without kelvo-encode in BUILD_DIR/bin only the base (lame at
# the encoder's default base settings) and l128 rows are made.
#
# The measure is checked on every run, and a fault fails the run (exit 1): two independent
# pink noises (the channels of pink.wav) must score a log-spectral distance of 1.45 dB within
# 0.25, and the decoded .kel must score better than its base alone on every clip. --check
# also fails the run on any missed target of kelvo_compare.py's TARGETS table.
#
# Usage: scripts/encode_quality.sh [--check] [--keep DIR] [--options "OPTS"] BUILD_DIR
#   --keep DIR        work in DIR and keep the clips, decodes, spectrogram PNGs and JSON files
#   --options "OPTS"  kelvo-encode options in place of the defaults (e.g. "--full-rate"); the
#                     overhead over the base is then left out (its size stands for the
#                     default base only)
# Needs what make_encode_test_set.sh needs, and lame. About 40 s on two cores.
set -eu

check=
keep=
options=
while [ $# -gt 1 ]; do
  case $1 in
  --check) check=--check; shift ;;
  --keep) keep=$2; shift 2 ;;
  --options) options=$2; shift 2 ;;
  *) break ;;
  esac
done
if [ $# -ne 1 ]; then
  echo "usage: $0 [--check] [--keep DIR] [--options \"OPTS\"] BUILD_DIR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$1" && pwd)/bin
python=/usr/bin/python3
compare="$python $here/kelvo_compare.py"
# The encoder's default base, for the rows made without kelvo-encode and as the size of the
# base the .kel's overhead is counted over (a CBR base of the same rate has the same size).
base_lame="--resample 22.05 -b 64"

# Exit 77 (a skip under CTest) when a tool the clips or the measure need is missing.
for tool in lame sox fluidsynth espeak-ng; do
  if ! command -v $tool >/dev/null 2>&1; then
    echo "encode_quality.sh: skipped: $tool is not installed (scripts/setup.sh)" >&2
    exit 77
  fi
done
if ! $python -c "import numpy, matplotlib" 2>/dev/null ||
  [ ! -f /usr/share/sounds/sf2/FluidR3_GM.sf2 ]; then
  echo "encode_quality.sh: skipped: needs $python with numpy and matplotlib, and" \
    "fluid-soundfont-gm (scripts/setup.sh)" >&2
  exit 77
fi
if [ ! -x "$bin/kelvo-decode" ]; then
  echo "encode_quality.sh: $bin/kelvo-decode is missing: build first" >&2
  exit 1
fi
encoder=
[ -x "$bin/kelvo-encode" ] && encoder=$bin/kelvo-encode

if [ -n "$keep" ]; then
  mkdir -p "$keep"
  work=$(cd "$keep" && pwd)
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
set_dir=$work/set
mkdir -p "$work/out"
"$here/make_encode_test_set.sh" "$set_dir" >/dev/null

decode() { "$bin/kelvo-decode" "$1" -o "$2" 2>/dev/null; }
measure() { # CLIP KIND DECODED [options]: one row's JSON; the detail goes to the log
  m_clip=$1 m_kind=$2 m_decoded=$3
  shift 3
  m_tones=
  [ -f "$set_dir/$m_clip.json" ] && m_tones="--tones $set_dir/$m_clip.json"
  $compare "$set_dir/$m_clip.wav" "$m_decoded" --label "$m_clip.$m_kind" $m_tones \
    --json "$work/out/$m_clip.$m_kind.json" "$@" >>"$work/out/detail.txt"
}

: >"$work/out/detail.txt"
for wav in "$set_dir"/*.wav; do
  clip=$(basename "$wav" .wav)
  o=$work/out/$clip
  lame --quiet $base_lame "$wav" "$o.lamebase.mp3"
  if [ -n "$encoder" ]; then
    # shellcheck disable=SC2086 # the options are words
    "$encoder" --quiet $options "$wav" -o "$o.kel"
    decode "$o.kel" "$o.kel.wav"
    $compare --strip "$o.kel" "$o.base.mp3" >/dev/null
    decode "$o.base.mp3" "$o.base.wav"
    size=
    [ -z "$options" ] && size="--base-mp3 $o.lamebase.mp3"
    measure "$clip" kel "$o.kel.wav" --base "$o.base.wav" --kel "$o.kel" $size --png "$o.png"
  else
    decode "$o.lamebase.mp3" "$o.base.wav"
  fi
  measure "$clip" base "$o.base.wav"
  lame --quiet -b 128 "$wav" "$o.l128.mp3"
  decode "$o.l128.mp3" "$o.l128.wav"
  measure "$clip" l128 "$o.l128.wav"
done

status=0
if [ -n "$encoder" ]; then
  echo "== decoded .kel (kelvo-encode ${options:-with default settings})"
  $compare --table "$work"/out/*.kel.json $check || status=1
else
  echo "== no $bin/kelvo-encode: the .kel rows are left out"
fi
echo "== base alone"
$compare --table "$work"/out/*.base.json
echo "== lame MPEG-1 128 kbit/s"
$compare --table "$work"/out/*.l128.json

# The measure itself: two independent pink noises of the same spectrum.
sox "$set_dir/pink.wav" "$work/out/pink.left.wav" remix 1
sox "$set_dir/pink.wav" "$work/out/pink.right.wav" remix 2
$compare "$work/out/pink.left.wav" "$work/out/pink.right.wav" --lag 0 --label pink.pair \
  --json "$work/out/pink.pair.json" >>"$work/out/detail.txt"
$python - "$work/out" <<'EOF' || status=1
import glob, json, os, sys
out = sys.argv[1]
def lsd(path):
    with open(path) as f:
        return json.load(f)["lsd_db"]
failed = []
pair = lsd(os.path.join(out, "pink.pair.json"))
print(f"== the measure: two independent pink noises score {pair:.2f} dB (1.45 expected)")
if abs(pair - 1.45) > 0.25:
    failed.append(f"pink pair {pair:.2f} dB, not 1.45 +- 0.25")
for kel in sorted(glob.glob(os.path.join(out, "*.kel.json"))):
    clip = os.path.basename(kel)[:-len(".kel.json")]
    base = lsd(os.path.join(out, clip + ".base.json"))
    if lsd(kel) is None or base is None or lsd(kel) >= base:
        failed.append(f"{clip}: the .kel ({lsd(kel)}) does not beat its base alone ({base})")
for f in failed:
    print("FAULT " + f)
sys.exit(1 if failed else 0)
EOF
echo "== per clip, per band"
cat "$work/out/detail.txt"
exit $status
