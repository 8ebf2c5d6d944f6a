#!/usr/bin/env bash
# Builds and runs the tests under the sanitizers: AddressSanitizer with UndefinedBehaviorSanitizer
# for every Linux test, then ThreadSanitizer for the clipboard publisher, whose workers are the
# program's only threads of its own.
set -euo pipefail
cd "$(dirname "$0")/.."

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}"

cmake --preset linux-asan
cmake --build --preset linux-asan
ctest --preset linux-asan -L '^(unit|os|stress)$'
ctest --preset linux-asan -L '^e2e$'

cmake --preset linux-tsan
cmake --build --preset linux-tsan --target app_clipboard_test app_clipboard_stress_test
# Only those two programs are built; the pattern keeps CTest off the others.
ctest --preset linux-tsan -R '^(ClipboardPublisher|ClipboardWindow|ClipboardSystemRuntime|QuoteForPowerShell|ClipboardStress)\.'
