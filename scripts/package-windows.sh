#!/usr/bin/env bash
# Builds the Windows packages: the per-user installer (NSIS) and the portable zip of the program,
# cross-built with mingw-w64 in a build folder of their own, with warnings as errors.
#   scripts/package-windows.sh [BUILD_DIR]     (default build/package-win)
# Prints each package's path and size. tests/packages/nsis_check.sh BUILD_DIR tries the installer.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/package-win}

scripts/install-windows-deps.sh
scripts/apt-install.sh nsis

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset windows-mingw -B "$build" -DORVANTE_WERROR=ON -DORVANTE_BUILD_TESTS=OFF \
    -DORVANTE_BUILD_BENCH=OFF
fi
cmake --build "$build" --target package_windows

for package in "$build"/packages/*-setup-x64.exe "$build"/packages/*-portable-x64.zip; do
  [ -f "$package" ] || {
    echo "package-windows: no package was made in $build/packages" >&2
    exit 1
  }
  printf '%s\t%s bytes\n' "$package" "$(stat -c %s "$package")"
done
