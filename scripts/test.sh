#!/usr/bin/env bash
# Installs what is needed, builds with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset ci
cmake --build --preset ci
scripts/lint.sh build/ci
ctest --preset ci -LE e2e
# The real program under a private X server: a run that fails is shown, then tried once more, so
# a hiccup of the machine (a display or bus that comes up late) does not hide the other results.
ctest --preset ci -L e2e --repeat until-pass:2

# The Debian package: its metadata validated, then installed on this machine, started under Xvfb
# (with a trial build of the same package against a local page) and removed.
desktop-file-validate data/linux/com.orvante.escritorio.desktop
appstreamcli validate --no-net build/ci/data/linux/com.orvante.escritorio.metainfo.xml
tests/packages/deb_check.sh 18940

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer, the publisher under
# ThreadSanitizer, and a short run of every fuzz target over its seeds.
scripts/sanitizers.sh
scripts/fuzz.sh 20

# The Windows program, cross-built with mingw-w64 against the WebView2 SDK from NuGet, and its
# tests under wine (scripts/wine-run.sh skips them, saying why, where wine cannot run).
scripts/install-windows-deps.sh
cmake --preset windows-mingw -DORVANTE_WERROR=ON
cmake --build --preset windows-mingw
trap 'scripts/wine-run.sh build/windows-mingw/wine --stop' EXIT
# The installer and the portable zip come from the same build; the installer is tried under wine.
scripts/package-windows.sh build/windows-mingw
if [ "$(uname -m)" = x86_64 ]; then
  ctest --preset windows-mingw
  tests/packages/nsis_check.sh build/windows-mingw
else
  echo "Windows tests skipped: they run under wine on x86-64 hosts only (this one is $(uname -m))"
fi
