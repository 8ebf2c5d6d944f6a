#!/usr/bin/env bash
# Builds with warnings as errors and runs every test.
#   scripts/test.sh [--system]
# --system (or ORVANTE_SYSTEM=1; CI's mode) also changes the machine: it installs the missing
# Debian packages (with sudo when not root) and, as root, installs the Debian package to try it.
# Without it nothing is installed: each such step says in one line what it skipped and how to run
# it, and the rest runs.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  --system) ORVANTE_SYSTEM=1 ;;
  "") ;;
  *)
    echo "usage: $0 [--system]" >&2
    exit 2
    ;;
esac
export ORVANTE_SYSTEM="${ORVANTE_SYSTEM:-0}"

windows=no
finish() {
  local status=$? names missing=()
  [ "$windows" = no ] || scripts/wine-run.sh build/windows-mingw/wine --stop || true
  # A failure on a machine that lacks packages is most likely theirs: name them again at the end.
  if [ "$status" -ne 0 ]; then
    names=$(scripts/install-deps.sh --check || true)
    [ "$windows" = no ] || names+=" $(scripts/install-windows-deps.sh --check || true)"
    read -ra missing <<<"$names"
    [ ${#missing[@]} -eq 0 ] || echo "test: failed on a machine without the Debian packages" \
      "${missing[*]} (install them with \`sudo apt-get install --no-install-recommends" \
      "${missing[*]}\`, or run scripts/test.sh --system)" >&2
  fi
  return "$status"
}
trap finish EXIT

scripts/install-deps.sh
cmake --preset ci
cmake --build --preset ci
scripts/lint.sh build/ci
ctest --preset ci -LE e2e
# The real program under a private X server, one scenario at a time (they share the site's ports).
ctest --preset ci -L e2e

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
if [ "$ORVANTE_SYSTEM" = 0 ] && ! scripts/install-windows-deps.sh --check >/dev/null; then
  echo "skipped: the Windows cross-build and its tests under wine, for want of the packages" \
    "named above" >&2
  exit 0
fi
windows=yes
cmake --preset windows-mingw -DORVANTE_WERROR=ON
cmake --build --preset windows-mingw
scripts/lint.sh build/windows-mingw
# The installer, the portable zip and the winget manifest come from the same build; the installer
# is tried under wine, then the packaging is run again with a throwaway certificate authority to
# try the signatures (it ends with the unsigned packages, as this step made them).
scripts/package-windows.sh build/windows-mingw
if [ "$(uname -m)" = x86_64 ]; then
  ctest --preset windows-mingw
  tests/packages/nsis_check.sh build/windows-mingw
  tests/packages/signing_check.sh build/windows-mingw
else
  echo "Windows tests skipped: they run under wine on x86-64 hosts only (this one is $(uname -m))"
fi
