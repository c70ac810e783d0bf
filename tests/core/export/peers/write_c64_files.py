"""Writes C64 files for the opener's tests into OUTDIR, each built here from
the published layouts (a Koala Painter file: 10,003 bytes loading at $6000)
and from the byte tables of the CharPad, SpritePad, charset, sprite, data
file and data source formats, so that the readers are checked against an
independent writing of the same tables.

Usage: write_c64_files.py OUTDIR
"""
import os
import struct
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def write(name, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes(data))


def word(n):
    return struct.pack("<H", n)


# Glyphs: blank, a diagonal, a box, the diagonal again (a repeated pattern).
BLANK = bytes(8)
DIAGONAL = bytes(0x80 >> r for r in range(8))
BOX = bytes([0xFF, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0xFF])
SOLID = bytes([0xFF] * 8)


def charpad_v7(mode, colors, char_color, method, glyphs, attrs, width, codes, tiles=None):
    """A version 7 file: header, then the blocks, each after its marker."""
    f = bytearray(b"CTM") + bytes([7]) + bytes(colors) + bytes([char_color, method, mode])
    f += bytes([1 if tiles else 0])
    f += bytes([0xDA, 0xB0]) + word(len(glyphs) - 1) + b"".join(glyphs)
    f += bytes([0xDA, 0xB1]) + bytes(attrs)
    if tiles:
        tw, th, tile_codes = tiles
        count = len(tile_codes) // (tw * th)
        f += bytes([0xDA, 0xB3]) + word(count - 1) + bytes([tw, th])
        f += b"".join(word(c) for c in tile_codes)
        f += bytes([0xDA, 0xB5]) + bytes(count)
        f += bytes([0xDA, 0xB6]) + b"".join(b"tile%d\0" % t for t in range(count))
    f += bytes([0xDA, 0xB2]) + word(width) + word(len(codes) // width)
    f += b"".join(word(c) for c in codes)
    return f


def charpad_v6(flags, colors, char_color, method, glyphs, attrs, width, codes, tiles):
    """A version 6 file: three colours, byte 9 the mode and tile flags."""
    f = bytearray(b"CTM") + bytes([6]) + bytes(colors) + bytes([char_color, method, flags])
    f += bytes([0xDA, 0xB0]) + word(len(glyphs) - 1) + b"".join(glyphs)
    f += bytes([0xDA, 0xB1]) + bytes(attrs)
    tw, th, tile_codes = tiles
    count = len(tile_codes) // (tw * th)
    f += bytes([0xDA, 0xB3]) + word(count - 1) + bytes([tw, th])
    f += b"".join(word(c) for c in tile_codes)
    f += bytes([0xDA, 0xB4]) + bytes(range(count))  # colour method 1: one colour a tile
    f += bytes([0xDA, 0xB5]) + bytes(count)
    f += bytes([0xDA, 0xB6]) + b"\0" * count
    f += bytes([0xDA, 0xB2]) + word(width) + word(len(codes) // width)
    f += b"".join(word(c) for c in codes)
    return f


def charpad_v5_expanded(colors, char_color, glyphs, tw, th, width, tile_map):
    """A version 5 file with expanded tiles: no markers, no tile data."""
    f = bytearray(b"CTM") + bytes([5]) + bytes(colors) + bytes([char_color, 0, 0b011])
    f += word(len(glyphs) - 1) + word(len(tile_map) - 1) + bytes([tw, th])
    f += word(width) + word(len(tile_map) // width)
    f += b"".join(glyphs) + bytes(len(glyphs))
    f += b"".join(word(t) for t in tile_map)
    return f


# CharPad: a hires picture with colours per character, 2 x 1 cells.
write("hires.ctm", charpad_v7(0, [6, 0, 0, 0], 5, 2, [BLANK, DIAGONAL, BOX], [0, 5, 7], 2, [1, 2]))
# A logo as the program's logo export lays it out: colours 1, global, hires.
write("logo.ctm", charpad_v7(0, [1, 1, 1, 1], 0, 0, [BLANK, SOLID, BOX], [0, 0, 0], 3, [1, 2, 1, 2, 0, 1]))
# An ECM project, codes with background bits.
write("ecm.ctm", charpad_v7(2, [0, 2, 5, 6], 1, 2, [BLANK, BOX], [0, 3], 2, [1, 0x41]))
# Multicolor tiles of 2 x 2 in version 6, a 2 x 1 tile map: 4 x 2 cells.
write("tiles.ctm", charpad_v6(3, [0, 11, 12], 9, 1, [BLANK, DIAGONAL, BOX], [9, 9, 9], 2,
                              [1, 0], (2, 2, [1, 2, 2, 1, 0, 0, 0, 0])))
# Version 5 expanded tiles of 1 x 2: tile t uses characters 2t and 2t + 1.
write("expanded.ctm", charpad_v5_expanded([0, 0, 0], 14, [BLANK, DIAGONAL, BOX, DIAGONAL], 1, 2, 2, [0, 1]))
write("old.ctm", b"CTM" + bytes([4]) + bytes(20))
write("bare.ctm", b"CTM")
# A map announced as 65,535 x 65,535 characters in a file of a few bytes.
write("huge.ctm", b"CTM" + bytes([7, 0, 0, 0, 0, 1, 2, 0, 0, 0xDA, 0xB0]) + word(0) + BOX + bytes([0xDA, 0xB1, 1]) +
      bytes([0xDA, 0xB2]) + word(65535) + word(65535))


def sprite(seed, color, multicolor=True):
    pixels = bytes((seed * 37 + i * 11) & 0xFF for i in range(63))
    return pixels + bytes([(color & 15) | (0x80 if multicolor else 0)])


# SpritePad version 1 as the program's export writes it: 9 + 64N + 4 bytes.
def spritepad_v1(sprites, background, d025, d026):
    return (b"SPD" + bytes([1, len(sprites) - 1, 0, background, d025, d026]) + b"".join(sprites) +
            bytes([0, 0, 1, 0]))


def spritepad_v345(version, sprites, background, d025, d026):
    head = b"SPD" + bytes([version, 0]) + word(len(sprites)) + bytes(6) + bytes([background, d025, d026])
    if version > 3:
        head += bytes(4)
    return head + b"".join(sprites)


three = [sprite(1, 2), sprite(2, 2), sprite(3, 2)]
write("three.spd", spritepad_v1(three, 6, 5, 7))
write("version3.spd", spritepad_v345(3, three[:2], 0, 5, 7))
write("version5.spd", spritepad_v345(5, three, 0, 5, 7))
write("empty.spd", spritepad_v345(4, [], 0, 5, 7))
write("sheet.spr-3x2.spd", spritepad_v1([sprite(i, 3) for i in range(5)], 0, 1, 2))
write("headerless.spd", bytes([0, 5, 7]) + b"".join(three))
write("version6.spd", b"SPD" + bytes([6]) + bytes(40))
write("nine.spr", b"".join(sprite(i, 2) for i in range(9)))
write("odd.spr", bytes(100))
# A .chr with a load address and 256 glyphs: 40 across, 7 rows.
write("font.chr", bytes([0x00, 0x38]) + b"".join(bytes([g] * 8) for g in range(256)))
write("short.chr", bytes(12))

# A Koala Painter file: load address $6000, bitmap, screen, colour RAM, background.
write("pic.koa", bytes([0x00, 0x60]) + bytes((i * 7) & 0xFF for i in range(8000)) + bytes([0x52] * 1000) +
      bytes([0x07] * 1000) + bytes([3]))

# Element data files: a plain logo, hires characters and a 3 x 2 sheet.
write("pic.ecm-2x1.bin", BLANK + SOLID + bytes(2048 - 16) + bytes([1, 0]))
write("pic.hchars-2x2.bin", BLANK + BOX + bytes(2048 - 16) + bytes([1, 1, 0, 1]) + bytes([3, 4, 5, 6]) +
      bytes([0, 0, 0, 0]))
write("pic.spr-3x2.bin", b"".join(sprite(i, 0)[:63] + b"\0" for i in range(6)) + bytes([5, 7]) + bytes([2, 3, 4]))
write("pic.map.bin", bytes(1000))


def source(dialect, layout, data):
    """A data source: the header's comment lines, a label, byte lines of 16."""
    comment, directive, colon = {"kickass": ("//", ".byte", ":"), "acme": (";", "!byte", ""),
                                 "ca65": (";", ".byte", ":")}[dialect]
    lines = [comment + " Zentaril data source", comment + " Zentaril layout: " + layout, "", "data" + colon]
    for i in range(0, len(data), 16):
        lines.append("    " + directive + " " + ", ".join("$%02x" % b for b in data[i:i + 16]))
    return "\r\n".join(lines) + "\r\n"


sheet = open(os.path.join(out, "pic.spr-3x2.bin"), "rb").read()
write("sheet_kickass.asm", source("kickass", "spr-3x2", sheet))
write("sheet_acme.asm", source("acme", "spr-3x2", sheet))
write("sheet_ca65.s", source("ca65", "spr-3x2", sheet))
write("hires.asm", source("acme", "plain", bytes((i * 13) & 0xFF for i in range(9000))))
write("five.asm", source("ca65", "plain", bytes(5)))
write("badbyte.asm", source("acme", "plain", bytes(3)).replace("$00, $00, $00", "$00, 0x10"))
