# SPDX-License-Identifier: MIT
"""Packs PNG renders of the emblem into a Windows .ico file.

Usage: python3 make_ico.py --out FILE.ico SIZE:FILE.png [SIZE:FILE.png ...]

Sizes below 256 are stored as 32-bit bitmaps, which every part of Windows
reads; the 256 px image stays PNG, as Windows expects for that size. Only
plain python is used, so the output depends on nothing but the input pixels.
"""

import argparse
import os
import struct
import sys
import tempfile
import zlib


class IconError(Exception):
    pass


def read_png_rgba(path):
    """Decode an 8-bit RGBA, non-interlaced PNG (what rsvg-convert writes)."""
    with open(path, "rb") as fh:
        data = fh.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise IconError(f"{path}: not a PNG file")
    pos, idat, header = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        pos += 12 + length
    if header is None:
        raise IconError(f"{path}: no IHDR chunk")
    width, height, depth, color, _, _, interlace = header
    if (depth, color, interlace) != (8, 6, 0):
        raise IconError(f"{path}: need 8-bit RGBA without interlacing, got depth {depth} colour type {color}")
    raw = zlib.decompress(b"".join(idat))
    stride = width * 4
    rows, prev = [], bytearray(stride)
    for y in range(height):
        base = y * (stride + 1)
        kind = raw[base]
        line = bytearray(raw[base + 1:base + 1 + stride])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
            elif kind != 0:
                raise IconError(f"{path}: bad PNG filter {kind}")
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def bitmap_entry(width, height, rows):
    """A 32-bit DIB with its AND mask, bottom-up, as .ico files store them."""
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    mask = bytearray()
    mask_stride = ((width + 31) // 32) * 4
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(width):
            r, g, b, a = row[x * 4:x * 4 + 4]
            pixels += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def build_icon(items):
    entries = []
    for size, path in sorted(items):
        width, height, rows = read_png_rgba(path)
        if (width, height) != (size, size):
            raise IconError(f"{path}: is {width}x{height}, expected {size}x{size}")
        if size >= 256:
            with open(path, "rb") as fh:
                blob = fh.read()
        else:
            blob = bitmap_entry(width, height, rows)
        entries.append((size, blob))
    out = bytearray(struct.pack("<HHH", 0, 1, len(entries)))
    offset = 6 + 16 * len(entries)
    for size, blob in entries:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    for _, blob in entries:
        out += blob
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description="Pack PNG images into an .ico file.")
    parser.add_argument("--out", required=True)
    parser.add_argument("images", nargs="+", metavar="SIZE:FILE.png")
    args = parser.parse_args()
    items = []
    try:
        for arg in args.images:
            size, sep, path = arg.partition(":")
            if not sep or not size.isdigit() or not 1 <= int(size) <= 256:
                raise IconError(f"bad image argument {arg!r}, expected SIZE:FILE.png with SIZE 1..256")
            items.append((int(size), path))
        data = build_icon(items)
    except (IconError, OSError, zlib.error) as exc:
        sys.exit(f"make_ico: {exc}")
    folder = os.path.dirname(os.path.abspath(args.out))
    fd, tmp = tempfile.mkstemp(prefix=".ico.", dir=folder)
    try:
        with os.fdopen(fd, "wb") as fh:
            fh.write(data)
        os.chmod(tmp, 0o644)
        os.replace(tmp, args.out)
    except BaseException:
        os.unlink(tmp)
        raise


if __name__ == "__main__":
    main()
