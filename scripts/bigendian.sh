#!/usr/bin/env bash
# Builds the programs for a big-endian target (s390x) with Debian's cross
# compiler and runs the black-box tests but the big ones against them under
# qemu-user, then checks that they write the same bytes as the host build
# for the samples.
#
#   scripts/bigendian.sh [HOST_BUILD_DIR]
#
# HOST_BUILD_DIR (default build, built here when it is missing) is the
# native build to compare with.
set -euo pipefail
cd "$(dirname "$0")/.."
host=${1:-build}
sudo=; [ "$(id -u)" -eq 0 ] || sudo=sudo

if ! command -v s390x-linux-gnu-g++ >/dev/null || ! command -v qemu-s390x >/dev/null; then
  $sudo apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y g++-s390x-linux-gnu qemu-user
fi
export TOOL_RUNNER="qemu-s390x -L /usr/s390x-linux-gnu"

cmake -S . -B build-s390x -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=s390x \
  -DCMAKE_CXX_COMPILER=s390x-linux-gnu-g++ >/dev/null
cmake --build build-s390x -j4
# ELF data encoding byte: 2 is big-endian.
for tool in tilestack voxkvx; do
  [ "$(od -An -tx1 -j5 -N1 build-s390x/$tool | tr -d ' ')" = 02 ] || { echo "$tool is not a big-endian binary" >&2; exit 1; }
done
ctest --test-dir build-s390x -j4 --output-on-failure -LE big
scripts/skipped-tests.sh build-s390x

# The samples give the same bytes and lines on both hosts.
if [ ! -x "$host/tilestack" ]; then
  cmake -S . -B "$host" >/dev/null
  cmake --build "$host" -j4 --target tilestack FRAMENUDGE artinfo md2info tilekvx voxkvx >/dev/null
fi
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
scripts/sample-outputs.sh "$host" "$work/native"
scripts/sample-outputs.sh build-s390x "$work/s390x" $TOOL_RUNNER
diff -r "$work/native" "$work/s390x"
echo "big-endian: tests pass under qemu-s390x and the outputs match the host's byte for byte"
