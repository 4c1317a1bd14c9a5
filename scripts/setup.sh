#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, when it is missing:
# the native tool chain and test tools, and for the Windows plug-in the i686 MinGW
# compilers and Wine (32-bit, hence the i386 architecture), and clang with its sanitizer and
# libFuzzer runtimes for the fuzz preset. With --native, only what the native build, its
# tools and the encoder need.
set -euo pipefail
packages=(cmake g++ make pkg-config libgtest-dev lame sox mpg123 ffmpeg python3
  python3-mutagen id3v2 help2man)
# The encoder's libraries, and what its quality tests render and measure their clips with.
packages+=(libmp3lame-dev libsndfile1-dev libsoxr-dev libfftw3-dev fluidsynth fluid-soundfont-gm
  espeak-ng python3-numpy python3-matplotlib)
native=0
if [ "${1:-}" = "--native" ]; then
  native=1
else
  packages+=(g++-mingw-w64-i686 wine wine32:i386 nsis clang libclang-rt-14-dev)
  packages+=(xvfb) # a display for the plug-in's settings dialog under Wine
fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
    exit 1
  fi
  # Only 32-bit Wine needs the i386 architecture.
  if [ "$native" = 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
