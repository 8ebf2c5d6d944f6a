#!/usr/bin/env python3
"""Checks the Windows Package Manager manifest the Windows packaging writes (BUILD/packages/winget/).

  winget_check.py validate MANIFEST_DIR INSTALLER [--schemas DIR]
      the three files of a multi-file manifest: each against its official schema (by default
      ../shared/winget-schemas/1.10.0/ beside the project; where that folder is missing the
      schema check is skipped, saying so), one identifier and one version (config/app.json's)
      throughout, and the installer's address and SHA-256 those of INSTALLER
  winget_check.py entry MANIFEST_DIR
      prints what the manifest says the installer writes into the list of installed programs,
      for tests/packages/nsis_check.sh to compare with the registry: product_code=KEY, then
      NAME=VALUE for each value of every AppsAndFeaturesEntries item

Exit status 1 when a check fails.
"""

from __future__ import annotations

import hashlib
import json
import sys
from pathlib import Path

import yaml

ROOT = Path(__file__).resolve().parents[2]
APP = json.loads((ROOT / "config" / "app.json").read_text(encoding="utf-8"))
MANIFEST_VERSION = "1.10.0"
DEFAULT_SCHEMAS = ROOT.parent / "shared" / "winget-schemas" / MANIFEST_VERSION
IDENTIFIER = APP["package"].get("winget_identifier")
# File name suffix and schema of each manifest type (winget's multi-file layout).
KINDS = {
    "version": (".yaml", "manifest.version"),
    "installer": (".installer.yaml", "manifest.installer"),
    "defaultLocale": (None, "manifest.defaultLocale"),
}

failures = 0
# In entry mode standard output is for the values: the checks of the files go to standard error.
report = sys.stdout


def check(what: str, holds: bool, seen: object = None) -> bool:
    global failures
    if holds:
        print(f"  ok    {what}", file=report)
    else:
        print(f"  FAIL  {what}" + ("" if seen is None else f" (was {seen!r})"), file=report)
        failures += 1
    return holds


def load(folder: Path) -> dict[str, dict]:
    """The manifests by type, read from their files; a missing one is an empty mapping."""
    manifests: dict[str, dict] = {}
    for path in sorted(folder.glob("*.yaml")):
        data = yaml.safe_load(path.read_text(encoding="utf-8"))
        kind = data.get("ManifestType") if isinstance(data, dict) else None
        check(f"{path.name} is a manifest of a known type", kind in KINDS, kind)
        if kind in KINDS:
            manifests[kind] = data
            suffix = KINDS[kind][0] or f".locale.{data.get('PackageLocale')}.yaml"
            check(f"{path.name} is named for its identifier and type",
                  path.name == f"{IDENTIFIER}{suffix}")
    for kind in KINDS:
        check(f"the {kind} manifest is there", kind in manifests, sorted(manifests))
    return {kind: manifests.get(kind, {}) for kind in KINDS}


def validate(folder: Path, installer: Path, schemas: Path) -> None:
    manifests = load(folder)
    if schemas.is_dir():
        import jsonschema

        for kind, data in manifests.items():
            schema = json.loads((schemas / f"{KINDS[kind][1]}.{MANIFEST_VERSION}.json")
                                .read_text(encoding="utf-8"))
            errors = [f"{'/'.join(map(str, e.absolute_path))}: {e.message}"
                      for e in jsonschema.Draft7Validator(schema).iter_errors(data)]
            check(f"the {kind} manifest validates against {schema['$id']}", not errors, errors)
    else:
        print(f"  skip  the schema check: no winget schemas at {schemas}", file=report)

    for kind, data in manifests.items():
        check(f"the {kind} manifest is of version {MANIFEST_VERSION}",
              data.get("ManifestVersion") == MANIFEST_VERSION, data.get("ManifestVersion"))
        check(f"the {kind} manifest names config/app.json's {IDENTIFIER}",
              IDENTIFIER is not None and data.get("PackageIdentifier") == IDENTIFIER,
              data.get("PackageIdentifier"))
        check(f"the {kind} manifest's version is config/app.json's {APP['app_version']}",
              data.get("PackageVersion") == APP["app_version"], data.get("PackageVersion"))
    locale = manifests["defaultLocale"]
    check("the default locale is es-ES",
          manifests["version"].get("DefaultLocale") == locale.get("PackageLocale") == "es-ES",
          (manifests["version"].get("DefaultLocale"), locale.get("PackageLocale")))
    check(f"Publisher is {APP['package']['authors']}",
          locale.get("Publisher") == APP["package"]["authors"], locale.get("Publisher"))
    check(f"PackageName is {APP['product_name']}",
          locale.get("PackageName") == APP["product_name"], locale.get("PackageName"))

    installers = manifests["installer"].get("Installers") or [{}]
    check("one installer", len(installers) == 1, len(installers))
    digest = hashlib.sha256(installer.read_bytes()).hexdigest().upper()
    check(f"InstallerSha256 is {installer.name}'s SHA-256 {digest}",
          str(installers[0].get("InstallerSha256", "")).upper() == digest,
          installers[0].get("InstallerSha256"))
    url = str(installers[0].get("InstallerUrl", ""))
    check(f"InstallerUrl names {installer.name}", url.endswith("/" + installer.name), url)


def entry(folder: Path) -> None:
    installer = load(folder)["installer"]
    print(f"product_code={installer.get('ProductCode', '')}")
    for item in installer.get("AppsAndFeaturesEntries") or []:
        for name, value in item.items():
            print(f"{name}={value}")


def main() -> int:
    global report
    arguments = sys.argv[1:]
    schemas = DEFAULT_SCHEMAS
    if "--schemas" in arguments:
        at = arguments.index("--schemas")
        schemas = Path(arguments[at + 1])
        del arguments[at:at + 2]
    if len(arguments) == 3 and arguments[0] == "validate":
        validate(Path(arguments[1]), Path(arguments[2]), schemas)
    elif len(arguments) == 2 and arguments[0] == "entry":
        report = sys.stderr
        entry(Path(arguments[1]))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
