#!/usr/bin/env bash
# Builds the programs for 64-bit Windows with MinGW-w64 (no compiler warning
# may appear) into build-windows/, checks that the .exe files need nothing
# beyond Windows itself, carry their manifest and version, and come out
# byte for byte the same from a second build; runs the black-box suite but
# the big tests, and the fuzz tests, against them under wine; checks that the samples and
# the real models come out as from the host build; makes the zip and runs
# the recipes of its README.txt in cmd, in a fresh wine prefix
# (scripts/windows-readme.sh).
#
#   scripts/windows.sh [HOST_BUILD_DIR]
#
# HOST_BUILD_DIR (default build, built here when it is missing) is the Linux
# build to compare with. The wine prefix is the project's own,
# ~/.cache/tilestack-tools/wine, or TOOLS_WINEPREFIX: never the caller's
# WINEPREFIX. A wine server that was running already is left running.
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=; [ "$(id -u)" -eq 0 ] || sudo=sudo
host=${1:-build}
out=build-windows

need=()
command -v x86_64-w64-mingw32-g++ >/dev/null || need+=(g++-mingw-w64-x86-64)
command -v wine >/dev/null || need+=(wine wine64)
command -v tmux >/dev/null || need+=(tmux)
command -v unzip >/dev/null || need+=(unzip)
if [ ${#need[@]} -gt 0 ]; then
  $sudo apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y "${need[@]}"
fi
export WINEDEBUG=-all TOOL_RUNNER=wine
export WINEPREFIX=${TOOLS_WINEPREFIX:-$HOME/.cache/tilestack-tools/wine}
mkdir -p "$WINEPREFIX"
work=$(mktemp -d)
# A tmux server of this run's own, so that two runs never share one.
tmuxsock=$work/tmux
started=
cleanup() {
  [ ! -S "$tmuxsock" ] || tmux -S "$tmuxsock" kill-server 2>/dev/null || true
  rm -rf "$work"
  [ -z "$started" ] || wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
# A server kept running: otherwise every run of a program pays seconds for
# its start, and a server started under a test's file size limit would
# inherit the limit. Status 2: one runs for this prefix already.
if wineserver -p </dev/null >/dev/null 2>&1; then started=1; fi
wineboot -i >/dev/null 2>&1

fail() { echo "windows: $*" >&2; exit 1; }

build() {
  cmake -S . -B "$1" --toolchain cmake/mingw-w64-x86_64.cmake >/dev/null
  local log
  log=$(cmake --build "$1" -j4 2>&1) || { echo "$log"; exit 1; }
  if grep -q -E '(^|: )warning:' <<<"$log"; then
    echo "$log"
    fail "the build in $1 has warnings"
  fi
}
# Waits for the background job PID and shows its output, LOG; its status.
shown() {
  local status=0
  wait "$1" || status=$?
  cat "$2"
  return "$status"
}
# The build and the second one of the same source, which must give the same
# bytes, at once: they share nothing but the sources.
build "$out" >"$work/build" 2>&1 &
first=$!
build "$out-again" >"$work/build-again" 2>&1 &
again=$!
status=0
shown "$first" "$work/build" || status=1
shown "$again" "$work/build-again" || status=1
[ "$status" -eq 0 ] || exit 1
tools=(tilestack FRAMENUDGE artinfo md2info tilekvx voxkvx)

for tool in "${tools[@]}"; do
  exe=$out/$tool.exe
  # Nothing beyond what every Windows has.
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | sort | tr '\n' ' ')
  [ "$dlls" = "KERNEL32.dll msvcrt.dll " ] || fail "$exe needs $dlls"
  # The manifest is stored as text, the version strings in UTF-16.
  grep -q 'longPathAware' "$exe" || fail "$exe has no manifest"
  grep -q 'level="asInvoker"' "$exe" || fail "$exe does not run as the invoker"
  version=$(sed -n 's/^project(tilestack-tools VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  python3 - "$exe" "$version" <<'EOF' || fail "$exe has no version resource"
import sys
data = open(sys.argv[1], "rb").read()
for s in ("FileVersion", sys.argv[2], "tilestack tools"):
    assert s.encode("utf-16-le") in data, s
EOF
done

# The same source gives the same bytes.
for tool in "${tools[@]}"; do
  cmp "$out/$tool.exe" "$out-again/$tool.exe" || fail "$tool.exe differs between two builds"
done

# Every run under wine is counted, and every retry of wine's own failure.
retries=$work/retries runs=$work/runs
: >"$retries"; : >"$runs"
export TOOLS_WINE_RETRIES=$retries TOOLS_WINE_RUNS=$runs
# The first program a new prefix starts sets up its desktop; let that be
# no test's.
wine "$out/tilestack.exe" >/dev/null

ctest --test-dir "$out" --output-on-failure -j4 -LE big
scripts/skipped-tests.sh "$out"
# Then the fuzz tests, all at once, each in the background with its output
# kept until it ends; not beside the suite, whose runs at once must each
# win their turn with the file within a bound while one wine server serves
# them all. Fewer cases than the sanitizer build's 3000: under wine each
# run costs many times more, and the cases are the same generator's.
fuzz=(--cases "${FUZZ_CASES:-1000}" --workers "${FUZZ_WORKERS:-2}")
fuzzing=()
fuzz_at_once() {  # TOOL SCRIPT BINARY
  python3 "tests/$2" "$1" "$out/$3" "${fuzz[@]}" >"$work/fuzz-$1" 2>&1 &
  fuzzing+=("$1:$!")
}
fuzz_at_once tilestack fuzz.py tilestack.exe
fuzz_at_once framenudge fuzz.py FRAMENUDGE.exe
fuzz_at_once artinfo fuzz_info.py artinfo.exe
fuzz_at_once md2info fuzz_info.py md2info.exe
fuzz_at_once tilekvx fuzz_info.py tilekvx.exe
fuzz_at_once voxkvx fuzz_vox.py voxkvx.exe
status=0
for job in "${fuzzing[@]}"; do
  shown "${job#*:}" "$work/fuzz-${job%%:*}" || status=1
done
[ "$status" -eq 0 ] || fail "a fuzz test failed under wine"

# Lines on a console are Unicode: wine's console on a terminal shows them.
mkdir "$work/console"
cp examples/tiles.art "$work/console/модель.art"
tmux -S "$tmuxsock" new-session -d -x 200 -y 10 \
  "cd '$work/console' && wine '$PWD/$out/artinfo.exe' модель.art > /dev/tty; sleep 60"
for _ in $(seq 100); do
  screen=$(tmux -S "$tmuxsock" capture-pane -p)
  grep -q 'bytes: ' <<<"$screen" && break
  sleep 0.2
done
tmux -S "$tmuxsock" kill-server
grep -q '239 bytes: модель.art' <<<"$screen" || fail "the console shows: $screen"

# The samples and the real models give the same bytes and lines as on the
# host.
if [ ! -x "$host/tilestack" ]; then
  cmake -S . -B "$host" >/dev/null
  cmake --build "$host" -j4 >/dev/null
fi
scripts/sample-outputs.sh "$host" "$work/host"
scripts/sample-outputs.sh "$out" "$work/windows" wine
diff -r "$work/host" "$work/windows"

# The zip a Windows user downloads.
rm -f "$out"/tilestack-tools-*-win64.zip
(
  cd "$out"
  cpack >/dev/null
)
zip=$(ls "$out"/tilestack-tools-*-win64.zip)
listing=$(unzip -Z1 "$zip" | sed 's|^[^/]*/||' | LC_ALL=C sort | tr '\n' ' ')
expected="FRAMENUDGE.exe LICENSE.txt README.txt artinfo.exe chair.vox cube.md2 md2info.exe palette.dat tilekvx.exe tiles.art tilestack.exe voxkvx.exe "
[ "$listing" = "$expected" ] || fail "the zip holds $listing"
tops=$(unzip -Z1 "$zip" | cut -d/ -f1 | sort -u)
[ "$tops" = "$(basename "$zip" .zip)" ] || fail "the zip's top folders are $tops"
unzip -q "$zip" -d "$work/unpacked"
folder=$(ls -d "$work"/unpacked/*)
python3 - "$folder/README.txt" "$folder/LICENSE.txt" <<'EOF' || fail "README.txt or LICENSE.txt is not CR LF text"
import sys
for name in sys.argv[1:]:
    data = open(name, "rb").read()
    assert data.count(b"\n") == data.count(b"\r\n") > 10, name
EOF

# README.txt's folder is the one the zip unpacks to, in its unpacking
# step and in its PATH step.
top="C:\\Users\\you\\tools\\$(basename "$folder")"
[ "$(grep -c -F "$top" "$folder/README.txt")" -ge 2 ] || fail "README.txt does not name $top"

# README.txt's recipes as printed, at cmd's prompt, in a fresh prefix: the
# first command, the floor for one model, the PATH step and the loops
# over a folder of models.
scripts/windows-readme.sh "$zip" "$host"

# Wine's own failures, retried, are held to a budget: more of them than
# wine makes is a fault of the programs' that looks like wine's. Measured
# over 10 runs of the suite: 12 retries in 62,377 runs (1.9 in 10,000; at
# most 4 in one suite), every one a silent status 1, no hang; an ld.so
# assertion was seen once later. The budget is three times that rate, 6
# per 10,000 runs, and at least 6.
n_runs=$(wc -l <"$runs") n_retries=$(wc -l <"$retries")
budget=$(( (n_runs * 6 + 9999) / 10000 ))
[ "$budget" -ge 6 ] || budget=6
budget=${TOOLS_WINE_RETRY_BUDGET:-$budget}
echo "windows: $n_runs runs under wine, $n_retries retried (budget $budget)"
[ "$n_retries" -eq 0 ] || sed 's/^/  /' "$retries"
[ "$n_retries" -le "$budget" ] || fail "more retries than wine's own failures explain"
echo "windows: built without warnings and reproducibly, tests pass under wine, outputs match the host's; $zip"
