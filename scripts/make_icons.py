#!/usr/bin/env python3
"""Renders icons/orvante.svg into every icon file the program ships.

Writes into icons/ (or --out DIR): 32x32.png, 128x128.png, 128x128@2x.png, icon.ico, icon.icns,
exe/N.png for the Windows icon group, hicolor/NxN/apps/APP_ID.png and hicolor/scalable/apps/APP_ID.svg,
and rendered-with.txt naming the inputs and tools behind the bytes.

Needs rsvg-convert (Debian: librsvg2-bin). Each size is rendered from the SVG itself rather than scaled
down from a large bitmap, so small sizes stay sharp. Rendered pixels are re-encoded here as plain RGBA
PNGs without metadata, so the output depends only on the pixels and zlib: the same tools give the same
bytes on every run.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SOURCE = ROOT / "icons" / "orvante.svg"
# The Linux icon name is the application id, which the window sets as its icon name.
APP_ID = json.loads((ROOT / "config" / "app.json").read_text(encoding="utf-8"))["app_identifier"]

EXE_SIZES = (16, 24, 32, 48, 64, 256)
HICOLOR_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
# Type codes of PNG-based icns entries and the pixel size each one holds.
ICNS_ENTRIES = (
    (b"icp4", 16),
    (b"icp5", 32),
    (b"icp6", 64),
    (b"ic07", 128),
    (b"ic08", 256),
    (b"ic09", 512),
    (b"ic11", 32),  # 16 pt at 2x
    (b"ic12", 64),  # 32 pt at 2x
    (b"ic13", 256),  # 128 pt at 2x
    (b"ic14", 512),  # 256 pt at 2x
)
ALL_SIZES = sorted(set(EXE_SIZES) | set(HICOLOR_SIZES) | {size for _, size in ICNS_ENTRIES})

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class IconError(Exception):
    pass


def read_png_rgba(data: bytes) -> tuple[int, int, bytes]:
    """Decodes an 8-bit RGBA, non-interlaced PNG into (width, height, raw RGBA rows)."""
    if not data.startswith(PNG_SIGNATURE):
        raise IconError("not a PNG")
    pos = len(PNG_SIGNATURE)
    header = None
    compressed = bytearray()
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            break
    if header is None:
        raise IconError("PNG without IHDR")
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        raise IconError(f"PNG is not 8-bit RGBA without interlace: {header}")
    raw = zlib.decompress(bytes(compressed))
    stride = width * 4
    if len(raw) != height * (stride + 1):
        raise IconError("PNG data has the wrong length")
    out = bytearray(height * stride)
    previous = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 1:
            for i in range(4, stride):
                line[i] = (line[i] + line[i - 4]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + previous[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = line[i - 4] if i >= 4 else 0
                line[i] = (line[i] + ((left + previous[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = line[i - 4] if i >= 4 else 0
                b = previous[i]
                c = previous[i - 4] if i >= 4 else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        elif kind != 0:
            raise IconError(f"unknown PNG filter {kind}")
        out[y * stride:(y + 1) * stride] = line
        previous = line
    return width, height, bytes(out)


def _chunk(kind: bytes, body: bytes) -> bytes:
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def write_png_rgba(width: int, height: int, pixels: bytes) -> bytes:
    """Encodes RGBA rows as a PNG with nothing but IHDR, IDAT and IEND."""
    stride = width * 4
    filtered = bytearray()
    previous = bytes(stride)
    for y in range(height):
        line = pixels[y * stride:(y + 1) * stride]
        # The Up filter suits flat artwork and keeps the encoder simple and fast.
        filtered.append(2)
        filtered += bytes((line[i] - previous[i]) & 0xFF for i in range(stride))
        previous = line
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (PNG_SIGNATURE + _chunk(b"IHDR", header) +
            _chunk(b"IDAT", zlib.compress(bytes(filtered), 9)) + _chunk(b"IEND", b""))


def build_ico(pngs: dict[int, bytes], sizes: tuple[int, ...]) -> bytes:
    """ICONDIR, one ICONDIRENTRY per size, then the PNG payloads in the same order."""
    out = bytearray(struct.pack("<HHH", 0, 1, len(sizes)))
    offset = 6 + 16 * len(sizes)
    for size in sizes:
        data = pngs[size]
        side = 0 if size == 256 else size  # a byte of 0 stands for 256
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for size in sizes:
        out += pngs[size]
    return bytes(out)


def build_icns(pngs: dict[int, bytes]) -> bytes:
    """The 'icns' header with the file's length, then type, length and PNG data per entry."""
    body = bytearray()
    for kind, size in ICNS_ENTRIES:
        data = pngs[size]
        body += kind + struct.pack(">I", 8 + len(data)) + data
    return b"icns" + struct.pack(">I", 8 + len(body)) + bytes(body)


def renderer() -> str:
    tool = shutil.which("rsvg-convert")
    if tool is None:
        raise IconError("rsvg-convert not found; install the Debian package librsvg2-bin")
    return tool


def renderer_version(tool: str) -> str:
    return subprocess.run([tool, "--version"], check=True, capture_output=True,
                          text=True).stdout.strip()


def render(tool: str, source: Path, size: int) -> bytes:
    rendered = subprocess.run([tool, "--width", str(size), "--height", str(size), "--format", "png",
                               str(source)], check=True, capture_output=True).stdout
    width, height, pixels = read_png_rgba(rendered)
    if (width, height) != (size, size):
        raise IconError(f"rsvg-convert gave {width}x{height} for {size}x{size}")
    return write_png_rgba(width, height, pixels)


def stamp(source_bytes: bytes, version: str) -> str:
    return (f"orvante.svg sha256 {hashlib.sha256(source_bytes).hexdigest()}\n"
            f"{version}\n"
            f"zlib {zlib.ZLIB_RUNTIME_VERSION}\n")


def outputs(source: Path) -> dict[str, bytes]:
    """Every file this script writes, by its path under the icons folder."""
    tool = renderer()
    source_bytes = source.read_bytes()
    pngs = {size: render(tool, source, size) for size in ALL_SIZES}
    files = {
        "32x32.png": pngs[32],
        "128x128.png": pngs[128],
        "128x128@2x.png": pngs[256],
        "icon.ico": build_ico(pngs, EXE_SIZES),
        "icon.icns": build_icns(pngs),
        f"hicolor/scalable/apps/{APP_ID}.svg": source_bytes,
        "rendered-with.txt": stamp(source_bytes, renderer_version(tool)).encode(),
    }
    for size in EXE_SIZES:
        files[f"exe/{size}.png"] = pngs[size]
    for size in HICOLOR_SIZES:
        files[f"hicolor/{size}x{size}/apps/{APP_ID}.png"] = pngs[size]
    return files


def write_if_changed(path: Path, data: bytes) -> bool:
    if path.is_file() and path.read_bytes() == data:
        return False
    path.parent.mkdir(parents=True, exist_ok=True)
    # Replace in one step so a reader never sees half a file.
    with tempfile.NamedTemporaryFile(dir=path.parent, delete=False) as handle:
        handle.write(data)
    os.replace(handle.name, path)
    path.chmod(0o644)
    return True


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", type=Path, default=SOURCE, help="the SVG to render")
    parser.add_argument("--out", type=Path, default=SOURCE.parent, help="the folder to write into")
    parser.add_argument("--quiet", action="store_true")
    args = parser.parse_args()
    try:
        files = outputs(args.source)
    except (IconError, OSError, subprocess.CalledProcessError) as error:
        print(f"make_icons: {error}", file=sys.stderr)
        return 1
    for name, data in sorted(files.items()):
        changed = write_if_changed(args.out / name, data)
        if not args.quiet:
            print(f"{'wrote' if changed else 'same '} {args.out / name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
