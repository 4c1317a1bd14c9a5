#!/usr/bin/env bash
# Decoding speed of the library against mpg123, on two generated clips of about 30 s:
# 44.1 kHz stereo 128 kbit/s CBR and 22.05 kHz stereo 64 kbit/s. Both decoders run pinned
# to one core when taskset is there; speeds are seconds of audio per CPU second.
#
# Usage: scripts/bench.sh
# Environment:
#   KELVO_BENCH_SECONDS      CPU seconds kelvo-bench spends on each clip (default 2)
#   KELVO_BENCH_MPG123_RUNS  mpg123 runs per clip and decoder choice (default 20)
#   KELVO_BENCH_BUILD_DIR    build kelvo-bench in this directory (same Release flags as the
#                            release preset) instead of the preset's build/release
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

seconds=${KELVO_BENCH_SECONDS:-2}
runs=${KELVO_BENCH_MPG123_RUNS:-20}

bash scripts/setup.sh
jobs=$(nproc)
if [ -n "${KELVO_BENCH_BUILD_DIR:-}" ]; then
  cmake -S "$repo" -B "$KELVO_BENCH_BUILD_DIR" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG" >/dev/null
  cmake --build "$KELVO_BENCH_BUILD_DIR" --target kelvo-bench kelvo-mux -j "$jobs" >/dev/null
  bench=$KELVO_BENCH_BUILD_DIR/bin/kelvo-bench
else
  cmake --preset release >/dev/null
  cmake --build --preset release --target kelvo-bench kelvo-mux -j "$jobs" >/dev/null
  bench=$repo/build/release/bin/kelvo-bench
fi

pin=()
if command -v taskset >/dev/null 2>&1 && taskset -c 0 true 2>/dev/null; then
  pin=(taskset -c 0)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Test signal: pink noise, mostly shared between the channels so that joint stereo has a
# side signal to code; six tones and a sweep, different on the left and the right; and
# bursts of white noise with hard onsets three times a second, so that the encoder also
# switches to short blocks. sox runs with -D -R: the same tools give the same files.
sox -D -R -n -r 44100 -c 2 -b 16 "$work/noise.wav" synth 30 pinknoise pinknoise \
  remix 1v0.8,2v0.2 1v0.2,2v0.8 tremolo 0.3 40
sox -D -R -n -r 44100 -c 2 -b 16 "$work/tones.wav" synth 30 sine 220 sine 330 \
  synth 30 sine mix 1250 sine mix 880 synth 30 sine mix 3150 sine mix 300-6000
sox -D -R -n -r 44100 -c 2 -b 16 "$work/hits.wav" synth 30 whitenoise whitenoise \
  synth 30 square amod 3 0 0 8 gain -6
sox -D -R -m -v 0.4 "$work/noise.wav" -v 0.2 "$work/tones.wav" -v 0.8 "$work/hits.wav" \
  "$work/signal.wav" gain -n -1
lame --quiet -b 128 "$work/signal.wav" "$work/s44k128.mp3"
lame --quiet --resample 22.05 -b 64 "$work/signal.wav" "$work/s22k64.mp3"

files=("$work/s44k128.mp3" "$work/s22k64.mp3")
labels=("44.1 kHz stereo 128 kbit/s" "22.05 kHz stereo 64 kbit/s")
rates=(44100 22050)

echo "kelvo-bench (${pin[*]:-unpinned}, at least $seconds CPU s per clip):"
"${pin[@]}" "$bench" --seconds "$seconds" "${files[@]}" | tee "$work/kelvo.txt"
# Columns of kelvo-bench: frames audio_s passes cpu_s x_rt best_x_rt us/frame checksum file.
mapfile -t kelvo < <(tail -n +2 "$work/kelvo.txt")

# CPU seconds (user + system) of the children of a command, read from bash's time.
child_cpu() {
  local TIMEFORMAT='%3U %3S' report
  report=$({ time "$@" 2>>"$work/mpg123.err"; } 2>&1)
  awk '{ printf "%.3f", $1 + $2 }' <<<"$report"
}

mpg123_runs() {
  local file=$1
  shift
  for ((i = 0; i < runs; i++)); do
    "${pin[@]}" mpg123 "$@" -q -s "$file" >/dev/null
  done
}

startup=$(child_cpu mpg123_runs /dev/null)

echo
printf '%-27s %-22s %8s %10s %10s\n' clip decoder audio_s ms/pass x_realtime
for i in "${!files[@]}"; do
  file=${files[$i]}
  read -r _ audio passes cpu rt _ <<<"${kelvo[$i]}"
  printf '%-27s %-22s %8.3f %10.2f %10.1f\n' "${labels[$i]}" "kelvo-bench" "$audio" \
    "$(awk -v c="$cpu" -v p="$passes" 'BEGIN { print 1000 * c / p }')" "$rt"
  # mpg123 leaves out the encoder delay and the info frame: its own output length counts.
  bytes=$(mpg123 -q -s "$file" | wc -c)
  maudio=$(awk -v b="$bytes" -v r="${rates[$i]}" 'BEGIN { printf "%.3f", b / 4 / r }')
  for choice in auto generic; do
    if [ "$choice" = auto ]; then
      cpu=$(child_cpu mpg123_runs "$file")
    else
      cpu=$(child_cpu mpg123_runs "$file" --cpu generic)
    fi
    awk -v l="" -v d="mpg123 ($choice)" -v a="$maudio" -v c="$cpu" -v n="$runs" 'BEGIN {
      printf "%-27s %-22s %8.3f %10.2f %10.1f\n", l, d, a, 1000 * c / n, (c > 0 ? a * n / c : 0) }'
  done
done
awk -v c="$startup" -v n="$runs" 'BEGIN {
  printf "\nmpg123 figures include its process start-up, %.2f ms CPU per run here.\n", 1000 * c / n }'
if [ -s "$work/mpg123.err" ]; then
  echo "mpg123 reported:" >&2
  cat "$work/mpg123.err" >&2
fi
read -r _ _ _ _ rt _ <<<"${kelvo[0]}"
awk -v r="$rt" 'BEGIN {
  printf "target: at least 400x realtime on the 44.1 kHz 128 kbit/s clip: %.1fx, %s\n", r,
    (r >= 400 ? "met" : "not met") }'

# Kelvo enhancement: the same clips without bit reservoir use, plain and re-wrapped with two
# tones and seven noise bands in every enhancement frame.
mux=$(dirname "$bench")/kelvo-mux
lame --quiet --nores -t -b 128 "$work/signal.wav" "$work/n44.mp3"
lame --quiet --nores -t --resample 22.05 -b 64 "$work/signal.wav" "$work/n22.mp3"
levels="t0=150 t1=120 n0=150 n1=140 n2=130 n3=120 n4=110 n5=100 n6=90"
printf 'full nb=7 res=2 tone0=20 tone1=70 g0 %s g1 %s\nshort\nrepeat 2200\n' \
  "$levels" "$levels" >"$work/kel.txt"
"$mux" --rewrap "$work/n44.mp3" "$work/kel.txt" "$work/n44.kel"
"$mux" --rewrap "$work/n22.mp3" "$work/kel.txt" "$work/n22.kel"
echo
echo "Kelvo enhancement against its base stream:"
"${pin[@]}" "$bench" --seconds "$seconds" "$work/n44.mp3" "$work/n44.kel" "$work/n22.mp3" \
  "$work/n22.kel" 2>/dev/null | tee "$work/kel-bench.txt"
awk 'NR > 1 { us[NR - 1] = $7 }
  END {
    printf "MPEG-1 44.1 kHz: %.2fx the plain cost (target 1.4x)\n", us[2] / us[1]
    printf "MPEG-2 22.05 kHz, rate doubled: %.2fx the plain cost (target 1.6x)\n", us[4] / us[3]
  }' "$work/kel-bench.txt"
