#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang-14 and runs each for SECONDS (default 20) over a
# copy of its seed corpus. Fails when any target crashes or breaks a property; the input that did
# it is left in build/fuzz/runs/<target>/.
set -euo pipefail

seconds="${1:-20}"
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [SECONDS]" >&2; exit 2; }
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
targets=(fuzz_url fuzz_names fuzz_quoting fuzz_bridge_json fuzz_bridge_request fuzz_bridge_channel
         fuzz_content_disposition)

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTE_BACKEND=none -DORVANTE_BUILD_TESTS=OFF \
  -DORVANTE_FUZZ=ON >/dev/null
cmake --build "$build"

failed=0
summary=()
for target in "${targets[@]}"; do
  run="$build/runs/$target"
  rm -rf "$run"
  mkdir -p "$run/corpus"
  # A copy, so that what the run adds never lands in the committed seeds.
  cp "$root/fuzz/corpus/$target/"* "$run/corpus/"
  seeds=$(find "$run/corpus" -type f | wc -l)
  status=0
  (cd "$run" && "$build/fuzz/$target" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$run/" corpus >"$run/log" 2>&1) || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log" | tail -n1)
  cov=$(grep -o 'cov: [0-9]*' "$run/log" | tail -n1 || true)
  grown=$(find "$run/corpus" -type f | wc -l)
  if [ "$status" -eq 0 ]; then
    summary+=("$target: ok, ${runs:-?} runs in ${seconds} s, ${cov:-cov: ?}, corpus $seeds -> $grown")
  else
    failed=1
    artifact=$(find "$run" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'timeout-*' \
      -o -name 'oom-*' -o -name 'leak-*' \) | head -n1)
    summary+=("$target: FAILED (exit $status), input ${artifact:-none}, log $run/log")
    grep -E 'property failed|ERROR: |runtime error|SUMMARY' "$run/log" | head -n5 >&2 || true
  fi
done

printf '%s\n' "${summary[@]}"
exit "$failed"
