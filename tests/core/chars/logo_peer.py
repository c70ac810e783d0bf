"""The charset logo's peer: Pillow writes the test pictures, and numpy
computes from a source what the logo's letter decision must give.

  logo_peer.py fixtures DIR
      writes alpha.png (RGBA, alpha on both sides of 128), opaque.png (RGB,
      no alpha channel) and turned.png (RGB, for a rotation) into DIR.

  logo_peer.py reference SOURCE W H X0 Y0 X1 Y1 OUT_W OUT_H SHAPE MATTE CUT OUTSIDE VALUES MASK
      SOURCE names the picture: a PNG file, read with Pillow, or a stem
      whose STEM.rgb (float32 triples) and optional STEM.alpha (float32, one
      a pixel) hold a rendered source of W x H pixels. X0..Y1 is the frame
      rectangle in source pixels, SHAPE auto, alpha, dark or light, MATTE
      "#rrggbb", OUTSIDE 1 to mark the black corners a rotation leaves.
      Writes VALUES (OUT_W x OUT_H float32: the letter weights box-filtered
      across, rounded, down, rounded) and MASK (bytes: thresholded at CUT,
      lone pixels flipped), and the shape used into VALUES.shape.

Everything is computed from the rules in 32-bit floats, one array
operation at a time, without the program's code.
"""
import math
import sys

import numpy as np
from PIL import Image

F = np.float32


def fixtures(folder):
    w, h = 96, 40
    rgba = np.zeros((h, w, 4), np.uint8)
    for y in range(h):
        for x in range(w):
            # A ring of letters whose alpha runs through 128, on a coloured
            # ground that only the alpha tells apart from them.
            d = math.hypot(x - 48 + 0.3, (y - 20 + 0.2) * 2.1)
            a = int(max(0, min(255, 255 - abs(d - 22) * 40)))
            rgba[y, x] = ((x * 7) % 256, (y * 11) % 256, 90, a)
    Image.fromarray(rgba, "RGBA").save(f"{folder}/alpha.png")

    rgb = np.full((h, w, 3), 235, np.uint8)
    for y in range(h):
        for x in range(w):
            # Dark strokes on a light ground, with soft edges and noise.
            v = 128 + 127 * math.sin(x * 0.41) * math.cos(y * 0.37)
            if (x // 12 + y // 10) % 3 == 0:
                rgb[y, x] = (int(v) // 3, int(v) // 4, int(v) // 2)
            else:
                rgb[y, x] = (220 + (x * y) % 30, 230, 200 + (x + y) % 50)
    Image.fromarray(rgb, "RGB").save(f"{folder}/opaque.png")

    turned = np.full((60, 80, 3), 250, np.uint8)
    for y in range(60):
        for x in range(80):
            if 15 < x < 65 and 10 < y < 50 and (x + y) % 9 < 5:
                turned[y, x] = (10, 10, 10)
    turned[30, 40] = (0, 0, 0)  # an exact black pixel inside the picture
    Image.fromarray(turned, "RGB").save(f"{folder}/turned.png")


def luminance(r, g, b):
    s = r * F(19595) + g * F(38470)
    s = s + b * F(7471)
    return np.floor(s * F(1.0 / 65536.0) + F(0.5))


def to_index(v):
    if not v > 0.0:
        return 0
    return int(v)


def area_weights(length, c, u):
    lo, hi = c - u / 2.0, c + u / 2.0
    begin = to_index(math.floor(lo))
    end = min(length, to_index(math.ceil(hi)))
    while end > begin + 1 and hi - float(end - 1) <= 1e-9:
        end -= 1
    while end > begin + 1 and float(begin + 1) - lo <= 1e-9:
        begin += 1
    if end <= begin:
        return to_index(c), [F(1.0)]
    w = [max(0.0, min(hi, float(i + 1)) - max(lo, float(i))) for i in range(begin, end)]
    total = 0.0
    for v in w:
        total += v
    if not total > 0.0:
        return to_index(c), [F(1.0)]
    return begin, [F(v / total) for v in w]


def box_weights(length, start, end, count):
    u = (end - start) / float(count)
    out = []
    for k in range(count):
        c = (k + 0.5) * u + start
        out.append(area_weights(length, c, u) if 0.0 <= c < float(length) else None)
    return out


def box_pass(values, weights):
    """Resamples along axis 1 of `values`: weighted sums in the weights'
    order, clamped to 0-255, rounded to whole numbers."""
    out = np.zeros((values.shape[0], len(weights)), F)
    for j, entry in enumerate(weights):
        if entry is None:
            continue
        first, ws = entry
        acc = np.zeros(values.shape[0], F)
        for t, wt in enumerate(ws):
            acc = acc + wt * values[:, first + t]
        out[:, j] = np.floor(np.clip(acc, F(0), F(255)) + F(0.5))
    return out


def corners(rgb):
    h, w, _ = rgb.shape
    black = np.all(rgb == 0.0, axis=2)
    mask = np.zeros((h, w), np.uint8)
    for y in range(h):
        x = 0
        while x < w and black[y, x]:
            mask[y, x] = 1
            x += 1
        if x == w:
            continue
        x = w - 1
        while x >= 0 and black[y, x] and not mask[y, x]:
            mask[y, x] = 1
            x -= 1
    return mask


def reference(args):
    source, W, H, x0, y0, x1, y1, ow, oh, shape, matte, cut, outside, values_out, mask_out = args
    W, H, ow, oh = int(W), int(H), int(ow), int(oh)
    x0, y0, x1, y1 = float(x0), float(y0), float(x1), float(y1)
    if source.endswith(".png"):
        img = Image.open(source)
        arr = np.asarray(img.convert("RGBA"), dtype=np.uint8)
        rgb = arr[:, :, :3].astype(F)
        alpha = arr[:, :, 3].astype(F) if img.mode == "RGBA" else None
        if alpha is not None and np.all(alpha == 255):
            alpha = None
    else:
        rgb = np.fromfile(source + ".rgb", dtype=F).reshape(H, W, 3)
        try:
            alpha = np.fromfile(source + ".alpha", dtype=F).reshape(H, W)
        except FileNotFoundError:
            alpha = None
    assert rgb.shape[:2] == (H, W)
    m = [int(matte[i:i + 2], 16) for i in (1, 3, 5)]
    out_mask = corners(rgb) if outside == "1" and alpha is None else None

    lum = luminance(rgb[:, :, 0], rgb[:, :, 1], rgb[:, :, 2])
    if shape == "auto":
        shape = None
        if alpha is not None and alpha.min() < 128 and alpha.max() >= 128:
            shape = "alpha"
        else:
            idx = []
            for x in range(W):
                idx += [(0, x), (H - 1, x)]
            for y in range(H):
                idx += [(y, 0), (y, W - 1)]
            border = [lum[p] for p in idx if out_mask is None or out_mask[p] == 0]
            if not border:
                shape = "light"
            else:
                border.sort()
                k = len(border) // 2
                med = border[k] if len(border) % 2 else (border[k - 1] + border[k]) * F(0.5)
                shape = "dark" if med >= 128 else "light"

    xs = min(W, to_index(math.floor(x0)))
    ys = min(H, to_index(math.floor(y0)))
    xe = max(min(W, to_index(math.ceil(x1))), xs)
    ye = min(H, to_index(math.ceil(y1)))
    a = alpha / F(255) if alpha is not None else np.ones((H, W), F)
    ml = luminance(F(m[0]), F(m[1]), F(m[2])) / F(255)
    if shape == "alpha":
        v = a
    else:
        c = np.minimum(np.maximum(lum / F(255) - ml * (F(1) - a), F(0)), a)
        v = c if shape == "light" else F(1) - ((F(1) - a) + c)
    weight = np.clip(np.floor(v * F(255) + F(0.5)), F(0), F(255)).astype(F)
    if out_mask is not None:
        weight[out_mask != 0] = F(0)
    grid = weight[ys:ye, xs:xe]
    rows, cols = grid.shape

    wide = box_pass(grid, box_weights(cols, x0 - xs, x1 - xs, ow))
    tall = box_pass(wide.T.copy(), box_weights(rows, y0 - ys, y1 - ys, oh)).T.copy()
    tall.astype(F).tofile(values_out)

    letter = (tall.astype(np.float64) >= float(F(cut)) * 255.0).astype(np.uint8)
    p = np.pad(letter, 1, mode="edge")
    lone = (p[:-2, 1:-1] != letter) & (p[2:, 1:-1] != letter) & (p[1:-1, :-2] != letter) & (
        p[1:-1, 2:] != letter)
    cleaned = np.where(lone, 1 - letter, letter).astype(np.uint8)
    cleaned.tofile(mask_out)
    with open(values_out + ".shape", "w") as f:
        f.write(shape)


if __name__ == "__main__":
    if sys.argv[1] == "fixtures":
        fixtures(sys.argv[2])
    else:
        reference(sys.argv[2:])
