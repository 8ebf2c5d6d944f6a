#!/usr/bin/env bash
# A whole day of use (tests/e2e/soak.py --full) on Linux: builds the end-to-end program into
# build/soak, runs the day under a private Xvfb, prints each measure's growth after the warm-up
# against its bound, and writes the samples and the verdict as JSON. Exits non-zero on a failed
# check or a measure that grows.
#
# Usage: tests/stress/soak_linux.sh [PORT [JSON]]
#   PORT (18865 unless given) and PORT + 1 serve the site; JSON is build/soak/soak_linux.json
#   unless given. Needs what the e2e tests need (Xvfb, xdotool, xclip, dbus-run-session).
set -euo pipefail
cd "$(dirname "$0")/../.."
port=${1:-18865}
json=${2:-build/soak/soak_linux.json}
cmake --preset ci -B build/soak -DORVANTE_E2E_PORT="$port" >/dev/null
cmake --build build/soak --target orvante_e2e
mkdir -p "$(dirname "$json")"
python3 -B tests/e2e/soak.py --program build/soak/src/orvante_e2e --port "$port" --full \
    --json "$json"
echo "soak_linux: samples and verdict in $json"
