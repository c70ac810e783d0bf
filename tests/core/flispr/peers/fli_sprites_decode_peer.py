#!/usr/bin/python3
"""An independent decoder of FLI + sprites C64 data.

Usage: fli_sprites_decode_peer.py DATA OUT
  DATA is the raw data (no load address): 14342 bytes for hires FLI with
  sprites, 15343 for multicolor. OUT receives the picture the C64 shows,
  one colour number a pixel (320 x 200 hires pixels, or 160 x 200 wide
  pixels), row by row. Prints "ok" or what is wrong with the data.

The layout: the bitmap (8000), four screens of 1000 (screen s holds the
colours of line pair 4r + s of character row r), for multicolor the colour
RAM (1000) and the background (1), then $D025, $D026, the own colours of
36 sprite bands and 36 sprite blocks of 64 bytes. Bands 0-4 belong to
sprite 0, 5-9 to sprite 1 ... 25-29 to sprite 5 and 30-35 to sprite 6; each
band shows its sprite for 42 lines (21 double-height rows) from its first
line.

What the VIC shows:
  - The FLI layer: on line y the screen of line pair y // 2 (screen
    (y // 2) % 4, character row y // 8). Hires: bitmap bit set = the screen
    byte's upper nybble, clear = its lower nybble. Multicolor (4 wide pixels
    a byte): 00 background, 01 upper nybble, 10 lower nybble, 11 colour RAM.
  - Sprites are multicolor (00 transparent, 01 $D025, 10 own colour, 11
    $D026), double height. Sprite 0: normal width, over hires x 0-23, in
    front. Sprites 1-6: double width, side by side over hires x 24-311; in
    hires they are behind the set bitmap bits, in multicolor in front.
"""
import sys

import numpy as np

FIRST_LINES = [[-2, 40, 82, 124, 166], [0, 42, 84, 126, 168], [-4, 38, 80, 122, 164],
               [-6, 36, 78, 120, 162], [-8, 34, 76, 118, 160], [-10, 32, 74, 116, 158],
               [-12, 30, 72, 114, 156, 198]]


def band_at(sprite, y):
    """(band id, row within the band) of the band showing `sprite` on line y."""
    base = sum(len(f) for f in FIRST_LINES[:sprite])
    for n, first in enumerate(FIRST_LINES[sprite]):
        if first <= y < first + 42:
            return base + n, (y - first) // 2
    return None, None


def main():
    data = np.fromfile(sys.argv[1], dtype=np.uint8).astype(int)
    if data.size == 14342:
        mc = False
    elif data.size == 15343:
        mc = True
    else:
        print(f"size {data.size}")
        return
    bitmap = data[0:8000]
    screens = [data[8000 + 1000 * s: 9000 + 1000 * s] for s in range(4)]
    at = 12000
    if mc:
        color_ram = data[12000:13000]
        background = data[13000]
        at = 13001
    d025, d026 = data[at], data[at + 1]
    own = data[at + 2: at + 38]
    blocks = data[at + 38: at + 38 + 36 * 64].reshape(36, 64)

    def sprite_code(band, row, pixel):
        byte = blocks[band][3 * row + pixel // 4]
        return (byte >> (6 - 2 * (pixel % 4))) & 3

    def sprite_color(band, code):
        return [None, d025, own[band], d026][code]

    width = 160 if mc else 320
    out = np.zeros((200, width), dtype=np.uint8)
    for y in range(200):
        screen = screens[(y // 2) % 4]
        r = y // 8
        for x in range(width):
            hx = 2 * x if mc else x  # the hires column of the pixel's left edge
            c = x // 4 if mc else x // 8
            byte = bitmap[320 * r + 8 * c + y % 8]
            sb = screen[40 * r + c]
            if mc:
                bits = (byte >> (6 - 2 * (x % 4))) & 3
                fg = bits == 1 or bits == 2 or bits == 3
                layer = [background, sb >> 4, sb & 15, color_ram[40 * r + c] & 15][bits]
            else:
                bit = (byte >> (7 - x % 8)) & 1
                fg = bit == 1
                layer = (sb >> 4) if bit else (sb & 15)
            color = layer
            if hx < 24:
                band, row = band_at(0, y)
                code = sprite_code(band, row, hx // 2) if band is not None else 0
                if code:
                    color = sprite_color(band, code)
            elif hx < 312:
                s = 1 + (hx - 24) // 48
                band, row = band_at(s, y)
                code = sprite_code(band, row, ((hx - 24) % 48) // 4) if band is not None else 0
                # Hires sprites are behind the set bits, multicolor ones in front.
                if code and (mc or not fg):
                    color = sprite_color(band, code)
            out[y, x] = color
    out.tofile(sys.argv[2])
    print("ok")


if __name__ == "__main__":
    main()
