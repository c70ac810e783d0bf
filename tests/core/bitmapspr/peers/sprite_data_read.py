#!/usr/bin/python3
"""Reads the C64 data of a bitmap with sprites and draws the picture it
holds, written from the published layouts alone: the Koala file's 10,001
bytes (bitmap of bit pairs cell by cell, screen %01 high / %10 low nybble,
colour RAM %11, background %00) or the hires bitmap and screen's 9,000
(a 1 bit the screen's high nybble, a 0 bit its low one); then $D025, $D026,
the sprite count, one 6-byte record a sprite (X + 24 low, high; Y + 50; own
colour; flags: bit 0 multicolor, bit 1 behind the bitmap; hardware sprite)
and the 64-byte sprite blocks (21 rows of 3 bytes).

    sprite_data_read.py DATA koalaspr|hiresspr OUT

writes OUT: 320 x 200 colour numbers, row by row."""
import sys


def koala_picture(data):
    """The Koala part: 320 x 200 colours and whether each pixel is foreground."""
    bitmap, screen, colour, background = data[0:8000], data[8000:9000], data[9000:10000], data[10000]
    pixels, fore = bytearray(64000), bytearray(64000)
    for y in range(200):
        for x in range(160):
            cell = (y // 8) * 40 + x // 4
            byte = bitmap[cell * 8 + y % 8]
            pair = (byte >> (6 - 2 * (x % 4))) & 3
            c = [background, screen[cell] >> 4, screen[cell] & 15, colour[cell] & 15][pair]
            for h in (0, 1):
                pixels[y * 320 + 2 * x + h] = c & 15
                fore[y * 320 + 2 * x + h] = 1 if pair >= 2 else 0
    return pixels, fore


def hires_picture(data):
    bitmap, screen = data[0:8000], data[8000:9000]
    pixels, fore = bytearray(64000), bytearray(64000)
    for y in range(200):
        for x in range(320):
            cell = (y // 8) * 40 + x // 8
            bit = (bitmap[cell * 8 + y % 8] >> (7 - x % 8)) & 1
            pixels[y * 320 + x] = (screen[cell] >> 4) if bit else (screen[cell] & 15)
            fore[y * 320 + x] = bit
    return pixels, fore


def draw_sprites(data, at, pixels, fore):
    d025, d026, count = data[at], data[at + 1], data[at + 2]
    records = [data[at + 3 + 6 * i: at + 9 + 6 * i] for i in range(count)]
    blocks_at = at + 3 + 6 * count
    if len(data) != blocks_at + 64 * count:
        sys.exit("the data is %d bytes, its %d sprites need %d" % (len(data), count, blocks_at + 64 * count))
    # A lower hardware sprite stands in front of a higher one: draw the
    # higher ones first.
    order = sorted(range(count), key=lambda i: -records[i][5])
    for i in order:
        xl, xh, ry, own, flags, _ = records[i]
        x0, y0 = xl + 256 * xh - 24, ry - 50
        block = data[blocks_at + 64 * i: blocks_at + 64 * i + 64]
        if block[63] != 0:
            sys.exit("sprite %d's block doesn't end in 0" % i)
        for r in range(21):
            row = (block[3 * r] << 16) | (block[3 * r + 1] << 8) | block[3 * r + 2]
            for p in range(24):
                if flags & 1:
                    code = (row >> (22 - 2 * (p // 2))) & 3
                    colour = [None, d025, own, d026][code]
                else:
                    colour = own if (row >> (23 - p)) & 1 else None
                x, y = x0 + p, y0 + r
                if colour is None or not (0 <= x < 320 and 0 <= y < 200):
                    continue
                if flags & 2 and fore[y * 320 + x]:
                    continue
                pixels[y * 320 + x] = colour & 15


def main():
    data, kind, out = open(sys.argv[1], "rb").read(), sys.argv[2], sys.argv[3]
    if kind == "koalaspr":
        pixels, fore = koala_picture(data)
        at = 10001
    else:
        pixels, fore = hires_picture(data)
        at = 9000
    draw_sprites(data, at, pixels, fore)
    open(out, "wb").write(bytes(pixels))


main()
