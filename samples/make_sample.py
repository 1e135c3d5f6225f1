#!/usr/bin/env python3
"""Draws samples/sample.png: a small picture with no symmetry, so that any
turn or flip of it shows at a glance. Needs only Python's standard library."""
import struct
import zlib
from pathlib import Path

WIDTH, HEIGHT = 120, 80


def colour(x, y):
    # A large letter F on the left, an arrow pointing right, a sun in the
    # top-right corner, grass along the bottom, sky everywhere else.
    if 14 <= x < 24 and 12 <= y < 62 or 14 <= x < 48 and 12 <= y < 21 or 14 <= x < 40 and 33 <= y < 41:
        return (30, 40, 120)
    if 58 <= x < 88 and 32 <= y < 42 or 88 <= x < 104 and abs(y - 37) <= (104 - x) * 0.9:
        return (200, 30, 30)
    if (x - 104) ** 2 + (y - 13) ** 2 <= 64:
        return (250, 200, 40)
    if y >= 68:
        return (40, 150 + (x * 3) % 40, 50)
    shade = y * 2
    return (120 + shade // 2, 170 + shade // 3, 235)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def main():
    rows = b"".join(
        b"\x00" + bytes(c for x in range(WIDTH) for c in colour(x, y)) for y in range(HEIGHT)
    )
    png = (
        b"\x89PNG\r\n\x1a\n"
        + png_chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0))
        + png_chunk(b"IDAT", zlib.compress(rows, 9))
        + png_chunk(b"IEND", b"")
    )
    Path(__file__).with_name("sample.png").write_bytes(png)


if __name__ == "__main__":
    main()
