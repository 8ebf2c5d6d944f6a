#!/usr/bin/env bash
# CTest's runner for the cross build's tests (the toolchain's emulator): runs the test program
# under wine through scripts/wine-run.sh, with the same arguments, and when it fails says how it
# ended, so that a program wine never started is not read as a test that failed.
#   scripts/wine-test.sh STATE_DIR PROGRAM [ARGUMENT...]
set -uo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 STATE_DIR PROGRAM [ARGUMENT...]" >&2
  exit 2
fi
program=$2
printed=$(mktemp)
trap 'rm -f "$printed"' EXIT

# wine's own errors (a library it cannot load, a fault before main(), a desktop process that did
# not start) go to the test's output: without them a program wine could not run fails with no
# word. Its fixme and trace messages stay out.
export ORVANTE_WINE_DEBUG=${ORVANTE_WINE_DEBUG:--all,err+all}

# The program's standard output still streams to CTest; a copy tells whether it printed anything.
"$(dirname "$0")/wine-run.sh" "$@" | tee "$printed"
status=${PIPESTATUS[0]}
case $status in
  0 | 77) exit "$status" ;; # passed, or skipped with wine-run's own word
esac

name=$(basename "$program")
if [ "$status" -gt 128 ] && signal=$(kill -l "$((status - 128))" 2>/dev/null); then
  how="was killed by SIG$signal"
else
  how="ended with status $status"
fi
# Every test program of ours writes to standard output as soon as its main() runs.
if [ -s "$printed" ]; then
  echo "wine-test: $name $how" >&2
else
  echo "wine-test: $name $how before writing anything: wine did not get it to its main()," \
    "which is wine's failure or this machine's, not the test's" >&2
fi
exit "$status"
