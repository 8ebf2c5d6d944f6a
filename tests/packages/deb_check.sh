#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine with apt-get, checks what it put where,
# starts the installed program under a private X server, session bus and HOME, then removes the
# package and checks that its files are gone. Refuses to touch an installed copy.
#   tests/packages/deb_check.sh [PORT]
# Installing needs root. Without root, or with ORVANTE_SYSTEM=0 (scripts/test.sh without
# --system), only the packages' files are checked, and one line says what was skipped.
#
# The real package loads the service's https address, which a closed network cannot reach, so
# two packages are tried, made the same way from the same tree:
# - the real one: it must start from its desktop entry, open the window "ORVANTE" with its
#   installed icon, and keep running (the page itself reports the unreachable host);
# - a trial one built with -DORVANTE_FRONTEND_SOURCE=http://127.0.0.1:PORT/: its page
#   (deb_site.py) must load and report the page flags and the identity the program answers.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
port=${1:-18940}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
install=yes
[ "$(id -u)" -eq 0 ] || install=no
[ "${ORVANTE_SYSTEM:-1}" != 0 ] || install=no
for tool in apt-get dpkg-deb Xvfb dbus-daemon xdotool xprop import convert python3 \
  desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || fail "$tool not found (scripts/install-deps.sh)"
done

app_json() { python3 -c 'import json, sys; d = json.load(open(sys.argv[1]))
for k in sys.argv[2:]: d = d[k]
print(d)' config/app.json "$@"; }
package=$(app_json package package_name)
version=$(app_json app_version)
id=$(app_json app_identifier)
product=$(app_json product_name)

installed() { dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q " installed$"; }
[ "$install" = no ] || ! installed ||
  fail "$package is already installed here; remove it before running this check"

work=$(mktemp -d /tmp/orvante-deb-check.XXXXXX)
pids=()
ours=no
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ "$ours" = yes ] && installed; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq "$package" >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT

echo "== building the packages"
real_deb=$(scripts/package-deb.sh | tail -n 1)
trial_frontend="http://127.0.0.1:$port/"
trial_deb=$(scripts/package-deb.sh -B build/package-deb-trial \
  -DORVANTE_FRONTEND_SOURCE="$trial_frontend" | tail -n 1)

# What the package must hold, from the tree: the program, its desktop entry, its AppStream
# metadata and every icon of the hicolor set. Nothing else (no test or benchmark program).
expected_files() {
  echo "./usr/bin/orvante"
  echo "./usr/share/applications/$id.desktop"
  echo "./usr/share/metainfo/$id.metainfo.xml"
  (cd icons/hicolor && find . -type f | sed 's|^\./|./usr/share/icons/hicolor/|')
}
expected_files | sort >"$work/expected"

check_package_file() { # DEB LABEL FRONTEND
  local deb=$1 label=$2 frontend=$3 field
  echo "== $label: $deb ($(stat -c %s "$deb") bytes)"
  dpkg-deb -f "$deb"
  for field in "Package=$package" "Version=$version" "Architecture=$(dpkg --print-architecture)"; do
    [ "$(dpkg-deb -f "$deb" "${field%%=*}")" = "${field#*=}" ] ||
      fail "$label: ${field%%=*} is '$(dpkg-deb -f "$deb" "${field%%=*}")', not '${field#*=}'"
  done
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in libgtk-4-1 libwebkitgtk-6.0-4; do
    grep -qE "(^|, )$library( |,|$)" <<<"$depends" || fail "$label: Depends names no $library"
  done
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$work/$label.files"
  diff -u "$work/expected" "$work/$label.files" ||
    fail "$label: the package's files are not the expected ones (- expected, + in the package)"
  # The metadata, the desktop entry and the icons as a tree: validate-tree also checks that the
  # metadata's launchable names a desktop entry of the same tree.
  mkdir -p "$work/$label.tree"
  dpkg-deb -x "$deb" "$work/$label.tree"
  appstreamcli validate-tree --no-net "$work/$label.tree" || fail "$label: appstreamcli validate-tree"
  # The address is fixed at build time: a package must carry its own and no other.
  grep -aqF "$frontend" "$work/$label.tree/usr/bin/orvante" || fail "$label: the program has no $frontend"
  echo "$label: the program loads $frontend"
}
check_package_file "$real_deb" real "$(app_json frontend_source)"
check_package_file "$trial_deb" trial "$trial_frontend"
! grep -aqF "$trial_frontend" "$work/real.tree/usr/bin/orvante" ||
  fail "real: the program carries the trial address $trial_frontend"

install_package() { # DEB
  echo "== apt-get install $1"
  ours=yes
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$1" >"$work/apt-install.log" 2>&1 || {
    cat "$work/apt-install.log"
    fail "apt-get install $1"
  }
  installed || fail "$package is not installed after apt-get install"
  [ "$(dpkg-query -W -f='${Version}' "$package")" = "$version" ] || fail "installed version"
}

remove_package() {
  echo "== apt-get remove $package"
  # Folders such as /usr/share/icons/hicolor/48x48/apps belong to others too; files do not.
  local path
  while read -r path; do
    [ -d "$path" ] && [ ! -L "$path" ] || echo "$path"
  done < <(dpkg-query -L "$package") >"$work/listed"
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq "$package" >"$work/apt-remove.log" 2>&1 || {
    cat "$work/apt-remove.log"
    fail "apt-get remove"
  }
  ours=no
  ! installed || fail "$package is still installed after apt-get remove"
  local files=0
  while read -r path; do
    files=$((files + 1))
    [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is still there after apt-get remove"
  done <"$work/listed"
  [ "$files" -eq "$(wc -l <"$work/expected")" ] || fail "dpkg listed $files files"
  ! command -v orvante >/dev/null || fail "orvante is still on PATH: $(command -v orvante)"
  echo "removed: none of its $files files is left"
}

check_installed_files() {
  local path
  while read -r path; do
    [ -f "${path#.}" ] || fail "${path#.} is missing after install"
  done <"$work/expected"
  [ -x /usr/bin/orvante ] || fail "/usr/bin/orvante is not executable"
  ls -l /usr/bin/orvante
  ls /usr/share/icons/hicolor/*/apps/"$id".* | sed 's|^|icon: |'
  desktop-file-validate "/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
  appstreamcli validate --no-net "/usr/share/metainfo/$id.metainfo.xml" ||
    fail "appstreamcli validate"
  echo "installed files: all $(wc -l <"$work/expected") in place, validators clean"
}

# Starts the installed program the way the desktop does (the Exec line of its entry, on the
# system PATH) in a private session: its own Xvfb, session bus, HOME and a clean environment.
# Sets $window and $program.
start_session() { # LABEL
  local label=$1 session="$work/$1"
  mkdir -p "$session/home" "$session/runtime"
  chmod 700 "$session/runtime"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$session/display" \
    2>"$session/xvfb.log" &
  session_pids=($!)
  pids+=($!)
  for _ in $(seq 100); do
    [ -s "$session/display" ] && break
    sleep 0.1
  done
  [ -s "$session/display" ] || fail "Xvfb gave no display: $(cat "$session/xvfb.log")"
  display=":$(head -n 1 "$session/display")"
  local bus bus_pid
  { read -r bus && read -r bus_pid; } < <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  session_pids+=("$bus_pid")
  pids+=("$bus_pid")

  local exec_line
  exec_line=$(sed -n 's/^Exec=//p' "/usr/share/applications/$id.desktop")
  [ "$(command -v "$exec_line")" = /usr/bin/orvante ] ||
    fail "the desktop entry's Exec '$exec_line' does not start /usr/bin/orvante"
  env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$session/home" XDG_RUNTIME_DIR="$session/runtime" \
    DISPLAY="$display" DBUS_SESSION_BUS_ADDRESS="$bus" LANG=C.UTF-8 \
    "$exec_line" >"$session/program.log" 2>&1 &
  program=$!
  pids+=("$program")

  window=$(DISPLAY=$display timeout 30 xdotool search --sync --onlyvisible --name "^$product\$" |
    head -n 1) || true
  [ -n "$window" ] || fail "$label: no window titled '$product' within 30 s"
  [ "$(DISPLAY=$display xdotool getwindowpid "$window")" = "$program" ] ||
    fail "$label: the window '$product' is not the started program's"
  [ "$(readlink "/proc/$program/exe")" = /usr/bin/orvante ] || fail "$label: not /usr/bin/orvante"
  echo "$label: window $window '$product' of /usr/bin/orvante (pid $program) on $display"
  # GTK sets the X icon from the icon theme, so this is the installed hicolor set reaching it.
  local icon
  icon=$(DISPLAY=$display xprop -id "$window" _NET_WM_ICON | grep -oE 'Icon \([0-9]+ x [0-9]+\)' |
    sort -u | paste -sd ' ' -) || true
  [ -n "$icon" ] || fail "$label: the window has no icon (_NET_WM_ICON): the installed icons \
were not found"
  echo "$label: window icon from the theme: $icon"
}

end_session() { # LABEL
  local label=$1
  kill -0 "$program" 2>/dev/null || fail "$label: the program ended: $(cat "$work/$label/program.log")"
  DISPLAY=$display import -window root "$work/$label/screen.png"
  echo "$label: screenshot $work/$label/screen.png"
  kill "$program"
  wait "$program" 2>/dev/null || true
  kill "${session_pids[@]}" 2>/dev/null || true
  if [ -s "$work/$label/program.log" ]; then
    echo "$label: the program wrote:"
    sed 's/^/  /' "$work/$label/program.log"
  fi
}

if [ "$install" = no ]; then
  echo "skipped: installing $package system-wide and starting it (as root: scripts/test.sh" \
    "--system, or tests/packages/deb_check.sh)" >&2
  echo "deb check: the packages' files passed ($work)"
  exit 0
fi

# --- the real package -----------------------------------------------------------------------
install_package "$real_deb"
check_installed_files
start_session real
sleep 8 # long enough for the page's load to fail and for a crash after it to show
end_session real
remove_package

# --- the trial package, against a local page ------------------------------------------------
install_package "$trial_deb"
report="$work/trial/report.jsonl"
mkdir -p "$work/trial"
python3 -B tests/packages/deb_site.py "$port" "$report" 2>"$work/trial/site.log" &
pids+=($!)
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
start_session trial
for _ in $(seq 300); do
  [ -s "$report" ] && break
  sleep 0.1
done
[ -s "$report" ] || fail "trial: the page reported nothing within 30 s: $(cat "$work/trial/site.log")"
echo "trial: the page reported $(head -n 1 "$report")"
python3 - "$report" "$version" "$id" "$product" <<'EOF' || fail "trial: the page's report"
import json, sys
report = json.loads(open(sys.argv[1]).readline())
want = {
    "escritorio": True,
    "pegar_ia": True,
    "plugin:app|version": [200, sys.argv[2]],
    "plugin:app|identifier": [200, sys.argv[3]],
    "plugin:app|name": [200, sys.argv[4]],
}
wrong = {key: report.get(key) for key, value in want.items() if report.get(key) != value}
if wrong:
    sys.exit(f"unexpected: {wrong}, wanted {want}")
EOF
sleep 1 # the page's last repaint after the report
end_session trial
# The page paints its window in #1b7f5e: most of the 1280 x 820 window, a good part of the screen.
painted=$(convert "$work/trial/screen.png" -fill black +opaque "#1b7f5e" -fill white \
  -opaque "#1b7f5e" -colorspace gray -format '%[fx:mean]' info:)
echo "trial: the page's colour covers $(python3 -c "print(f'{$painted:.0%}')") of the screen"
python3 -c "import sys; sys.exit(0 if $painted > 0.4 else 1)" ||
  fail "trial: the page is not on the screen"
remove_package

echo "deb check: passed ($work)"
