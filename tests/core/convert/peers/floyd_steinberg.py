#!/usr/bin/python3
"""An independent Floyd-Steinberg scan for square pixels, written from the
published kernel and the colour formulas, to check the C++ scan index by index.

Input (stdin, whitespace separated): 16 x 3 palette bytes, then any number of
cases, each: mode ("lab" or "linear"), serpentine (0/1), width, height, then
width x height x 3 sRGB floats (0-255). Output: a line a case, one colour
number a pixel, row by row.

All arithmetic is in 32-bit floats, in the order the C++ code uses, so that the
two agree bit for bit and therefore choice for choice.
"""
import sys

import numpy as np

F = np.float32
OFFSET = F(16) / F(116)
WHITE_X, WHITE_Z = F(0.9505), F(1.089)
FLOYD = [(1, 0, F(7) / F(16)), (-1, 1, F(3) / F(16)), (0, 1, F(5) / F(16)), (1, 1, F(1) / F(16))]
INF = F(np.inf)


def decode(c):
    return c / F(12.92) if c <= F(0.04045) else np.power((c + F(0.055)) / F(1.055), F(2.4))


def lab_f(t):
    return np.cbrt(t) if t > F(0.008856) else F(7.787) * t + OFFSET


def lab_g(t):
    return t * t * t if t > F(0.206893) else (t - OFFSET) / F(7.787)


def linear_to_lab(r, g, b):
    x = (F(0.4124) * r + F(0.3576) * g + F(0.1805) * b) / WHITE_X
    y = F(0.2126) * r + F(0.7152) * g + F(0.0722) * b
    z = (F(0.0193) * r + F(0.1192) * g + F(0.9505) * b) / WHITE_Z
    fx, fy, fz = lab_f(x), lab_f(y), lab_f(z)
    return (F(116) * fy - F(16), F(500) * (fx - fy), F(200) * (fy - fz))


def srgb_to_lab(rgb):
    return linear_to_lab(*(decode(F(c) / F(255)) for c in rgb))


def lab_to_xyz_rgb(lab):
    l, a, b = lab
    fy = (l + F(16)) / F(116)
    fx = fy + a / F(500)
    fz = fy - b / F(200)
    x, y, z = WHITE_X * lab_g(fx), lab_g(fy), WHITE_Z * lab_g(fz)
    return (F(3.2406254) * x - F(1.537208) * y - F(0.4986286) * z,
            F(-0.9689307) * x + F(1.8757561) * y + F(0.0415175) * z,
            F(0.0557101) * x - F(0.2040211) * y + F(1.0569959) * z)


def encode255(v):
    v = min(max(v, F(0)), F(1))
    e = F(12.92) * v if v <= F(0.0031308) else F(1.055) * np.power(v, F(0.41666666)) - F(0.055)
    return e * F(255)


def luminance(l):
    return lab_g((l + F(16)) / F(116))


def dist(p, q):
    d = [p[k] - q[k] for k in range(3)]
    return d[0] * d[0] + d[1] * d[1] + d[2] * d[2]


def clamp(v, lo, hi):
    return lo if v < lo else (hi if v > hi else v)


def main():
    tokens = sys.stdin.read().split()
    pal_bytes = [int(t) for t in tokens[:48]]
    lab_pal = [srgb_to_lab([F(c) for c in pal_bytes[3 * i:3 * i + 3]]) for i in range(16)]
    at = 48
    while at < len(tokens):
        mode, serpentine, w, h = tokens[at], tokens[at + 1] == "1", int(tokens[at + 2]), int(tokens[at + 3])
        values = [F(float(t)) for t in tokens[at + 4:at + 4 + 3 * w * h]]
        at += 4 + 3 * w * h
        image = [values[3 * i:3 * i + 3] for i in range(w * h)]
        print(" ".join(str(c) for c in scan(image, w, h, lab_pal, mode == "linear", serpentine)))


def scan(image, w, h, lab_pal, linear, serpentine):
    if linear:
        work_pal = [[decode(encode255(c) / F(255)) for c in lab_to_xyz_rgb(p)] for p in lab_pal]
    else:
        work_pal = [list(p) for p in lab_pal]

    src_lab = [srgb_to_lab(p) for p in image]
    source = [[decode(c / F(255)) for c in p] if linear else list(src_lab[i])
              for i, p in enumerate(image)]
    work = [list(p) for p in source]

    # The colour range of all 16 colours, channel by channel.
    lo = [min(p[k] for p in lab_pal) for k in range(3)]
    hi = [max(p[k] for p in lab_pal) for k in range(3)]

    # Flat areas: a 9 x 9 window (clipped) whose Lab range is below 1 in every
    # channel keeps the pixel to the palette colours within 2.3 of it.
    near = [0] * (w * h)
    for y in range(h):
        for x in range(w):
            window = [src_lab[yy * w + xx] for yy in range(max(0, y - 4), min(h, y + 5))
                      for xx in range(max(0, x - 4), min(w, x + 5))]
            if all(max(c[k] for c in window) - min(c[k] for c in window) < F(1) for k in range(3)):
                near[y * w + x] = sum(1 << c for c in range(16)
                                      if dist(lab_pal[c], src_lab[y * w + x]) <= F(5.29))

    out = [0] * (w * h)
    for y in range(h):
        reverse = serpentine and y % 2 == 1
        for i in range(w):
            x = w - 1 - i if reverse else i
            p = y * w + x
            allowed = [c for c in range(16) if near[p] >> c & 1] or list(range(16))
            want = linear_to_lab(*work[p]) if linear else tuple(work[p])
            src_l = source[p][0]
            if linear:
                # The source's lightness from its luminance alone.
                yl = F(0.2126) * source[p][0] + F(0.7152) * source[p][1] + F(0.0722) * source[p][2]
                src_l = F(116) * lab_f(yl) - F(16)
            blo = [min(lab_pal[c][k] for c in allowed) for k in range(3)]
            bhi = [max(lab_pal[c][k] for c in allowed) for k in range(3)]
            box = [clamp(want[k], blo[k], bhi[k]) for k in range(3)]
            relaxed = box
            if blo[0] <= src_l <= bhi[0]:
                ylo, yhi = luminance(blo[0]), luminance(bhi[0])
                room = yhi - ylo
                yv = clamp(luminance(want[0]), ylo - room, yhi + room)
                relaxed = [F(116) * lab_f(yv) - F(16)]
                for k in (1, 2):
                    half = (bhi[k] - blo[k]) / F(2)
                    relaxed.append(clamp(want[k], blo[k] - half, bhi[k] + half))
            best, best_d = None, None
            for c in allowed:
                d = dist(box, lab_pal[c])
                if best is None or d < best_d:
                    best, best_d = c, d
            out[p] = best
            target = lab_to_xyz_rgb(relaxed) if linear else relaxed
            err = [target[k] - work_pal[best][k] for k in range(3)]
            for dx, dy, weight in FLOYD:
                nx, ny = x + (-dx if reverse else dx), y + dy
                if ny >= h or nx < 0 or nx >= w:
                    continue
                q = ny * w + nx
                for k in range(3):
                    work[q][k] = work[q][k] + err[k] * F(1) * weight
    return out


if __name__ == "__main__":
    main()
