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
)
# The address-parser test compares with Node's URL; keep a Node that is already installed.
command -v node >/dev/null 2>&1 || packages+=(nodejs)

"$(dirname "$0")/apt-install.sh" "$@" "${packages[@]}"
