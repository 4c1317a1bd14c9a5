#!/usr/bin/env bash
# The plug-in's settings dialog as a real window under Wine, on a virtual X display. Builds, in
# the mingw32 BUILD_DIR (default build/mingw32), in_kelvo.dll and config_dialog_check.exe, and
# runs the check in a private Wine prefix under BUILD_DIR: a host window answering the ini-path
# request loads the DLL, opens Config, works the dialog's controls from a second thread, takes
# a screenshot, presses OK and Cancel, and plays data/demo.kel with the settings chosen (see
# plugin/tests/config_dialog_check.cpp). The screenshot is kept as BUILD_DIR/config_dialog.png.
# Exits 77 (skipped) when wine or xvfb-run is not installed.
# Usage: scripts/config_dialog_test.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/mingw32}
for tool in wine xvfb-run; do
  if ! command -v "$tool" >/dev/null; then
    echo "config_dialog_test: skipped: $tool is not installed (scripts/setup.sh installs it)"
    exit 77
  fi
done

[ -f "$build/CMakeCache.txt" ] || cmake --preset mingw32 -B "$build" >/dev/null
build=$(cd "$build" && pwd)
cmake --build "$build" -j "$(nproc)" --target in_kelvo config_dialog_check >/dev/null

export WINEPREFIX=$build/dialog-wineprefix WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml='
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-dialog-XXXXXX")
trap 'rm -rf "$work"' EXIT
windows() { echo "Z:${1//\//\\}"; }

# The prefix is made on the same display the check runs on; wineserver -w waits for every
# process of the prefix before the display goes.
status=0
xvfb-run -a -s '-screen 0 1024x768x24' bash -c '
  wine wineboot --init >/dev/null 2>&1
  # No window manager here: Wine draws the frames and captions itself.
  wine reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1
  wineserver -w
  status=0
  wine "$@" || status=$?
  wineserver -w
  exit $status' _ "$build/bin/config_dialog_check.exe" "$(windows "$build/bin/in_kelvo.dll")" \
  "$(windows "$work")" "$(windows "$root/data/demo.kel")" "$(windows "$work/dialog.bmp")" ||
  status=$?

if [ -f "$work/dialog.bmp" ]; then
  # A PNG of the 24-bit bottom-up BMP the check wrote, by the standard library alone.
  python3 - "$work/dialog.bmp" "$build/config_dialog.png" <<'EOF'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
offset, = struct.unpack_from("<I", data, 10)
width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
assert bits == 24 and height > 0
stride = (width * 3 + 3) & ~3
rows = []
for y in range(height - 1, -1, -1):
    row = data[offset + y * stride: offset + y * stride + width * 3]
    rows.append(b"\0" + bytes(b for i in range(0, len(row), 3) for b in (row[i + 2], row[i + 1], row[i])))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
open(sys.argv[2], "wb").write(png)
EOF
  echo "config_dialog_test: screenshot $build/config_dialog.png"
fi
[ "$status" -eq 0 ] || {
  echo "config_dialog_test: failed" >&2
  exit 1
}
echo "config_dialog_test: all passed"
