#!/bin/sh
# Speed of kelvo-encode against lame alone with the same base settings, side by side, on a
# generated clip: the best of RUNS runs each, wall and CPU time, and their ratios (the aim is a
# wall time ratio of 1.3 at most). Not a test.
#   scripts/bench_encode.sh [--bin DIR] [--seconds S] [--runs N] [-- KELVO-ENCODE OPTIONS]
# Base settings understood: -b, --abr, -V, -m, -q, --full-rate (others go to kelvo-encode only).
set -eu

bin="$(dirname "$0")/../build/release/bin"
seconds=60
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --) shift; break ;;
    -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench_encode.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
encoder="$bin/kelvo-encode"
[ -x "$encoder" ] || { echo "bench_encode.sh: no $encoder (build first, or give --bin)" >&2; exit 1; }
command -v lame >/dev/null || { echo "bench_encode.sh: lame is not installed" >&2; exit 1; }

# lame's options for the same base: kelvo-encode makes a half-rate base unless --full-rate.
full=0
lame_options=""
for option in "$@"; do
  [ "$option" = "--full-rate" ] && full=1
done
previous=""
for option in "$@"; do
  case "$previous" in
    -b|--abr|-V|-m|-q) lame_options="$lame_options $previous $option" ;;
  esac
  previous="$option"
done
if [ "$full" = 1 ]; then
  lame_options="$lame_options --lowpass 11.2 --lowpass-width 0.4"
else
  lame_options="$lame_options --resample 22.05 --lowpass -1"
fi

work=$(mktemp -d /tmp/kelvo-bench-encode-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM

/usr/bin/python3 - "$work/clip.wav" "$seconds" <<'PY'
import sys, wave
import numpy as np
path, seconds = sys.argv[1], float(sys.argv[2])
rate = 44100
n = int(rate * seconds)
t = np.arange(n) / rate
rng = np.random.default_rng(1)
notes = 220.0 * 2.0 ** ((np.floor(t * 4) % 12) / 12.0)
pluck = np.exp(-5.0 * (t % 0.25))
noise = rng.standard_normal(n)
x = (0.2 * np.sin(2 * np.pi * 110 * t) + 0.25 * pluck * np.sin(2 * np.pi * notes * t)
     + 0.03 * noise + 0.05 * np.convolve(noise, np.ones(8) / 8, "same"))
y = 0.8 * np.roll(x, 331) + 0.05 * np.sin(2 * np.pi * 6000 * t)
pcm = (np.clip(np.stack([x, y], 1), -1, 1) * 32767).astype("<i2")
with wave.open(path, "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes(pcm.tobytes())
PY

# Best wall time and best CPU time (user + system, every thread) of $runs runs of a command,
# in seconds: kelvo-encode runs its analysis on a second thread, so the two differ.
best() {
  /usr/bin/python3 - "$runs" "$@" <<'PY'
import os, subprocess, sys, time
runs, command = int(sys.argv[1]), sys.argv[2:]
wall = cpu = float("inf")
for _ in range(runs):
    before = os.times()
    start = time.perf_counter()
    if subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode:
        sys.exit(f"bench_encode.sh: {' '.join(command)} failed")
    end = time.perf_counter()
    after = os.times()
    wall = min(wall, end - start)
    cpu = min(cpu, (after.children_user - before.children_user)
              + (after.children_system - before.children_system))
print(f"{wall} {cpu}")
PY
}

# shellcheck disable=SC2086
lame_times=$(best lame --quiet $lame_options "$work/clip.wav" "$work/clip.mp3")
kelvo_times=$(best "$encoder" --quiet "$@" "$work/clip.wav" -o "$work/clip.kel")
lame_bytes=$(wc -c < "$work/clip.mp3")
kelvo_bytes=$(wc -c < "$work/clip.kel")
echo "clip: ${seconds} s, 44.1 kHz stereo; kelvo-encode options: ${*:-(defaults)}; lame:$lame_options"
printf '%-14s %9s %9s %12s %10s\n' "" "wall (s)" "CPU (s)" "realtime" "bytes"
echo "$lame_times $seconds $lame_bytes" |
  awk '{ printf "%-14s %9.3f %9.3f %11.1fx %10d\n", "lame", $1, $2, $3 / $1, $4 }'
echo "$kelvo_times $seconds $kelvo_bytes" |
  awk '{ printf "%-14s %9.3f %9.3f %11.1fx %10d\n", "kelvo-encode", $1, $2, $3 / $1, $4 }'
echo "$kelvo_times $lame_times" | awk '{
  r = $1 / $3
  printf "ratio kelvo-encode / lame: %.2f wall (aim: 1.30 at most)%s, %.2f CPU\n", r,
    (r > 1.3) ? " -- over" : "", $2 / $4 }'
