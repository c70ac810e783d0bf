#!/usr/bin/python3
"""Checks bitmap-with-sprites pictures apart from the solver that made them.

The input (a JSON file) holds pictures and pin sets.

A picture case: the format ("hiresspr": a hires bitmap with the sprites
behind it; "koalaspr": a Koala bitmap with the sprites in front), the shown
picture (64,000 colour numbers, 320 x 200), the sprites ([x, y, multicolor,
own]), $D025 and $D026, the Koala background, each sprite's codes and the
bitmap layer. The checker lays the layer and the sprites over each other as
the VIC does and wants the shown picture back; it wants no two sprite boxes
to share a pixel, no picture line to meet more than 8 sprites, and each
8 x 8 cell to show, outside the pixels a sprite shows, at most 2 colours
(hires) or the background and 3 more in double-wide pixels (Koala).

A pin case: pins ([x, y]) in order and the refusals the placement gave
({pin: reason}). The checker places the pins itself, refusing a pin that
lies within 23 pixels across and 20 lines of a placed one ("it overlaps
another sprite") or whose 23 lines (21 shown and 2 to move the hardware
sprite on) meet 8 placed sprites' ("a line would have more than 8
sprites"), and wants the same refusals for those reasons. A pin refused for
another reason (the raster plan's) must be one it would have placed.

Prints what it finds; exits 1 when anything is wrong.
"""
import json
import sys

import numpy as np

W, H = 320, 200
OVERLAP = "it overlaps another sprite"
LINE = "a line would have more than 8 sprites"


def compose(case):
    """The picture the VIC shows and where a sprite shows it."""
    hires = case["format"] == "hiresspr"
    d025, d026 = case["d025"], case["d026"]
    sprite_colour = np.full((H, W), -1, dtype=np.int16)
    for (x, y, mc, own), codes in zip(case["sprites"], case["codes"]):
        for r in range(21):
            for c in range(24):
                if mc:
                    code = codes[r * 12 + c // 2]
                    colour = {0: -1, 1: d025, 2: own, 3: d026}[code]
                else:
                    colour = own if codes[r * 24 + c] else -1
                if colour >= 0:
                    sprite_colour[y + r, x + c] = colour
    layer = case["layer"]
    if hires:
        bits = np.array(layer["bits"], dtype=np.uint8).reshape(H, W)
        cells = np.array(layer["cells"], dtype=np.int16).reshape(25, 40, 2)
        fg = np.repeat(np.repeat(cells[:, :, 0], 8, axis=0), 8, axis=1)
        bg = np.repeat(np.repeat(cells[:, :, 1], 8, axis=0), 8, axis=1)
        shown = np.where(bits == 1, fg, np.where(sprite_colour >= 0, sprite_colour, bg))
        by_sprite = (bits == 0) & (sprite_colour >= 0)
    else:
        wide = np.array(layer["pixels"], dtype=np.int16).reshape(H, W // 2)
        bitmap = np.repeat(wide, 2, axis=1)
        shown = np.where(sprite_colour >= 0, sprite_colour, bitmap)
        by_sprite = sprite_colour >= 0
    return shown, by_sprite


def check_picture(name, case, faults):
    sprites = case["sprites"]
    for i, a in enumerate(sprites):
        if a[0] % 2 or not 0 <= a[0] <= 296 or not 0 <= a[1] <= 179:
            faults.append(f"{name}: sprite {i} stands at {a[0]}, {a[1]}, off the sprites' room")
        for j in range(i + 1, len(sprites)):
            b = sprites[j]
            if abs(a[0] - b[0]) < 24 and abs(a[1] - b[1]) < 21:
                faults.append(f"{name}: sprites {i} and {j} overlap")
    lines = np.zeros(H, dtype=np.int32)
    for x, y, _, _ in sprites:
        lines[y:y + 21] += 1
    if lines.max(initial=0) > 8:
        faults.append(f"{name}: line {int(lines.argmax())} meets {int(lines.max())} sprites")

    picture = np.array(case["picture"], dtype=np.int16).reshape(H, W)
    shown, by_sprite = compose(case)
    differ = np.argwhere(shown != picture)
    if len(differ):
        y, x = differ[0]
        faults.append(f"{name}: {len(differ)} pixels differ from the layers, the first at {x}, {y}")
    hires = case["format"] == "hiresspr"
    for cy in range(25):
        for cx in range(40):
            block = picture[8 * cy:8 * cy + 8, 8 * cx:8 * cx + 8]
            free = ~by_sprite[8 * cy:8 * cy + 8, 8 * cx:8 * cx + 8]
            colours = set(int(v) for v in block[free])
            if hires:
                if len(colours) > 2:
                    faults.append(f"{name}: hires cell {cx}, {cy} shows {sorted(colours)}")
            else:
                colours.discard(case["background"])
                if len(colours) > 3:
                    faults.append(f"{name}: Koala cell {cx}, {cy} shows {sorted(colours)} beside the background")
                halves = free[:, 0::2] & free[:, 1::2]
                if np.any((block[:, 0::2] != block[:, 1::2]) & halves):
                    faults.append(f"{name}: Koala cell {cx}, {cy} has a wide pixel with two colours")
    return len(sprites)


def check_pins(name, case, faults):
    placed = []
    expected = {}
    for i, (x, y) in enumerate(case["pins"]):
        if any(abs(x - px) <= 23 and abs(y - py) <= 20 for px, py in placed):
            expected[i] = OVERLAP
            continue
        windows = np.zeros(H + 23, dtype=np.int32)
        for _, py in placed:
            windows[py:py + 23] += 1
        if windows[y:y + 23].max() >= 8:
            expected[i] = LINE
            continue
        if str(i) in case["refused"]:
            continue  # refused by the raster plan: it stays out of the list
        placed.append((x, y))
    got = {int(k): v for k, v in case["refused"].items()}
    for i, why in expected.items():
        if got.get(i) != why:
            faults.append(f"{name}: pin {i} should be refused with \"{why}\", got {got.get(i)!r}")
    for i, why in got.items():
        if i not in expected and why in (OVERLAP, LINE):
            faults.append(f"{name}: pin {i} was refused with \"{why}\" though it fits")


def main():
    with open(sys.argv[1]) as f:
        cases = json.load(f)
    faults = []
    for name, case in cases.get("pictures", {}).items():
        count = check_picture(name, case, faults)
        print(f"{name}: {count} sprites")
    for name, case in cases.get("pins", {}).items():
        check_pins(name, case, faults)
        print(f"{name}: {len(case['refused'])} pins refused")
    for fault in faults[:40]:
        print(fault)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
