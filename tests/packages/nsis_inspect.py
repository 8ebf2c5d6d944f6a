#!/usr/bin/env python3
"""Reads back what the Windows installer made, for tests/packages/nsis_check.sh.

  nsis_inspect.py lnk FILE.lnk     prints target=, arguments=, icon=, icon_index=, description=
  nsis_inspect.py pe FILE.exe      prints the fixed and string version information, and one
                                   icon=WIDTHxHEIGHT:SHA256 line per image of the first icon group

Only the parts of the shell-link and PE formats that these files use are read.
"""

from __future__ import annotations

import hashlib
import struct
import sys

# Shell link flags (MS-SHLLINK 2.1.1).
HAS_TARGET_ID_LIST = 0x1
HAS_LINK_INFO = 0x2
HAS_NAME = 0x4
HAS_RELATIVE_PATH = 0x8
HAS_WORKING_DIR = 0x10
HAS_ARGUMENTS = 0x20
HAS_ICON_LOCATION = 0x40
IS_UNICODE = 0x80

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16


def read_lnk(data: bytes) -> dict[str, str]:
    if len(data) < 0x4C or struct.unpack_from("<I", data, 0)[0] != 0x4C:
        raise ValueError("not a shell link")
    flags = struct.unpack_from("<I", data, 0x14)[0]
    icon_index = struct.unpack_from("<i", data, 0x38)[0]
    pos = 0x4C
    if flags & HAS_TARGET_ID_LIST:
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    fields = {"target": "", "icon_index": str(icon_index)}
    if flags & HAS_LINK_INFO:
        size, header = struct.unpack_from("<II", data, pos)
        base = struct.unpack_from("<I", data, pos + 16)[0]
        if header >= 0x24:  # the Unicode form of the local base path
            wide = struct.unpack_from("<I", data, pos + 28)[0]
            end = data.index(b"\0\0", pos + wide)
            end += (end - pos - wide) % 2
            fields["target"] = data[pos + wide:end].decode("utf-16-le")
        else:
            end = data.index(b"\0", pos + base)
            fields["target"] = data[pos + base:end].decode("mbcs" if sys.platform == "win32"
                                                            else "latin-1")
        pos += size
    for flag, name in ((HAS_NAME, "description"), (HAS_RELATIVE_PATH, "relative_path"),
                       (HAS_WORKING_DIR, "working_dir"), (HAS_ARGUMENTS, "arguments"),
                       (HAS_ICON_LOCATION, "icon")):
        fields.setdefault(name, "")
        if flags & flag:
            count = struct.unpack_from("<H", data, pos)[0]
            pos += 2
            if flags & IS_UNICODE:
                # wine counts the terminating NUL too
                fields[name] = data[pos:pos + 2 * count].decode("utf-16-le").rstrip("\0")
                pos += 2 * count
            else:
                fields[name] = data[pos:pos + count].decode("latin-1").rstrip("\0")
                pos += count
    return fields


class Pe:
    def __init__(self, data: bytes) -> None:
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not a PE file")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE header")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + (112 if magic == 0x20B else 96)
        self.rsrc_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            size, rva, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((rva, max(size, raw_size), raw))

    def offset(self, rva: int) -> int:
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"RVA {rva:#x} is in no section")

    def resources(self) -> dict[tuple[int, int], bytes]:
        """Every resource with a numeric type and id: (type, id) -> bytes (first language)."""
        root = self.offset(self.rsrc_rva)
        found = {}

        def entries(directory: int):
            named, numbered = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
                yield name, target

        for kind, kind_target in entries(root):
            if kind & 0x80000000 or not kind_target & 0x80000000:
                continue
            for ident, ident_target in entries(root + (kind_target & 0x7FFFFFFF)):
                if ident & 0x80000000 or not ident_target & 0x80000000:
                    continue
                for _, leaf in entries(root + (ident_target & 0x7FFFFFFF)):
                    rva, size = struct.unpack_from("<II", self.data, root + leaf)
                    start = self.offset(rva)
                    found.setdefault((kind, ident), self.data[start:start + size])
        return found


def version_lines(blob: bytes) -> list[str]:
    lines = []
    fixed = blob.find(struct.pack("<I", 0xFEEF04BD))
    if fixed >= 0:
        file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", blob, fixed + 8)
        lines.append(f"fixed_file_version={file_ms >> 16}.{file_ms & 0xFFFF}."
                     f"{file_ls >> 16}.{file_ls & 0xFFFF}")
        lines.append(f"fixed_product_version={product_ms >> 16}.{product_ms & 0xFFFF}."
                     f"{product_ls >> 16}.{product_ls & 0xFFFF}")

    # A String block: wLength, wValueLength (in characters), wType, key, padding, value.
    def walk(pos: int, end: int, depth: int, table: str) -> None:
        while pos + 6 <= end:
            length, value_length, kind = struct.unpack_from("<HHH", blob, pos)
            if length == 0:
                break
            key_end = blob.index(b"\0\0", pos + 6)
            key_end += (key_end - pos - 6) % 2
            key = blob[pos + 6:key_end].decode("utf-16-le")
            value = (key_end + 2 + 3) & ~3
            if depth == 0 and key == "StringFileInfo":
                walk(value, pos + length, 1, "")
            elif depth == 1:
                walk(value, pos + length, 2, key)
            elif depth == 2 and kind == 1:
                text = blob[value:value + 2 * value_length].decode("utf-16-le").rstrip("\0")
                lines.append(f"string[{table}].{key}={text}")
            pos = (pos + length + 3) & ~3

    header_end = (blob.index(b"\0\0", 6) + 2 + 3) & ~3  # after the key VS_VERSION_INFO
    value_length = struct.unpack_from("<H", blob, 2)[0]
    walk((header_end + value_length + 3) & ~3, len(blob), 0, "")
    return lines


def pe_lines(data: bytes) -> list[str]:
    resources = Pe(data).resources()
    lines = []
    versions = [blob for (kind, _), blob in resources.items() if kind == RT_VERSION]
    if versions:
        lines += version_lines(versions[0])
    groups = sorted(ident for kind, ident in resources if kind == RT_GROUP_ICON)
    if groups:
        group = resources[(RT_GROUP_ICON, groups[0])]
        count = struct.unpack_from("<H", group, 4)[0]
        for i in range(count):
            width, height, _, _, _, _, _, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            image = resources.get((RT_ICON, ident), b"")
            lines.append(f"icon={width or 256}x{height or 256}:"
                         f"{hashlib.sha256(image).hexdigest()}")
    return lines


def ico_lines(data: bytes) -> list[str]:
    """The same icon= lines for the images of an .ico file."""
    count = struct.unpack_from("<H", data, 4)[0]
    lines = []
    for i in range(count):
        width, height, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        lines.append(f"icon={width or 256}x{height or 256}:"
                     f"{hashlib.sha256(data[offset:offset + size]).hexdigest()}")
    return lines


def main() -> int:
    if len(sys.argv) != 3 or sys.argv[1] not in ("lnk", "pe", "ico"):
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[2], "rb") as file:
        data = file.read()
    if sys.argv[1] == "lnk":
        lines = [f"{key}={value}" for key, value in read_lnk(data).items()]
    elif sys.argv[1] == "pe":
        lines = pe_lines(data)
    else:
        lines = ico_lines(data)
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
