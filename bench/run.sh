#!/usr/bin/env bash
# The benchmarks, in one command: start-up and memory against the bare engine window and
# chromium --app (first start after installation and everyday start), the micro-benchmarks, and
# the bridge's round trip from the page, the size and the own start-up work (under wine, against the WebView2 test double) of the
# Windows program when it is built.
# Arguments go to bench/startup.py (for example --runs 20 --json results.json).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/apt-install.sh chromium libbenchmark-dev
cmake --preset bench >/dev/null
cmake --build --preset bench

python3 bench/startup.py "$@"
python3 bench/bridge_roundtrip.py

micro=build/bench/bench/micro/orvante_micro_bench
if [ -x "$micro" ]; then
  # The search against bare metadata queries as medians of interleaved repetitions; the
  # staging schedules run 20 s of calls each, once.
  "$micro" --benchmark_filter='bare_stat|unique|handle_download' --benchmark_repetitions=10 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
  "$micro" --benchmark_filter='stage_for|publish_worker'
else
  echo "micro-benchmarks: $micro was not built"
fi

exe=build/windows-mingw/src/orvante.exe
if [ -f "$exe" ]; then
  stripped=$(mktemp)
  x86_64-w64-mingw32-strip -o "$stripped" "$exe"
  echo "orvante.exe stripped: $(stat -c %s "$stripped") bytes"
  rm -f "$stripped"
  python3 bench/windows/startup.py --program "$exe" \
    --double build/windows-mingw/tests/webview2_double/WebView2Loader.dll
else
  echo "orvante.exe: $exe is not built (cmake --preset windows-mingw)"
fi
