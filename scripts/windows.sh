#!/usr/bin/env bash
# Builds both programs for 64-bit Windows with MinGW-w64 (no warning may
# appear), runs the whole black-box suite and the fuzz tests against the
# .exe files under wine, checks that the samples and the real models come
# out byte for byte as from the host build, and makes the Windows zip.
#
#   scripts/windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=; [ "$(id -u)" -eq 0 ] || sudo=sudo

if ! command -v x86_64-w64-mingw32-g++ >/dev/null || ! command -v wine >/dev/null; then
  $sudo apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y g++-mingw-w64-x86-64 wine wine64
fi
export WINEDEBUG=-all TOOL_RUNNER=wine
# A wine prefix of the project's own, set up once, with its server kept
# running: otherwise every run of a program pays seconds for the start-up,
# and a server started under a test's file size limit inherits the limit.
export WINEPREFIX=${WINEPREFIX:-$HOME/.cache/tilestack-tools/wine}
mkdir -p "$WINEPREFIX"
wineserver -k 2>/dev/null || true
wineserver -p
wineboot -i >/dev/null 2>&1
work=$(mktemp -d)
trap 'rm -rf "$work"; wineserver -k 2>/dev/null || true' EXIT

rm -rf build-win
cmake -S . -B build-win --toolchain cmake/mingw-w64-x86_64.cmake >/dev/null
log=$(cmake --build build-win -j4 2>&1) || { echo "$log"; exit 1; }
if grep -q -i 'warning' <<<"$log"; then
  echo "$log"
  echo "windows: the build has warnings" >&2
  exit 1
fi

# The .exe files need nothing beyond what every Windows has.
for exe in build-win/*.exe; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | sort | tr '\n' ' ')
  [ "$dlls" = "KERNEL32.dll msvcrt.dll " ] || { echo "windows: $exe needs $dlls" >&2; exit 1; }
done

# The first program a new prefix starts sets up its desktop; let that be
# no test's.
wine build-win/tilestack.exe >/dev/null

ctest --test-dir build-win --output-on-failure -j4
scripts/skipped-tests.sh build-win
for tool in tilestack framenudge; do
  exe=build-win/$tool.exe; [ $tool = framenudge ] && exe=build-win/FRAMENUDGE.exe
  python3 tests/fuzz.py $tool "$exe" --cases "${FUZZ_CASES:-3000}"
done

# The samples and the real models give the same bytes and lines as on the host.
cmake -S . -B build >/dev/null && cmake --build build -j4 --target tilestack FRAMENUDGE artinfo >/dev/null
scripts/sample-outputs.sh build "$work/host"
scripts/sample-outputs.sh build-win "$work/windows" wine
diff -r "$work/host" "$work/windows"

(cd build-win && cpack >/dev/null)
zip=$(ls build-win/tilestack-tools-*-win64.zip)
[ -s "$zip" ] || { echo "windows: no $zip" >&2; exit 1; }
echo "windows: built without warnings, tests pass under wine, outputs match the host's; $zip"
