#!/usr/bin/env bash
# Installs what is needed, builds the program against the bundled demo site (tests/fixtures/site)
# and starts it. Without a display it runs under Xvfb, saves a screenshot and prints where.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset demo >/dev/null
cmake --build --preset demo

port=8765 # the demo build loads http://127.0.0.1:8765/
python3 tests/fixtures/site/serve.py "$port" >/dev/null 2>&1 &
server=$!
cleanup() { kill "$server" 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

program=build/demo/src/orvante
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$program"
  exit
fi

shot="$PWD/build/demo/screenshot.png"
echo "no display: running under Xvfb for a few seconds"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  "$1" & app=$!
  sleep 6
  import -window root "$2"
  kill "$app" 2>/dev/null
  wait "$app" 2>/dev/null || true
' run "$program" "$shot"
echo "screenshot: $shot"
