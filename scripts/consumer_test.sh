#!/usr/bin/env bash
# The library as another project uses it. Installs BUILD_DIR (default build/release, built
# first) into a temporary prefix, then builds examples/decode_to_wav.c outside the tree:
#   - with CMake, find_package(kelvo CONFIG): kelvo::kelvo and kelvo::kelvo_shared;
#   - with pkg-config alone: `--static` against a copy of the prefix without the shared
#     library (so Libs.private has to be enough), and plainly against the shared library;
#   - with CMake, add_subdirectory on the source tree.
# Each program decodes the files in data/ to the same bytes as the installed kelvo-decode.
# Usage: scripts/consumer_test.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
jobs=$(nproc)
work=$(mktemp -d /tmp/kelvo-consumer.XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "consumer_test: $*" >&2
  exit 1
}

cmake --build "$build" -j "$jobs" >/dev/null
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
pc=$(find "$prefix" -name kelvo.pc)
[ -n "$pc" ] || fail "no kelvo.pc installed"
libdir=$(dirname "$(dirname "$pc")")
export PKG_CONFIG_PATH=$(dirname "$pc")
version=$("$prefix/bin/kelvo-decode" --version)
[ "$version" = "kelvo-decode $(pkg-config --modversion kelvo)" ] ||
  fail "kelvo-decode says '$version', kelvo.pc $(pkg-config --modversion kelvo)"
echo "installed $version into $prefix"

# Every file in data/ decoded by the installed kelvo-decode, the reference for each program.
inputs=("$root"/data/*)
for input in "${inputs[@]}"; do
  "$prefix/bin/kelvo-decode" "$input" -o "$work/$(basename "$input").reference.wav" 2>/dev/null
done

# check NAME PROGRAM [ENVIRONMENT...]: PROGRAM decodes every input as kelvo-decode does.
check() {
  local name=$1 program=$2
  shift 2
  for input in "${inputs[@]}"; do
    local out=$work/$(basename "$input").$name.wav
    env "$@" "$program" "$input" "$out" || fail "$name: $program failed on $input"
    cmp -s "$out" "$work/$(basename "$input").reference.wav" ||
      fail "$name: $input decodes to other bytes than with kelvo-decode"
  done
  echo "ok  $name: ${#inputs[@]} file(s) as kelvo-decode"
}

# links_shared PROGRAM yes|no: whether PROGRAM needs libkelvo.so by its soname.
links_shared() {
  local needed
  needed=$(readelf -d "$1" | grep -c 'NEEDED.*libkelvo\.so\.[0-9]' || true)
  if [ "$2" = yes ]; then [ "$needed" -eq 1 ]; else [ "$needed" -eq 0 ]; fi ||
    fail "$1: shared libkelvo needed: expected $2"
}

example=$root/examples/decode_to_wav.c

# 1. CMake, installed package.
cmake -S "$root/examples/consumer" -B "$work/package" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/package" -j "$jobs" >/dev/null
links_shared "$work/package/decode_to_wav_static" no
links_shared "$work/package/decode_to_wav_shared" yes
check find_package-static "$work/package/decode_to_wav_static"
check find_package-shared "$work/package/decode_to_wav_shared"

# 2. pkg-config alone.
static_prefix=$work/static-prefix
cp -a "$prefix" "$static_prefix"
find "$static_prefix" -name 'libkelvo.so*' -delete
flags=$(pkg-config --define-variable=prefix="$static_prefix" --cflags --libs --static kelvo)
echo "pkg-config --cflags --libs --static kelvo: $flags"
cc "$example" $flags -o "$work/pkg-static"
links_shared "$work/pkg-static" no
check pkg-config-static "$work/pkg-static"
flags=$(pkg-config --cflags --libs kelvo)
echo "pkg-config --cflags --libs kelvo: $flags"
cc "$example" $flags -o "$work/pkg-shared"
links_shared "$work/pkg-shared" yes
check pkg-config-shared "$work/pkg-shared" LD_LIBRARY_PATH="$libdir"

# 3. CMake, add_subdirectory on the source tree.
cmake -S "$root/examples/consumer" -B "$work/subdirectory" -DKELVO_SOURCE_TREE="$root" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/subdirectory" -j "$jobs" >/dev/null
[ ! -e "$work/subdirectory/in_kelvo/bin/kelvo-decode" ] ||
  fail "add_subdirectory built the tools too"
check add_subdirectory-static "$work/subdirectory/decode_to_wav_static"
check add_subdirectory-shared "$work/subdirectory/decode_to_wav_shared"
echo "consumer_test: all passed"
