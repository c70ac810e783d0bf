#!/usr/bin/python3
"""Makes the page's two 64 x 64 blue-noise rank tables by void and cluster.

  scripts/blue_noise.py > web/src/paint/blueNoise.json

"square" is made for square pixels, "wide" for pixels twice as wide as
tall: its distances across count double, so the dots spread evenly as
shown. Each table holds every rank 0-4095 once and wraps at its edges (the
energy is measured on the torus). The output is fixed: the start pattern
comes from a seeded generator and every tie picks the lowest index.
"""

import json
import sys

import numpy as np

N = 64
SIGMA = 1.5


def kernel(across):
    # The Gaussian energy of a dot at (0, 0) seen at every cell of the torus.
    d = np.minimum(np.arange(N), N - np.arange(N)).astype(np.float64)
    dx = d[None, :] * across
    dy = d[:, None]
    return np.exp(-(dx * dx + dy * dy) / (2 * SIGMA * SIGMA))


def energy_of(pattern, k):
    # The energy field of all dots: a circular convolution.
    return np.real(np.fft.ifft2(np.fft.fft2(pattern) * np.fft.fft2(k)))


def shifted(k, i):
    y, x = divmod(i, N)
    return np.roll(np.roll(k, y, axis=0), x, axis=1)


def ranks(across, seed):
    k = kernel(across)
    rng = np.random.default_rng(seed)
    size = N * N
    ones = size // 10
    pattern = np.zeros((N, N))
    pattern.flat[rng.choice(size, ones, replace=False)] = 1

    # Spread the start pattern: move the tightest cluster's dot into the
    # largest void until the two are the same cell.
    e = energy_of(pattern, k)
    while True:
        tight = int(np.argmax(np.where(pattern == 1, e, -np.inf)))
        pattern.flat[tight] = 0
        e -= shifted(k, tight)
        void = int(np.argmin(np.where(pattern == 0, e, np.inf)))
        if void == tight:
            pattern.flat[tight] = 1
            e += shifted(k, tight)
            break
        pattern.flat[void] = 1
        e += shifted(k, void)

    rank = np.zeros(size, dtype=np.int64)
    start = pattern.copy()
    e_start = e.copy()

    # Ranks below the start: take the tightest dots away, last rank first.
    p = start.copy()
    e = e_start.copy()
    for r in range(ones - 1, -1, -1):
        tight = int(np.argmax(np.where(p == 1, e, -np.inf)))
        p.flat[tight] = 0
        e -= shifted(k, tight)
        rank[tight] = r

    # Ranks from the start on: fill the largest voids.
    p = start.copy()
    e = e_start.copy()
    for r in range(ones, size):
        void = int(np.argmin(np.where(p == 0, e, np.inf)))
        p.flat[void] = 1
        e += shifted(k, void)
        rank[void] = r
    return [int(v) for v in rank]


def main():
    tables = {
        "square": {"h": N, "r": ranks(1.0, 1982), "w": N},
        "wide": {"h": N, "r": ranks(2.0, 1983), "w": N},
    }
    for t in tables.values():
        assert sorted(t["r"]) == list(range(N * N))
    json.dump(tables, sys.stdout, separators=(",", ":"), sort_keys=True)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
