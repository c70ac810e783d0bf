#!/usr/bin/python3
"""An independent check of converted pictures against the C64's limits.

Two jobs:

  c64_limits_peer.py photos DIR
      writes test photographs into DIR: ImageMagick's built-in photograph of
      a rose, enlarged, and a fractal landscape with noise, each as PNG.

  c64_limits_peer.py check PHOTO.png CASES.txt
      reads the conversions listed in CASES.txt (one a line: format, width,
      height, allowed mask, background or -1, reserve or -1, path of the raw
      picture, one colour number a pixel) and checks each: the hires bitmap
      has at most 2 colours in every 8 x 8 cell; the multicolor bitmap has
      one background shared by the picture and at most 3 more colours in
      every 4 x 8 cell; every pixel is an allowed colour (or the background);
      and the picture looks like the photograph: seen blurred at the
      picture's pixel shape, its mean Lab difference from the photograph is
      at most a fifth more (plus 2) than that of the photograph taken
      pixel by pixel to its nearest allowed colour with no cell limits.
      Prints "ok" or one line a fault.
"""
import subprocess
import sys

import numpy as np
from PIL import Image, ImageFilter

COLODORE = [(0, 0, 0), (255, 255, 255), (129, 51, 56), (117, 206, 200), (142, 60, 151),
            (86, 172, 77), (46, 44, 155), (237, 241, 113), (142, 80, 41), (85, 56, 0),
            (196, 108, 113), (74, 74, 74), (123, 123, 123), (169, 255, 159), (112, 109, 235),
            (178, 178, 178)]


def photos(folder):
    subprocess.run(["convert", "rose:", "-resize", "640x400!", "-depth", "8",
                    f"{folder}/rose.png"], check=True)
    subprocess.run(["convert", "-size", "480x300", "-seed", "7", "plasma:green-blue", "-depth", "8",
                    "-attenuate", "0.4", "+noise", "Gaussian", f"{folder}/plasma.png"],
                   check=True)
    print("ok")


def to_lab(rgb):
    c = rgb / 255.0
    lin = np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)
    m = np.array([[0.4124, 0.3576, 0.1805], [0.2126, 0.7152, 0.0722], [0.0193, 0.1192, 0.9505]])
    xyz = lin @ m.T / np.array([0.9505, 1.0, 1.089])
    f = np.where(xyz > 0.008856, np.cbrt(xyz), 7.787 * xyz + 16 / 116)
    return np.stack([116 * f[..., 1] - 16, 500 * (f[..., 0] - f[..., 1]),
                     200 * (f[..., 1] - f[..., 2])], -1)


def cells_of(pic, cw, ch):
    h, w = pic.shape
    for y in range(0, h - h % ch, ch):
        for x in range(0, w - w % cw, cw):
            yield x, y, set(np.unique(pic[y:y + ch, x:x + cw]).tolist())


def check(photo, cases):
    faults = []
    source = Image.open(photo).convert("RGB")
    pal = np.array(COLODORE, dtype=np.float64)
    for line in open(cases).read().splitlines():
        if not line.strip():
            continue
        fmt, w, h, allowed, bg, reserve, path = line.split()
        w, h, allowed, bg, reserve = int(w), int(h), int(allowed), int(bg), int(reserve)
        pic = np.fromfile(path, dtype=np.uint8)
        name = f"{fmt} {path.rsplit('/', 1)[-1]}"
        if pic.size != w * h:
            faults.append(f"{name}: {pic.size} pixels, not {w} x {h}")
            continue
        pic = pic.reshape(h, w)
        ok_colours = {c for c in range(16) if allowed >> c & 1} | ({bg} if bg >= 0 else set())
        stray = set(np.unique(pic).tolist()) - ok_colours
        if stray:
            faults.append(f"{name}: colours {sorted(stray)} are not allowed")
        if fmt == "hires":
            for x, y, colours in cells_of(pic, 8, 8):
                if len(colours) > 2:
                    faults.append(f"{name}: cell at {x},{y} holds {sorted(colours)}")
                    break
        elif fmt == "koala":
            cells = list(cells_of(pic, 4, 8))
            # Some one colour must be the background of every cell.
            shared = [b for b in range(16) if all(len(c - {b}) <= 3 for _, _, c in cells)]
            if bg >= 0 and bg not in shared:
                faults.append(f"{name}: background {bg} leaves cells over 3 colours")
            if not shared:
                faults.append(f"{name}: no background leaves every cell within 3 colours")
            if reserve >= 0:
                b = bg if bg >= 0 else shared[0] if shared else -1
                over = [(x, y) for x, y, c in cells if len(c - {b, reserve}) > 2]
                if over:
                    faults.append(f"{name}: cells {over[:3]} have more than 2 colours of their own")
        # Seen from afar, the picture must look like the photograph about as
        # well as the photograph's own nearest allowed colours do.
        px_w = 320 // w if w <= 160 else 1
        want = source.resize((w * px_w, h), Image.BOX)
        want_lab = to_lab(np.asarray(want, dtype=np.float64))
        colours = sorted(ok_colours)
        pal_lab = to_lab(pal[colours])
        nearest = np.array(colours)[((want_lab[:, :, None, :] - pal_lab) ** 2).sum(-1).argmin(-1)]
        blur = ImageFilter.GaussianBlur(2)
        seen = to_lab(np.asarray(want.filter(blur), dtype=np.float64))

        def difference(indices):
            img = Image.fromarray(pal[indices].astype(np.uint8))
            lab = to_lab(np.asarray(img.filter(blur), dtype=np.float64))
            return float(np.sqrt(((lab - seen) ** 2).sum(-1)).mean())

        shown = np.repeat(pic, px_w, axis=1)
        mean, baseline = difference(shown), difference(nearest)
        if mean > 1.2 * baseline + 2.0:
            faults.append(f"{name}: looks unlike the photograph (mean difference {mean:.1f}, "
                          f"nearest colours {baseline:.1f})")
    print("\n".join(faults) if faults else "ok")
    return 1 if faults else 0


if __name__ == "__main__":
    if sys.argv[1] == "photos":
        photos(sys.argv[2])
    else:
        sys.exit(check(sys.argv[2], sys.argv[3]))
