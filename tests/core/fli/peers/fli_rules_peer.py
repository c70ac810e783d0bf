#!/usr/bin/python3
"""An independent check of the VIC's FLI colour rules on rendered pictures.

Usage: fli_rules_peer.py rules PICTURE KIND BG
  PICTURE holds 200 rows of one colour number a pixel (296 bytes a row for
  AFLI, kind 0; 148 for multicolor FLI, kind 1). Lines 196 to 199 share one
  colour line. AFLI: every 8 x 1 cell line shows at most two colours (its
  screen byte's). Multicolor: every 4 x 1 cell line shows the background,
  its two screen colours and the colour RAM colour of its 4 x 8 cell, so
  some one colour k per 4 x 8 cell leaves at most two others on every line.
  Prints "ok" or the first cell that breaks the rule.

Usage: fli_rules_peer.py argsort VALUES LIMIT
  VALUES holds little-endian 32-bit floats; prints the first LIMIT indices
  of numpy's stable argsort, space separated.
"""
import sys

import numpy as np


def colour_lines(pic):
    """The picture's colour lines: lines 0-195 alone, 196-199 together."""
    return [pic[y:y + 1] for y in range(196)] + [pic[196:200]]


def check_afli(pic):
    for y, line in enumerate(colour_lines(pic)):
        for c in range(37):
            colours = set(np.unique(line[:, 8 * c:8 * c + 8]).tolist())
            if len(colours) > 2:
                return f"AFLI line {y} cell {c}: colours {sorted(colours)}"
    return "ok"


def check_multicolor(pic, bg):
    lines = colour_lines(pic)
    for r in range(25):
        items = list(range(8 * r, min(8 * r + 8, 197)))
        for c in range(37):
            sets = [set(np.unique(lines[y][:, 4 * c:4 * c + 4]).tolist()) - {bg} for y in items]
            if not any(all(len(s - {k}) <= 2 for s in sets) for k in range(16)):
                return f"multicolor cell row {r} column {c}: line colours {[sorted(s) for s in sets]}"
    return "ok"


def main():
    if sys.argv[1] == "rules":
        kind, bg = int(sys.argv[3]), int(sys.argv[4])
        width = 148 if kind else 296
        pic = np.fromfile(sys.argv[2], dtype=np.uint8)
        if pic.size != width * 200:
            print(f"size {pic.size}")
            return
        pic = pic.reshape(200, width)
        if pic.max() > 15:
            print("colour above 15")
            return
        print(check_multicolor(pic, bg) if kind else check_afli(pic))
    elif sys.argv[1] == "argsort":
        values = np.fromfile(sys.argv[2], dtype="<f4")
        order = np.argsort(values, kind="stable")[: int(sys.argv[3])]
        print(" ".join(str(i) for i in order.tolist()))


main()
