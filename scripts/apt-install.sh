#!/usr/bin/env bash
# Installs those of the given Debian packages that are not installed yet (with sudo when not
# root); does nothing when all of them are there.
#   scripts/apt-install.sh [--check] PACKAGE...
# --check changes nothing: it prints the missing packages and fails when there are any.
# With ORVANTE_SYSTEM=0 (scripts/test.sh without --system) nothing is installed either: one line
# names the missing packages and the command that installs them, and the caller goes on.
set -euo pipefail

check=no
if [ "${1:-}" = --check ]; then
  check=yes
  shift
fi

missing=()
for package in "$@"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$check" = yes ]; then
  echo "${missing[*]}"
  exit 1
fi

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
if [ "${ORVANTE_SYSTEM:-1}" = 0 ]; then
  echo "skipped: installing the missing Debian packages ${missing[*]} (install them with" \
    "\`${sudo[*]:+${sudo[*]} }apt-get install --no-install-recommends ${missing[*]}\`," \
    "or run scripts/test.sh --system)" >&2
  exit 0
fi

echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
  "${missing[@]}"
