#!/usr/bin/env bash
# Sets up, builds and runs every test: the Windows plug-in cross-built first (the native tests
# check it under Wine), then the optimised build, the address and undefined-behaviour
# sanitizer build, the consumer build against the installed library, the Debian package and
# the Windows installer, the plug-in's tests under the thread sanitizer, and a short run of
# every fuzz target (scripts/fuzz.sh --ci).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
export KELVO_REQUIRE_WINDOWS=1
cmake --preset mingw32 >/dev/null
cmake --build --preset mingw32 -j "$jobs"
for preset in release debug-asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
# The library as another project consumes it: installed, found by CMake and pkg-config.
bash scripts/consumer_test.sh build/release
# The Debian package installed, used and removed; the Windows zip and installer under Wine.
bash scripts/package_test.sh build/release
bash scripts/installer_test.sh build/mingw32
bash scripts/config_dialog_test.sh build/mingw32
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target kelvo_tests
ctest --preset tsan -j "$jobs" -R '^Plugin'
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target fuzz_targets
bash scripts/make_fuzz_corpus.sh
bash scripts/fuzz.sh --ci
