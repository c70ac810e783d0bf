"""The narrow Hires 240 target from the column rules alone: of every four
columns the first two stay, the last two become their mean in linear light
(sRGB decoded with the 2.4 gamma curve, averaged, encoded again).

usage: narrow_peer.py IN.f32 WIDTH HEIGHT OUT.f64
IN holds three float32 sRGB values (0-255) a pixel, row by row; OUT gets the
narrow picture as float64 triples.
"""
import sys

import numpy as np

width, height = int(sys.argv[2]), int(sys.argv[3])
src = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64).reshape(height, width, 3)


def to_linear(v):
    c = v / 255.0
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def from_linear(c):
    c = np.clip(c, 0.0, 1.0)
    return np.where(c <= 0.0031308, 255.0 * 12.92 * c, 255.0 * (1.055 * c ** (1 / 2.4) - 0.055))


columns = []
for group in range((width + 3) // 4):
    x = 4 * group
    for m in range(3):
        if x + m >= width:
            break
        if m < 2 or x + 3 >= width:
            columns.append(src[:, x + m])
        else:
            columns.append(from_linear((to_linear(src[:, x + 2]) + to_linear(src[:, x + 3])) / 2))
narrow = np.stack(columns, axis=1)
assert narrow.shape[1] == width - width // 4, narrow.shape
narrow.astype(np.float64).tofile(sys.argv[4])
