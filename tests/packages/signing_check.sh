#!/usr/bin/env bash
# Tries the Authenticode signing of scripts/package-windows.sh with a throwaway certificate
# authority made here with openssl (no secret needed) and a local RFC 3161 time-stamp server:
# - certificates it must refuse (expired, not valid yet, without the code-signing purpose, a
#   wrong password, a time-stamp server that fails half-way): each stops the packaging with its
#   reason and leaves no package at all;
# - a good certificate: the program, the installer and the uninstaller the installer writes are
#   signed (SHA-256, time-stamped) and verify against the authority, a copy with one byte changed
#   does not, WebView2Loader.dll is the SDK's own, the program's version resource is unchanged,
#   the signed program still ends with status 101 under wine and still starts against the WebView2
#   test double, the signed installer passes tests/packages/nsis_check.sh, and the winget
#   manifest validates and names the signed installer; the password shows nowhere;
# - no certificate: one line says the packages are not signed, and none is.
# Each packaging reuses the build; the last one is unsigned, so BUILD_DIR/packages ends as
# scripts/package-windows.sh makes it.
#   tests/packages/signing_check.sh BUILD_DIR    (a Windows build folder with its tests)
# Exits 77, saying why, where wine cannot run.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -eq 1 ] || {
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
}
build=$(cd "$1" && pwd)
if [ "$(uname -m)" != x86_64 ]; then
  echo "signing_check: the signed programs are tried under wine on x86-64 hosts only: skipped" >&2
  exit 77
fi

{
  read -r product
  read -r version
} < <(python3 -c '
import json, sys
app = json.load(open(sys.argv[1], encoding="utf-8"))
print(app["product_name"], app["app_version"], sep="\n")' "$root/config/app.json")
packages="$build/packages"
setup="$packages/$product-$version-setup-x64.exe"
zip="$packages/$product-$version-portable-x64.zip"
built="$build/src/orvante.exe"
loader=$(sed -n 's/^ORVANTE_WEBVIEW2_LOADER_DLL:[A-Z]*=//p' "$build/CMakeCache.txt")

work="$build/signing-check"
rm -rf "$work"
mkdir -p "$work/ca/new" "$work/bin"
tsa=""
cleanup() { [ -z "$tsa" ] || kill "$tsa" 2>/dev/null || true; }
trap cleanup EXIT
trap 'echo "signing_check: stopped at line $LINENO: $BASH_COMMAND" >&2' ERR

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
contains() { [[ $1 == *"$2"* ]]; }
lacks() { [[ $1 != *"$2"* ]]; }
# Runs the packaging with the given environment, keeping its status and its whole output. It
# starts in the certificates' folder, so the files are named as a user beside them names them.
package() {
  status=0
  (cd "$work" && env -u ORVANTE_SIGN_PKCS12 -u ORVANTE_SIGN_PASSWORD_FILE \
    -u ORVANTE_SIGN_TIMESTAMP_URL "$@" PATH="$work/bin:$PATH" \
    "$root/scripts/package-windows.sh" "$build") >"$work/out.txt" 2>&1 || status=$?
  out=$(cat "$work/out.txt")
}
no_package_left() {
  [ ! -e "$setup" ] && [ ! -e "$zip" ] && [ ! -e "$packages/winget" ] &&
    [ -z "$(find "$build" -maxdepth 1 -name '.package-windows-*' -print -quit)" ]
}
verify() { # FILE: osslsigncode's report against the throwaway authority, and its status
  osslsigncode verify -CAfile "$work/ca.pem" -TSA-CAfile "$work/ca.pem" -in "$1" >"$work/verify.txt" 2>&1
}
verified_and_stamped() {
  verify "$1" && grep -q "Message digest algorithm  *: SHA256" "$work/verify.txt" &&
    grep -q "Subject: /CN=$product Pruebas" "$work/verify.txt" &&
    grep -q "Timestamp Server Signature verification: ok" "$work/verify.txt"
}
with_one_byte_changed() { # FILE COPY
  python3 -c '
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0x01
open(sys.argv[2], "wb").write(data)' "$1" "$2"
}
fails_to_verify() { ! verify "$1"; }
unsigned() { [ -f "$1" ] && ! osslsigncode extract-signature -in "$1" -out "$work/signature.der" >/dev/null 2>&1; }
same_version_resource() { # A B: both read, with a version, and equal
  local a b
  a=$(python3 "$root/tests/packages/nsis_inspect.py" pe "$1") &&
    b=$(python3 "$root/tests/packages/nsis_inspect.py" pe "$2") &&
    [[ $a == *"ProductVersion=$version"* ]] && [ "$a" = "$b" ]
}

echo "The throwaway authority and its certificates:"
cat >"$work/ca.cnf" <<EOF
[ req ]
distinguished_name = no_prompt
[ no_prompt ]
[ ca ]
default_ca = throwaway
[ throwaway ]
dir = $work/ca
database = \$dir/index.txt
new_certs_dir = \$dir/new
serial = \$dir/serial
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none
[ any_name ]
commonName = supplied
organizationName = optional
[ authority ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ code_signing ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
authorityKeyIdentifier = keyid
[ web_server ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
[ no_purpose ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
[ time_stamping ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
EOF
touch "$work/ca/index.txt"
echo 1000 >"$work/ca/serial"
ssl() { openssl "$@" 2>>"$work/openssl.log"; }
ssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" -days 3 \
  -subj "/CN=Autoridad de pruebas de $product" -config "$work/ca.cnf" -extensions authority
ssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/signer.key"
# A password with a space and a non-ASCII letter, unlikely to appear anywhere by chance.
password="contraseña $(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
printf '%s\n' "$password" >"$work/password-for-openssl"
# As a file saved on Windows: the line ends in CR LF.
printf '%s\r\n' "$password" >"$work/password"
printf 'not the password\n' >"$work/wrong-password"
printf '%s\nand more\n' "$password" >"$work/two-lines"
certificate() { # NAME EXTENSIONS START END: NAME.pem from the authority, and NAME.p12 with the key
  ssl req -new -key "$work/signer.key" -subj "/CN=$product Pruebas/O=$product" -out "$work/$1.csr"
  ssl ca -batch -notext -config "$work/ca.cnf" -cert "$work/ca.pem" -keyfile "$work/ca.key" \
    -extensions "$2" -startdate "$3" -enddate "$4" -in "$work/$1.csr" -out "$work/$1.pem"
  ssl pkcs12 -export -in "$work/$1.pem" -inkey "$work/signer.key" -certfile "$work/ca.pem" \
    -name "$product" -passout "file:$work/password-for-openssl" -out "$work/$1.p12"
}
utc() { date -u -d "$1" +%Y%m%d%H%M%SZ; }
certificate good code_signing "$(utc '-1 hour')" "$(utc '+1 day')"
certificate expired code_signing "$(utc '-30 days')" "$(utc '-1 day')"
certificate not_yet code_signing "$(utc '+1 day')" "$(utc '+30 days')"
certificate web_server web_server "$(utc '-1 hour')" "$(utc '+1 day')"
certificate no_purpose no_purpose "$(utc '-1 hour')" "$(utc '+1 day')"
openssl req -newkey rsa:2048 -nodes -keyout "$work/tsa.key" -subj "/CN=Sellos de tiempo de pruebas" \
  -out "$work/tsa.csr" 2>>"$work/openssl.log"
ssl ca -batch -notext -config "$work/ca.cnf" -cert "$work/ca.pem" -keyfile "$work/ca.key" \
  -extensions time_stamping -days 1 -in "$work/tsa.csr" -out "$work/tsa.pem"
echo "        made in $work"

python3 "$root/tests/packages/tsa_server.py" --port-file "$work/tsa.port" --signer "$work/tsa.pem" \
  --key "$work/tsa.key" --chain "$work/ca.pem" 2>"$work/tsa.log" &
tsa=$!
for _ in $(seq 100); do
  [ -e "$work/tsa.port" ] && break
  sleep 0.05
done
stamps="http://127.0.0.1:$(cat "$work/tsa.port")"

# The signing tools, as the packaging starts them: each command line is recorded, as `ps` shows it.
touch "$work/command-lines.txt"
for tool in openssl osslsigncode; do
  cat >"$work/bin/$tool" <<EOF
#!/bin/sh
printf '%s\n' "$tool \$*" >>"$work/command-lines.txt"
exec $(command -v "$tool") "\$@"
EOF
  chmod +x "$work/bin/$tool"
done

echo "Without a certificate (the packages there before each refusal below):"
package
check "the packaging succeeds (status $status)" [ "$status" -eq 0 ]
check "one line says the packages are not signed" \
  [ "$(grep -c 'not signed' "$work/out.txt")" -eq 1 ]
mkdir -p "$work/unsigned"
cp "$setup" "$zip" "$work/unsigned/"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
  "$zip" "$work/unsigned/portable"
check "the zip's orvante.exe is the one built, unsigned" cmp -s "$built" "$work/unsigned/portable/orvante.exe"
check "the installer carries no signature" unsigned "$setup"
python3 "$root/tests/packages/winget_check.py" validate "$packages/winget" "$setup" >"$work/winget.txt" ||
  failures=$((failures + 1))
sed 's/^/    /' "$work/winget.txt"

echo "Certificates the packaging must refuse:"
while IFS='|' read -r what p12 password_file timestamp reason; do
  cp "$work/unsigned/"*.exe "$work/unsigned/"*.zip "$packages/"
  package ORVANTE_SIGN_PKCS12="$p12" ORVANTE_SIGN_PASSWORD_FILE="$password_file" \
    ORVANTE_SIGN_TIMESTAMP_URL="${timestamp:+$stamps$timestamp}"
  check "$what: stops (status $status)" [ "$status" -ne 0 ]
  check "$what: says '$reason'" contains "$out" "$reason"
  check "$what: leaves no package, not even the earlier ones" no_package_left
  [ "$status" -ne 0 ] && contains "$out" "$reason" || sed 's/^/        /' "$work/out.txt"
done <<'EOF'
an expired certificate|expired.p12|password||expired on
a certificate not valid yet|not_yet.p12|password||is not valid before
a certificate for web servers only|web_server.p12|password||not for code signing
a certificate without extended key usage|no_purpose.p12|password||not for code signing
a wrong password|good.p12|wrong-password||does not open with the password
a password file of two lines|good.p12|two-lines||more than one line
a missing password file|good.p12|no-such-file||ORVANTE_SIGN_PASSWORD_FILE
a time-stamp server that fails after the program|good.p12|password|/fail-after/1|could not sign
EOF

echo "With a good certificate and a time-stamp server:"
package ORVANTE_SIGN_PKCS12=good.p12 ORVANTE_SIGN_PASSWORD_FILE=password \
  ORVANTE_SIGN_TIMESTAMP_URL="$stamps/"
[ "$status" -eq 0 ] || sed 's/^/        /' "$work/out.txt"
check "the packaging succeeds (status $status)" [ "$status" -eq 0 ]
check "it says whose certificate signs" contains "$out" "CN=$product Pruebas"
check "and that the signatures are time-stamped" contains "$out" "time-stamped by $stamps/"
mkdir -p "$work/signed"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
  "$zip" "$work/signed/portable"
signed="$work/signed/portable/orvante.exe"
for file in "$signed" "$setup"; do
  name=$(basename "$file")
  check "$name is signed with SHA-256, time-stamped, and verifies against the authority" \
    verified_and_stamped "$file"
  with_one_byte_changed "$file" "$work/signed/changed-$name"
  check "$name with one byte changed does not verify" fails_to_verify "$work/signed/changed-$name"
done
check "the zip's WebView2Loader.dll is the SDK's, unchanged" \
  cmp -s "$loader" "$work/signed/portable/WebView2Loader.dll"
check "the signed orvante.exe's version resource is the built one's" \
  same_version_resource "$signed" "$built"
check "the signed installer's version resource is the unsigned one's" \
  same_version_resource "$setup" "$work/unsigned/$(basename "$setup")"
python3 "$root/tests/packages/winget_check.py" validate "$packages/winget" "$setup" >"$work/winget.txt" ||
  failures=$((failures + 1))
sed 's/^/    /' "$work/winget.txt"
check "the password is in none of the signing tools' command lines" \
  lacks "$(cat "$work/command-lines.txt")" "$password"
check "which signed three files" [ "$(grep -c '^osslsigncode sign ' "$work/command-lines.txt")" -ge 3 ]
check "nor in the packaging's output" lacks "$out" "$password"

echo "The signed orvante.exe under wine, without a WebView2 Runtime:"
status=0
"$root/scripts/wine-run.sh" "$build/wine" "$signed" >/dev/null 2>"$work/stderr.txt" || status=$?
err=$(tr -d '\r' <"$work/stderr.txt")
printf '        stderr: %s\n' "$err"
check "ends with status 101 (was $status)" [ "$status" -eq 101 ]
check "saying the runtime is missing" \
  contains "$err" "error while running the setup hook: the Microsoft Edge WebView2 Runtime is not installed"

echo "The signed orvante.exe against the WebView2 test double (the start-up scenario):"
# The scenario as CTest runs it, with the signed program in place of the built one.
ctest --test-dir "$build" --show-only=json-v1 >"$work/ctest.json"
status=0
python3 - "$work/ctest.json" "$signed" "$work/scenarios" <<'EOF' || status=$?
import json, subprocess, sys
tests = {t["name"]: t["command"] for t in json.load(open(sys.argv[1]))["tests"]}
for name in ("webview2_prefix", "webview2_start_up"):
    command = tests[name]
    command[command.index("--program") + 1] = sys.argv[2]
    if "--work" in command:
        command[command.index("--work") + 1] = sys.argv[3]
    done = subprocess.run(command)
    if done.returncode != 0:
        sys.exit(done.returncode)
EOF
check "the start-up scenario passes (status $status)" [ "$status" -eq 0 ]

echo "The signed installer (tests/packages/nsis_check.sh):"
status=0
"$root/tests/packages/nsis_check.sh" --program "$signed" --signed-by "$work/ca.pem" "$build" \
  >"$work/nsis-check.txt" 2>&1 || status=$?
sed 's/^/    /' "$work/nsis-check.txt"
check "nsis_check.sh passes on the signed packages (status $status)" [ "$status" -eq 0 ]

echo "Without a certificate again, as scripts/package-windows.sh leaves the packages:"
package
check "the packaging succeeds (status $status)" [ "$status" -eq 0 ]
check "the installer carries no signature" unsigned "$setup"

if [ "$failures" -ne 0 ]; then
  echo "signing_check: $failures check(s) failed"
  exit 1
fi
echo "signing_check: every check passed"
