#!/usr/bin/env bash
# Tries the Windows installer the way a user's machine runs it, under wine in a private prefix:
# a silent installation, what it leaves in the programs folder, the Start menu and the list of
# installed programs, the WebView2 Runtime check with and without the runtime's registry keys,
# upgrades in place, an open program, and the uninstaller with and without /REMOVEPROFILE.
# The uninstall entry the packaging's winget manifest names is the one the installer makes.
#   tests/packages/nsis_check.sh [--program FILE] [--signed-by CA.pem] BUILD_DIR
# BUILD_DIR is the folder scripts/package-windows.sh built. --program: the orvante.exe the
# packages hold, when it is not the one built (a signed copy); --signed-by: the program and the
# uninstaller the installer writes must carry signatures that verify against that authority.
# Exits 77, saying why, where wine cannot run.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
program=""
authority=""
while [ $# -gt 1 ]; do
  case "$1" in
    --program) program=$(realpath "$2") ;;
    --signed-by) authority=$(realpath "$2") ;;
    *) break ;;
  esac
  shift 2
done
[ $# -eq 1 ] || {
  echo "usage: $0 [--program FILE] [--signed-by CA.pem] BUILD_DIR" >&2
  exit 2
}
build=$(cd "$1" && pwd)

if [ "$(uname -m)" != x86_64 ]; then
  echo "nsis_check: the installer runs under wine on x86-64 hosts only: skipped" >&2
  exit 77
fi

shopt -s nullglob
setups=("$build"/packages/*-setup-x64.exe)
shopt -u nullglob
if [ ${#setups[@]} -ne 1 ]; then
  echo "nsis_check: expected one installer in $build/packages, found ${#setups[@]}" >&2
  exit 1
fi
setup=${setups[0]}
[ -n "$program" ] || program="$build/src/orvante.exe"
# Microsoft's own file, signed by Microsoft: it must ship byte for byte as the SDK has it.
loader=$(sed -n 's/^ORVANTE_WEBVIEW2_LOADER_DLL:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$loader" ] || loader="$build/src/WebView2Loader.dll"
manifests="$build/packages/winget"

# What the installer must show, read from the configuration and the build, not from the script.
{
  read -r product
  read -r version
  read -r publisher
  read -r description
} < <(python3 -c '
import json, sys
app = json.load(open(sys.argv[1], encoding="utf-8"))
print(app["product_name"], app["app_version"], app["package"]["authors"],
      app["package"]["description"], sep="\n")' "$root/config/app.json")
identifier=$(sed -n 's/^ORVANTE_APP_IDENTIFIER:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$identifier" ] || {
  echo "nsis_check: no ORVANTE_APP_IDENTIFIER in $build/CMakeCache.txt" >&2
  exit 1
}

state="$build/nsis-check"
rm -rf "$state"
mkdir -p "$state/work"
work="$state/work"
win() { "$root/scripts/wine-run.sh" "$state" "$@"; }
locker=""
cleanup() {
  [ -z "$locker" ] || kill "$locker" 2>/dev/null || true
  "$root/scripts/wine-run.sh" "$state" --stop
}
trap cleanup EXIT
trap 'echo "nsis_check: stopped at line $LINENO: $BASH_COMMAND" >&2' ERR

failures=0
check() { # DESCRIPTION COMMAND... : one line per check, and the failures counted
  local what=$1
  shift
  if "$@"; then
    echo "  ok    $what"
  else
    echo "  FAIL  $what"
    failures=$((failures + 1))
  fi
}
# Runs a Windows program, keeping its exit status in $status and its standard error in $err.
run() {
  set +e
  win "$@" >"$work/stdout" 2>"$work/stderr"
  status=$?
  set -e
  err=$(tr -d '\r' <"$work/stderr")
  [ -z "$err" ] || printf '        stderr: %s\n' "$err"
}
unix_path() { win winepath -u "$1" 2>/dev/null | tr -d '\r'; }
windows_var() { win cmd.exe /c "echo %$1%" 2>/dev/null | tr -d '\r'; }
reg_value() { # KEY NAME: the value's data, empty when it does not exist
  win reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2  *REG_[A-Z_]*  *//p"
}
has_key() { win reg query "$1" >/dev/null 2>&1; }
no_key() { ! has_key "$1"; }
contains() { [[ $1 == *"$2"* ]]; }
lacks() { [[ $1 != *"$2"* ]]; }
same_file() { cmp -s "$1" "$2"; }
absent() { [ ! -e "$1" ]; }
verifies() {
  osslsigncode verify -CAfile "$authority" -TSA-CAfile "$authority" -in "$1" >"$work/verify.txt" 2>&1
}
fails_to_verify() { ! verifies "$1"; }

echo "Installer: $setup ($(stat -c %s "$setup") bytes)"
zips=("${setup%-setup-x64.exe}"-portable-x64.zip)
echo "Portable zip: ${zips[0]}"
check "the zip holds the program and the SDK's loader, unchanged, and nothing else" \
  python3 -c '
import sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
expected = {"orvante.exe": sys.argv[2], "WebView2Loader.dll": sys.argv[3]}
print("        " + " ".join(f"{i.filename} ({i.file_size} bytes)" for i in archive.infolist()))
sys.exit(sorted(archive.namelist()) != sorted(expected) or
         any(archive.read(name) != open(path, "rb").read() for name, path in expected.items()))
' "${zips[0]}" "$program" "$loader"
echo "Making the wine prefix..."
run cmd.exe /c exit
uninstall_root='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall'
entries_before=$(win reg query "$uninstall_root" 2>/dev/null | tr -d '\r' | grep -i '^HKEY' || true)
localappdata=$(windows_var LOCALAPPDATA)
appdata=$(windows_var APPDATA)
profile_win="$localappdata\\$identifier"
default_dir_win="$localappdata\\Programs\\$product"
default_dir=$(unix_path "$default_dir_win")
shortcut_win="$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\$product.lnk"
shortcut=$(unix_path "$shortcut_win")
profile=$(unix_path "$profile_win")
downloads=$(unix_path "$(windows_var USERPROFILE)\\Downloads")
key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$identifier"
webview2='Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
webview2_machine="HKLM\\SOFTWARE\\WOW6432Node\\$webview2"
webview2_user="HKCU\\Software\\$webview2"
missing_notice="WebView2 Runtime no está instalado"

echo "The installer's own file:"
python3 "$root/tests/packages/nsis_inspect.py" pe "$setup" >"$work/setup.txt"
sed 's/^/        /' "$work/setup.txt"
for line in "fixed_file_version=$version.0" "fixed_product_version=$version.0"; do
  check "the installer's $line" grep -qxF "$line" "$work/setup.txt"
done
for line in "ProductName=$product" "ProductVersion=$version" "CompanyName=$publisher"; do
  check "the installer's $line" grep -qxF "string[000004b0].$line" "$work/setup.txt"
done
python3 "$root/tests/packages/nsis_inspect.py" ico "$root/icons/icon.ico" >"$work/icon.txt"
check "the installer's icon is the program's six images" \
  diff <(grep '^icon=' "$work/setup.txt") "$work/icon.txt"

echo "On Windows 7:"
win winecfg -v win7
run "$setup" /S
check "stops with status 2 (was $status)" [ "$status" -eq 2 ]
check "says it needs Windows 10" contains "$err" "necesita Windows 10"
check "installs nothing" absent "$default_dir"
win winecfg -v win10

echo "First installation, silent, without a WebView2 Runtime:"
run "$setup" /S
check "ends with status 0 (was $status)" [ "$status" -eq 0 ]
check "says the runtime is missing" contains "$err" "$missing_notice"
check "and where to get it" contains "$err" "https://developer.microsoft.com/microsoft-edge/webview2/"
check "the program is the one built" same_file "$program" "$default_dir/orvante.exe"
check "the SDK's WebView2 loader is beside it" same_file "$loader" "$default_dir/WebView2Loader.dll"
check "and the uninstaller" [ -f "$default_dir/uninstall.exe" ]
if [ -n "$authority" ]; then
  for installed in orvante.exe uninstall.exe; do
    check "the installed $installed's signature verifies against $(basename "$authority")" \
      verifies "$default_dir/$installed"
  done
  python3 -c '
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0x01
open(sys.argv[2], "wb").write(data)' "$default_dir/uninstall.exe" "$work/uninstall-changed.exe"
  check "the uninstaller with one byte changed does not" fails_to_verify "$work/uninstall-changed.exe"
fi
check "nothing else is in the programs folder" \
  [ "$(find "$default_dir" -mindepth 1 | sort | tr '\n' ' ')" = \
    "$default_dir/WebView2Loader.dll $default_dir/orvante.exe $default_dir/uninstall.exe " ]
python3 "$root/tests/packages/nsis_inspect.py" lnk "$shortcut" >"$work/lnk.txt" ||
  echo "        (no shortcut at $shortcut)"
sed 's/^/        /' "$work/lnk.txt"
check "a Start-menu shortcut to the program" \
  grep -qxF "target=$default_dir_win\\orvante.exe" "$work/lnk.txt"
check "with the program's icon" grep -qxF "icon=$default_dir_win\\orvante.exe" "$work/lnk.txt"
check "its first one" grep -qx "icon_index=0" "$work/lnk.txt"
check "described as '$description'" grep -qxF "description=$description" "$work/lnk.txt"
win reg query "$key" | tr -d '\r' | sed 's/^/        /'
expected_size=$((($(stat -c %s "$program") + $(stat -c %s "$loader") + 1023) / 1024))
while read -r name expected; do
  value=$(reg_value "$key" "$name")
  check "uninstall entry $name = $expected" [ "$value" = "$expected" ]
done <<EOF
DisplayName $product
DisplayVersion $version
Publisher $publisher
DisplayIcon $default_dir_win\\orvante.exe,0
InstallLocation $default_dir_win
UninstallString "$default_dir_win\\uninstall.exe"
QuietUninstallString "$default_dir_win\\uninstall.exe" /S
NoModify 0x1
NoRepair 0x1
EOF
size=$(($(reg_value "$key" EstimatedSize)))
check "uninstall entry EstimatedSize is the files' size in KiB ($size, files $expected_size)" \
  [ "$size" -ge "$expected_size" -a "$size" -le $((expected_size + 2)) ]
echo "The winget manifest against the entry the installer made:"
# The one key the installation added under Uninstall; winget knows the package by its name.
added=$(comm -13 <(sort <<<"$entries_before") \
  <(win reg query "$uninstall_root" | tr -d '\r' | grep -i '^HKEY' | sort) | sed 's/.*\\//')
python3 "$root/tests/packages/winget_check.py" entry "$manifests" >"$work/entry.txt" \
  2>"$work/entry-checks.txt" || sed 's/^/        /' "$work/entry-checks.txt"
product_code=$(sed -n 's/^product_code=//p' "$work/entry.txt")
check "ProductCode '$product_code' is the one key the installer added ('$added')" \
  [ -n "$product_code" -a "$product_code" = "$added" ]
for name in ProductCode DisplayName Publisher DisplayVersion; do
  listed=$(sed -n "s/^$name=//p" "$work/entry.txt")
  written=$added
  [ "$name" = ProductCode ] || written=$(reg_value "$key" "$name")
  check "AppsAndFeaturesEntries $name '$listed' is what the installer wrote ('$written')" \
    [ -n "$listed" -a "$listed" = "$written" ]
done

echo "Upgrades over it, one per state of the WebView2 Runtime's registry keys:"
printf 'an older program' >"$default_dir/orvante.exe"
printf 'an older loader' >"$default_dir/WebView2Loader.dll"
while IFS='|' read -r where version_value expectation; do
  win reg delete "$webview2_machine" /f >/dev/null 2>&1 || true
  win reg delete "$webview2_user" /f >/dev/null 2>&1 || true
  runtime_key="webview2_$where"
  win reg add "${!runtime_key}" /v pv /d "$version_value" /f >/dev/null
  echo "    $where key, pv '$version_value':"
  run "$setup" /S
  check "ends with status 0 (was $status)" [ "$status" -eq 0 ]
  if [ "$expectation" = missing ]; then
    check "says the runtime is missing" contains "$err" "$missing_notice"
  else
    check "says nothing of the runtime" lacks "$err" "WebView2"
  fi
done <<'EOF'
user|0.0.0.0|missing
user||missing
machine|0.0.0.0|missing
user|131.0.2903.112|present
machine|131.0.2903.112|present
EOF
check "the upgrade replaced the older program" same_file "$program" "$default_dir/orvante.exe"
check "and the older loader" same_file "$loader" "$default_dir/WebView2Loader.dll"
check "one uninstall entry, in the same folder" \
  [ "$(reg_value "$key" InstallLocation)" = "$default_dir_win" ]

echo "While the program is open:"
x86_64-w64-mingw32-g++-posix -std=c++20 -Wall -Wextra -Werror -municode -static -s \
  -o "$work/lock.exe" "$root/tests/packages/nsis_lock.cpp"
before=$(stat -c %Y.%s "$default_dir/uninstall.exe")
sleep 1 # a rewritten uninstaller would get another modification time
# Started directly, so that $! is wine's own process.
"$root/scripts/wine-run.sh" "$state" "$work/lock.exe" "$default_dir_win\\orvante.exe" 'C:\locked' \
  >/dev/null 2>&1 &
locker=$!
for _ in $(seq 100); do
  [ -e "$state/prefix/drive_c/locked" ] && break
  sleep 0.1
done
run "$setup" /S
check "the installer stops with status 2 (was $status)" [ "$status" -eq 2 ]
check "saying the program is open" contains "$err" "está abierto"
check "having changed nothing" [ "$(stat -c %Y.%s "$default_dir/uninstall.exe")" = "$before" ]
cp "$default_dir/uninstall.exe" "$work/uninstall-copy.exe"
run "$work/uninstall-copy.exe" /S "_?=$default_dir_win"
check "the uninstaller stops with status 2 (was $status)" [ "$status" -eq 2 ]
check "saying the program is open" contains "$err" "está abierto"
check "leaving the program" same_file "$program" "$default_dir/orvante.exe"
check "its shortcut" [ -f "$shortcut" ]
check "and its entry" has_key "$key"
kill "$locker" 2>/dev/null || true
wait "$locker" 2>/dev/null || true
locker=""

echo "Uninstalling as the list of installed programs does (QuietUninstallString):"
mkdir -p "$profile/EBWebView/Default" "$downloads"
printf 'a session' >"$profile/EBWebView/Default/Cookies"
printf '%%PDF-1.4' >"$downloads/informe.pdf"
quiet=$(reg_value "$key" QuietUninstallString)
uninstaller=${quiet#\"}
uninstaller=${uninstaller%%\"*}
read -ra arguments <<<"${quiet##*\" }"
run "$uninstaller" "${arguments[@]}"
# The uninstaller starts a copy of itself elsewhere and ends at once; the copy does the work.
for _ in $(seq 300); do
  [ -e "$default_dir" ] || break
  sleep 0.1
done
check "the programs folder is gone" absent "$default_dir"
check "the shortcut is gone" absent "$shortcut"
check "the uninstall entry is gone" no_key "$key"
check "the web view's profile is kept" [ -f "$profile/EBWebView/Default/Cookies" ]
check "the download is kept" [ -f "$downloads/informe.pdf" ]

echo "Installing into another folder, then upgrading it:"
custom_win='C:\Aplicaciones\ORVANTE'
custom=$(unix_path "$custom_win")
run "$setup" /S "/D=$custom_win"
check "installed where asked (status $status)" same_file "$program" "$custom/orvante.exe"
run "$setup" /S
check "the upgrade stays there (status $status)" same_file "$program" "$custom/orvante.exe"
check "and makes no second copy" absent "$default_dir"
check "the entry names that folder" [ "$(reg_value "$key" InstallLocation)" = "$custom_win" ]

echo "Uninstalling with /REMOVEPROFILE:"
cp "$custom/uninstall.exe" "$work/uninstall-copy.exe"
run "$work/uninstall-copy.exe" /S /REMOVEPROFILE "_?=$custom_win"
check "ends with status 0 (was $status)" [ "$status" -eq 0 ]
check "the program's folder is gone" absent "$custom"
check "the uninstall entry is gone" no_key "$key"
check "the web view's profile is gone" absent "$profile"
check "the download is kept" [ -f "$downloads/informe.pdf" ]
check "the rest of the local application data is kept" [ -d "$(unix_path "$localappdata")" ]

if [ "$failures" -ne 0 ]; then
  echo "nsis_check: $failures check(s) failed"
  exit 1
fi
echo "nsis_check: every check passed"
