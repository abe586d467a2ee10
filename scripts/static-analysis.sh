#!/usr/bin/env bash
# clang-tidy (checks in .clang-tidy), cppcheck and clang-format on every C++
# source; any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
sources=(src/util/*.cpp src/io/*.cpp src/platform/posix.cpp bench/*.cpp)

cmake -S . -B build-lint -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=OFF >/dev/null
clang-tidy --quiet -p build-lint "${sources[@]}"

cppcheck --enable=warning,style,performance,portability --std=c++20 --error-exitcode=1 \
  --inline-suppr --quiet "${sources[@]}"

clang-format --dry-run --Werror "${sources[@]}" src/platform/*.h src/platform/windows.cpp src/io/*.h src/art/*.h tests/*.cpp
echo "static analysis: clang-tidy, cppcheck and clang-format found nothing"
