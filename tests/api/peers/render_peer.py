#!/usr/bin/python3
"""Reads framed render replies as the page does and checks them on their own.

Usage: render_peer.py photo DIR
           writes ImageMagick's built-in photograph of a rose, enlarged to
           400 x 250, as DIR/rose.png.
       render_peer.py check REPLY FORMAT OUT.png [REPLY FORMAT OUT.png ...]
           REPLY is one framed reply (32-bit little-endian JSON length, the
           JSON text, the bytes). Checks the JSON (compact, keys sorted, the
           keys of a render), splits the bytes into the shown picture, the
           picture under the edits, the edit layer and the optional sketch,
           maps the shown picture through the reply's palette into a PNG
           with Pillow, reads that PNG back and checks its colours against
           the format's hardware limits. The cells over a limit that it finds
           must be exactly the reply's "clash" list. Prints one line a reply:
           "ok" and the number of clashing cells, or the faults found.
"""
import json
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from peer_json import is_canonical  # noqa: E402

import numpy as np
from PIL import Image

faults = []


def check(condition, what):
    if not condition:
        faults.append(what)


KEYS = ["bg", "clash", "crop", "edges", "frame", "h", "has_sketch", "ms", "palette", "px",
        "refined", "report", "screen", "src_size", "usage", "used", "w"]

# Cell width (in the format's pixels), cell height, colours of a cell's own,
# and whether one background colour is shared by the whole picture.
LIMITS = {"hires": (8, 8, 2, False), "koala": (4, 8, 3, True)}


def photo(folder):
    subprocess.run(["convert", "rose:", "-resize", "400x250!", "-depth", "8",
                    f"{folder}/rose.png"], check=True)
    print("ok")


def clashing(indices, fmt, bg):
    """The cells over the format's limit, top row first, as (cx, cy)."""
    if fmt not in LIMITS:
        return []
    cw, ch, own, shared = LIMITS[fmt]
    h, w = indices.shape
    cells = []
    for cy in range(h // ch):
        for cx in range(w // cw):
            colours = set(np.unique(indices[cy * ch:(cy + 1) * ch, cx * cw:(cx + 1) * cw]).tolist())
            if shared and bg is not None:
                colours.discard(bg)
            if len(colours) > own:
                cells.append((cx, cy))
    return cells


def check_reply(reply_path, fmt, png_path):
    data = open(reply_path, "rb").read()
    (n,) = struct.unpack("<I", data[:4])
    text = data[4:4 + n]
    reply = json.loads(text.decode("utf-8"))
    check(is_canonical(text), "the JSON is compact with its keys sorted")
    check(sorted(reply) == KEYS, "the keys of a render: %s" % sorted(reply))
    raw = data[4 + n:]
    w, h = reply["w"], reply["h"]
    layers = 4 if reply["has_sketch"] else 3
    expected = 3 * w * h + (4 * w * h if reply["has_sketch"] else 0)
    check(len(raw) == expected, "%d bytes for %d layers of %d x %d, not %d"
          % (expected, layers, w, h, len(raw)))
    shown = np.frombuffer(raw[:w * h], dtype=np.uint8).reshape(h, w)
    base = np.frombuffer(raw[w * h:2 * w * h], dtype=np.uint8).reshape(h, w)
    edits = np.frombuffer(raw[2 * w * h:3 * w * h], dtype=np.uint8).reshape(h, w)
    check(shown.max() <= 15 and base.max() <= 15, "colour numbers 0-15")
    check(np.all((edits == 255) | (edits <= 15)), "edit bytes are 255 or a colour")
    # With no mode object the shown picture is the converted one with the
    # edits laid over it.
    if reply["report"] is None and fmt in ("hires", "koala", "hires16", "chunky160", "chunky80"):
        laid = np.where(edits == 255, base, edits & 15)
        check(np.array_equal(laid, shown), "shown = base with the edits over it")
    counts = np.bincount(shown.ravel(), minlength=16).tolist()
    check(reply["used"] == counts, "used counts %s, not %s" % (reply["used"], counts))
    check(sum(reply["used"]) == w * h, "used adds up to w x h")
    check(isinstance(reply["ms"], float) and reply["ms"] >= 0, "ms is a time")
    palette = np.array(reply["palette"], dtype=np.uint8)
    check(palette.shape == (16, 3), "16 palette colours")

    # The page's view: the palette colours, as a PNG.
    Image.fromarray(palette[shown], "RGB").save(png_path)
    back = np.asarray(Image.open(png_path).convert("RGB"))
    # Every PNG pixel is one palette colour; the built-in palettes have 16
    # different colours, so each maps back to one number.
    lookup = {tuple(int(v) for v in c): i for i, c in enumerate(palette.tolist())}
    check(len(lookup) == 16, "16 different palette colours")
    indices = np.zeros((h, w), dtype=np.uint8)
    for i, c in enumerate(palette.tolist()):
        indices[np.all(back == c, axis=2)] = i
    check(np.array_equal(indices, shown), "the PNG maps back to the shown picture")

    # The turbo layouts, by their rules: Hires 240 pixels are 1, 1 and 2
    # columns wide, so of every four columns the last two are equal; the
    # default "mixed" picture (band from line 64 to 128 at 64 MHz) is blocks
    # of 2 x 2 above and below the band, counted from each part's first line.
    if fmt == "hires240":
        check(np.array_equal(shown[:, 2::4][:, :w // 4], shown[:, 3::4][:, :w // 4]),
              "columns 4k + 2 and 4k + 3 are equal")
    if fmt == "mixed":
        for start, end in ((0, 64), (128, h)):
            part = shown[start:end]
            blocks = np.repeat(np.repeat(part[::2, ::2], 2, axis=0), 2, axis=1)
            check(np.array_equal(blocks[:part.shape[0], :w], part),
                  "the chunky lines %d-%d are blocks of 2 x 2" % (start, end - 1))
    if fmt in ("mixed", "hires240"):
        laid = np.where(edits == 255, base, edits & 15)
        check(np.array_equal(laid, shown), "without edits the shown picture is the converted one")

    bg = reply["bg"]
    if fmt == "koala":
        check(bg is not None and 0 <= bg <= 15, "a koala picture has a background")
    found = clashing(indices, fmt, bg)
    check([(c["cx"], c["cy"]) for c in reply["clash"]] == found,
          "clash %s, but the limits find %s" % (reply["clash"][:8], found[:8]))
    check(reply["px"] == {"koala": [2, 1], "chunky160": [2, 1], "chunky80": [4, 4]}.get(fmt, [1, 1]),
          "pixel shape %s" % reply["px"])
    return len(found)


def main():
    if sys.argv[1] == "photo":
        photo(sys.argv[2])
        return
    args = sys.argv[2:]
    for i in range(0, len(args), 3):
        faults.clear()
        clashes = check_reply(args[i], args[i + 1], args[i + 2])
        print("; ".join(faults) if faults else "ok %d" % clashes)


main()
