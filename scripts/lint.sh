#!/usr/bin/env bash
# Checks that the sources are clang-format clean and clang-tidy clean. Needs a configured build
# folder for the compile commands (default build/ci).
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
run-clang-tidy-14 -p "$build" -quiet "$PWD/src/" >"$build/clang-tidy.log" 2>&1 || {
  grep -E "(warning|error):" "$build/clang-tidy.log" | sort -u
  echo "clang-tidy found problems (full log: $build/clang-tidy.log)"
  exit 1
}
echo "lint: clean"
