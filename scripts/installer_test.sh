#!/usr/bin/env bash
# The Windows packages under Wine. Builds, in the mingw32 BUILD_DIR (default build/mingw32),
# the plug-in, the tools, the release zip (cpack) and the NSIS installer (target
# kelvo_installer), then in a private Wine prefix under BUILD_DIR:
#   - the zip's executables start from the unpacked folder (their runtime DLLs are in it);
#   - a fake player folder registered as the player's installer does (its uninstall key),
#     the installer run silently (/S): in_kelvo.dll lands in its Plugins folder, the same
#     bytes as built, with the uninstaller; the uninstaller run silently removes both and
#     its own uninstall entry;
#   - the same with /D= naming another folder, which wins over the registry;
#   - the same with only the player's own key (HKCU\Software\Winamp) naming its folder.
# Usage: scripts/installer_test.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/mingw32}
fail() {
  echo "installer_test: $*" >&2
  exit 1
}
for tool in wine makensis cpack; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup.sh installs it)"
done

[ -f "$build/CMakeCache.txt" ] || cmake --preset mingw32 -B "$build" >/dev/null
build=$(cd "$build" && pwd)
targets=(in_kelvo kelvo-play kelvo-decode kelvo-mux kelvo_installer)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null
(cd "$build" && cpack -B "$build/packages" >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
zip=$build/packages/in_kelvo-$version-win32.zip
installer=$build/in_kelvo-$version-setup.exe
[ -f "$zip" ] || fail "no $zip"
[ -f "$installer" ] || fail "no $installer"

# A 32-bit prefix of its own: the installer is 32-bit and sees the registry as reg.exe does.
export WINEPREFIX=$build/installer-wineprefix WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml='
wine wineboot --init >/dev/null 2>&1
wineserver -w
drive=$WINEPREFIX/drive_c

work=$drive/kelvo-zip
rm -rf "$work"
mkdir -p "$work"
(cd "$work" && cmake -E tar xf "$zip")
for exe in "$work"/*.exe; do
  name=$(basename "$exe" .exe)
  out=$(wine "$exe" --version 2>/dev/null | tr -d '\r') || fail "$name.exe from the zip does not start"
  [ "$out" = "$name $version" ] || fail "$name.exe --version says '$out'"
  echo "ok  zip: $name.exe --version: $out"
done
rm -rf "$work"

host_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Winamp'
own_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\in_kelvo'

# check_install CASE FOLDER [INSTALLER OPTIONS...]: installs, checks, uninstalls, checks.
# FOLDER is the player's folder under C:\.
check_install() {
  local name=$1 folder=$2
  shift 2
  local plugins=$drive/$folder/Plugins shown=${folder//\//\\}
  wine "$installer" /S "$@" || fail "$name: the installer failed"
  wineserver -w
  cmp -s "$plugins/in_kelvo.dll" "$build/bin/in_kelvo.dll" ||
    fail "$name: in_kelvo.dll is not in C:\\$shown\\Plugins"
  [ -f "$plugins/Uninstall-in_kelvo.exe" ] || fail "$name: no uninstaller in the Plugins folder"
  wine reg query "$own_key" /v UninstallString >/dev/null 2>&1 ||
    fail "$name: no uninstall entry of its own"
  echo "ok  $name: installed into C:\\$shown\\Plugins"
  # The uninstaller copies itself away and runs from there: wait for every process.
  wine "$plugins/Uninstall-in_kelvo.exe" /S || fail "$name: the uninstaller failed"
  wineserver -w
  [ ! -e "$plugins/in_kelvo.dll" ] || fail "$name: in_kelvo.dll is left after uninstalling"
  [ ! -e "$plugins/Uninstall-in_kelvo.exe" ] || fail "$name: the uninstaller is left"
  [ -f "$drive/$folder/winamp.exe" ] || fail "$name: the uninstaller removed the player"
  ! wine reg query "$own_key" >/dev/null 2>&1 || fail "$name: the uninstall entry is left"
  echo "ok  $name: uninstalled, the player's folder as before"
}

# The fake player: its folder with a Plugins folder holding another plug-in, and the entry its
# installer writes.
make_player() {
  mkdir -p "$drive/$1/Plugins"
  : >"$drive/$1/winamp.exe"
  : >"$drive/$1/Plugins/in_other.dll"
}
rm -rf "$drive/Players"
make_player 'Players/Fake Winamp'
make_player 'Players/Chosen'
make_player 'Players/Own Key'
wine reg add "$host_key" /v UninstallString /d '"C:\Players\Fake Winamp\UninstWA.exe"' /f \
  >/dev/null 2>&1 || fail "reg add failed"
wineserver -w

check_install registry 'Players/Fake Winamp'
[ -f "$drive/Players/Fake Winamp/Plugins/in_other.dll" ] || fail "another plug-in was removed"
check_install /D= 'Players/Chosen' '/D=C:\Players\Chosen'
[ ! -e "$drive/Players/Fake Winamp/Plugins/in_kelvo.dll" ] || fail "/D= did not win"

wine reg delete "$host_key" /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Winamp' /ve /d 'C:\Players\Own Key' /f >/dev/null 2>&1 ||
  fail "reg add failed"
wineserver -w
check_install own-key 'Players/Own Key'
wine reg delete 'HKCU\Software\Winamp' /f >/dev/null 2>&1
wineserver -w
rm -rf "$drive/Players"
echo "installer_test: all passed"
