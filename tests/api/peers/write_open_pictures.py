"""Writes the pictures the open commands are tested with, by Pillow and
ImageMagick, into OUTDIR.

Usage: write_open_pictures.py OUTDIR
"""
import os
import subprocess
import sys

import numpy as np
from PIL import Image, PngImagePlugin

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = np.random.default_rng(13)


def photo(w, h):
    y, x = np.mgrid[0:h, 0:w]
    r = (128 + 100 * np.sin(x * 0.03) * np.cos(y * 0.02)).astype(np.uint8)
    g = (x * 255 // max(w - 1, 1)).astype(np.uint8)
    b = (y * 255 // max(h - 1, 1)).astype(np.uint8)
    rgb = np.stack([r, g, b], axis=-1).astype(np.int16)
    rgb += rng.integers(-12, 13, size=rgb.shape, dtype=np.int16)
    return Image.fromarray(np.clip(rgb, 0, 255).astype(np.uint8), "RGB")


# Photographs for the shape test: one like the frame, one far narrower.
photo(640, 480).save(os.path.join(out, "photo.jpg"), quality=90)
photo(400, 300).save(os.path.join(out, "wide.png"))
photo(300, 400).save(os.path.join(out, "tall.png"))
photo(400, 300).save(os.path.join(out, "photo.PNG"))
subprocess.run(["/usr/bin/convert", "-seed", "1", "-size", "500x1000", "plasma:", "-depth", "8",
                os.path.join(out, "portrait.png")], check=True)

# Pixel art: 16 x 16 in five colours, as a GIF.
colours = np.array([[0, 0, 0], [255, 255, 255], [200, 40, 40], [40, 200, 40], [40, 40, 200]],
                   dtype=np.uint8)
art = colours[rng.integers(0, 5, size=(16, 16))]
Image.fromarray(art, "RGB").save(os.path.join(out, "sprite.gif"))

# Pictures for the element formats' sizing.
photo(100, 50).save(os.path.join(out, "logo.png"))
photo(48, 42).save(os.path.join(out, "ship.png"))
photo(400, 100).save(os.path.join(out, "banner.png"))

# A PNG with the program's own note chunk, which only the C64 file reader
# may open.
note = PngImagePlugin.PngInfo()
note.add_text("Zentaril", '{"format":"koala"}')
photo(32, 20).save(os.path.join(out, "export.png"), pnginfo=note)

# A PNG cut short, and files of formats the decoder does not read.
whole = open(os.path.join(out, "wide.png"), "rb").read()
open(os.path.join(out, "cut.png"), "wb").write(whole[: len(whole) // 2])
subprocess.run(["/usr/bin/convert", os.path.join(out, "logo.png"), os.path.join(out, "logo.pcx")],
               check=True)
subprocess.run(["/usr/bin/convert", os.path.join(out, "logo.png"), os.path.join(out, "logo.ppm")],
               check=True)

# A Koala Painter file: load address, bitmap, screen, colours, background.
koala = bytes([0x00, 0x60]) + bytes(rng.integers(0, 256, size=10001, dtype=np.uint8))
open(os.path.join(out, "picture.koa"), "wb").write(koala)

# A C64 program that loads at $0801.
open(os.path.join(out, "game.prg"), "wb").write(bytes([0x01, 0x08, 0x0B, 0x08, 0x0A, 0x00]))

# PNGs whose Zentaril note names a size, each as 8-bit RGB, 16-bit grey,
# palette and 8-bit grey, the note between two other text chunks and a pHYs
# chunk after them: note-NAME-KIND.png.
note_palette = [[16 * i, 255 - 16 * i, (37 * i) % 256] for i in range(16)]
note_cases = [
    # name, format, note width, note height, PNG width, PNG height
    ("koala100x50", "koala", 100, 50, 100, 50),
    ("hires321", "hires", 321, 200, 321, 200),
    ("zero", "hires16", 0, 8, 8, 8),
    ("absurd", "hires16", 18446744073709551615, 8, 8, 8),
    ("tall", "hires16", 8, 9, 8, 8),
    ("hires16", "hires16", 16, 8, 8, 8),
    ("koala", "koala", 160, 200, 320, 200),
]
for name, fmt, w, h, pw, ph in note_cases:
    colours = np.array(note_palette, dtype=np.uint8)[rng.integers(0, 16, size=(ph, pw))]
    rgb = Image.fromarray(colours, "RGB")
    grey8 = rgb.convert("L")
    kinds = {
        "rgb": rgb,
        "grey16": Image.fromarray((np.asarray(grey8).astype(np.uint16) * 257), "I;16"),
        "palette": rgb.quantize(colors=16),
        "grey": grey8,
    }
    for kind, image in kinds.items():
        info = PngImagePlugin.PngInfo()
        info.add_text("Title", "before the note")
        info.add_text("Zentaril", '{"format":"%s","w":%d,"h":%d,"bg":null,"view":"screen",'
                      '"palette":%s}' % (fmt, w, h, str(note_palette).replace(" ", "")))
        info.add_text("Comment", "after the note")
        image.save(os.path.join(out, "note-%s-%s.png" % (name, kind)), pnginfo=info, dpi=(72, 72))
