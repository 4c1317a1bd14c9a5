#!/usr/bin/env bash
# Whole-process decoding cost of kelvo-decode against mpg123 and ffmpeg, on two 10-minute
# files made here with lame (44.1 kHz stereo 128 kbit/s, 22.05 kHz stereo 64 kbit/s), with
# both builds of our kernels (the one chosen for this CPU and KELVO_CPU=baseline), and of
# Kelvo streams against their base streams. Every process runs pinned to one core (when
# taskset is there); its cost is its CPU time (user + system). The decoders take turns within
# each round, so that a change in the machine's load falls on all of them alike, and each
# ratio is given as the median over the rounds with its least and greatest value.
#
# Usage: scripts/bench.sh
# Environment:
#   KELVO_BENCH_ROUNDS     rounds (default 5)
#   KELVO_BENCH_CORE       the core to pin to (default 0)
#   KELVO_BENCH_BUILD_DIR  build kelvo-decode and kelvo-mux in this directory (same Release
#                          flags as the release preset) instead of the preset's build/release
#   KELVO_BENCH_WINDOWS    1: also the 32-bit Windows plug-in under Wine, played by
#                          kelvo-play.exe --fast from the mingw32 build (built here in
#                          build/mingw32), both builds of its kernels; the process's CPU time
#                          includes Wine's start, about 0.1 s
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

rounds=${KELVO_BENCH_ROUNDS:-5}
core=${KELVO_BENCH_CORE:-0}

jobs=$(nproc)
if [ -n "${KELVO_BENCH_BUILD_DIR:-}" ]; then
  cmake -S "$repo" -B "$KELVO_BENCH_BUILD_DIR" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG" >/dev/null
  cmake --build "$KELVO_BENCH_BUILD_DIR" --target kelvo-decode kelvo-mux -j "$jobs" >/dev/null
  bin=$KELVO_BENCH_BUILD_DIR/bin
else
  cmake --preset release >/dev/null
  cmake --build --preset release --target kelvo-decode kelvo-mux -j "$jobs" >/dev/null
  bin=$repo/build/release/bin
fi
for tool in lame sox mpg123; do
  command -v "$tool" >/dev/null || { echo "bench.sh needs $tool" >&2; exit 2; }
done
have_ffmpeg=0
command -v ffmpeg >/dev/null && have_ffmpeg=1
have_generic=0
mpg123 --list-cpu 2>/dev/null | grep -qw generic && have_generic=1

windows=
if [ "${KELVO_BENCH_WINDOWS:-0}" = 1 ]; then
  command -v wine >/dev/null || { echo "bench.sh: KELVO_BENCH_WINDOWS needs wine" >&2; exit 2; }
  [ -f "$repo/build/mingw32/CMakeCache.txt" ] || cmake --preset mingw32 >/dev/null
  cmake --build "$repo/build/mingw32" --target in_kelvo kelvo-play -j "$jobs" >/dev/null
  windows=$repo/build/mingw32/bin
  export WINEPREFIX=$repo/build/mingw32/bench-wineprefix WINEARCH=win32 WINEDEBUG=-all
  export WINEDLLOVERRIDES='mscoree,mshtml='
  wine wineboot --init >/dev/null 2>&1
fi

pin=()
if command -v taskset >/dev/null 2>&1 && taskset -c "$core" true 2>/dev/null; then
  pin=(taskset -c "$core")
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Ten minutes of pink noise shared mostly between the channels (a side signal for joint
# stereo), tones and a sweep that differ between them, and hard noise bursts three times a
# second (short blocks). sox runs with -D -R: the same tools give the same files.
sox -D -R -n -r 44100 -c 2 -b 16 "$work/noise.wav" synth 600 pinknoise pinknoise \
  remix 1v0.8,2v0.2 1v0.2,2v0.8 tremolo 0.3 40
sox -D -R -n -r 44100 -c 2 -b 16 "$work/tones.wav" synth 600 sine 220 sine 330 \
  synth 600 sine mix 1250 sine mix 300-6000
sox -D -R -n -r 44100 -c 2 -b 16 "$work/hits.wav" synth 600 whitenoise whitenoise \
  synth 600 square amod 3 0 0 8 gain -6
sox -D -R -m -v 0.4 "$work/noise.wav" -v 0.2 "$work/tones.wav" -v 0.6 "$work/hits.wav" \
  "$work/signal.wav" gain -n -1
rm -f "$work/noise.wav" "$work/tones.wav" "$work/hits.wav"
lame --quiet -b 128 "$work/signal.wav" "$work/s44.mp3" &
lame --quiet --resample 22.05 -b 64 "$work/signal.wav" "$work/s22.mp3" &
# Bases without the bit reservoir, and the same frames rewrapped with enhancement frames
# (a tone and five noise bands, two enhancement frames per Layer III frame).
lame --quiet --nores -t -b 128 "$work/signal.wav" "$work/n44.mp3" &
lame --quiet --nores -t --resample 22.05 -b 64 "$work/signal.wav" "$work/n22.mp3" &
wait
printf 'full nb=5 res=2 tone1=70 g0 t1=160 n0=150 n1=160 n2=170 n3=175 n4=180\nshort\n%s\n' \
  "repeat 45000" >"$work/kel.txt"
"$bin/kelvo-mux" --rewrap "$work/n44.mp3" "$work/kel.txt" "$work/n44.kel" >/dev/null
"$bin/kelvo-mux" --rewrap "$work/n22.mp3" "$work/kel.txt" "$work/n22.kel" >/dev/null
rm -f "$work/signal.wav"

# CPU seconds (user + system) of one pinned command, its output discarded.
cpu_of() {
  local TIMEFORMAT='%3U %3S' report
  report=$({ time "${pin[@]}" "$@" >/dev/null 2>>"$work/errors.txt"; } 2>&1)
  awk '{ printf "%.3f", $1 + $2 }' <<<"$report"
}

# name<TAB>command of every decoder run, per file.
decoders() { # file
  printf 'kelvo\tenv -u KELVO_CPU %s -q --raw %s -o /dev/null\n' "$bin/kelvo-decode" "$1"
  printf 'kelvo-baseline\tenv KELVO_CPU=baseline %s -q --raw %s -o /dev/null\n' \
    "$bin/kelvo-decode" "$1"
  if [ -n "$windows" ]; then
    printf 'dll\tenv -u KELVO_CPU wine %s --fast -q Z:%s -o NUL\n' "$windows/kelvo-play.exe" "$1"
    printf 'dll-baseline\tenv KELVO_CPU=baseline wine %s --fast -q Z:%s -o NUL\n' \
      "$windows/kelvo-play.exe" "$1"
  fi
  case $1 in
  *.kel) return ;;
  esac
  printf 'mpg123\tmpg123 -q -s %s\n' "$1"
  [ "$have_generic" = 1 ] && printf 'mpg123-generic\tmpg123 --cpu generic -q -s %s\n' "$1"
  [ "$have_ffmpeg" = 1 ] &&
    printf 'ffmpeg\tffmpeg -nostdin -v error -threads 1 -i %s -f s16le -\n' "$1"
  return 0
}

files=(s44 s22 n44 n44.kel n22 n22.kel)
results=$work/results.txt # round file decoder cpu_s
: >"$results"
echo "bench.sh: $rounds rounds, ${pin[*]:-unpinned}" >&2
for ((r = 1; r <= rounds; r++)); do
  for f in "${files[@]}"; do
    path=$work/$f
    [[ $f == *.kel ]] || path=$path.mp3
    while IFS=$'\t' read -r name command; do
      read -ra argv <<<"$command"
      echo "$r $f $name $(cpu_of "${argv[@]}")" >>"$results"
    done < <(decoders "$path")
  done
  echo "  round $r done" >&2
done

echo
echo "CPU seconds per decode (least of $rounds rounds):"
awk '{ k = $2 " " $3; if (!(k in best) || $4 < best[k]) best[k] = $4; order[k] = NR }
  END { n = 0; for (k in order) keys[++n] = k
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
          if (order[keys[j]] < order[keys[i]]) { t = keys[i]; keys[i] = keys[j]; keys[j] = t }
        for (i = 1; i <= n; i++) { split(keys[i], p, " "); printf "  %-8s %-15s %7.3f\n", p[1], p[2], best[keys[i]] } }' \
  "$results"

# ratio LABEL FILE_A DECODER_A FILE_B DECODER_B TARGET: a's cost over b's, per round.
ratio() {
  awk -v label="$1" -v fa="$2" -v da="$3" -v fb="$4" -v db="$5" -v target="$6" '
    $2 == fa && $3 == da { a[$1] = $4 } $2 == fb && $3 == db { b[$1] = $4 }
    END {
      n = 0
      for (r in a) if ((r in b) && b[r] > 0) v[++n] = a[r] / b[r]
      if (n == 0) { printf "  %-44s (not measured)\n", label; exit }
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
      median = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      verdict = target == "" ? "" : sprintf("  target <= %s: %s", target, median <= target ? "met" : "not met")
      printf "  %-44s %5.2fx  (%.2f .. %.2f)%s\n", label, median, v[1], v[n], verdict
    }' "$results"
}

echo
echo "CPU ratios, median (least .. greatest) over the rounds:"
for f in s44 s22; do
  case $f in
  s44) label="44.1 kHz 128 kbit/s" ;;
  *) label="22.05 kHz 64 kbit/s" ;;
  esac
  ratio "$label: kelvo / mpg123" "$f" kelvo "$f" mpg123 1.0
  ratio "$label: kelvo baseline / mpg123" "$f" kelvo-baseline "$f" mpg123 1.5
  [ "$have_generic" = 1 ] && ratio "$label: kelvo / mpg123 --cpu generic" "$f" kelvo "$f" \
    mpg123-generic ""
  [ "$have_generic" = 1 ] && ratio "$label: kelvo baseline / mpg123 --cpu generic" "$f" \
    kelvo-baseline "$f" mpg123-generic ""
  [ -n "$windows" ] && ratio "$label: in_kelvo.dll under Wine / mpg123" "$f" dll "$f" mpg123 1.0
  [ -n "$windows" ] && ratio "$label: in_kelvo.dll baseline under Wine / mpg123" "$f" \
    dll-baseline "$f" mpg123 1.5
  [ "$have_ffmpeg" = 1 ] && ratio "$label: kelvo / ffmpeg" "$f" kelvo "$f" ffmpeg ""
  [ "$have_ffmpeg" = 1 ] && ratio "$label: kelvo baseline / ffmpeg" "$f" kelvo-baseline "$f" \
    ffmpeg ""
done
ratio "MPEG-1 .kel / its base" n44.kel kelvo n44 kelvo 1.8
ratio "MPEG-1 .kel / its base (baseline)" n44.kel kelvo-baseline n44 kelvo-baseline ""
ratio "MPEG-2 .kel / its base" n22.kel kelvo n22 kelvo 2.5
ratio "MPEG-2 .kel / its base (baseline)" n22.kel kelvo-baseline n22 kelvo-baseline ""
if [ -s "$work/errors.txt" ]; then
  echo "the decoders reported:" >&2
  sort -u "$work/errors.txt" | head -n 20 >&2
fi
