#!/usr/bin/env python3
"""Checks the committed icons and desktop entry against config/app.json and a fresh make_icons.py run.

    icons_check.py --root SOURCE_DIR              check the tree
    icons_check.py --root SOURCE_DIR --self-test  break copies of the tree and expect each fault found

Exit status: 0 when every check passed, 1 on a fault, 77 (skipped) when rsvg-convert is missing and so
the regeneration compare could not run; every other check has run by then.

The PNG and container readers here are written apart from the ones in make_icons.py on purpose, so a
fault shared by writer and reader does not hide itself.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

ICO_SIZES = [16, 24, 32, 48, 64, 256]
EXE_SIZES = [16, 24, 32, 48, 64, 256]
HICOLOR_SIZES = [16, 24, 32, 48, 64, 128, 256, 512]
ICNS_TYPES = {b"icp4": 16, b"icp5": 32, b"icp6": 64, b"ic07": 128, b"ic08": 256, b"ic09": 512,
              b"ic10": 1024, b"ic11": 32, b"ic12": 64, b"ic13": 256, b"ic14": 512}
ICNS_REQUIRED = [b"icp4", b"icp5", b"ic07", b"ic08", b"ic09"]
SKIPPED = 77


class Png:
    def __init__(self, data: bytes, decode: bool = True):
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            raise ValueError("no PNG signature")
        pos, idat, self.header = 8, bytearray(), None
        seen_end = False
        while pos + 8 <= len(data):
            length, kind = struct.unpack(">I4s", data[pos:pos + 8])
            body = data[pos + 8:pos + 8 + length]
            (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
            if zlib.crc32(kind + body) != crc:
                raise ValueError(f"bad CRC in {kind!r}")
            if kind == b"IHDR":
                self.header = struct.unpack(">IIBBBBB", body)
            elif kind == b"IDAT":
                idat += body
            pos += 12 + length
            if kind == b"IEND":
                seen_end = True
                break
        if self.header is None or not seen_end:
            raise ValueError("PNG lacks IHDR or IEND")
        self.width, self.height, self.depth, self.colour = self.header[:4]
        self.interlaced = self.header[6] != 0
        self.pixels = self._unfilter(zlib.decompress(bytes(idat))) if decode and self.is_rgba() else None

    def is_rgba(self) -> bool:
        return self.depth == 8 and self.colour == 6 and not self.interlaced

    def _unfilter(self, raw: bytes) -> bytes:
        stride = self.width * 4
        if len(raw) != self.height * (stride + 1):
            raise ValueError("PNG image data has the wrong length")
        rows, prior = [], bytes(stride)
        for y in range(self.height):
            start = y * (stride + 1)
            kind, cur = raw[start], bytearray(raw[start + 1:start + 1 + stride])
            for i in range(stride):
                a = cur[i - 4] if i >= 4 else 0
                b = prior[i]
                c = prior[i - 4] if i >= 4 else 0
                if kind == 0:
                    break
                if kind == 1:
                    cur[i] = (cur[i] + a) & 255
                elif kind == 2:
                    cur[i] = (cur[i] + b) & 255
                elif kind == 3:
                    cur[i] = (cur[i] + (a + b) // 2) & 255
                elif kind == 4:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    cur[i] = (cur[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
                else:
                    raise ValueError(f"unknown filter {kind}")
            rows.append(bytes(cur))
            prior = cur
        return b"".join(rows)

    def alpha(self, x: int, y: int) -> int:
        return self.pixels[(y * self.width + x) * 4 + 3]


def png_problems(name: str, data: bytes, size: int) -> list[str]:
    """Size, colour type and real alpha: clear corners around an opaque middle."""
    try:
        png = Png(data)
    except (ValueError, zlib.error, struct.error) as error:
        return [f"{name}: not a readable PNG ({error})"]
    problems = []
    if (png.width, png.height) != (size, size):
        problems.append(f"{name}: is {png.width}x{png.height}, expected {size}x{size}")
    if not png.is_rgba():
        problems.append(f"{name}: not 8-bit RGBA (depth {png.depth}, colour type {png.colour})")
        return problems
    last_x, last_y = png.width - 1, png.height - 1
    corners = [png.alpha(x, y) for x, y in ((0, 0), (last_x, 0), (0, last_y), (last_x, last_y))]
    if any(corners):
        problems.append(f"{name}: corner pixels are not transparent (alpha {corners})")
    if png.alpha(png.width // 2, png.height // 2) != 255:
        problems.append(f"{name}: the middle is not opaque")
    return problems


def read_ico(data: bytes) -> list[tuple[int, bytes]]:
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    if reserved != 0 or kind != 1:
        raise ValueError("not an icon file header")
    entries, spans = [], []
    for index in range(count):
        width, height, colours, zero, planes, bits, length, offset = struct.unpack(
            "<BBBBHHII", data[6 + 16 * index:22 + 16 * index])
        side = width or 256
        if (height or 256) != side or colours or zero or planes != 1 or bits != 32:
            raise ValueError(f"entry {index} is not a square 32-bit image: {width}x{height}, "
                             f"{planes} planes, {bits} bits")
        if offset < 6 + 16 * count or offset + length > len(data):
            raise ValueError(f"entry {index} points outside the file")
        spans.append((offset, offset + length))
        entries.append((side, data[offset:offset + length]))
    spans.sort()
    if any(end > start for (_, end), (start, _) in zip(spans, spans[1:])):
        raise ValueError("entries overlap")
    return entries


def read_icns(data: bytes) -> list[tuple[bytes, bytes]]:
    if data[:4] != b"icns":
        raise ValueError("no 'icns' magic")
    (total,) = struct.unpack(">I", data[4:8])
    if total != len(data):
        raise ValueError(f"header says {total} bytes, file has {len(data)}")
    entries, pos = [], 8
    while pos < total:
        if pos + 8 > total:
            raise ValueError("entry header cut short")
        kind, length = struct.unpack(">4sI", data[pos:pos + 8])
        if length < 8 or pos + length > total:
            raise ValueError(f"entry {kind!r} has a bad length {length}")
        entries.append((kind, data[pos + 8:pos + length]))
        pos += length
    return entries


def expected_size(relative: str) -> int | None:
    """The pixel size a PNG's path promises, or None when the path names none."""
    match = (re.fullmatch(r"icons/(\d+)x\1(@2x)?\.png", relative) or
             re.fullmatch(r"icons/exe/(\d+)\.png", relative) or
             re.fullmatch(r"icons/hicolor/(\d+)x\1/apps/[^/]+\.png", relative))
    if match is None:
        return None
    return int(match.group(1)) * (2 if match.re.groups >= 2 and match.group(2) else 1)


def app_config(root: Path) -> dict:
    return json.loads((root / "config" / "app.json").read_text(encoding="utf-8"))


def desktop_problems(root: Path) -> list[str]:
    """The desktop entry must name the installed icon, the program and the window's class."""
    config = app_config(root)
    app_id = config["app_identifier"]
    path = root / "data" / "linux" / f"{app_id}.desktop"
    name = path.relative_to(root).as_posix()
    if not path.is_file():
        return [f"{name}: missing"]
    lines = path.read_text(encoding="utf-8").splitlines()
    entry = dict(line.split("=", 1) for line in lines if "=" in line and not line.startswith("#"))
    wanted = {"Type": "Application", "Icon": app_id, "StartupWMClass": app_id,
              "Exec": config["package"]["package_name"], "Name": config["product_name"],
              "Terminal": "false"}
    return [f"{name}: {key}={entry.get(key)}, expected {key}={value}"
            for key, value in wanted.items() if entry.get(key) != value]


def structural_problems(root: Path) -> list[str]:
    problems = desktop_problems(root)
    config = app_config(root)
    app_id = config["app_identifier"]
    listed = config["icon_files"]
    for relative in listed:
        if not (root / relative).is_file():
            problems.append(f"{relative}: listed in config/app.json but missing")

    pngs = set(listed)
    pngs.update(f"icons/exe/{size}.png" for size in EXE_SIZES)
    pngs.update(f"icons/hicolor/{s}x{s}/apps/{app_id}.png" for s in HICOLOR_SIZES)
    pngs.update(p.relative_to(root).as_posix() for p in (root / "icons").rglob("*.png"))
    for relative in sorted(p for p in pngs if p.endswith(".png")):
        path = root / relative
        size = expected_size(relative)
        if not path.is_file():
            if relative not in listed:
                problems.append(f"{relative}: missing")
        elif size is None:
            problems.append(f"{relative}: its name does not give its size")
        else:
            problems += png_problems(relative, path.read_bytes(), size)

    svg = root / "icons" / "orvante.svg"
    scalable = root / "icons" / "hicolor" / "scalable" / "apps" / f"{app_id}.svg"
    if not scalable.is_file() or scalable.read_bytes() != svg.read_bytes():
        problems.append(f"{scalable.relative_to(root)}: missing or not a copy of icons/orvante.svg")
    svg_text = svg.read_text(encoding="utf-8")
    if "<image" in svg_text or "data:" in svg_text:
        problems.append("icons/orvante.svg: embeds a bitmap")

    ico = root / "icons" / "icon.ico"
    if ico.is_file():
        try:
            entries = read_ico(ico.read_bytes())
            sizes = sorted(side for side, _ in entries)
            if sizes != ICO_SIZES:
                problems.append(f"icons/icon.ico: holds sizes {sizes}, expected {ICO_SIZES}")
            for side, payload in entries:
                problems += png_problems(f"icons/icon.ico[{side}]", payload, side)
        except (ValueError, struct.error) as error:
            problems.append(f"icons/icon.ico: {error}")

    icns = root / "icons" / "icon.icns"
    if icns.is_file():
        try:
            entries = read_icns(icns.read_bytes())
            kinds = [kind for kind, _ in entries]
            for kind in ICNS_REQUIRED:
                if kind not in kinds:
                    problems.append(f"icons/icon.icns: no {kind.decode()} entry")
            if len(set(kinds)) != len(kinds):
                problems.append(f"icons/icon.icns: repeated entries {kinds}")
            for kind, payload in entries:
                if kind not in ICNS_TYPES:
                    problems.append(f"icons/icon.icns: unknown entry type {kind!r}")
                else:
                    problems += png_problems(f"icons/icon.icns[{kind.decode()}]", payload,
                                             ICNS_TYPES[kind])
        except (ValueError, struct.error) as error:
            problems.append(f"icons/icon.icns: {error}")
    return problems


def stamp_lines(data: bytes) -> dict[str, str]:
    """rendered-with.txt by its first word: orvante.svg, rsvg-convert, zlib."""
    lines = data.decode("utf-8", "replace").splitlines()
    return {line.split(" ", 1)[0]: line for line in lines if line}


def decoded_entries(relative: str, data: bytes) -> list[tuple[str, int, int, bytes | None]]:
    """The images in a file as (label, width, height, pixels), for compares that outlast zlib changes."""
    if relative.endswith(".ico"):
        payloads = [(f"[{side}]", payload) for side, payload in read_ico(data)]
    elif relative.endswith(".icns"):
        payloads = [(f"[{kind.decode()}]", payload) for kind, payload in read_icns(data)]
    else:
        payloads = [("", data)]
    out = []
    for label, payload in payloads:
        png = Png(payload)
        out.append((label, png.width, png.height, png.pixels))
    return out


def regeneration_problems(root: Path, make_icons: Path) -> tuple[list[str], list[str], bool]:
    """Compares the committed files with what make_icons.py writes now. Returns problems, notes, ran."""
    problems, notes = [], []
    icons = root / "icons"
    svg_hash = hashlib.sha256((icons / "orvante.svg").read_bytes()).hexdigest()
    stamp_path = icons / "rendered-with.txt"
    committed = stamp_lines(stamp_path.read_bytes()) if stamp_path.is_file() else {}
    if committed.get("orvante.svg") != f"orvante.svg sha256 {svg_hash}":
        problems.append("icons/orvante.svg changed since the icons were made: "
                        "re-run scripts/make_icons.py")
    if shutil.which("rsvg-convert") is None:
        notes.append("rsvg-convert is missing (Debian: librsvg2-bin): regeneration compare skipped")
        return problems, notes, False

    with tempfile.TemporaryDirectory() as temporary:
        out = Path(temporary)
        run = subprocess.run([sys.executable, str(make_icons), "--quiet", "--source",
                              str(icons / "orvante.svg"), "--out", str(out)],
                             capture_output=True, text=True)
        if run.returncode != 0:
            return problems + [f"make_icons.py failed: {run.stderr.strip()}"], notes, True
        fresh = {p.relative_to(out).as_posix(): p.read_bytes() for p in out.rglob("*") if p.is_file()}
        current = stamp_lines(fresh.get("rendered-with.txt", b""))
        same_renderer = committed.get("rsvg-convert") == current.get("rsvg-convert")
        same_zlib = committed.get("zlib") == current.get("zlib")
        if not same_renderer:
            notes.append(f"committed icons came from '{committed.get('rsvg-convert')}', this machine "
                         f"has '{current.get('rsvg-convert')}': compared image sizes only")
        elif not same_zlib:
            notes.append("the committed icons were compressed by another zlib: compared decoded pixels")
        for relative, data in sorted(fresh.items()):
            path = icons / relative
            name = f"icons/{relative}"
            if not path.is_file():
                problems.append(f"{name}: make_icons.py writes it but it is not in the tree")
                continue
            old = path.read_bytes()
            if old == data:
                continue
            if not relative.endswith((".png", ".ico", ".icns")):
                # The stamp names the tools, so it may differ only when the tools do.
                if same_renderer and same_zlib or relative.endswith(".svg"):
                    problems.append(f"{name}: differs from what make_icons.py writes")
                continue
            if same_renderer and same_zlib:
                problems.append(f"{name}: differs from what make_icons.py writes; re-run it")
                continue
            try:
                a, b = decoded_entries(relative, old), decoded_entries(relative, data)
            except (ValueError, zlib.error, struct.error) as error:
                problems.append(f"{name}: cannot be decoded ({error})")
                continue
            shape = [entry[:3] for entry in a] != [entry[:3] for entry in b]
            if shape or (same_renderer and [e[3] for e in a] != [e[3] for e in b]):
                problems.append(f"{name}: its images differ from what make_icons.py writes")
    return problems, notes, True


def check(root: Path, make_icons: Path) -> tuple[list[str], list[str], bool]:
    problems = structural_problems(root)
    more, notes, ran = regeneration_problems(root, make_icons)
    return problems + more, notes, ran


def encode_png(width: int, height: int, pixels: bytes) -> bytes:
    def chunk(kind: bytes, body: bytes) -> bytes:
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    stride = width * 4
    raw = b"".join(b"\0" + pixels[y * stride:(y + 1) * stride] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def self_test(root: Path, make_icons: Path) -> int:
    """Each fault planted in a copy of the tree must be reported, and the clean copy must pass."""
    app_id = app_config(root)["app_identifier"]

    def edit_svg(tree: Path) -> None:
        svg = tree / "icons" / "orvante.svg"
        svg.write_text(svg.read_text(encoding="utf-8").replace("#ffc21a", "#ff0000"), encoding="utf-8")

    def opaque_corner(tree: Path) -> None:
        path = tree / "icons" / "32x32.png"
        png = Png(path.read_bytes())
        pixels = bytearray(png.pixels)
        pixels[3] = 255
        path.write_bytes(encode_png(png.width, png.height, bytes(pixels)))

    def drop_ico_entry(tree: Path) -> None:
        path = tree / "icons" / "icon.ico"
        kept = [(side, data) for side, data in read_ico(path.read_bytes()) if side != 64]
        out = bytearray(struct.pack("<HHH", 0, 1, len(kept)))
        offset = 6 + 16 * len(kept)
        for side, data in kept:
            out += struct.pack("<BBBBHHII", side % 256, side % 256, 0, 0, 1, 32, len(data), offset)
            offset += len(data)
        path.write_bytes(bytes(out) + b"".join(data for _, data in kept))

    def cut_icns(tree: Path) -> None:
        path = tree / "icons" / "icon.icns"
        path.write_bytes(path.read_bytes()[:-100])

    def remove_listed(tree: Path) -> None:
        (tree / "icons" / "128x128@2x.png").unlink()

    def wrong_size(tree: Path) -> None:
        shutil.copyfile(tree / "icons" / "exe" / "24.png", tree / "icons" / "exe" / "32.png")

    def stale_png(tree: Path) -> None:
        # A correct-looking image that is not what the script renders: the 48 px one, re-encoded.
        path = tree / "icons" / "hicolor" / "48x48" / "apps" / f"{app_id}.png"
        png = Png(path.read_bytes())
        pixels = bytearray(png.pixels)
        middle = (24 * 48 + 24) * 4
        pixels[middle] ^= 0x40
        path.write_bytes(encode_png(48, 48, bytes(pixels)))

    def other_icon_name(tree: Path) -> None:
        path = tree / "data" / "linux" / f"{app_id}.desktop"
        path.write_text(path.read_text(encoding="utf-8").replace(f"Icon={app_id}", "Icon=orvante"),
                        encoding="utf-8")

    def other_zlib(tree: Path) -> None:
        stamp = tree / "icons" / "rendered-with.txt"
        stamp.write_text(re.sub(r"(?m)^zlib .*$", "zlib 0.0", stamp.read_text()))

    def other_renderer(tree: Path) -> None:
        stamp = tree / "icons" / "rendered-with.txt"
        stamp.write_text(re.sub(r"(?m)^rsvg-convert .*$", "rsvg-convert version 0.0", stamp.read_text()))

    def other_zlib_and_stale_png(tree: Path) -> None:
        other_zlib(tree)
        stale_png(tree)

    # label: (planting, a text the report must hold or None for a clean pass, needs rsvg-convert)
    cases = {
        "the tree as it is": (None, None, False),
        "an edited SVG without new icons": (edit_svg, "re-run scripts/make_icons.py", False),
        "an opaque corner": (opaque_corner, "icons/32x32.png: corner pixels", False),
        "an ICO without its 64 px image": (drop_ico_entry, "icons/icon.ico: holds sizes", False),
        "a cut ICNS": (cut_icns, "icons/icon.icns: header says", False),
        "a listed file removed": (remove_listed, "128x128@2x.png: listed in config/app.json", False),
        "a PNG of the wrong size": (wrong_size, "icons/exe/32.png: is 24x24", False),
        "a PNG that is not the rendered one": (stale_png, f"48x48/apps/{app_id}.png: differs", True),
        "a desktop entry naming another icon": (other_icon_name, "Icon=orvante, expected", False),
        "icons made with another zlib": (other_zlib, None, True),
        "another zlib and a PNG that is not the rendered one":
            (other_zlib_and_stale_png, f"48x48/apps/{app_id}.png: its images differ", True),
        "icons made with another renderer": (other_renderer, None, True),
    }
    failures = passes = 0
    with tempfile.TemporaryDirectory() as temporary:
        for label, (plant, expected, needs_renderer) in cases.items():
            tree = Path(temporary) / re.sub(r"\W+", "_", label)
            (tree / "config").mkdir(parents=True)
            shutil.copyfile(root / "config" / "app.json", tree / "config" / "app.json")
            shutil.copytree(root / "icons", tree / "icons")
            shutil.copytree(root / "data" / "linux", tree / "data" / "linux")
            if plant is not None:
                plant(tree)
            problems, _, ran = check(tree, make_icons)
            if needs_renderer and not ran:
                print(f"skip: {label} (needs rsvg-convert)")
                continue
            if expected is None:
                found = not problems
            else:
                found = any(expected in problem for problem in problems)
            print(f"{'ok  ' if found else 'FAIL'}: {label}")
            if found:
                passes += 1
            else:
                failures += 1
                print("  reported:\n    " + "\n    ".join(problems or ["nothing"]))
    print(f"{passes} passed, {failures} failed")
    return 1 if failures else 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=Path, default=Path(__file__).resolve().parents[2])
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    make_icons = args.root / "scripts" / "make_icons.py"
    if args.self_test:
        return self_test(args.root, make_icons)
    problems, notes, ran = check(args.root, make_icons)
    for note in notes:
        print(f"note: {note}")
    for problem in problems:
        print(f"FAIL: {problem}")
    if problems:
        return 1
    print("icons: every check passed" if ran else "icons: checks passed, regeneration not compared")
    return 0 if ran else SKIPPED


if __name__ == "__main__":
    sys.exit(main())
