#!/usr/bin/env python3
"""Makes the Windows packages from the built program: the per-user installer (orvante.nsi, NSIS 3),
the portable zip and the Windows Package Manager manifest, with Authenticode signatures when a
certificate is given.

  make_packages.py build OPTIONS...      the package_windows target (cmake/packaging_windows.cmake)
  make_packages.py sign --name NAME --what TEXT FILE
                                         makensis, on the uninstaller and on the installer

The certificate comes from the environment:
  ORVANTE_SIGN_PKCS12          a PKCS#12 file with the code-signing certificate and its key
  ORVANTE_SIGN_PASSWORD_FILE   a file holding its password alone (without the line end)
  ORVANTE_SIGN_TIMESTAMP_URL   RFC 3161 time-stamp servers, separated by spaces, tried in order
The password is never on a command line, in the output or in a file of ours: osslsigncode reads
it from its file, openssl from its standard input. Without ORVANTE_SIGN_PKCS12 nothing is signed.

Everything is made in a temporary folder beside the packages folder and moved there at the end;
the previous packages are removed first. So a run that stops (a certificate refused, a signature
or a time-stamp that fails) leaves no package, signed, half-signed or old.
"""

from __future__ import annotations

import argparse
import hashlib
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import zipfile
from dataclasses import dataclass
from datetime import datetime, timezone
from pathlib import Path
from urllib.parse import urlsplit

sys.path.insert(0, str(Path(__file__).resolve().parent))
import winget_manifest  # noqa: E402

NAME = "package-windows"
STAGING_PREFIX = ".package-windows-"


class Stop(Exception):
    """The packaging cannot go on; the message says why."""


def say(text: str) -> None:
    print(f"{NAME}: {text}", flush=True)


def run(command: list[str], what: str, given: bytes | None = None) -> subprocess.CompletedProcess:
    """Runs command with given on its standard input; answers its output as text."""
    try:
        done = subprocess.run(command, input=given, capture_output=True, check=False)
    except FileNotFoundError as error:
        raise Stop(f"{what}: {command[0]} is not installed ({error.strerror})") from None
    return subprocess.CompletedProcess(command, done.returncode,
                                       done.stdout.decode(errors="replace"),
                                       done.stderr.decode(errors="replace"))


def last_lines(text: str, count: int = 3) -> str:
    return " / ".join(line.strip() for line in text.strip().splitlines()[-count:])


@dataclass
class Signer:
    pkcs12: Path
    password_file: Path
    timestamp_urls: list[str]

    @staticmethod
    def from_environment() -> Signer | None:
        pkcs12 = os.environ.get("ORVANTE_SIGN_PKCS12", "")
        if not pkcs12:
            return None
        password_file = os.environ.get("ORVANTE_SIGN_PASSWORD_FILE", "")
        if not password_file:
            raise Stop("ORVANTE_SIGN_PKCS12 is set but ORVANTE_SIGN_PASSWORD_FILE is not: name "
                       "the file that holds the certificate's password")
        for variable, path in (("ORVANTE_SIGN_PKCS12", pkcs12),
                               ("ORVANTE_SIGN_PASSWORD_FILE", password_file)):
            if not os.access(path, os.R_OK) or not Path(path).is_file():
                raise Stop(f"{variable} names {path}, which is not a file that can be read")
        urls = os.environ.get("ORVANTE_SIGN_TIMESTAMP_URL", "").split()
        return Signer(Path(pkcs12).resolve(), Path(password_file).resolve(), urls)

    def sign(self, path: Path, name: str, what: str = "") -> None:
        """Signs path in place; on failure path is left as it was."""
        what = what or path.name
        signed = path.with_name(path.name + ".signed")
        signed.unlink(missing_ok=True)
        command = ["osslsigncode", "sign", "-pkcs12", str(self.pkcs12),
                   "-readpass", str(self.password_file), "-h", "sha256", "-n", name]
        for url in self.timestamp_urls:
            command += ["-ts", url]
        done = run(command + ["-in", str(path), "-out", str(signed)], f"signing {path.name}")
        if done.returncode != 0 or not signed.is_file():
            signed.unlink(missing_ok=True)
            stamp = (f" (time-stamp servers: {' '.join(self.timestamp_urls)})"
                     if self.timestamp_urls else "")
            raise Stop(f"osslsigncode could not sign {what}{stamp}: "
                       f"{last_lines(done.stdout + done.stderr)}")
        os.replace(signed, path)


def _openssl_time(text: str) -> datetime:
    return datetime.strptime(text.strip(), "%Y-%m-%d %H:%M:%SZ").replace(tzinfo=timezone.utc)


def _extension_values(text: str, title: str) -> list[str] | None:
    """The comma-separated values `openssl x509 -ext` prints under an extension's title."""
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if line.strip().startswith(title) and i + 1 < len(lines):
            return [value.strip() for value in lines[i + 1].split(",")]
    return None


def check_certificate(signer: Signer, work: Path) -> tuple[str, datetime]:
    """Stops unless the certificate opens with the password, is valid now and is for code
    signing; answers its subject and the end of its validity."""
    leaf = work / "certificate.pem"
    # osslsigncode takes the whole file without its line end; openssl's file: would take the
    # first line and keep a CR, so openssl is given the same password on its standard input.
    password = signer.password_file.read_bytes().rstrip(b"\r\n")
    if b"\n" in password or b"\r" in password:
        raise Stop("ORVANTE_SIGN_PASSWORD_FILE holds more than one line: it must hold the "
                   "password alone")
    extract = ["openssl", "pkcs12", "-in", str(signer.pkcs12), "-passin", "stdin", "-nokeys",
               "-clcerts", "-out", str(leaf)]
    done = run(extract, "reading the certificate", password + b"\n")
    wrong_password = "invalid password" in done.stderr or "mac verify" in done.stderr.lower()
    if done.returncode != 0 and not wrong_password:
        # Files exported with older settings (RC2, 40-bit) need OpenSSL's legacy provider.
        done = run(extract + ["-legacy"], "reading the certificate", password + b"\n")
        wrong_password = "invalid password" in done.stderr or "mac verify" in done.stderr.lower()
    if wrong_password:
        raise Stop(f"the certificate {signer.pkcs12} does not open with the password in "
                   "ORVANTE_SIGN_PASSWORD_FILE")
    if done.returncode != 0:
        raise Stop(f"{signer.pkcs12} cannot be read as a PKCS#12 file: "
                   f"{last_lines(done.stderr, 1)}")
    if "BEGIN CERTIFICATE" not in leaf.read_text(errors="replace"):
        raise Stop(f"{signer.pkcs12} holds no certificate for its key")

    done = run(["openssl", "x509", "-in", str(leaf), "-noout", "-subject", "-nameopt", "utf8,sep_comma_plus_space",
                "-dateopt", "iso_8601", "-dates", "-ext", "keyUsage,extendedKeyUsage"],
               "reading the certificate")
    if done.returncode != 0:
        raise Stop(f"the certificate in {signer.pkcs12} cannot be read: "
                   f"{last_lines(done.stderr, 1)}")
    fields = dict(line.split("=", 1) for line in done.stdout.splitlines()
                  if line.split("=", 1)[0] in ("subject", "notBefore", "notAfter"))
    subject = fields.get("subject", "?").strip()
    start, end = _openssl_time(fields["notBefore"]), _openssl_time(fields["notAfter"])
    now = datetime.now(timezone.utc)
    what = f"the certificate of {subject} ({signer.pkcs12})"
    if now < start:
        raise Stop(f"{what} is not valid before {start:%Y-%m-%d %H:%M} UTC")
    if now > end:
        raise Stop(f"{what} expired on {end:%Y-%m-%d %H:%M} UTC")
    purposes = _extension_values(done.stdout, "X509v3 Extended Key Usage")
    if not purposes or "Code Signing" not in purposes:
        named = ", ".join(purposes) if purposes else "none"
        raise Stop(f"{what} is not for code signing: its extended key usage lacks Code Signing "
                   f"(it has {named})")
    usages = _extension_values(done.stdout, "X509v3 Key Usage")
    if usages is not None and "Digital Signature" not in usages:
        raise Stop(f"{what} is not for code signing: its key usage lacks Digital Signature")
    return subject, end


def sign_command(name: str, what: str) -> str:
    """What makensis runs on the uninstaller or the installer (%1: the file)."""
    command = shlex.join([sys.executable, str(Path(__file__).resolve()), "sign", "--name", name,
                          "--what", what])
    if "`" in command:
        raise Stop(f"the signing command {command} cannot be given to NSIS (it holds `)")
    return command + ' "%1"'


def build(options: argparse.Namespace) -> None:
    out = Path(options.out).resolve()
    stem = f"{options.product}-{options.version}"
    setup_name, zip_name = f"{stem}-setup-x64.exe", f"{stem}-portable-x64.zip"
    out.mkdir(parents=True, exist_ok=True)
    # A package of an earlier run would pass for this run's if this one stops.
    for old in (out / setup_name, out / zip_name):
        old.unlink(missing_ok=True)
    shutil.rmtree(out / "winget", ignore_errors=True)
    for stale in out.parent.glob(STAGING_PREFIX + "*"):  # from a run that was killed
        shutil.rmtree(stale, ignore_errors=True)

    signer = Signer.from_environment()
    with tempfile.TemporaryDirectory(prefix=STAGING_PREFIX, dir=out.parent) as folder:
        staging = Path(folder)
        if signer:
            subject, end = check_certificate(signer, staging)
            say(f"signing with the certificate of {subject} (valid until {end:%Y-%m-%d}), SHA-256")
            if signer.timestamp_urls:
                say(f"the signatures are time-stamped by {' '.join(signer.timestamp_urls)}")
            else:
                say("the signatures are not time-stamped (ORVANTE_SIGN_TIMESTAMP_URL is not set): "
                    f"Windows will stop trusting them when the certificate expires, {end:%Y-%m-%d}")
        else:
            say("no certificate given (ORVANTE_SIGN_PKCS12): the packages are not signed")

        program = staging / options.exe_name
        shutil.copyfile(options.program, program)
        if signer:
            signer.sign(program, options.product)

        setup = staging / setup_name
        command = [options.makensis, "-V2", "-WX", "-INPUTCHARSET", "UTF8",
                   f"-DPRODUCT_NAME={options.product}", f"-DVERSION={options.version}",
                   f"-DPUBLISHER={options.publisher}", f"-DDESCRIPTION={options.description}",
                   f"-DIDENTIFIER={options.identifier}", f"-DEXE_NAME={options.exe_name}",
                   f"-DEXE_FILE={program}", f"-DLOADER_FILE={options.loader}",
                   f"-DICON_FILE={options.icon}", f"-DOUT_FILE={setup}"]
        if signer:
            command += [f"-DSIGN_UNINSTALLER={sign_command(options.product, 'the uninstaller')}",
                        f"-DSIGN_INSTALLER={sign_command(options.product, setup_name)}"]
        done = subprocess.run(command + [options.script], check=False)
        if done.returncode != 0 or not setup.is_file():
            raise Stop(f"makensis could not make the installer (status {done.returncode})")

        # The portable form: the program and its loader, nothing else, at the top.
        archive = staging / zip_name
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as portable:
            portable.write(program, options.exe_name)
            portable.write(options.loader, "WebView2Loader.dll")

        url = (options.installer_url.replace("{version}", options.version)
               .replace("{file}", setup_name))
        if (urlsplit(url).hostname or "").endswith(".invalid"):
            say(f"the winget manifest's InstallerUrl is the placeholder {url}: configure with "
                "-DORVANTE_WINGET_INSTALLER_URL=... where the installer will be published")
        winget_manifest.write(staging / "winget", winget_manifest.Package(
            identifier=options.winget_identifier, version=options.version,
            product=options.product, publisher=options.publisher,
            description=options.description, moniker=options.moniker, license=options.license,
            product_code=options.identifier, installer_url=url,
            installer_sha256=hashlib.sha256(setup.read_bytes()).hexdigest()))

        os.replace(staging / "winget", out / "winget")
        os.replace(archive, out / zip_name)
        os.replace(setup, out / setup_name)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    make = commands.add_parser("build")
    for option in ("out", "program", "exe-name", "loader", "icon", "script", "makensis",
                   "product", "version", "publisher", "description", "identifier",
                   "winget-identifier", "moniker", "license", "installer-url"):
        make.add_argument(f"--{option}", required=True)
    sign = commands.add_parser("sign")
    sign.add_argument("--name", required=True, help="the program's name in the signature")
    sign.add_argument("--what", required=True, help="the file's name in a message")
    sign.add_argument("file")
    options = parser.parse_args()
    try:
        if options.command == "build":
            build(options)
        else:
            signer = Signer.from_environment()
            if not signer:
                raise Stop("no certificate given (ORVANTE_SIGN_PKCS12)")
            signer.sign(Path(options.file), options.name, options.what)
    except Stop as stop:
        # makensis stops after a failed signature, and the build says so in its turn.
        ending = "; no package was made" if options.command == "build" else ""
        print(f"{NAME}: stopped: {stop}{ending}", file=sys.stderr, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
