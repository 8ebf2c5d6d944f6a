#!/usr/bin/env bash
# Builds the program in a release configuration and makes its Debian package with CPack.
#   scripts/package-deb.sh [-B BUILD_FOLDER] [-DVARIABLE=VALUE ...]
# The folder defaults to build/package-deb; -D options go to CMake (for example
# -DORVANTE_FRONTEND_SOURCE=http://127.0.0.1:8765/ for a package against a local site).
# Prints the package's path and size; the last line is the path alone.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/package-deb
if [ "${1:-}" = "-B" ]; then
  [ $# -ge 2 ] || {
    echo "usage: $0 [-B BUILD_FOLDER] [-DVARIABLE=VALUE ...]" >&2
    exit 2
  }
  build=$2
  shift 2
fi
# CPack's dependency scan runs file(1) on the program.
for tool in dpkg-shlibdeps dpkg-deb file; do
  command -v "$tool" >/dev/null || {
    echo "$tool not found: install dpkg-dev and file (scripts/install-deps.sh)" >&2
    exit 1
  }
done

# Only the program: the tests and benchmarks are not built, and would not be packaged anyway.
# --fresh: a -D option of an earlier run (another frontend address) must not stay in the cache.
cmake --preset linux --fresh -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVANTE_BUILD_TESTS=OFF \
  -DORVANTE_BUILD_BENCH=OFF "$@"
cmake --build "$build"

# A package of an earlier run must not be taken for this one.
rm -f "$build"/*.deb
cpack --config "$build/CPackConfig.cmake" -B "$build" >"$build/cpack.log" 2>&1 || {
  cat "$build/cpack.log" >&2
  exit 1
}
packages=("$build"/*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || {
  echo "cpack made no single package in $build:" >&2
  cat "$build/cpack.log" >&2
  exit 1
}
package=$(realpath "${packages[0]}")
echo "package: $package ($(stat -c %s "$package") bytes, $(du -h "$package" | cut -f1))"
echo "$package"
