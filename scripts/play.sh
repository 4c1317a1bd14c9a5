#!/usr/bin/env bash
# Sets up, builds and decodes a file (the bundled sample when none is given) to WAV.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
(cd "$root" && cmake --preset release >/dev/null &&
  cmake --build --preset release -j "$(nproc)" --target kelvo-decode >/dev/null)
exec "$root/build/release/bin/kelvo-decode" "$@"
