#!/usr/bin/env python3
"""Draws the two tray glyphs beside the tray code: five rounded bars of a
level meter on a 64 by 64 canvas, black (RGBA) for a light taskbar and white
(grey with alpha) for a dark one. The output is the same on every run."""
import os
import struct
import zlib

SIZE = 64
BAR_WIDTH = 8
# (left x, first row, last row) of each bar; the ends are half discs.
BARS = [(4, 16, 47), (16, 4, 59), (28, 12, 51), (40, 4, 59), (52, 16, 47)]
SAMPLES = 8


def inside(px, py):
    for left, top, bottom in BARS:
        radius = BAR_WIDTH / 2
        cx = left + radius
        if not (left <= px <= left + BAR_WIDTH and top <= py <= bottom + 1):
            continue
        if top + radius <= py <= bottom + 1 - radius:
            return True
        for cy in (top + radius, bottom + 1 - radius):
            if (px - cx) ** 2 + (py - cy) ** 2 <= radius * radius:
                return True
    return False


def coverage():
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            hits = sum(inside(x + (i + 0.5) / SAMPLES, y + (j + 0.5) / SAMPLES)
                       for i in range(SAMPLES) for j in range(SAMPLES))
            row.append(round(255 * hits / (SAMPLES * SAMPLES)))
        rows.append(row)
    return rows


def png(path, colour_type, rows):
    raw = b"".join(b"\0" + bytes(r) for r in rows)
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, colour_type, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                  chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "interface", "platform", "tray")
    alpha = coverage()
    png(os.path.join(here, "glyph_black.png"), 6, [[v for a in r for v in (0, 0, 0, a)] for r in alpha])
    png(os.path.join(here, "glyph_white.png"), 4, [[v for a in r for v in (255, a)] for r in alpha])


if __name__ == "__main__":
    main()
