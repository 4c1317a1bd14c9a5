#!/usr/bin/env bash
# Soak of the player path: kelvo-play plays a long playlist through the plug-in module in one
# process, with random seeks, pauses and stops, in fast mode, while the resident memory of
# the process is sampled. Fails when the memory grows after the first 10 % of the run, when
# a sanitizer reports, or when a play does not end.
#
#   scripts/soak.sh [--minutes M] [--sanitizers] [--build DIR] [--seed N] [--interval S]
#                   [--max-growth-kb K] [--timeout S] [--no-build] [--keep]
#
#   --minutes M        minutes of audio to play (default 60)
#   --sanitizers       use the debug-asan build instead of the release build
#   --build DIR        the build directory to use (default build/release or build/debug-asan)
#   --seed N           seed of the random events (default 1)
#   --interval S       seconds between memory samples (default 2)
#   --max-growth-kb K  allowed growth after the first 10 % (default 300); with --sanitizers
#                      the runtime's record of each ended thread, 320 bytes a play, is added
#   --timeout S        wall time the whole playlist may take (default 30 s a minute of audio,
#                      plus 120 s)
#   --no-build         use the binaries as they are (runs side by side on one build)
#   --keep             keep the scratch folder (files, playlist, memory samples, log)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

minutes=60
sanitizers=0
build=""
seed=1
interval=2
max_growth_kb=300
timeout=""
keep=0
make=1
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes="$2"; shift 2 ;;
    --sanitizers) sanitizers=1; shift ;;
    --build) build="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --interval) interval="$2"; shift 2 ;;
    --max-growth-kb) max_growth_kb="$2"; shift 2 ;;
    --timeout) timeout="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    --no-build) make=0; shift ;;
    -h | --help) sed -n '2,19s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "soak: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
for n in "$minutes" "$seed" "$max_growth_kb" ${timeout:+"$timeout"}; do
  [[ "$n" =~ ^[0-9]+$ ]] || { echo "soak: '$n' is not a whole number" >&2; exit 2; }
done
[[ "$interval" =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "soak: bad --interval '$interval'" >&2; exit 2; }
[ "$minutes" -gt 0 ] || { echo "soak: --minutes must be positive" >&2; exit 2; }
timeout="${timeout:-$((minutes * 30 + 120))}"

preset=release
[ "$sanitizers" -eq 1 ] && preset=debug-asan
build="${build:-$root/build/$preset}"

bash "$root/scripts/setup.sh" --native
if [ "$make" -eq 1 ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    (cd "$root" && cmake --preset "$preset" -B "$build" >/dev/null)
  fi
  cmake --build "$build" -j "$(nproc)" --target kelvo-play in_kelvo kelvo-mux >/dev/null
fi
bin="$build/bin"

work="$(mktemp -d "${TMPDIR:-/tmp}/kelvo_soak.XXXXXX")"
if [ "$keep" -eq 1 ]; then
  echo "soak: scratch folder $work"
else
  trap 'rm -rf "$work"' EXIT
fi

# --- The files: every MPEG version and rate from lame, a Kelvo stream, tagged files ---------
echo "soak: making the files in $work"
sox -n -r 48000 -c 2 -b 16 "$work/source.wav" synth 9 sine 300-3000 sine 440 vol 0.4
sox -n -r 48000 -c 1 -b 16 "$work/mono.wav" synth 7 pinknoise vol 0.3 fade 0.5 7 0.5
files=()
for rate in 8 11.025 12 16 22.05 24 32 44.1 48; do
  lame --quiet --resample "$rate" -b 64 "$work/source.wav" "$work/cbr_$rate.mp3"
  lame --quiet --resample "$rate" -V 5 -m m "$work/mono.wav" "$work/vbr_$rate.mp3"
  files+=("$work/cbr_$rate.mp3" "$work/vbr_$rate.mp3")
done
# Tags at both ends from lame, and an ID3v2 tag with a 3000-byte comment from id3v2.
lame --quiet -b 128 --add-id3v2 --tt "Soak title" --ta "Soak artist" --tl "Soak album" \
  --ty 2026 --tc "a comment" --tn 3 "$work/source.wav" "$work/tagged_lame.mp3"
lame --quiet -b 96 --resample 22.05 "$work/source.wav" "$work/tagged_id3v2.mp3"
id3v2 -t "Another title" -a "Another artist" -c "$(head -c 3000 /dev/zero | tr '\0' 'x')" \
  "$work/tagged_id3v2.mp3"
files+=("$work/tagged_lame.mp3" "$work/tagged_id3v2.mp3")
# A Kelvo stream: a tone and a noise band on a silent MPEG-1 carrier, and the bundled demo.
cat >"$work/kel.script" <<'EOF'
gap 1
full nb=1 res=2 tone0=46 g0 t0=164 n0=164 g1 t0=164 n0=164
short
repeat 300
EOF
"$bin/kelvo-mux" --silent 1 44100 2 "$work/kel.script" "$work/tone.kel"
files+=("$work/tone.kel" "$root/data/demo.kel" "$root/data/sample.mp3")

# The length of each file as the plug-in tells it.
lengths=()
for f in "${files[@]}"; do
  ms="$("$bin/kelvo-play" --info --fast -o /dev/null "$f" 2>/dev/null | sed -n 's/^length: \([0-9]*\) ms$/\1/p')"
  [ -n "$ms" ] && [ "$ms" -gt 0 ] || { echo "soak: no length for $f" >&2; exit 1; }
  lengths+=("$ms")
done

# --- The playlist: files in random order, each with its own events --------------------------
RANDOM="$seed"
target_ms=$((minutes * 60000))
planned_ms=0
entries=0
stops=0
seeks=0
pauses=0
: >"$work/playlist.txt"
# A random number in [0, n) into r, from two draws for n beyond 32767; not in a subshell,
# which would draw from a seed of its own.
pick() { r=$(((RANDOM * 32768 + RANDOM) % $1)); }
while [ "$planned_ms" -lt "$target_ms" ]; do
  pick ${#files[@]}
  i=$r
  len=${lengths[$i]}
  events=""
  played=$len
  if [ $((RANDOM % 2)) -eq 0 ]; then
    pick "$len"
    at=$r
    pick "$len"
    to=$r
    events+="--seek $to@$at "
    seeks=$((seeks + 1))
    played=$((at + len - to))
  fi
  if [ $((RANDOM % 4)) -eq 0 ]; then
    pick "$len"
    events+="--pause $((10 + RANDOM % 90))@$r "
    pauses=$((pauses + 1))
  fi
  if [ $((RANDOM % 8)) -eq 0 ]; then
    pick "$len"
    at=$r
    events+="--stop $at "
    stops=$((stops + 1))
    [ "$at" -lt "$played" ] && played=$at
  fi
  echo "$events${files[$i]}" >>"$work/playlist.txt"
  planned_ms=$((planned_ms + played))
  entries=$((entries + 1))
done
echo "soak: ${#files[@]} files, $entries plays ($seeks with a seek, $pauses with a pause," \
  "$stops with a stop), about $((planned_ms / 60000)) minutes of audio; build $build"

# --- The run: one process, its resident memory sampled ----------------------------------------
if [ "$sanitizers" -eq 1 ]; then
  # A quarantine of 1 MB, full within the first seconds: with the default 256 MB the freed
  # blocks held back for use-after-free checks look like growth for most of the run. Leaks
  # are still found at exit.
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
fi
start=$(date +%s%3N)
"$bin/kelvo-play" --fast --playlist "$work/playlist.txt" -o /dev/null 2>"$work/log.txt" &
pid=$!
: >"$work/rss.txt"
timed_out=0
while kill -0 "$pid" 2>/dev/null; do
  elapsed=$(($(date +%s%3N) - start))
  rss=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$pid/status" 2>/dev/null || true)
  [ -n "$rss" ] && echo "$elapsed $rss" >>"$work/rss.txt"
  if [ "$elapsed" -gt $((timeout * 1000)) ]; then
    timed_out=1
    kill -TERM "$pid" 2>/dev/null || true
    break
  fi
  sleep "$interval"
done
status=0
wait "$pid" || status=$?
wall_ms=$(($(date +%s%3N) - start))
wall=$(awk -v ms="$wall_ms" 'BEGIN { printf "%.1f", ms / 1000 }')

# --- The figures and the verdict ----------------------------------------------------------------
failures=()
[ "$timed_out" -eq 1 ] && failures+=("the playlist did not end within $timeout s")
[ "$status" -ne 0 ] && failures+=("kelvo-play exited with status $status")
if grep -qE 'AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:' \
  "$work/log.txt"; then
  failures+=("a sanitizer reported")
fi
grep -q 'check failed' "$work/log.txt" && failures+=("kelvo-play reported a failed check")
summaries=$(grep -c ' samples written to ' "$work/log.txt" || true)
ended=$(grep -cE 'end-of-stream message seen|stopped at [0-9]+ ms' "$work/log.txt" || true)
[ "$summaries" -ne "$entries" ] && failures+=("$summaries of $entries plays finished")
[ "$ended" -ne "$summaries" ] && failures+=("$((summaries - ended)) plays did not end")
played_s=$(sed -n 's/.*: \([0-9]*\) Hz, .*, \([0-9]*\) samples written to .*/\2 \1/p' \
  "$work/log.txt" | awk '{ if ($2 > 0) s += $1 / $2 } END { printf "%.1f", s }')

samples=$(wc -l <"$work/rss.txt")
if [ "$samples" -lt 3 ]; then
  failures+=("only $samples memory samples; give a smaller --interval or more --minutes")
  figures=""
else
  figures=$(awk -v wall="$wall" -v played="$played_s" '
    { t[NR] = $1 / 1000; r[NR] = $2 }
    END {
      min = r[1]; max = r[1]
      for (i = 1; i <= NR; i++) { if (r[i] < min) min = r[i]; if (r[i] > max) max = r[i] }
      # From the sample at 10 % of the wall time on (the start-up is not growth), the growth is
      # that of the least-squares line through the samples: the noise of a few pages in one sample
      # neither fails nor hides it.
      k = 1; while (k < NR && t[k] < 0.1 * wall) k++
      n = NR - k + 1; st = 0; sr = 0
      for (i = k; i <= NR; i++) { st += t[i]; sr += r[i] }
      stt = 0; str = 0
      for (i = k; i <= NR; i++) { stt += (t[i] - st / n) ^ 2; str += (t[i] - st / n) * (r[i] - sr / n) }
      slope = stt > 0 ? str / stt : 0
      growth = slope * (t[NR] - t[k])
      span = (t[NR] - t[k]) / wall * played / 3600
      per_hour = span > 0 ? growth / span : 0
      printf "%d %d %d %d %d %.0f %.0f %.1f %.4f\n", r[1], min, max, r[NR], r[k], growth, per_hour,
        t[k], (t[NR] - t[k]) / wall
    }' "$work/rss.txt")
fi

echo "soak: $wall s of wall time, $played_s s of audio played in $summaries plays," \
  "$samples memory samples every $interval s"
if [ -n "$figures" ]; then
  read -r first min max last at10 growth per_hour t10 share <<<"$figures"
  echo "soak: VmRSS first $first kB, min $min kB, max $max kB, last $last kB"
  echo "soak: after the first 10 % ($at10 kB at $t10 s): growth $growth kB by the fitted line" \
    "($((last - at10)) kB sample to sample), $per_hour kB per played hour"
  limit=$max_growth_kb
  if [ "$sanitizers" -eq 1 ]; then
    # Each play ends its decode thread, and the sanitizer runtime keeps about 300 bytes for
    # every thread that ended (as much in a bare program that starts and joins threads).
    runtime_kb=$(awk -v n="$summaries" -v share="$share" 'BEGIN { printf "%d", n * share * 320 / 1024 }')
    limit=$((max_growth_kb + runtime_kb))
    echo "soak: the limit is $max_growth_kb kB and $runtime_kb kB for the sanitizer runtime's" \
      "records of the threads of the plays after the first 10 %"
  fi
  [ "$growth" -gt "$limit" ] && failures+=("memory grew $growth kB (at most $limit)")
fi
if [ ${#failures[@]} -gt 0 ]; then
  for f in "${failures[@]}"; do echo "soak: FAILED: $f" >&2; done
  grep -E 'Sanitizer|runtime error:|check failed|cannot|note:' "$work/log.txt" | head -20 >&2 || true
  exit 1
fi
echo "soak: passed"
