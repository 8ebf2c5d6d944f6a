"""The Windows Package Manager manifest of the installer: a multi-file manifest of schema 1.10.0
(version, installer, and the es-ES default locale), as the community repository takes it.

Strings are written in YAML's double-quoted form (JSON's), so no value can be read back as a
number, a date or YAML syntax.
"""

from __future__ import annotations

import json
from dataclasses import dataclass
from pathlib import Path

MANIFEST_VERSION = "1.10.0"
LOCALE = "es-ES"
SCHEMA = "https://aka.ms/winget-manifest.{kind}.{version}.schema.json"
# Windows 10 1607, the oldest the installer accepts.
MINIMUM_OS_VERSION = "10.0.14393.0"
WEBVIEW2_RUNTIME = "Microsoft.EdgeWebView2Runtime"


@dataclass
class Package:
    identifier: str  # ORVANTE.Escritorio
    version: str
    product: str  # the name in the list of installed programs
    publisher: str
    description: str
    moniker: str
    license: str
    product_code: str  # the installer's key under ...\CurrentVersion\Uninstall
    installer_url: str
    installer_sha256: str


def _scalar(value: object) -> str:
    if isinstance(value, bool) or not isinstance(value, (str, int)):
        raise TypeError(f"no YAML form for {value!r}")
    return json.dumps(value, ensure_ascii=False) if isinstance(value, str) else str(value)


def _lines(value: object, indent: str = "") -> list[str]:
    """Block YAML of a mapping whose values are scalars, mappings or lists of either."""
    lines = []
    for key, item in value.items():
        if isinstance(item, dict):
            lines += [f"{indent}{key}:"] + _lines(item, indent + "  ")
        elif isinstance(item, list):
            lines.append(f"{indent}{key}:")
            for element in item:
                if isinstance(element, dict):
                    nested = _lines(element, indent + "  ")
                    lines += [f"{indent}- {nested[0].lstrip()}"] + nested[1:]
                else:
                    lines.append(f"{indent}- {_scalar(element)}")
        else:
            lines.append(f"{indent}{key}: {_scalar(item)}")
    return lines


def _document(kind: str, fields: dict) -> str:
    schema = SCHEMA.format(kind=kind.lower(), version=MANIFEST_VERSION)
    body = {**fields, "ManifestType": kind, "ManifestVersion": MANIFEST_VERSION}
    return "\n".join([f"# yaml-language-server: $schema={schema}", ""] + _lines(body)) + "\n"


def write(folder: Path, package: Package) -> list[Path]:
    """Writes the three files into folder, named as the repository names them."""
    common = {"PackageIdentifier": package.identifier, "PackageVersion": package.version}
    entry = {
        "DisplayName": package.product,
        "Publisher": package.publisher,
        "DisplayVersion": package.version,
        "ProductCode": package.product_code,
    }
    documents = {
        f"{package.identifier}.yaml": _document("version", {**common, "DefaultLocale": LOCALE}),
        f"{package.identifier}.installer.yaml": _document("installer", {
            **common,
            "InstallerLocale": LOCALE,
            "MinimumOSVersion": MINIMUM_OS_VERSION,
            "InstallerType": "nullsoft",
            "Scope": "user",
            "InstallModes": ["interactive", "silent", "silentWithProgress"],
            # NSIS takes /D= last and unquoted, which is how winget appends it.
            "InstallerSwitches": {
                "Silent": "/S",
                "SilentWithProgress": "/S",
                "InstallLocation": "/D=<INSTALLPATH>",
            },
            # The installer's own statuses: 1 cancelled by the user, 2 the program is open
            # (an older Windows, its other reason, is kept out by MinimumOSVersion).
            "ExpectedReturnCodes": [
                {"InstallerReturnCode": 1, "ReturnResponse": "cancelledByUser"},
                {"InstallerReturnCode": 2, "ReturnResponse": "packageInUse"},
            ],
            # Running it over an installed copy updates that copy in place.
            "UpgradeBehavior": "install",
            "Dependencies": {"PackageDependencies": [{"PackageIdentifier": WEBVIEW2_RUNTIME}]},
            "ProductCode": package.product_code,
            "AppsAndFeaturesEntries": [entry],
            "Installers": [{
                "Architecture": "x64",
                "InstallerUrl": package.installer_url,
                "InstallerSha256": package.installer_sha256.upper(),
            }],
        }),
        f"{package.identifier}.locale.{LOCALE}.yaml": _document("defaultLocale", {
            **common,
            "PackageLocale": LOCALE,
            "Publisher": package.publisher,
            "PackageName": package.product,
            "License": package.license,
            "ShortDescription": package.description,
            "Moniker": package.moniker,
        }),
    }
    folder.mkdir(parents=True, exist_ok=True)
    written = []
    for name, text in documents.items():
        (folder / name).write_text(text, encoding="utf-8")
        written.append(folder / name)
    return written
