#!/usr/bin/env bash
# Checks that the sources are clang-format clean and clang-tidy clean. Needs a configured build
# folder for the compile commands (default build/ci); a mingw-w64 build folder checks the Windows
# sources with the same checks, against mingw-w64's headers.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}

# The tracked sources; outside a git checkout (or without git), every source under the folders.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t sources < <(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' \
    'fuzz/*.cpp' 'fuzz/*.hpp' 'bench/*.cpp' 'bench/*.hpp')
else
  mapfile -t sources < <(find src tests fuzz bench -type f \( -name '*.cpp' -o -name '*.hpp' \) | sort)
fi
# An empty list would make every check below pass without looking at anything.
[ ${#sources[@]} -gt 0 ] || { echo "lint: no sources found" >&2; exit 1; }
clang-format --dry-run --Werror "${sources[@]}"

# clang finds neither the target nor the C++ library of a mingw-w64 g++ by itself: the target is
# named, and the compiler's own C++ and Windows header folders are passed (not GCC's intrinsics,
# which clang brings its own of).
tidy_arguments=()
compiler=$(sed -n 's/^ *"command": "\([^ ]*\) .*/\1/p;T;q' "$build/compile_commands.json")
case "$compiler" in
  *mingw32-g++*)
    # GCC's own warning options (-Wno-maybe-uninitialized) are unknown to clang, an error
    # under -Werror.
    tidy_arguments+=(-extra-arg-before=--target=x86_64-w64-mingw32 -extra-arg=-Wno-unknown-warning-option)
    mapfile -t folders < <("$compiler" -xc++ -E -v /dev/null 2>&1 |
      sed -n '/#include <...> search starts here/,/End of search list/{/^ /s/^ //p}' |
      grep -v -E '/lib/gcc/[^/]+/[^/]+/include(-fixed)?$')
    [ ${#folders[@]} -gt 0 ] || { echo "lint: $compiler names no header folders" >&2; exit 1; }
    for folder in "${folders[@]}"; do
      tidy_arguments+=("-extra-arg=-isystem$(realpath "$folder")")
    done
    ;;
esac
run-clang-tidy-14 -p "$build" -quiet "${tidy_arguments[@]}" "$PWD/src/" >"$build/clang-tidy.log" 2>&1 || {
  sed 's/\x1b\[[0-9;]*m//g' "$build/clang-tidy.log" | grep -E "(warning|error):" | sort -u
  echo "clang-tidy found problems (full log: $build/clang-tidy.log)"
  exit 1
}
echo "lint: clean ($build)"
