#!/usr/bin/env bash
# The library as another project uses it. Installs BUILD_DIR (default build/release, built
# first) into a temporary prefix, then builds examples/decode_to_wav.c outside the tree:
#   - with CMake, find_package(kelvo CONFIG): kelvo::kelvo and kelvo::kelvo_shared;
#   - with pkg-config alone: `--static` against a copy of the prefix without the shared
#     library (so Libs.private has to be enough), and plainly against the shared library;
#   - with CMake, add_subdirectory on the source tree.
# Each program decodes the files in data/ to the same bytes as the installed kelvo-decode.
# With --installed PREFIX, the install already in PREFIX (as /usr from the Debian package,
# scripts/package_test.sh) is used instead, and nothing is built or installed.
# Usage: scripts/consumer_test.sh [BUILD_DIR] | --installed PREFIX
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
installed=
if [ "${1:-}" = --installed ]; then
  installed=${2:?--installed needs the prefix}
else
  build=$(cd "${1:-$root/build/release}" && pwd)
fi
jobs=$(nproc)
work=$(mktemp -d /tmp/kelvo-consumer.XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "consumer_test: $*" >&2
  exit 1
}

if [ -n "$installed" ]; then
  prefix=$installed
else
  cmake --build "$build" -j "$jobs" >/dev/null
  prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" >/dev/null
fi
pc=$(find "$prefix"/lib* "$prefix"/share -name kelvo.pc -path '*/pkgconfig/*' 2>/dev/null | head -n 1)
[ -n "$pc" ] || fail "no kelvo.pc installed"
libdir=$(dirname "$(dirname "$pc")")
export PKG_CONFIG_PATH=$(dirname "$pc")
version=$("$prefix/bin/kelvo-decode" --version)
[ "$version" = "kelvo-decode $(pkg-config --modversion kelvo)" ] ||
  fail "kelvo-decode says '$version', kelvo.pc $(pkg-config --modversion kelvo)"
if [ -n "$installed" ]; then
  echo "using $version in $prefix"
else
  echo "installed $version into $prefix"
fi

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

# 2. pkg-config alone. The static prefix: the headers, the archive and kelvo.pc only.
static_prefix=$work/static-prefix
includedir=$(pkg-config --variable=includedir kelvo)
mkdir -p "$static_prefix/${libdir#"$prefix"/}/pkgconfig" "$static_prefix/${includedir#"$prefix"/}"
cp -a "$includedir"/. "$static_prefix/${includedir#"$prefix"/}"
cp -a "$libdir/libkelvo.a" "$static_prefix/${libdir#"$prefix"/}"
cp -a "$pc" "$static_prefix/${libdir#"$prefix"/}/pkgconfig"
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
