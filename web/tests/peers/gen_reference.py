#!/usr/bin/python3
"""An independent reimplementation of the generated fills' hash, their
seeded random draws and three generators (maze, bricks, cracked cells),
written from the rules alone, for the page's tests to compare with bit for
bit.

Usage: gen_reference.py JSON-CASES
Each case is {"kind": ..., ...}; the answer is one JSON list of results in
the same order.
"""

import json
import math
import sys

M32 = 0xFFFFFFFF


def cell_hash(seed, x, y, k=0):
    h = ((x * 0x27D4EB2D) ^ (y * 0x165667B1) ^ (seed * 0x9E3779B1) ^ (k * 0x61C88647)) & M32
    h = ((h ^ (h >> 15)) * 0x85EBCA6B) & M32
    h = ((h ^ (h >> 13)) * 0xC2B2AE35) & M32
    h ^= h >> 16
    return h / 2 ** 32


def seeded_random(seed, salt=0):
    state = [((seed * 0x9E3779B1) ^ (salt * 0x85EBCA6B)) & M32]

    def draw():
        state[0] = (state[0] + 0x6D2B79F5) & M32
        a = state[0]
        t = ((a ^ (a >> 15)) * (a | 1)) & M32
        t = ((t + (((t ^ (t >> 7)) * (t | 61)) & M32)) & M32) ^ t
        return ((t ^ (t >> 14)) & M32) / 2 ** 32

    return draw


def rnd(v):
    # Halves upward, as the page rounds.
    return math.floor(v + 0.5)


def lcm(a, b):
    return a // math.gcd(a, b) * b


def field_size(geo, px, py, picture):
    qx, qy = max(1, rnd(px)), max(1, rnd(py))
    if geo["cell"]:
        qx, qy = lcm(qx, geo["cell"][0]), lcm(qy, geo["cell"][1])
    if not picture:
        return qx, qy
    return max(1, -(-geo["pw"] // qx)) * qx, max(1, -(-geo["ph"] // qy)) * qy


def maze(s, a, b, seed, geo):
    ax = geo["ax"]
    p = s + a
    rows = p * ax
    w, h = field_size(geo, p, rows, True)
    U, V = w // p, h // rows
    draw = seeded_random(seed, 1)
    n = U * V
    east, south, visited = [0] * n, [0] * n, [False] * n
    entry = [-1] * n
    steps = [(1, 0), (0, 1), (-1, 0), (0, -1)]
    start = int(draw() * n)
    visited[start] = True
    stack = [start]
    while stack:
        cell = stack[-1]
        x, y = cell % U, cell // U
        options = []
        for d, (dx, dy) in enumerate(steps):
            nb = ((y + dy) % V) * U + (x + dx) % U
            if not visited[nb]:
                options.append((nb, d))
        if not options:
            stack.pop()
            continue
        straight = [i for i, (_, d) in enumerate(options) if d == entry[cell]]
        if straight and draw() < b / 100:
            k = straight[0]
        else:
            k = int(draw() * len(options))
        nb, d = options[k]
        if d == 0:
            east[cell] = 1
        elif d == 1:
            south[cell] = 1
        elif d == 2:
            east[nb] = 1
        else:
            south[nb] = 1
        visited[nb] = True
        entry[nb] = d
        stack.append(nb)
    bits = []
    for y in range(h):
        j = y // rows
        north_band = y - j * rows < a * ax
        for x in range(w):
            i = x // p
            west_band = x - i * p < a
            if west_band and north_band:
                bits.append(1)
            elif west_band:
                bits.append(0 if east[(j % V) * U + (i - 1) % U] else 1)
            elif north_band:
                bits.append(0 if south[((j - 1) % V) * U + i % U] else 1)
            else:
                bits.append(0)
    return {"w": w, "h": h, "bits": bits}


def bricks(s, a, b, seed, geo):
    o = a * s
    r = s * geo["ax"]
    c = 0 if b == 3 else rnd(o / (2, 3, 4)[b])
    w, h = field_size(geo, o, r if c == 0 else r * o // math.gcd(o, c), False)
    bits = []
    for y in range(h):
        course = y // r
        for x in range(w):
            bits.append(1 if y % r == 0 or (x + course * c) % o == 0 else 0)
    return {"w": w, "h": h, "bits": bits}


def thin_clumps(bits, w, h):
    def at(x, y):
        return bits[(y % h) * w + x % w]

    block = [(0, 0), (1, 0), (0, 1), (1, 1)]
    for y in range(h):
        for x in range(w):
            if not all(at(x + bx, y + by) for bx, by in block):
                continue
            for bx, by in block:
                cx, cy = x + bx, y + by
                others = [(x + qx, y + qy) for qx, qy in block if (qx, qy) != (bx, by)]
                ok = True
                for dy in (-1, 0, 1):
                    for dx in (-1, 0, 1):
                        nx, ny = cx + dx, cy + dy
                        if (dx, dy) == (0, 0) or (x <= nx <= x + 1 and y <= ny <= y + 1) or not at(nx, ny):
                            continue
                        if not any(abs(ox - nx) <= 1 and abs(oy - ny) <= 1 for ox, oy in others):
                            ok = False
                if ok:
                    bits[(cy % h) * w + cx % w] = 0
                    break


def boundaries(ids, w, h):
    bits = [0] * (w * h)
    for y in range(h):
        for x in range(w):
            me = ids[y * w + x]
            for dx, dy in ((-1, 0), (1, 0), (0, -1), (0, 1)):
                if ids[((y + dy) % h) * w + (x + dx) % w] < me:
                    bits[y * w + x] = 1
                    break
    thin_clumps(bits, w, h)
    return bits


def thicken(bits, w, h, n):
    if n <= 1:
        return bits
    out = [0] * (w * h)
    for y in range(h):
        for x in range(w):
            if bits[y * w + x]:
                for dy in range(n):
                    for dx in range(n):
                        out[((y + dy) % h) * w + (x + dx) % w] = 1
    return out


def voronoi(s, a, b, seed, geo, ramp):
    ax = geo["ax"]
    rows = s * ax
    c = s * ax
    w, h = field_size(geo, s, rows, True)
    U, V = w // s, h // rows
    J = a / 100
    vals, ids = [], []
    for y in range(h):
        Y = y + 0.5
        gj = y // rows
        for x in range(w):
            X = (x + 0.5) * ax
            gi = x // s
            d1 = d2 = math.inf
            region = 0
            for dj in (-1, 0, 1):
                for di in (-1, 0, 1):
                    i, j = gi + di, gj + dj
                    wi, wj = i % U, j % V
                    qx = i * c + (0.5 + J * (cell_hash(seed, wi, wj, 1) - 0.5)) * c
                    qy = j * c + (0.5 + J * (cell_hash(seed, wi, wj, 2) - 0.5)) * c
                    d = math.hypot(X - qx, Y - qy)
                    if d < d1:
                        d1, d2, region = d, d1, wj * U + wi
                    elif d < d2:
                        d2 = d
            vals.append(min(1, (d2 - d1) / (0.7 * c)))
            ids.append(region)
    if ramp:
        return {"w": w, "h": h, "vals": vals}
    return {"w": w, "h": h, "bits": thicken(boundaries(ids, w, h), w, h, b)}


def run(case):
    kind = case["kind"]
    if kind == "hash":
        return [cell_hash(*args) for args in case["args"]]
    if kind == "random":
        draw = seeded_random(case["seed"], case["salt"])
        return [draw() for _ in range(case["count"])]
    p = case["p"]
    if kind == "maze":
        return maze(p["s"], p["a"], p["b"], p["seed"], case["geo"])
    if kind == "bricks":
        return bricks(p["s"], p["a"], p["b"], p["seed"], case["geo"])
    if kind == "voronoi":
        return voronoi(p["s"], p["a"], p["b"], p["seed"], case["geo"], case["ramp"])
    raise SystemExit("unknown case " + kind)


if __name__ == "__main__":
    print(json.dumps([run(c) for c in json.loads(sys.argv[1])]))
