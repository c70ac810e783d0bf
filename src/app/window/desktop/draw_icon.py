#!/usr/bin/python3
"""Draws Zentaril's icon: a tile in the C64's blue holding a 4 x 4 block of
big C64 pixels in the light colours of the palette, as the program turns a
picture into them. Writes it as a PNG of SIZE x SIZE pixels, or with "svg"
as a scalable picture, for the desktop's icon theme and the page's favicon.

Usage: draw_icon.py SIZE|svg OUT
"""

import struct
import sys
import zlib

# The tile, its corner's radius and the block of pixels, in units of a
# 64-unit square.
UNITS = 64
RADIUS = 12
BLOCK = (12, 12, 52, 52)
BLUE = (0x35, 0x28, 0x79)
# The block's colours, row by row (Pepto's palette: light blue, cyan,
# light green, yellow, white, light red, orange, light grey).
COLOURS = [
    [(0x6C, 0x5E, 0xB5), (0x70, 0xA4, 0xB2), (0x9A, 0xD2, 0x84), (0xB8, 0xC7, 0x6F)],
    [(0x70, 0xA4, 0xB2), (0x9A, 0xD2, 0x84), (0xB8, 0xC7, 0x6F), (0xFF, 0xFF, 0xFF)],
    [(0x9A, 0xD2, 0x84), (0xB8, 0xC7, 0x6F), (0xFF, 0xFF, 0xFF), (0x9A, 0x67, 0x59)],
    [(0xB8, 0xC7, 0x6F), (0xFF, 0xFF, 0xFF), (0x9A, 0x67, 0x59), (0x6F, 0x4F, 0x25)],
]


def colour_at(u, v):
    """The colour and cover (0-1) of the point u, v in units."""
    x0, y0, x1, y1 = BLOCK
    if x0 <= u < x1 and y0 <= v < y1:
        return COLOURS[int((v - y0) * 4 // (y1 - y0))][int((u - x0) * 4 // (x1 - x0))], 1.0
    # The rounded tile: inside unless in a corner beyond its radius.
    cu = min(max(u, RADIUS), UNITS - RADIUS)
    cv = min(max(v, RADIUS), UNITS - RADIUS)
    inside = (u - cu) ** 2 + (v - cv) ** 2 <= RADIUS ** 2 and 0 <= u < UNITS and 0 <= v < UNITS
    return BLUE, 1.0 if inside else 0.0


def png(size):
    """The icon as PNG bytes, each pixel the mean of 4 x 4 samples."""
    rows = []
    n = 4
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            r = g = b = a = 0.0
            for sy in range(n):
                for sx in range(n):
                    u = (x + (sx + 0.5) / n) * UNITS / size
                    v = (y + (sy + 0.5) / n) * UNITS / size
                    (cr, cg, cb), cover = colour_at(u, v)
                    r, g, b, a = r + cr * cover, g + cg * cover, b + cb * cover, a + cover
            if a:
                row += bytes([round(r / a), round(g / a), round(b / a), round(255 * a / (n * n))])
            else:
                row += bytes(4)
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
            + chunk(b"IEND", b""))


def svg():
    hex_of = lambda c: "#%02x%02x%02x" % c  # noqa: E731
    x0, y0, x1, y1 = BLOCK
    step = (x1 - x0) // 4
    cells = "".join('<rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>' % (
        x0 + step * i, y0 + step * j, step, step, hex_of(COLOURS[j][i])) for j in range(4) for i in range(4))
    return ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 %d %d">'
            '<rect width="%d" height="%d" rx="%d" fill="%s"/>%s</svg>\n' % (
                UNITS, UNITS, UNITS, UNITS, RADIUS, hex_of(BLUE), cells)).encode()


def main():
    what, out = sys.argv[1], sys.argv[2]
    data = svg() if what == "svg" else png(int(what))
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
