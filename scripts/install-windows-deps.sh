#!/usr/bin/env bash
# Installs the Debian 12 packages of the Windows cross-build (mingw-w64 with POSIX threads) and of
# its tests under wine. Kept apart from install-deps.sh so a Linux-only build needs none of them.
# The WebView2 SDK is downloaded from NuGet by the build itself (cmake/modules/FindWebView2.cmake),
# over HTTPS checked against the system's certificates. --check only prints the missing packages.
set -euo pipefail

packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev googletest nsis lld)
packages+=(ca-certificates)
# The packages: Authenticode signatures (osslsigncode, openssl), the winget manifest (python3) and
# its checks against the official schemas (python3-jsonschema, python3-yaml).
packages+=(osslsigncode openssl python3 python3-jsonschema python3-yaml)
# wine runs only on x86-64 hosts here; elsewhere the wine tests skip themselves. Its preloader
# (only suggested by Debian) keeps the addresses Windows fixes free before anything else maps
# them: without it about one wine process start in 1,600 fails ("failed to map the shared user
# data"), before the program's main() and, with wine's messages off, without a word.
[ "$(uname -m)" = x86_64 ] && packages+=(wine wine64 wine64-preloader)

"$(dirname "$0")/apt-install.sh" "$@" "${packages[@]}"
