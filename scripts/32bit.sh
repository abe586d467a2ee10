#!/usr/bin/env bash
# Builds the programs as 32-bit x86 programs with Debian's i686 cross
# compiler, linked statically so that they run on the 64-bit host, and runs
# the suite but the big tests against them: file positions past 2 GiB must
# work there too.
#
#   scripts/32bit.sh
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=; [ "$(id -u)" -eq 0 ] || sudo=sudo

if ! command -v i686-linux-gnu-g++ >/dev/null; then
  $sudo apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y g++-i686-linux-gnu
fi
cmake -S . -B build-i686 -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=i686 \
  -DCMAKE_CXX_COMPILER=i686-linux-gnu-g++ -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null
cmake --build build-i686 -j4
# ELF class byte: 1 is 32-bit.
for tool in tilestack voxkvx; do
  [ "$(od -An -tx1 -j4 -N1 build-i686/$tool | tr -d ' ')" = 01 ] || { echo "$tool is not a 32-bit binary" >&2; exit 1; }
done
ctest --test-dir build-i686 --output-on-failure -j4 -LE big
scripts/skipped-tests.sh build-i686
echo "32-bit: the suite passes against the i686 build"
