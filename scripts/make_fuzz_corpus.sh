#!/usr/bin/env bash
# Builds the seed corpora of the fuzz targets into build/fuzz/corpus/<target>/: pieces of a few
# KB cut from the conformance vectors ($KELVO_VECTORS, else ../shared/vectors), the files in
# data/, short files made by lame (when it is installed) and kelvo-mux streams. The decoder
# target's seeds get its plan bytes in front (fuzz/decoder_properties.h), the enhancement
# target's are the ancillary bytes of kelvo-mux streams behind its carrier bytes
# (fuzz/enhancement_properties.h), the mux_script target's the kelvo-mux scripts themselves
# behind its carrier byte; every other target in build/fuzz/bin gets the plain pieces.
# Seeds are written as seed-*; entries the fuzzer added are kept. Needs the fuzz build (for
# kelvo-mux and the list of targets).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KELVO_FUZZ_BUILD:-build/fuzz}
vectors=${KELVO_VECTORS:-../shared/vectors}
piece=3072
pool=$build/corpus-pool
rm -rf "$pool"
mkdir -p "$pool/raw" "$pool/mux"

# Three pieces of each file: its start, its middle and its end.
cut_pieces() {
  local file=$1 name=$2 size count
  size=$(stat -c %s "$file")
  count=$(((size + piece - 1) / piece))
  for k in 0 $((count / 2)) $((count - 1)); do
    [ "$k" -ge 0 ] || continue
    dd if="$file" of="$pool/raw/$name-$k" bs=$piece skip="$k" count=1 status=none
  done
}

if [ -d "$vectors" ]; then
  for f in "$vectors"/*.bit; do
    [ -f "$f" ] && cut_pieces "$f" "$(basename "$f" .bit)"
  done
fi
for f in data/*; do
  [ -f "$f" ] && cut_pieces "$f" "data-$(basename "$f")"
done

if command -v lame >/dev/null; then
  python3 - "$pool/tone.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
    w.writeframes(b"".join(struct.pack("<hh", int(9000 * math.sin(i * 0.031)),
                                       int(7000 * math.sin(i * 0.077 + 1)))
                           for i in range(22050)))
PY
  n=0
  for options in "-b 128" "-V 2" "-b 320 -p" "-m m --resample 22.05 -b 32" \
                 "--resample 16 -b 24 --nores" "-m m --resample 8 -b 8" "--resample 12 -b 16 -p"; do
    n=$((n + 1))
    # shellcheck disable=SC2086
    lame --quiet $options "$pool/tone.wav" "$pool/lame-$n.mp3" && cut_pieces "$pool/lame-$n.mp3" "lame-$n"
  done
fi

mux=$build/bin/kelvo-mux
scripts=(
  "full nb=2 res=1 tone1=40 g0 t1=100 n0=20 n1=30\nshort tone1=41 g0 n1=32\nrepeat 2\ngap 1\nfull nb=1 res=0 mode=1 tq=2 g0 n0=8\nshort g0 n0=12\n"
  "full nb=7 res=1 mode=1 tone0=5 tone3=120 g0 t0=2 t3=254 n0=10 n6=22\nshort tone3=off g0 t0=40 n6=100\nrepeat 9\n"
  "full\nfault seq=2\nshort\nshort\n"
  "full\nfault truncate=1\nfull nb=7 res=3 g0 n0=1 n6=2\n"
)
carriers=("1 44100 2" "2 22050 1" "2.5 8000 2" "1 32000 1" "2 24000 2")
if [ -x "$mux" ]; then
  for s in "${!scripts[@]}"; do
    for c in "${!carriers[@]}"; do
      # shellcheck disable=SC2086
      printf "%b" "${scripts[$s]}" | "$mux" --silent ${carriers[$c]} - "$pool/mux/mux-$s-$c" \
        >/dev/null && cp "$pool/mux/mux-$s-$c" "$pool/raw/"
    done
  done
fi

for bin in "$build"/bin/*_fuzz; do
  [ -x "$bin" ] || continue
  target=$(basename "$bin" _fuzz)
  dir=$build/corpus/$target
  mkdir -p "$dir"
  rm -f "$dir"/seed-*
  case $target in
    decoder)
      # Plans in turn: whole reads, one-byte reads with a reset at 1000 bytes, cycling sizes.
      i=0
      for f in "$pool"/raw/*; do
        case $((i % 3)) in
          0) plan='\x00\xff\xff' ;;
          1) plan='\x01\x03\xe8' ;;
          *) plan='\x05\xff\xff' ;;
        esac
        { printf "%b" "$plan"; cat "$f"; } >"$dir/seed-$(basename "$f")"
        i=$((i + 1))
      done
      ;;
    enhancement)
      python3 - "$pool/mux" "$dir" <<'PY'
import os, sys
src, dst = sys.argv[1:3]
versions = {"1": 0, "2": 1, "2.5": 2}
rates = {0: [44100, 48000, 32000], 1: [22050, 24000, 16000], 2: [11025, 12000, 8000]}
carriers = ["1 44100 2", "2 22050 1", "2.5 8000 2", "1 32000 1", "2 24000 2"]
for name in sorted(os.listdir(src)):
    version, rate, channels = carriers[int(name.split("-")[2])].split()
    v = versions[version]
    data = open(os.path.join(src, name), "rb").read()
    length = data.find(data[:4], 1)  # one bit rate, no padding: every frame alike
    if length <= 0:
        length = len(data)
    side = (32 if channels == "2" else 17) if v == 0 else (17 if channels == "2" else 9)
    chunk = min(length - 4 - side, 256)
    choice = v + 3 * rates[v].index(int(rate)) + 9 * (int(channels) - 1)
    body = b"".join(data[at + 4 + side:at + 4 + side + chunk] for at in range(0, len(data), length))
    open(os.path.join(dst, "seed-" + name), "wb").write(bytes([choice, chunk - 1, 0]) + body)
PY
      ;;
    stream)
      # Control bytes (fuzz/stream_fuzz.cpp) in turn: seekable whole reads, read once, seekable
      # 418-byte reads with the seek comparison, seekable 1-byte reads with the fourth
      # allocation failing.
      i=0
      for f in "$pool"/raw/*; do
        case $((i % 4)) in
          0) control='\x01\x00\x30\x40\x05\x80\x00\xff' ;;
          1) control='\x00\x00\x30\x40\x05\x80\x00\xff' ;;
          2) control='\x49\x00\x12\x34\x00\x00\x9f\x10' ;;
          *) control='\x23\x03\x30\x40\x05\x80\x00\xff' ;;
        esac
        { printf "%b" "$control"; cat "$f"; } >"$dir/seed-$(basename "$f")"
        i=$((i + 1))
      done
      ;;
    stream_parsers)
      # A piece that starts with a frame goes behind the header choice nearest its own
      # (fuzz/stream_parsers_fuzz.cpp), its own header dropped; the others as they are.
      python3 - "$pool/raw" "$dir" <<'PY'
import os, sys
src, dst = sys.argv[1:3]
for name in sorted(os.listdir(src)):
    data = open(os.path.join(src, name), "rb").read()
    out = data
    if len(data) > 4 and data[0] == 0xFF and data[1] & 0xE0 == 0xE0:
        version, crc, mono = data[1] >> 3 & 3, data[1] & 1 == 0, data[3] >> 6 == 3
        if version == 3:
            choice = 2 * mono + crc
        else:
            choice = (4 if version == 2 else 6) + mono
        out = bytes([choice]) + data[4:]
    open(os.path.join(dst, "seed-" + name), "wb").write(out)
PY
      ;;
    mux_script)
      # The scripts above behind each carrier choice (fuzz/mux_script_checks.h), silent and
      # re-wrapped.
      for s in "${!scripts[@]}"; do
        for choice in 00 03 06 81 88; do
          { printf "%b" "\\x$choice"; printf "%b" "${scripts[$s]}"; } >"$dir/seed-script-$s-$choice"
        done
      done
      ;;
    plugin)
      # Control bytes (fuzz/plugin_fuzz.cpp): a seek to the middle, the pause before or after it.
      i=0
      for f in "$pool"/raw/*; do
        { printf "%b" "\x80\x0$((i % 2))"; cat "$f"; } >"$dir/seed-$(basename "$f")"
        i=$((i + 1))
      done
      ;;
    *)
      for f in "$pool"/raw/*; do cp "$f" "$dir/seed-$(basename "$f")"; done
      ;;
  esac
done
rm -rf "$pool"
echo "corpora in $build/corpus: $(ls "$build/corpus" | tr '\n' ' ')"
