"""An independent linear-light box shrink, to check the source rendering's.

Usage: box_shrink_reference.py IN OUT K R G B

IN holds width and height (32-bit little endian) and RGBA bytes. OUT gets
the source shrunk by K as float64 RGB triples (0-255) and then the mean
alpha as float64, one a pixel: every K x K block (smaller at the right and
bottom edges) averaged in linear light after mixing the matte colour
(R, G, B) in under transparent pixels, in sRGB values.
"""
import struct
import sys

import numpy as np

src, dst, k = sys.argv[1], sys.argv[2], int(sys.argv[3])
matte = np.array([float(v) for v in sys.argv[4:7]])
data = open(src, "rb").read()
w, h = struct.unpack("<II", data[:8])
rgba = np.frombuffer(data[8:], np.uint8).reshape(h, w, 4).astype(np.float64)

alpha = rgba[:, :, 3:4] / 255.0
mixed = (matte * (1.0 - alpha) + rgba[:, :, :3] * alpha) / 255.0
linear = np.where(mixed <= 0.04045, mixed / 12.92, ((mixed + 0.055) / 1.055) ** 2.4)

ow, oh = -(-w // k), -(-h // k)
colour = np.zeros((oh, ow, 3))
mean_alpha = np.zeros((oh, ow))
for y in range(oh):
    for x in range(ow):
        block = linear[y * k:(y + 1) * k, x * k:(x + 1) * k]
        colour[y, x] = block.reshape(-1, 3).mean(axis=0)
        mean_alpha[y, x] = rgba[y * k:(y + 1) * k, x * k:(x + 1) * k, 3].mean()
colour = np.clip(colour, 0.0, 1.0)
encoded = np.where(colour <= 0.0031308, 12.92 * colour,
                   1.055 * colour ** (1 / 2.4) - 0.055) * 255.0
with open(dst, "wb") as f:
    f.write(encoded.astype("<f8").tobytes())
    f.write(mean_alpha.astype("<f8").tobytes())
