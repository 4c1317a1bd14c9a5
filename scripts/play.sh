#!/usr/bin/env bash
# Sets up, builds and plays a file through the plug-in, as the player host would,
# into a WAV file (the bundled Kelvo demo when no file is given).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh" --native
(cd "$root" && cmake --preset release >/dev/null &&
  cmake --build --preset release -j "$(nproc)" --target kelvo-play in_kelvo >/dev/null)
exec "$root/build/release/bin/kelvo-play" "$@"
