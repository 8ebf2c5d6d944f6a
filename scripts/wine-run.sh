#!/usr/bin/env bash
# Runs a Windows program under wine in a private prefix: the test runner (CTest's emulator) of the
# cross build.
#   scripts/wine-run.sh STATE_DIR PROGRAM [ARGUMENT...]   run PROGRAM, with its exit status
#   scripts/wine-run.sh STATE_DIR --stop                  end this prefix's wine processes
# STATE_DIR (the build folder's wine/) holds the prefix and a private HOME, made on first use.
# Exits 77 with a message when wine cannot run here (a host that is not x86-64, or no wine).
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 STATE_DIR PROGRAM [ARGUMENT...] | $0 STATE_DIR --stop" >&2
  exit 2
fi
state=$1
shift

if [ "$(uname -m)" != x86_64 ]; then
  echo "wine-run: the Windows tests run under wine on x86-64 hosts only (this one is" \
    "$(uname -m)): skipped" >&2
  exit 77
fi
# The 64-bit loader itself: /usr/bin/wine warns on every start when 32-bit wine is missing.
wine=""
for candidate in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
  if [ -n "$candidate" ] && [ -x "$candidate" ]; then
    wine=$candidate
    break
  fi
done
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || true)
if [ -z "$wine" ] || [ -z "$wineserver" ]; then
  echo "wine-run: wine is not installed (scripts/install-windows-deps.sh installs it): skipped" >&2
  exit 77
fi

mkdir -p "$state/home"
state=$(cd "$state" && pwd)
# ORVANTE_WINE_DEBUG: wine's own messages to let through (WINEDEBUG's syntax); none by default.
export WINEPREFIX="$state/prefix" WINEARCH=win64 WINEDEBUG=${ORVANTE_WINE_DEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
export HOME="$state/home"
# Nothing of the user's desktop: no display (the prefix uses the null graphics driver) and no
# XDG folders, so the prefix's known folders live in the private HOME.
unset DISPLAY WAYLAND_DISPLAY XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
# wine writes Windows names to unix names in the locale's character set: under the POSIX locale
# (a bare machine or container sets none) it cannot make "año.txt". The same locale everywhere.
export LC_ALL=C.UTF-8

if [ "$1" = --stop ]; then
  [ -d "$WINEPREFIX" ] && "$wineserver" -k 2>/dev/null || true
  exit 0
fi

# CTest runs tests in parallel: one of them makes the prefix, the others wait for it.
exec 9>"$state/lock"
flock 9
if [ ! -e "$WINEPREFIX/.orvante-ready" ]; then
  rm -rf "$WINEPREFIX"
  {
    "$wine" wineboot --init
    "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
    "$wineserver" -w
  } </dev/null >"$state/prefix.log" 2>&1 || {
    echo "wine-run: the wine prefix could not be made (log: $state/prefix.log)" >&2
    exit 1
  }
  touch "$WINEPREFIX/.orvante-ready"
fi
# wine's background services start with the first program and keep its standard streams: started
# by a test, they would hold CTest's pipes open and every test would wait for them. Started here
# without streams, they stay up while the tests run (30 s past the last one).
"$wineserver" -p30 </dev/null >/dev/null 2>&1 || true
"$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
flock -u 9
exec 9>&-

exec "$wine" "$@"
