#!/usr/bin/python3
"""Builds CharPad and SpritePad files from their published byte tables, so
that the writers are checked against an independent reading of the layout.

  element_files.py charpad-logo CHARSET MAP WIDTH PLAIN OUT
      a version 7 CharPad project of a charset logo: CHARSET and MAP are
      files of bytes (8 a glyph; a glyph a cell), WIDTH the map's width in
      cells, PLAIN 1 for a plain charset (hires mode) or 0 for ECM.
  element_files.py spritepad SPRITES OWNS BACKGROUND D025 D026 OUT
      a version 1 SpritePad file: SPRITES a file of 64-byte blocks, OWNS a
      file of one own colour a sprite, the three shared colours as numbers.
"""
import struct
import sys


def u16(n):
    return struct.pack('<H', n)


def charpad_logo(charset, cells, width, plain):
    glyphs = len(charset) // 8
    height = len(cells) // width
    out = bytearray(b'CTM')
    out += bytes([7])                  # version
    out += bytes([1, 1, 1, 1])         # $D021-$D024
    out += bytes([0])                  # the character colour
    out += bytes([0])                  # colour method: global
    out += bytes([0 if plain else 2])  # display mode: hires or ECM
    out += bytes([0])                  # flags: no tiles
    out += bytes([0xDA, 0xB0]) + u16(glyphs - 1) + charset[:8 * glyphs]
    out += bytes([0xDA, 0xB1]) + bytes(glyphs)
    out += bytes([0xDA, 0xB2]) + u16(width) + u16(height)
    for code in cells:
        out += u16(code)
    return bytes(out)


def spritepad(blocks, owns, background, d025, d026):
    n = len(blocks) // 64
    out = bytearray(b'SPD')
    out += bytes([1, n - 1, 0, background & 15, d025 & 15, d026 & 15])
    for i in range(n):
        out += blocks[64 * i:64 * i + 63]
        out += bytes([(owns[i] & 15) | 0x80])
    out += bytes([0, 0, 1, 0])
    return bytes(out)


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def main(argv):
    kind = argv[1]
    if kind == 'charpad-logo':
        data = charpad_logo(read(argv[2]), read(argv[3]), int(argv[4]), argv[5] == '1')
        out = argv[6]
    elif kind == 'spritepad':
        data = spritepad(read(argv[2]), read(argv[3]), int(argv[4]), int(argv[5]), int(argv[6]))
        out = argv[7]
    else:
        sys.exit('unknown fixture ' + kind)
    with open(out, 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main(sys.argv)
