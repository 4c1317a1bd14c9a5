#!/usr/bin/env bash
# Line coverage the fuzz targets reach, from a build of them with clang's source-based coverage
# (build/fuzz-cov: libFuzzer, no sanitizers). For each target it prints the lines covered of the
# decoding library (core/ engine/ layer3/ enhance/ stream/) linked into the target, of the
# target's own surface, and at the end of the whole library over all targets together.
#   --ci      runs each target as scripts/fuzz.sh --ci does: from its seeds and fixtures, for
#             KELVO_FUZZ_RUNS runs (default 2000), new entries dropped.
#   --corpus  replays each target's corpus in build/fuzz/corpus/<target>/ (what a long run of
#             scripts/fuzz.sh --hours left there) and its fixtures once.
# Not part of the test run; needs clang and llvm-cov (scripts/setup.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build/fuzz-cov
corpus=$root/${KELVO_FUZZ_BUILD:-build/fuzz}/corpus
runs=${KELVO_FUZZ_RUNS:-2000}
mode=${1:-}
case $mode in
  --ci | --corpus) ;;
  *) echo "usage: $0 --ci | --corpus" >&2; exit 2 ;;
esac
profdata=$(command -v llvm-profdata || ls /usr/bin/llvm-profdata-* 2>/dev/null | head -1)
cov=$(command -v llvm-cov || ls /usr/bin/llvm-cov-* 2>/dev/null | head -1)
[ -n "$profdata" ] && [ -n "$cov" ] || { echo "llvm-profdata and llvm-cov are needed" >&2; exit 1; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DKELVO_SANITIZE=fuzzer-no-link -DKELVO_BUILD_TESTS=OFF \
  -DKELVO_BUILD_FUZZ=ON -DKELVO_BUILD_ENCODER=OFF \
  -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_targets >/dev/null

library=(core engine layer3 enhance stream)
surface() {
  case $1 in
    decoder) echo "core engine layer3" ;;
    enhancement) echo "enhance engine/ancillary_data.cpp" ;;
    stream | stream_parsers) echo "stream" ;;
    plugin) echo "plugin" ;;
    mux_script) echo "tools/mux" ;;
    *) echo "" ;;
  esac
}

# Lines covered, "covered/total (percent)", of the given folders or files.
# bin may be "first -object second ...".
lines_of() {
  local bin=$1 data=$2
  shift 2
  local paths=()
  for p in "$@"; do paths+=("$root/$p"); done
  # shellcheck disable=SC2086
  "$cov" report $bin -instr-profile="$data" "${paths[@]}" 2>/dev/null |
    awk '/^TOTAL/ { total = $8; missed = $9; if (total > 0)
      printf "%d/%d lines (%.1f %%)", total - missed, total, 100 * (total - missed) / total }'
}

objects=""
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for bin in "$build"/bin/*_fuzz; do
  target=$(basename "$bin" _fuzz)
  fixtures=()
  [ -d "$root/tests/fuzz_fixtures/$target" ] && fixtures=("$root/tests/fuzz_fixtures/$target")
  mkdir -p "$scratch/$target/new" "$scratch/$target/seeds"
  if [ "$mode" = --ci ]; then
    # The seeds only, as the CI run starts from them.
    [ -d "$corpus/$target" ] &&
      find "$corpus/$target" -name 'seed-*' -exec cp {} "$scratch/$target/seeds/" \;
    dirs=("$scratch/$target/new" "$scratch/$target/seeds" "${fixtures[@]}")
    args=(-runs="$runs")
  else
    dirs=("$scratch/$target/seeds" "${fixtures[@]}")
    [ -d "$corpus/$target" ] && dirs+=("$corpus/$target")
    args=(-runs=0)
  fi
  LLVM_PROFILE_FILE="$scratch/$target/%p.profraw" "$bin" -timeout=30 -rss_limit_mb=2048 \
    -print_final_stats=1 -seed=1 "${args[@]}" "${dirs[@]}" >"$scratch/$target.log" 2>&1 || {
    echo "$target: the run failed, see its log:" >&2
    tail -20 "$scratch/$target.log" >&2
    exit 1
  }
  "$profdata" merge -sparse "$scratch/$target"/*.profraw -o "$scratch/$target.profdata"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$target.log")
  # shellcheck disable=SC2046
  echo "$target: ${execs:-?} runs; library $(lines_of "$bin" "$scratch/$target.profdata" \
    "${library[@]}"); own surface $(lines_of "$bin" "$scratch/$target.profdata" $(surface "$target"))"
  objects="${objects:+$objects -object }$bin"
done
"$profdata" merge -sparse "$scratch"/*.profdata -o "$scratch/all.merged"
echo "all targets: library $(lines_of "$objects" "$scratch/all.merged" "${library[@]}")"
