#!/usr/bin/env bash
# The Debian package as a user installs it, on this machine (root, as on a fresh CI machine):
# builds BUILD_DIR (default build/release), makes the package with `cpack -G DEB`, installs it
# with dpkg -i, runs the installed kelvo-decode and its manual page, builds the consumer
# against /usr (scripts/consumer_test.sh --installed /usr), then removes the package with
# dpkg -r and checks that nothing it installed is left: every file and link dpkg -L listed
# is gone, and every folder of the list that was not there before.
# Usage: scripts/package_test.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
package=in-kelvo
fail() {
  echo "package_test: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "dpkg -i needs root"
status() { dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true; }
if [ "$(status)" = "install ok installed" ]; then
  fail "$package is installed already: remove it (dpkg -r $package) to test a fresh install"
fi

cmake --build "$build" -j "$(nproc)" >/dev/null
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$build/packages" >"$build/cpack-deb.log" 2>&1) ||
  fail "cpack failed: see $build/cpack-deb.log"
deb=$(find "$build/packages" -maxdepth 1 -name "${package}_*.deb")
[ -f "$deb" ] || fail "cpack made no ${package}_*.deb in $build/packages"
echo "package: $deb"
dpkg-deb -f "$deb" Package Version Depends

work=$(mktemp -d /tmp/kelvo-package.XXXXXX)
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then dpkg --purge "$package" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The folders of the package that exist before it is installed are not its own to remove.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | grep -v '^$' |
  while read -r path; do
    if [ -d "$path" ]; then echo "$path"; fi
  done >"$work/folders-before"

dpkg -i "$deb"
installed=1
dpkg -L "$package" >"$work/listed"
version=$(kelvo-decode --version)
echo "installed: $version"
[ "$version" = "kelvo-decode $(dpkg-deb -f "$deb" Version)" ] ||
  fail "kelvo-decode --version says '$version'"
[ "$(command -v kelvo-decode)" = /usr/bin/kelvo-decode ] || fail "kelvo-decode is not /usr/bin's"
for page in /usr/share/man/man1/kelvo-{decode,play,mux,bench}.1.gz; do
  grep -qx "$page" "$work/listed" || fail "the package has no $page"
done
# As man shows it where man-db is installed, else the roff (help2man writes \- for -).
if command -v man >/dev/null; then
  shown=$(man -l /usr/share/man/man1/kelvo-decode.1.gz 2>/dev/null)
else
  shown=$(gzip -dc /usr/share/man/man1/kelvo-decode.1.gz | sed 's/\\-/-/g')
fi
grep -q -- '--replaygain' <<<"$shown" || fail "the page kelvo-decode.1.gz shows no --replaygain"
echo "ok  kelvo-decode and its manual page"

bash "$root/scripts/consumer_test.sh" --installed /usr

dpkg -r "$package"
installed=0
[ "$(status)" != "install ok installed" ] || fail "$package is still installed"
left=0
while read -r path; do
  [ -n "$path" ] && [ "$path" != /. ] || continue
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    grep -qx "$path" "$work/folders-before" && continue
  fi
  if [ -e "$path" ] || [ -L "$path" ]; then
    echo "left after dpkg -r: $path" >&2
    left=1
  fi
done <"$work/listed"
[ "$left" -eq 0 ] || fail "files of the package are left"
echo "ok  removed: none of the $(grep -c . "$work/listed") paths dpkg -L listed is left"
# dpkg -r keeps the package's record (its postrm) until a purge: no trace on this machine.
dpkg --purge "$package" >/dev/null
echo "package_test: all passed"
