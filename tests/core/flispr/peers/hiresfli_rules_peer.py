#!/usr/bin/python3
"""An independent check of the VIC's rules on a hires FLI + sprites picture.

Usage: hiresfli_rules_peer.py PICTURE D025 D026 BANDS
  PICTURE holds 200 rows of 320 colour numbers. BANDS is 36 comma-separated
  colours: the own colours of sprite 0's five bands, then five for each of
  sprites 1-5 and six for sprite 6.

The picture is a hires FLI layer (two colours for every 8 x 2 cell; lines
198-199 repeat the colours of 196-197) with multicolor sprites 1-6 (double
width and height: 4 x 2 pixels a sprite pixel) behind its set bits over
x 24-311 and sprite 0 (multicolor, double height: 2 x 2 pixels) in front of
x 0-23, each sprite moved down by 42 lines for each new band.

  - x 0-23: each 2 x 2 sprite-0 pixel is one colour, $D025, $D026 or the own
    colour of sprite 0's band on that line.
  - Every 8 x 2 cell (8 x 4 for lines 196-199) has a first colour a such
    that each 4 x 2 sprite pixel shows a and at most one other colour, and
    the other colours that are not a sprite colour of that pixel ($D025,
    $D026, its band's own colour) are one and the same second colour; over
    x 312-319 the cell shows at most two colours.
Prints "ok" or the first place that breaks a rule.
"""
import sys

from fli_sprites_rules_peer import band_id, read_picture


def main():
    d025, d026 = int(sys.argv[2]), int(sys.argv[3])
    bands = [int(v) for v in sys.argv[4].split(",")]
    pic, wrong = read_picture(sys.argv[1], 320, bands)
    if wrong:
        print(wrong)
        return
    for p in range(100):
        y = 2 * p
        for i in range(12):
            block = pic[y:y + 2, 2 * i:2 * i + 2]
            colours = set(block.flatten().tolist())
            allowed = {d025, d026, bands[band_id(0, y)]}
            if len(colours) != 1 or not colours <= allowed:
                print(f"sprite 0 at x {2 * i} line {y}: {sorted(colours)}")
                return
    for p in range(99):
        lines = [2 * p, 2 * p + 1] + ([198, 199] if p == 98 else [])
        for c in range(3, 40):
            ok = False
            for a in range(16):
                second = set()
                fits = True
                if c == 39:
                    second = set(pic[lines, 312:320].flatten().tolist()) - {a}
                    fits = len(second) <= 1
                else:
                    for y0 in range(lines[0], lines[-1] + 1, 2):
                        for half in range(2):
                            x0 = 8 * c + 4 * half
                            block = set(pic[y0:y0 + 2, x0:x0 + 4].flatten().tolist()) - {a}
                            if len(block) > 1:
                                fits = False
                                break
                            s = 1 + (x0 - 24) // 48
                            k = (y0 // 2) * 72 + (x0 - 24) // 4
                            own = bands[band_id(s, y0)]
                            # Sprite 6's last two pixels can't show the own
                            # colour on the row where its colour changes.
                            usable = not ((y0 // 2 + 7) % 21 == 0 and k % 72 >= 70)
                            sprite = {d025, d026} | ({own} if usable else set())
                            second |= block - sprite
                        if not fits:
                            break
                    fits = fits and len(second) <= 1
                if fits:
                    ok = True
                    break
            if not ok:
                print(f"cell column {c} line pair {p}")
                return
    print("ok")


if __name__ == "__main__":
    main()
