"""Reads character data the way a VIC-II shows it and builds the CharPad
project the data should give, from the hardware's rules and the CTM version 7
layout alone.

usage: chars_peer.py KIND COLUMNS ROWS MAX FALLBACK DATA DECODED CHARPAD
KIND 0 hires, 1 multicolor, 2 ECM; MAX the charset's glyph count; FALLBACK the
colour of a character no cell gives one (as the colour map would hold it).
"""
import struct
import sys

kind, columns, rows, glyphs, fallback = (int(a) for a in sys.argv[1:6])
data = open(sys.argv[6], "rb").read()
cells = columns * rows
charset = data[: glyphs * 8]
screen = data[glyphs * 8 : glyphs * 8 + cells]
colours = data[glyphs * 8 + cells : glyphs * 8 + 2 * cells]
regs = [c & 15 for c in data[glyphs * 8 + 2 * cells : glyphs * 8 + 2 * cells + 4]]
assert len(data) == glyphs * 8 + 2 * cells + 4, len(data)

cw = 4 if kind == 1 else 8
width = columns * cw
pixels = bytearray(width * rows * 8)
for i in range(cells):
    code, colour = screen[i], colours[i] & 15
    glyph = code & 63 if kind == 2 else code
    for y in range(8):
        bits = charset[glyph * 8 + y]
        for x in range(cw):
            if kind == 1 and colour & 8:
                pair = bits >> (6 - 2 * x) & 3
                shown = colour & 7 if pair == 3 else regs[pair]
            elif kind == 1:
                # A hires cell in multicolor mode: wide pixels of the even bits.
                raise SystemExit("the encoder writes multicolor cells only")
            else:
                ink = bits >> (7 - x) & 1
                shown = colour if ink else regs[code >> 6] if kind == 2 else regs[0]
            pixels[(i // columns * 8 + y) * width + i % columns * cw + x] = shown
open(sys.argv[7], "wb").write(pixels)


def shows_own(glyph):
    rows_ = charset[glyph * 8 : glyph * 8 + 8]
    if kind == 1:
        return any(b & (b >> 1) & 0x55 for b in rows_)
    return any(rows_)


n = 256 if kind == 2 else max(screen) + 1
table = [None] * n
for i in range(cells):
    glyph = screen[i] & 63 if kind == 2 else screen[i]
    if shows_own(glyph):
        assert table[screen[i]] in (None, colours[i]), "a character in two colours"
        table[screen[i]] = colours[i]
table = [fallback if c is None else c for c in table]

out = bytearray(b"CTM") + bytes([7]) + bytes(regs)
out += bytes([table[0] & 15, 2, kind, 0, 0xDA, 0xB0]) + struct.pack("<H", n - 1)
for k in range(n):
    out += charset[k * 8 : k * 8 + 8] if k < glyphs else bytes(8)
out += bytes([0xDA, 0xB1]) + bytes(c & 15 for c in table)
out += bytes([0xDA, 0xB2]) + struct.pack("<HH", columns, rows)
for code in screen:
    out += struct.pack("<H", code)
open(sys.argv[8], "wb").write(out)
