#!/usr/bin/env bash
# clang-tidy (checks in .clang-tidy), cppcheck and clang-format on every C++
# source; any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
sources=(src/util/*.cpp src/md2/*.cpp src/io/*.cpp src/platform/posix.cpp bench/*.cpp)

cmake -S . -B build-lint -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=OFF >/dev/null
# clang itself counts the warnings of every header it read, most of them
# outside the project and filtered out: only findings are shown.
status=0
out=$(clang-tidy --quiet -p build-lint "${sources[@]}" 2>&1) || status=$?
grep -v -E '^[0-9]+ warnings? generated\.$' <<<"$out" || true
[ "$status" -eq 0 ] || { echo "static analysis: clang-tidy found the above" >&2; exit 1; }

cppcheck --enable=warning,style,performance,portability --std=c++20 --error-exitcode=1 \
  --inline-suppr --quiet "${sources[@]}"

clang-format --dry-run --Werror "${sources[@]}" src/platform/*.h src/platform/windows.cpp src/io/*.h src/md2/*.h src/art/*.h tests/*.cpp
echo "static analysis: clang-tidy, cppcheck and clang-format found nothing"
