#!/usr/bin/env bash
# Writes what the programs of one build make of the bundled samples and the
# real models in tests/data, with their printed lines, into OUT_DIR, so that
# two builds (two hosts, two platforms) can be compared with diff -r.
#
#   scripts/sample-outputs.sh BUILD_DIR OUT_DIR [RUNNER...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1 out=$2
shift 2
exe=; [ -e "$build/tilestack.exe" ] && exe=.exe
# Windows programs end their lines with CR LF; the comparison is of the text.
run() { "$@" | tr -d '\r'; }
mkdir -p "$out"
run "$@" "$build/tilestack$exe" examples/tiles.art 0 8 examples/palette.dat "$out/checker.vox" > "$out/checker.txt"
run "$@" "$build/tilestack$exe" examples/tiles.art 1 3 examples/palette.dat "$out/gradient.vox" > "$out/gradient.txt"
run "$@" "$build/FRAMENUDGE$exe" examples/cube.md2 "$out/cube.md2" -2.75 > "$out/cube.txt"
run "$@" "$build/artinfo$exe" examples/tiles.art > "$out/tiles.txt"
run "$@" "$build/artinfo$exe" -b 0 "$out/tile0.bmp" examples/tiles.art examples/palette.dat > "$out/tile0.txt"
# Every tile of the samples as KVX, the empty one included, at three depths
# and three pivots. Run in OUT_DIR, so that the lines and the definitions
# name the models alike on every host.
root=$(pwd) bin=$(cd "$build" && pwd)
(cd "$out" && run "$@" "$bin/tilekvx$exe" -d 5 -p "$root/examples/palette.dat" -o tile%d-d5.kvx \
  -D tiles-d5.def 20-23 "$root/examples/tiles.art") > "$out/tiles-d5.txt"
(cd "$out" && run "$@" "$bin/tilekvx$exe" -d 1 -b -p "$root/examples/palette.dat" -o tile%d-d1.kvx \
  20-23 "$root/examples/tiles.art") > "$out/tiles-d1.txt"
(cd "$out" && run "$@" "$bin/tilekvx$exe" -d 256 -P 3.5,-1.25,0.001 -p "$root/examples/palette.dat" \
  -o arrow-d256.kvx 23 "$root/examples/tiles.art") > "$out/arrow-d256.txt"
# The chair sample's scene as KVX and as .vox, and the KVX back as .vox.
(cd "$out" && run "$@" "$bin/voxkvx$exe" -l "$root/examples/chair.vox" | sed "s|^$root/||") > "$out/chair.list"
(cd "$out" && run "$@" "$bin/voxkvx$exe" -b -t 5 -p "$root/examples/palette.dat" "$root/examples/chair.vox" \
  chair.kvx) > "$out/chair-kvx.txt"
(cd "$out" && run "$@" "$bin/voxkvx$exe" "$root/examples/chair.vox" chair.vox) > "$out/chair-vox.txt"
(cd "$out" && run "$@" "$bin/voxkvx$exe" tile23-d5.kvx tile23-d5.vox) > "$out/tile23-vox.txt"
run "$@" "$build/artinfo$exe" -s "$out/sheet.bmp" examples/tiles.art examples/palette.dat > "$out/sheet.txt"
for m in tests/data/*.md2; do
  name=$(basename "$m")
  run "$@" "$build/FRAMENUDGE$exe" "$m" "$out/$name" 12.5 > "$out/$name.txt"
done
for m in tests/data/*.md2 examples/cube.md2 examples/walker.md2; do
  name=$(basename "$m")
  # The listing names the file as given; the same on every host.
  run "$@" "$build/md2info$exe" "$m" > "$out/$name.info"
  run "$@" "$build/md2info$exe" -z "$m" > "$out/$name.z"
  run "$@" "$build/md2info$exe" -b 0 "$out/$name.bmp" "$m" > "$out/$name.bmp.txt"
done
