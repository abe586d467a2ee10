#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian (an error or a warning
# fails), installs it with apt-get as a user would, checks that the manual
# pages and the programs work and that the description names every
# program, that the README's removal recipe for a "cmake --install" removes
# that install and leaves the package whole (dpkg -V), even after cpack has
# run again, then removes the package again as a user would. A
# tilestack-tools package that was installed before is repacked first
# (dpkg-repack) and put back afterwards. Needs root (or sudo) and apt-get.
#
#   scripts/check-deb.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
sudo=; [ "$(id -u)" -eq 0 ] || sudo=sudo

if [ ! -x "$build/tilestack" ]; then
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" -j4 >/dev/null
fi
rm -f "$build"/*.deb
(
  cd "$build"
  cpack -G DEB >/dev/null
)
deb=$(ls "$build"/tilestack-tools_*.deb)

# What Debian expects of a package: lintian finds no error and no warning.
command -v lintian >/dev/null ||
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq lintian >/dev/null
findings=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
echo "lintian: ${findings:-no findings}"
grep -q -E '^[EW]: ' <<<"$findings" && { echo "check-deb: lintian finds errors or warnings" >&2; exit 1; }
work=$(mktemp -d)
if dpkg-query -W -f='${Status}' tilestack-tools 2>/dev/null | grep -q 'ok installed'; then
  command -v dpkg-repack >/dev/null ||
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq dpkg-repack >/dev/null
  mkdir "$work/before"
  (
    cd "$work/before"
    $sudo dpkg-repack tilestack-tools >/dev/null
  )
fi
restore() {
  $sudo apt-get remove -y -qq tilestack-tools >/dev/null 2>&1 || true
  for old in "$work"/before/*.deb; do
    if [ -e "$old" ]; then
      $sudo dpkg -i "$old" >/dev/null
    fi
  done
  rm -rf "$work"
}
trap restore EXIT
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --allow-downgrades "./$deb" >/dev/null

fail() { echo "check-deb: $*" >&2; exit 1; }
[ "$(command -v tilestack)" = /usr/bin/tilestack ] || fail "tilestack is not in /usr/bin"
[ "$(command -v FRAMENUDGE)" = /usr/bin/FRAMENUDGE ] || fail "FRAMENUDGE is not in /usr/bin"
[ "$(command -v artinfo)" = /usr/bin/artinfo ] || fail "artinfo is not in /usr/bin"
[ "$(command -v md2info)" = /usr/bin/md2info ] || fail "md2info is not in /usr/bin"
[ "$(command -v tilekvx)" = /usr/bin/tilekvx ] || fail "tilekvx is not in /usr/bin"
[ "$(command -v voxkvx)" = /usr/bin/voxkvx ] || fail "voxkvx is not in /usr/bin"
MANWIDTH=100 man tilestack | grep -q 'Tilenum out of range in art file' || fail "man tilestack"
MANWIDTH=100 man FRAMENUDGE | grep -q 'by Quenvale' || fail "man FRAMENUDGE"
MANWIDTH=100 man artinfo | grep -q 'Tile is empty: no picture written' || fail "man artinfo"
MANWIDTH=100 man md2info | grep -q 'Triangle names a vertex the model lacks' || fail "man md2info"
MANWIDTH=100 man tilekvx | grep -q 'Palette file is shorter than 768 bytes' || fail "man tilekvx"
MANWIDTH=100 man voxkvx | grep -q 'Palette file has a byte above 63: not a 6-bit palette' || fail "man voxkvx"

cp examples/tiles.art examples/palette.dat examples/cube.md2 examples/chair.vox "$work"
(cd "$work" && tilestack tiles.art 3 2) || fail "tilestack failed"
[ "$(stat -c %s "$work/output.vox")" -eq 906 ] || fail "output.vox is not 906 bytes"
[ "$(tilestack)" = "tilestack <artfile.art> <tilenum> <depth> [palette.dat] [output.vox]" ] || fail "tilestack usage"
lines=$(cd "$work" && FRAMENUDGE cube.md2 raised.md2 16 | wc -l)
[ "$lines" -eq 8 ] || fail "FRAMENUDGE printed $lines frame lines, not 8"
cmp -s "$work/cube.md2" "$work/raised.md2" && fail "FRAMENUDGE changed nothing"
[ "$(stat -c %s "$work/raised.md2")" -eq "$(stat -c %s "$work/cube.md2")" ] || fail "raised.md2 changed size"
(cd "$work" && artinfo -b 3 tile.bmp tiles.art) || fail "artinfo failed"
[ "$(head -c 2 "$work/tile.bmp")" = BM ] || fail "artinfo wrote no BMP"
[ "$(cd "$work" && md2info -z cube.md2)" = 0 ] || fail "md2info -z cube.md2 is not 0"
line=$(cd "$work" && tilekvx -d 4 -D tiles.def 23 tiles.art) || fail "tilekvx failed"
[ "$line" = "23: 4x7x9, 102 voxels, 23.kvx" ] || fail "tilekvx printed $line"
[ "$(stat -c %s "$work/23.kvx")" -eq 1084 ] || fail "23.kvx is not 1084 bytes"
[ "$(cat "$work/tiles.def")" = 'voxel "23.kvx" { tile 23 }' ] || fail "tilekvx wrote no definition line"
line=$(cd "$work" && voxkvx -q -b -t 1234 chair.vox chair.kvx) || fail "voxkvx failed"
[ "$line" = 'voxel "chair.kvx" { tile 1234 }' ] || fail "voxkvx printed $line"
(cd "$work" && voxkvx chair.kvx chair2.vox) || fail "voxkvx could not write the KVX back as .vox"
[ "$(head -c 4 "$work/chair2.vox")" = "VOX " ] || fail "voxkvx wrote no .vox"

# Every program the package holds has its manual page and is named in the
# package's description.
programs=$(dpkg -L tilestack-tools | sed -n 's|^/usr/bin/||p')
description=$(dpkg-query -W -f='${Description}' tilestack-tools)
for tool in $programs; do
  [ -e "/usr/share/man/man1/$tool.1.gz" ] || fail "$tool has no manual page"
  grep -q -w -- "$tool" <<<"$description" || fail "the description does not name $tool"
done

# An install of the same build beside the package, a package made again
# (which rewrites install_manifest.txt with the package's paths), then the
# README's removal recipe: the install is gone, the package untouched.
local=$work/local
cmake --install "$build" --prefix "$local" >/dev/null
(
  cd "$build"
  cpack -G DEB >/dev/null
)
cmake -P "$local/share/tilestack-tools/uninstall.cmake" >/dev/null
left=$(find "$local" -type f)
[ -z "$left" ] || fail "the removal recipe left $left"
changed=$($sudo dpkg -V tilestack-tools 2>&1)
[ -z "$changed" ] || fail "after the removal recipe, dpkg -V says: $changed"

# The README's way to remove the package removes every program.
$sudo apt-get remove -y -qq tilestack-tools >/dev/null
for tool in $programs; do
  [ ! -e "/usr/bin/$tool" ] || fail "apt-get remove tilestack-tools left /usr/bin/$tool"
done
echo "check-deb: $deb installs and is removed again; the manual pages and the programs work"
