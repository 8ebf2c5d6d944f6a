#!/usr/bin/env bash
# Drives a Linux build of the program against tests/fixtures/site/bridge.html under a private
# Xvfb and checks every answer the page's bridge calls got: the top document (own content),
# an iframe of another origin, an iframe of its own origin and a sandboxed one. Prints the
# answers and exits non-zero on any mismatch.
#
# Usage: bridge_trial.sh PROGRAM PORT
#   PROGRAM must be built with -DORVANTE_FRONTEND_SOURCE=http://127.0.0.1:PORT/; PORT + 1 serves
#   the same page as another origin.
# Needs Xvfb, dbus-run-session and python3.
set -euo pipefail

[[ $# == 2 ]] || { echo "usage: $0 PROGRAM PORT" >&2; exit 2; }
program=$(realpath "$1")
port=$2
other_port=$((port + 1))
fixtures=$(dirname "$(realpath "$0")")/../fixtures/site
version=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["app_version"])' \
    "$(dirname "$(realpath "$0")")/../../config/app.json")

work=$(mktemp -d)
export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
unset WAYLAND_DISPLAY
opened=$work/opened.txt
server_pid='' xvfb_pid='' app_pid=''

cleanup() {
    if [[ -n $app_pid ]]; then
        # Ending the program, not dbus-run-session, lets the latter take its bus down.
        local program_pid
        program_pid=$(pgrep -P "$app_pid" -x "$(basename "$program" | cut -c1-15)" || true)
        [[ -z $program_pid ]] || kill -TERM $program_pid 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    for pid in $server_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
    done
    sleep 0.5
    rm -rf "$work" 2>/dev/null || echo "bridge_trial: could not remove $work" >&2
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.2
    done
}

# The program loads the site's root, so the trial's site has the bridge page as its index.
mkdir -p "$work/site" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications"
cp "$fixtures/serve.py" "$work/site/serve.py"
cp "$fixtures/bridge.html" "$work/site/index.html"

# A recording default handler for web addresses: a refused open_url must reach nothing.
: >"$opened"
cat >"$XDG_DATA_HOME/applications/fake-opener.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Fake opener
Exec=sh -c 'echo "\$1" >> $opened' sh %u
MimeType=x-scheme-handler/https;x-scheme-handler/http;
NoDisplay=true
EOF
printf '[Default Applications]\nx-scheme-handler/https=fake-opener.desktop\n' \
    >"$XDG_CONFIG_HOME/mimeapps.list"

python3 "$work/site/serve.py" "$port" "$other_port" >"$work/server.log" 2>&1 &
server_pid=$!
wait_for 10 grep -q serving "$work/server.log" ||
    fail "the site server did not start: $(tail -1 "$work/server.log")"

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for 10 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=:$(cat "$work/display")

dbus-run-session -- "$program" >"$work/app.log" 2>&1 &
app_pid=$!

refusal() { printf '{"error":"Command %s not allowed by ACL"}' "$1"; }
own="http://127.0.0.1:$port"
expected=$(
    # where check status body
    cat <<EOF
top plugin:app|version 200 "$version"
top plugin:window|title 200 "ORVANTE"
top plugin:opener|open_url 403 $(refusal 'plugin:opener|open_url')
top forged 200 "$version"
top plugin:window|set_title 403 $(refusal 'plugin:window|set_title')
top plugin:window|inner_size 200 {"width":1280,"height":820}
top plugin:menu|new 501 {"error":"plugin:menu|new is not available in this shell"}
top preflight 200 "ORVANTE"
top malformed 400 {"error":"the arguments of plugin:app|version are not JSON: invalid JSON at byte 0: invalid literal"}
top listen 200 1
top emit 200 null
top delivered 200 {"event":"guardado","id":1,"payload":{"n":1}}
EOF
    for frame in other same sandbox; do
        if [[ $frame == same ]]; then
            printf '%s %s\n' "$frame plugin:app|version 200" "\"$version\"" \
                "$frame plugin:window|title 200" '"ORVANTE"' \
                "$frame forged 200" "\"$version\""
        else
            printf '%s %s\n' "$frame plugin:app|version 403" "$(refusal 'plugin:app|version')" \
                "$frame plugin:window|title 403" "$(refusal 'plugin:window|title')" \
                "$frame forged 403" "$(refusal 'plugin:app|version')"
        fi
        printf '%s %s\n' "$frame plugin:opener|open_url 403" "$(refusal 'plugin:opener|open_url')"
    done
)
expected_count=$(wc -l <<<"$expected")

# The server's threads may write two reports on one line, so each "REPORT " starts a new one.
answers() {
    sed 's/REPORT /\nREPORT /g' "$work/server.log" |
        sed -n 's/^REPORT page=bridge&where=\([^&]*\)&check=\([^&]*\)&status=\([^&]*\)&body=/\1 \2 \3 /p'
}
all_reported() { [[ $(answers | wc -l) -ge $expected_count ]]; }

wait_for 40 all_reported ||
    fail "only $(answers | wc -l) of $expected_count answers arrived:"$'\n'"$(answers)"$'\n'"$(tail -5 "$work/app.log")"
answers
if ! diff <(sort <<<"$expected") <(answers | sort) >"$work/diff"; then
    fail "answers differ from the expected ones (< expected, > seen):"$'\n'"$(cat "$work/diff")"
fi
echo "ok: $expected_count answers as expected (own content $own, other origin port $other_port)"

sleep 1
[[ ! -s $opened ]] || fail "a refused open_url still opened: $(cat "$opened")"
echo "ok: the refused open_url opened nothing"
