#!/usr/bin/env bash
# Installs the Debian 12 packages of the Windows cross-build (mingw-w64 with POSIX threads) and of
# its tests under wine. Kept apart from install-deps.sh so a Linux-only build needs none of them.
# The WebView2 SDK comes from NuGet through the build itself (dotnet restore), not from here.
set -euo pipefail

# Debian has no .NET SDK; the machines and CI of this project come with one.
command -v dotnet >/dev/null 2>&1 ||
  echo "install-windows-deps: no dotnet on PATH: the build cannot restore the WebView2 SDK" \
    "(install the .NET SDK, or configure with -DWEBVIEW2_PACKAGE_DIR=...)" >&2

packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev googletest nsis lld)
# wine runs only on x86-64 hosts here; elsewhere the wine tests skip themselves.
[ "$(uname -m)" = x86_64 ] && packages+=(wine wine64)

"$(dirname "$0")/apt-install.sh" "${packages[@]}"
