#!/usr/bin/env bash
# Runs the fuzz targets of the fuzz build (build/fuzz/bin/*_fuzz) on their corpora
# (build/fuzz/corpus/<target>/, from scripts/make_fuzz_corpus.sh) and their saved findings
# (tests/fuzz_fixtures/<target>/).
#   --ci        every target for a fixed number of runs, two at a time; new corpus entries are
#               dropped. A target that finds a fault fails the script with its output.
#   --hours H   every target in turn for H hours (fractions allowed) on all cores; new corpus
#               entries stay in build/fuzz/corpus/<target>/, findings go to
#               build/fuzz/artifacts/<target>/, the workers' logs to build/fuzz/logs/<target>/.
# KELVO_FUZZ_RUNS overrides the runs per target of --ci, KELVO_FUZZ_CORES the cores of --hours,
# KELVO_FUZZ_BUILD the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/${KELVO_FUZZ_BUILD:-build/fuzz}
# Chosen so that all targets of --ci together take about a minute on two cores.
runs=${KELVO_FUZZ_RUNS:-2000}
common=(-timeout=30 -rss_limit_mb=2048 -print_final_stats=1)

usage() {
  echo "usage: $0 --ci | --hours H" >&2
  exit 2
}

targets=()
for bin in "$build"/bin/*_fuzz; do
  [ -x "$bin" ] && targets+=("$bin")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/bin (cmake --preset fuzz && cmake --build --preset fuzz)" >&2
  exit 1
fi

inputs() {
  local target=$1
  [ -d "$build/corpus/$target" ] && echo "$build/corpus/$target"
  [ -d "$root/tests/fuzz_fixtures/$target" ] && echo "$root/tests/fuzz_fixtures/$target"
  return 0
}

# One target for the CI run; its output goes to $scratch/<target>.log.
ci_one() {
  local bin=$1 target
  target=$(basename "$bin" _fuzz)
  mkdir -p "$scratch/$target/new" "$scratch/$target/artifacts"
  local start=$SECONDS
  local dirs
  mapfile -t dirs < <(inputs "$target")
  if "$bin" "${common[@]}" -runs="$runs" -artifact_prefix="$scratch/$target/artifacts/" \
    "$scratch/$target/new" "${dirs[@]}" >"$scratch/$target.log" 2>&1; then
    local execs cov
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$target.log")
    cov=$(grep -o 'DONE *cov: [0-9]* ft: [0-9]*' "$scratch/$target.log" | sed 's/DONE *//')
    echo "$target: $execs runs, $cov, $((SECONDS - start)) s"
  else
    echo "$target: FAILED" >&2
    cat "$scratch/$target.log" >&2
    return 1
  fi
}

case ${1:-} in
  --ci)
    [ $# -eq 1 ] || usage
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    failed=0
    running=0
    for bin in "${targets[@]}"; do
      if [ $running -ge 2 ]; then
        wait -n || failed=1
        running=$((running - 1))
      fi
      ci_one "$bin" &
      running=$((running + 1))
    done
    while [ $running -gt 0 ]; do
      wait -n || failed=1
      running=$((running - 1))
    done
    exit $failed
    ;;
  --hours)
    [ $# -eq 2 ] || usage
    seconds=$(awk -v h="$2" 'BEGIN { s = int(h * 3600); if (s < 1) exit 1; print s }') || usage
    cores=${KELVO_FUZZ_CORES:-$(nproc)}
    for bin in "${targets[@]}"; do
      target=$(basename "$bin" _fuzz)
      mkdir -p "$build/corpus/$target" "$build/artifacts/$target" "$build/logs/$target"
      mapfile -t dirs < <(inputs "$target")
      echo "$target: $seconds s on $cores cores"
      # The workers write their logs into the working directory.
      (cd "$build/logs/$target" &&
        "$bin" "${common[@]}" -jobs="$cores" -workers="$cores" -max_total_time="$seconds" \
          -artifact_prefix="$build/artifacts/$target/" "${dirs[@]}") || true
      found=$(find "$build/artifacts/$target" -type f | wc -l)
      echo "$target: $found finding(s) in $build/artifacts/$target"
    done
    ;;
  *)
    usage
    ;;
esac
