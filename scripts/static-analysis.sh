#!/usr/bin/env bash
# clang-tidy (checks in .clang-tidy), cppcheck and clang-format on every C++
# source, windows.cpp for the MinGW-w64 target; any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
sources=(src/cmd/*.cpp src/kvx/*.cpp src/vox/*.cpp src/art/*.cpp src/md2/*.cpp src/io/*.cpp src/base/*.cpp src/platform/posix.cpp bench/*.cpp)

cmake -S . -B build-lint -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=OFF >/dev/null
# clang itself counts the warnings of every header it read, most of them
# outside the project and filtered out: only findings are shown.
status=0
out=$(clang-tidy --quiet -p build-lint "${sources[@]}" 2>&1) || status=$?
grep -v -E '^[0-9]+ warnings? generated\.$' <<<"$out" || true
[ "$status" -eq 0 ] || { echo "static analysis: clang-tidy found the above" >&2; exit 1; }

# windows.cpp, for MinGW-w64's target, with its C++ and Windows headers.
mingw=x86_64-w64-mingw32
cxx=$(dirname "$($mingw-g++ -print-file-name=include/c++/cstddef 2>/dev/null || true)")
[ -f "$cxx/cstddef" ] || { echo "static analysis: no $mingw-g++ (Debian g++-mingw-w64-x86-64) to analyse windows.cpp for" >&2; exit 1; }
out=$(clang-tidy --quiet src/platform/windows.cpp -- --target=$mingw -std=c++20 -nostdinc++ \
  -isystem "$cxx" -isystem "$cxx/$mingw" -isystem "/usr/$mingw/include" 2>&1) || status=$?
grep -v -E '^[0-9]+ warnings? generated\.$' <<<"$out" || true
[ "$status" -eq 0 ] || { echo "static analysis: clang-tidy found the above in windows.cpp" >&2; exit 1; }

cppcheck --enable=warning,style,performance,portability --std=c++20 --error-exitcode=1 \
  --inline-suppr --quiet "${sources[@]}"
cppcheck --enable=warning,style,performance,portability --std=c++20 --error-exitcode=1 \
  --inline-suppr --quiet --platform=win64 -D_WIN32 -D_WIN64 src/platform/windows.cpp

clang-format --dry-run --Werror "${sources[@]}" src/platform/*.h src/platform/windows.cpp src/io/*.h src/base/*.h src/md2/*.h src/art/*.h src/kvx/*.h src/vox/*.h tests/*.cpp
echo "static analysis: clang-tidy, cppcheck and clang-format found nothing"
