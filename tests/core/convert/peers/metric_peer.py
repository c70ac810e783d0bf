#!/usr/bin/python3
"""An independent model of the perceptual metric, in 64-bit floats.

Reads a target (width x height x 3 float32 sRGB values, 0-255), a picture
(width x height colour numbers) and a palette (16 x 3 bytes), and prints the
mean perceptual distance: both pictures into the opponent planes of S-CIELAB,
each plane blurred by two Gaussians whose spreads are in hires pixels (the
taps are the normal distribution's mass over each pixel, cut where they fall
outside the picture and renormalised), back to L*a*b*, Euclidean distance.

usage: metric_peer.py target.f32 picture.u8 palette.u8 width height px_w px_h
"""
import math
import sys

import numpy as np

FILTERS = [[(0.9, 0.6), (0.1, 2.5)], [(0.75, 0.8), (0.25, 3.0)], [(0.7, 1.0), (0.3, 3.0)]]
RGB_TO_XYZ = np.array([[0.4124, 0.3576, 0.1805], [0.2126, 0.7152, 0.0722],
                       [0.0193, 0.1192, 0.9505]])
XYZ_TO_OPP = np.array([[0.279, 0.72, -0.107], [-0.449, 0.29, -0.077],
                       [0.086, -0.59, 0.501]])
WHITE = np.array([0.9505, 1.0, 1.089])


def linear(v):
    c = v / 255.0
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def kernel(spread, px):
    s = spread / px
    r = max(1, math.ceil(s * 3))
    phi = lambda x: 0.5 * (1.0 + math.erf(x / math.sqrt(2.0)))
    taps = np.array([phi((i + 0.5) / s) - phi((i - 0.5) / s) for i in range(-r, r + 1)])
    return taps / taps.sum()


def blur_axis(plane, taps, axis):
    """Kernel-weighted mean of the samples that exist, along one axis."""
    n = plane.shape[axis]
    r = len(taps) // 2
    moved = np.moveaxis(plane, axis, 0)
    out = np.zeros_like(moved)
    norm = np.zeros(n)
    for j, k in enumerate(taps):
        off = j - r
        lo, hi = max(0, -off), min(n, n - off)
        if lo >= hi:
            continue
        out[lo:hi] += k * moved[lo + off:hi + off]
        norm[lo:hi] += k
    out /= norm.reshape((n,) + (1,) * (out.ndim - 1))
    return np.moveaxis(out, 0, axis)


def filtered_lab(rgb, px_w, px_h):
    lin = linear(rgb)
    opp = lin @ RGB_TO_XYZ.T @ XYZ_TO_OPP.T
    planes = []
    for p in range(3):
        acc = np.zeros(opp.shape[:2])
        for weight, spread in FILTERS[p]:
            f = blur_axis(opp[:, :, p], kernel(spread, px_w), 1)
            f = blur_axis(f, kernel(spread, px_h), 0)
            acc += weight * f
        planes.append(acc)
    opp_f = np.stack(planes, axis=-1)
    xyz = opp_f @ np.linalg.inv(XYZ_TO_OPP).T / WHITE
    f = np.where(xyz > 0.008856, np.cbrt(xyz), 7.787 * xyz + 16.0 / 116.0)
    L = 116.0 * f[..., 1] - 16.0
    a = 500.0 * (f[..., 0] - f[..., 1])
    b = 200.0 * (f[..., 1] - f[..., 2])
    return np.stack([L, a, b], axis=-1)


def main():
    tpath, ppath, palpath, w, h, px_w, px_h = sys.argv[1:8]
    w, h, px_w, px_h = int(w), int(h), int(px_w), int(px_h)
    target = np.fromfile(tpath, dtype=np.float32).astype(np.float64).reshape(h, w, 3)
    picture = np.fromfile(ppath, dtype=np.uint8).reshape(h, w)
    palette = np.fromfile(palpath, dtype=np.uint8).reshape(16, 3).astype(np.float64)
    shown = palette[picture]
    d = np.sqrt(((filtered_lab(target, px_w, px_h) - filtered_lab(shown, px_w, px_h)) ** 2).sum(-1))
    print(repr(d.sum() / max(1, w * h)))


if __name__ == "__main__":
    main()
