#!/usr/bin/env python3
"""Writes the RGBA fixture of the sprite sheet's alpha tests with Pillow.

A 96 x 84 picture (one sprite's shape, 8 x 4 pixels a sheet pixel) of four
bands 24 pixels wide: red at alpha 255, blue at 127, green at 128 and
yellow at 129, so the bands straddle one half of the alpha range.
"""
import sys

from PIL import Image

bands = [((255, 0, 0), 255), ((0, 0, 255), 127), ((0, 255, 0), 128), ((255, 255, 0), 129)]
image = Image.new("RGBA", (96, 84))
for x in range(96):
    (r, g, b), a = bands[x // 24]
    for y in range(84):
        image.putpixel((x, y), (r, g, b, a))
image.save(sys.argv[1])
