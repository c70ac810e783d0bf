#!/usr/bin/python3
"""An independent check of the VIC's rules on a multicolor FLI + sprites picture.

Usage: fli_sprites_rules_peer.py PICTURE BG D025 D026 BANDS
  PICTURE holds 200 rows of 160 colour numbers (one a wide pixel). BANDS is
  36 comma-separated colours: the own colours of sprite 0's five bands, then
  five for each of sprites 1-5 and six for sprite 6.

The picture is what the C64 shows with sprite 0 (multicolor, double height,
x-expanded to one wide pixel a sprite pixel) over wide pixels 0-11, sprites
1-6 (multicolor, double width and height: 2 x 2 wide pixels a sprite pixel)
over wide pixels 12-155, each sprite moved down by 42 lines for each new
band, and a multicolor FLI picture beneath with new screen colours every
line pair (lines 198-199 repeat 196-197's) and colour RAM every 8 lines.

  - Wide pixels 0-11 show only $D025, $D026 and the own colour of sprite 0's
    band on that line, the same on both lines of a line pair.
  - A 2 x 2 sprite pixel of sprites 1-6 shows the sprite if it is uniform in
    $D025, $D026 or its band's own colour (not the own colour on the row
    where sprite 6's colour changes, for its last two pixels); every other
    wide pixel of columns 12-159 is the FLI layer's.
  - The FLI layer's pixels of each 4 x 8 cell allow some colour RAM colour k
    such that on every line pair its colours other than the background and
    k are at most two.
Prints "ok" or the first place that breaks a rule.
"""
import sys

import numpy as np

FIRST_LINES = [-2, 0, -4, -6, -8, -10, -12]


def band_id(sprite, line):
    """The band (0-35) that shows sprite `sprite` on picture line `line`."""
    return 5 * sprite + (line - FIRST_LINES[sprite]) // 42


def read_picture(path, width, bands):
    """The picture as rows of colour numbers, or why it can't be checked."""
    pic = np.fromfile(path, dtype=np.uint8)
    if pic.size != width * 200 or len(bands) != 36:
        return None, f"size {pic.size}, {len(bands)} bands"
    pic = pic.reshape(200, width).astype(int)
    if pic.max() > 15:
        return None, "colour above 15"
    return pic, None


def main():
    bg, d025, d026 = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    bands = [int(v) for v in sys.argv[5].split(",")]
    pic, wrong = read_picture(sys.argv[1], 160, bands)
    if wrong:
        print(wrong)
        return

    # Sprite 0.
    for y in range(0, 200, 2):
        allowed = {d025, d026, bands[band_id(0, y)]}
        for x in range(12):
            a, b = pic[y, x], pic[y + 1, x]
            if a != b or a not in allowed:
                print(f"sprite 0 at x {x}, line pair {y // 2}: {a}, {b} not one of {sorted(allowed)}")
                return

    # Which wide pixels the sprites 1-6 show.
    sprite = np.zeros((200, 160), dtype=bool)
    for p in range(100):
        y = 2 * p
        for c in range(72):
            s = 1 + c // 12
            x = 12 + 2 * c
            block = pic[y:y + 2, x:x + 2]
            colours = {d025, d026}
            if not ((p + 7) % 21 == 0 and c >= 70):
                colours.add(bands[band_id(s, y)])
            if (block == block[0, 0]).all() and block[0, 0] in colours:
                sprite[y:y + 2, x:x + 2] = True

    # The FLI layer beneath, columns 3-39.
    for r in range(25):
        for c in range(3, 40):
            pairs = []
            for lp in range(4 * r, min(4 * r + 4, 99)):
                lines = range(2 * lp, 200 if lp == 98 else 2 * lp + 2)
                found = set()
                for y in lines:
                    for x in range(4 * c, 4 * c + 4):
                        if not sprite[y, x]:
                            found.add(int(pic[y, x]))
                pairs.append(found - {bg})
            if not any(all(len(s - {k}) <= 2 for s in pairs) for k in range(16)):
                print(f"FLI cell row {r} column {c}: line pair colours {[sorted(s) for s in pairs]}")
                return
    print("ok")


if __name__ == "__main__":
    main()
