#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need. Safe to run again: packages that
# are already there are left alone.
# The Windows cross-build and its wine tests have their own list: scripts/install-windows-deps.sh.
# --check only prints the missing ones (scripts/apt-install.sh).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format clang-tidy
  libgtest-dev libgmock-dev clang-14 libclang-rt-14-dev
  libgtk-4-dev libwebkitgtk-6.0-dev
  xvfb xauth xdotool xclip dbus dbus-x11 imagemagick python3 librsvg2-bin desktop-file-utils
  dpkg-dev file appstream x11-utils libbenchmark-dev
  # The window's end-to-end trials: dictionaries for spell checking, a sound server with a
  # silent microphone, a recording notification server (Python with D-Bus), and the
  # accessibility bus read as a screen reader reads it.
  hunspell-es hunspell-en-us pulseaudio python3-dbus python3-gi gir1.2-atspi-2.0 at-spi2-core
  # ...and under the users' own locale, which the C library must have for GTK and the engine to
  # load their Spanish texts (a bare machine or container has only C.UTF-8).
  locales
)
# The address-parser test compares with Node's URL; keep a Node that is already installed.
command -v node >/dev/null 2>&1 || packages+=(nodejs)

"$(dirname "$0")/apt-install.sh" "$@" "${packages[@]}"

# The locale is made as Debian makes it, from /etc/locale.gen; --check lists packages only, and
# without ORVANTE_SYSTEM=1 a missing locale is only named.
locale=es_ES.UTF-8
[ "${1:-}" != --check ] || exit 0
locale -a 2>/dev/null | grep -qix "${locale/UTF-8/utf8}" && exit 0
if [ "${ORVANTE_SYSTEM:-1}" = 0 ]; then
  echo "skipped: making the locale $locale (uncomment it in /etc/locale.gen and run" \
    "locale-gen as root, or run scripts/test.sh --system)" >&2
  exit 0
fi
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" sed -i "s/^# *\($locale UTF-8\)/\1/" /etc/locale.gen
grep -qx "$locale UTF-8" /etc/locale.gen ||
  echo "$locale UTF-8" | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
echo "making the locale $locale"
"${sudo[@]}" locale-gen
