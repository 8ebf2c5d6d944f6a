#!/usr/bin/env bash
# Builds the Windows packages: the per-user installer (NSIS), the portable zip of the program and
# the winget manifest (BUILD_DIR/packages/winget/), cross-built with mingw-w64 in a build folder
# of their own, with warnings as errors.
#   scripts/package-windows.sh [BUILD_DIR]     (default build/package-win)
# With a code-signing certificate in the environment, orvante.exe, the installer and the
# uninstaller it writes are signed (Authenticode, SHA-256, osslsigncode):
#   ORVANTE_SIGN_PKCS12=FILE.p12 ORVANTE_SIGN_PASSWORD_FILE=FILE [ORVANTE_SIGN_TIMESTAMP_URL=URL]
# A certificate that is expired, not for code signing, or does not open with the password stops
# the packaging, leaving no package (packaging/windows/make_packages.py).
# Prints each package's path and size. tests/packages/nsis_check.sh BUILD_DIR tries the installer,
# tests/packages/signing_check.sh BUILD_DIR the signatures with a throwaway certificate.
set -euo pipefail
# The certificate's files as the caller named them: the packaging runs in the build folder.
for variable in ORVANTE_SIGN_PKCS12 ORVANTE_SIGN_PASSWORD_FILE; do
  [ -z "${!variable:-}" ] || export "$variable=$(realpath -m -- "${!variable}")"
done
cd "$(dirname "$0")/.."
build=${1:-build/package-win}

scripts/install-windows-deps.sh

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset windows-mingw -B "$build" -DORVANTE_WERROR=ON -DORVANTE_BUILD_TESTS=OFF \
    -DORVANTE_BUILD_BENCH=OFF
fi
cmake --build "$build" --target package_windows

for package in "$build"/packages/*-setup-x64.exe "$build"/packages/*-portable-x64.zip \
  "$build"/packages/winget/*.yaml; do
  [ -f "$package" ] || {
    echo "package-windows: no package was made in $build/packages" >&2
    exit 1
  }
  printf '%s\t%s bytes\n' "$package" "$(stat -c %s "$package")"
done
