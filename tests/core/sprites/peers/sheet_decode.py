#!/usr/bin/env python3
"""Rebuilds a sheet of multicolor sprites from its data bytes alone.

Written from the published sprite layout: a sprite is 64 bytes, 21 rows of
3 bytes and one pad byte; a multicolor sprite's byte holds four wide
pixels, the leftmost in bits 7-6, bit pair %00 transparent, %01 the colour
of $D025, %10 the sprite's own colour, %11 the colour of $D026. The sheet's
data is one such block a sprite, row by row, then $D025, $D026 and one own
colour a sprite column.

usage: sheet_decode.py DATA ACROSS ROWS TRANSPARENT OUT
writes one colour number a wide pixel, row by row, to OUT; a transparent
pixel gets the colour TRANSPARENT (what shows behind the sprites).
"""
import sys


def main():
    data = open(sys.argv[1], "rb").read()
    across, rows, behind = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    count = across * rows
    if len(data) != 64 * count + 2 + across:
        sys.exit("%d bytes are not %d sprites and their colours" % (len(data), count))
    d025, d026 = data[64 * count], data[64 * count + 1]
    owns = data[64 * count + 2:]
    width, height = 12 * across, 21 * rows
    sheet = bytearray(width * height)
    for sprite in range(count):
        block = data[64 * sprite:64 * sprite + 64]
        if block[63] != 0:
            sys.exit("sprite %d: its pad byte is %d" % (sprite, block[63]))
        row, column = divmod(sprite, across)
        colours = [behind, d025, owns[column], d026]
        for line in range(21):
            for byte in range(3):
                value = block[3 * line + byte]
                for pixel in range(4):
                    pair = (value >> (6 - 2 * pixel)) & 3
                    x = 12 * column + 4 * byte + pixel
                    sheet[(21 * row + line) * width + x] = colours[pair] & 15
    open(sys.argv[5], "wb").write(bytes(sheet))


main()
