#!/usr/bin/env bash
# Runs the recipes of the Windows zip's README.txt as printed, at cmd's
# prompt under wine, in a fresh wine prefix as on a new machine: the first
# command, a tile by its number and by its position, and the floor recipe
# for one model in the unpacked folder; then,
# in a folder of models elsewhere, the PATH step and the folder loops.
# Loops at the prompt take %m, not a batch file's %%m.
#
#   scripts/windows-readme.sh ZIP HOST_BUILD_DIR
#
# HOST_BUILD_DIR is a Linux build whose programs make the expected files.
# Called by scripts/windows.sh; needs wine and unzip.
set -euo pipefail
zip=$(realpath "$1")
host=$(realpath "$2")
work=$(mktemp -d)
trap 'WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
export WINEDEBUG=-all WINEPREFIX=$work/prefix
fail() { echo "windows-readme: $*" >&2; exit 1; }

unzip -q "$zip" -d "$work/unpacked"
folder=$(ls -d "$work"/unpacked/*)
readme=$folder/README.txt
# The lines README.txt shows, indented by two blanks, by how they begin.
readme_line() { sed -n "s|^  \($1.*\)\r\$|\1|p" "$readme" | head -1; }
first=$(grep -A6 'This first command' "$readme" | sed -n 's/^     \(tilestack .*\)\r$/\1/p' | head -1)
raise=$(readme_line 'FRAMENUDGE cube.md2 cube-raised.md2 ')
offset=$(readme_line 'md2info -z cube-raised.md2')
floor_one=$(readme_line 'FRAMENUDGE cube-raised.md2 cube-floor.md2 ')
setpath=$(readme_line 'set PATH=%PATH%;')
mkfloor=$(readme_line 'mkdir floor')
floor_all=$(readme_line 'for %m in (\*.md2) do ')
mkraised=$(readme_line 'mkdir raised')
raise_all=$(readme_line 'for %f in (\*.md2) do ')
by_number=$(readme_line 'artinfo -t ')
by_position=$(readme_line 'artinfo -b ')
for line in first raise offset floor_one setpath mkfloor floor_all mkraised raise_all by_number by_position; do
  [ -n "${!line}" ] || fail "README.txt lacks its $line line"
done

# One line for each cmd: the first program a line starts takes the rest
# of the piped input with it. A question from cmd (copy asks before it
# replaces a file) would wait for ever: a time limit. said prints what cmd
# printed, the prompt (which the first line follows) taken away.
at_prompt() {
  (
    cd "$1"
    printf '%s\r\nexit\r\n' "$2" | timeout 120 wine cmd >"$work/said" 2>&1
  ) || fail "cmd failed on: $2"
}
said() { tr -d '\r' <"$work/said" | sed 's/^[A-Z]:\\[^>]*>//'; }
wineboot -i >/dev/null 2>&1

# In the programs' folder.
(cd "$folder" && wine cmd /c "$first" </dev/null >/dev/null)
"$host/tilestack" "$folder/tiles.art" 0 8 "$folder/palette.dat" "$work/checker.vox"
cmp "$folder/checker.vox" "$work/checker.vox" || fail "'$first' made no checker.vox, or another"
# One tile by its number and by its position: the same picture.
at_prompt "$folder" "$by_number"
mv "$folder/arrow.bmp" "$work/by-number.bmp"
at_prompt "$folder" "$by_position"
cmp "$work/by-number.bmp" "$folder/arrow.bmp" || fail "'$by_number' and '$by_position' draw different pictures"
"$host/artinfo" -t 23 "$work/arrow.bmp" "$folder/tiles.art" "$folder/palette.dat" >/dev/null
cmp "$work/arrow.bmp" "$folder/arrow.bmp" || fail "'$by_position' draws another picture than tile 23"
at_prompt "$folder" "$raise"
at_prompt "$folder" "$offset"
number=${floor_one##* }
said | grep -q -x -F -e "$number" || fail "'$offset' prints no $number"
at_prompt "$folder" "$floor_one"
cmp "$folder/cube.md2" "$folder/cube-floor.md2" || fail "'$floor_one' made no cube-floor.md2 equal to cube.md2"

# In a folder of models of its own, the programs on the PATH as the
# README's PATH step puts them: one on the floor, one raised (with a blank
# in its name), one that md2info cannot read, one whose output cannot be
# written (a folder stands at its name).
models=$work/models
mkdir "$models"
cp "$folder/cube.md2" "$models/cube.md2"
cp "$folder/cube-raised.md2" "$models/raised cube.md2"
cp "$folder/cube-raised.md2" "$models/stuck.md2"
printf IDP2 >"$models/broken.md2"
top='C:\Users\you\tools\'$(basename "$folder")
[[ $setpath == *"$top" ]] || fail "the PATH step names no $top"
setpath=${setpath%"$top"}$(winepath -w "$folder")
at_prompt "$models" "$mkfloor"
mkdir "$models/floor/stuck.md2"
at_prompt "$models" "$setpath& $floor_all"
grep -q -x -F 'Not an MD2 file: broken.md2' <<<"$(said)" || fail "the floor loop does not name broken.md2: $(said)"
grep -q -x -F 'stuck.md2: FRAMENUDGE failed, not put on the floor' <<<"$(said)" ||
  fail "the floor loop does not name stuck.md2: $(said)"
for model in cube.md2 "raised cube.md2"; do
  cmp "$folder/cube.md2" "$models/floor/$model" || fail "the floor loop made no floor\\$model equal to cube.md2"
done
[ ! -e "$models/floor/broken.md2" ] || fail "the floor loop copied a model md2info cannot read"
[ -d "$models/floor/stuck.md2" ] || fail "the floor loop replaced a folder"

# The same loop in a batch file, %%m and %%z for %m and %z, as README.txt
# says: the same models on the floor.
batch=$work/batch
mkdir "$batch"
cp "$models"/*.md2 "$batch"
mkdir "$batch/floor"
printf '@echo off\r\n%s\r\n%s\r\n' "$setpath" "$(sed 's/%\([mz]\)/%%\1/g' <<<"$floor_all")" >"$batch/floor.bat"
(cd "$batch" && wine cmd /c floor.bat </dev/null >"$work/said" 2>&1) || fail "floor.bat failed"
grep -q -x -F 'Not an MD2 file: broken.md2' <<<"$(said)" || fail "floor.bat does not name broken.md2: $(said)"
for model in cube.md2 "raised cube.md2" stuck.md2; do
  cmp "$folder/cube.md2" "$batch/floor/$model" || fail "floor.bat made no floor\\$model equal to cube.md2"
done

at_prompt "$models" "$mkraised"
at_prompt "$models" "$setpath& $raise_all"
grep -q -x -F 'broken.md2: not raised' <<<"$(said)" || fail "the raising loop does not name broken.md2: $(said)"
"$host/FRAMENUDGE" "$models/cube.md2" "$work/raised.md2" 1.5 >/dev/null
cmp "$work/raised.md2" "$models/raised/cube.md2" || fail "the raising loop made no raised\\cube.md2, or another"
echo "windows-readme: README.txt's recipes work at cmd's prompt"
