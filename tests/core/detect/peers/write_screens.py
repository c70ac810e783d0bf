"""Writes C64 pictures as other programs save them, with Pillow: plain pixel
art in the C64's colours, enlarged copies, emulator screenshots with the
border around the picture, and images that are no C64 picture.

Usage: write_screens.py OUTDIR
"""
import os
import sys

import numpy as np
from PIL import Image

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = np.random.default_rng(64)

COLODORE = np.array([
    (0, 0, 0), (255, 255, 255), (129, 51, 56), (117, 206, 200), (142, 60, 151), (86, 172, 77),
    (46, 44, 155), (237, 241, 113), (142, 80, 41), (85, 56, 0), (196, 108, 113), (74, 74, 74),
    (123, 123, 123), (169, 255, 159), (112, 109, 235), (178, 178, 178)], dtype=np.uint8)


def hires_indices():
    """320 x 200 colour numbers, two colours an 8 x 8 cell, not made of pixel
    pairs, and without light blue (14), the screenshots' border colour."""
    pic = np.zeros((200, 320), dtype=np.uint8)
    others = np.array([c for c in range(16) if c != 14])
    for cy in range(25):
        for cx in range(40):
            a, b = rng.choice(others, size=2, replace=False)
            cell = np.where(rng.integers(0, 2, size=(8, 8)) == 1, a, b)
            cell[0, 0], cell[0, 1] = a, b  # a pair of unequal pixels in every cell
            pic[cy * 8:cy * 8 + 8, cx * 8:cx * 8 + 8] = cell
    return pic


def koala_indices():
    """160 x 200 colour numbers: background 0 and three more colours a 4 x 8 cell."""
    pic = np.zeros((200, 160), dtype=np.uint8)
    for cy in range(25):
        for cx in range(40):
            colours = np.concatenate([[0], rng.choice(np.arange(1, 16), size=3, replace=False)])
            pic[cy * 8:cy * 8 + 8, cx * 4:cx * 4 + 4] = colours[rng.integers(0, 4, size=(8, 4))]
    return pic


def save(indices, name, scale=1, palette=COLODORE):
    rgb = palette[indices]
    img = Image.fromarray(rgb, "RGB")
    if scale != 1:
        img = img.resize((img.width * scale, img.height * scale), Image.NEAREST)
    img.save(os.path.join(out, name))


hires = hires_indices()
save(hires, "hires.png")
save(hires, "hires_x2.png", 2)
save(hires, "hires_x3.png", 3)
save(hires, "hires_x4.png", 4)

koala = koala_indices()
save(koala, "koala_narrow.png")
save(np.repeat(koala, 2, axis=1), "koala_wide.png")

# A VICE screenshot: 384 x 272, light blue border, the picture at (32, 35).
screen = np.full((272, 384), 14, dtype=np.uint8)
screen[35:235, 32:352] = hires
save(screen, "vice_shot.png")
save(screen, "vice_shot_x2.png", 2)

# A small picture on a screenshot, off the centre, its cells on the grid.
small = hires[0:96, 0:200]
screen = np.full((272, 384), 14, dtype=np.uint8)
screen[56:152, 45:245] = small
save(screen, "vice_small.png")

# In VICE's C64S colours: black and white cells, and black and red ones.
c64s = np.array([(0, 0, 0), (252, 252, 252), (168, 0, 0)], dtype=np.uint8)
three = np.zeros((200, 320), dtype=np.uint8)
for cy in range(25):
    for cx in range(40):
        ink = 1 + (cy + cx) % 2
        three[cy * 8:cy * 8 + 8, cx * 8:cx * 8 + 8] = np.where(
            rng.integers(0, 2, size=(8, 8)) == 1, ink, 0)
Image.fromarray(c64s[three], "RGB").save(os.path.join(out, "c64s.png"))

# Colodore within 48 but beyond 6: each shade clearly nearest to one colour.
shifted = COLODORE.astype(np.int16)
shifted[:, 0] = np.clip(shifted[:, 0] + 10, 0, 255)
save(hires, "shifted.png", palette=shifted.astype(np.uint8))

# No C64 pictures: one pixel half transparent; 17 colours; 330 x 200.
rgba = np.dstack([COLODORE[hires], np.full((200, 320), 255, dtype=np.uint8)])
rgba[5, 7, 3] = 128
Image.fromarray(rgba, "RGBA").save(os.path.join(out, "half_alpha.png"))
many = COLODORE[np.arange(320 * 200).reshape(200, 320) % 16].copy()
many[0, 0] = (1, 2, 3)
Image.fromarray(many, "RGB").save(os.path.join(out, "seventeen.png"))
wide = np.zeros((200, 330), dtype=np.uint8)
wide[:, :320] = hires
save(wide, "wide.png")
