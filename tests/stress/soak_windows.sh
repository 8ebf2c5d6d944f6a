#!/usr/bin/env bash
# A whole day of use of orvante.exe under wine against the WebView2 test double: 1,000 downloads,
# 300 pop-ups, 100,000 bridge calls and 500 navigations, sampled after every round; prints the
# growth table and writes it with every sample as JSON.
#   tests/stress/soak_windows.sh [BUILD_DIR [JSON]]
# (defaults: build/windows-mingw and BUILD_DIR/soak.json)
# BUILD_DIR is a cross build with its tests (cmake --preset windows-mingw, then
# cmake --build --preset windows-mingw). ctest's webview2_soak runs the same at a tenth of it.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/windows-mingw}" && pwd)
json=${2:-$build/soak.json}
exec python3 -B "$root/tests/webview2_scenarios/soak.py" \
  --program "$build/src/orvante.exe" \
  --double "$build/tests/webview2_double/WebView2Loader.dll" \
  --recorder "$build/tests/win32/fake_powershell.exe" \
  --taskbar-recorder "$build/tests/taskbar_recorder/taskbar_recorder.dll" \
  --wine-run "$root/scripts/wine-run.sh" \
  --state "$build/wine-webview2" \
  --work "$build/tests/webview2_scenarios/runs" \
  --scale 1 --json "$json"
