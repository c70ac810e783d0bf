#!/usr/bin/env python3
"""Independent checks of the SuperCPU multicolor picture, written from the
data layout and the display's rules rather than from the C++ code.

  decode DATA OUT      the 18,000 data bytes to 32,000 colour numbers
  rules PIC C64C       can a C64 with a SuperCPU show these 160 x 200 colour
                       numbers: three colours a 4 x 8 cell, one background a
                       4 x 1 cell, one background for a badline's 40 cells,
                       and with a C64C no background under a grey dot?
  search IN OUT        the row and cell search by brute force over the pair
                       cost tables the test wrote
"""
import struct
import sys

import numpy as np

W, H = 160, 200


def decode(data):
    assert len(data) == 18000, len(data)
    d = np.frombuffer(data, dtype=np.uint8)
    bitmap, screen, colram = d[0:8000], d[8000:9000], d[9000:10000]
    bgs = (d[10000:18000] & 15).reshape(200, 40).copy()
    # A badline can show one background only: the first cell's.
    for r in range(25):
        bgs[8 * r, :] = bgs[8 * r, 0]
    out = np.zeros((H, W), dtype=np.uint8)
    for cell in range(1000):
        row, col = divmod(cell, 40)
        colours = [None, screen[cell] >> 4, screen[cell] & 15, colram[cell] & 15]
        for k in range(8):
            byte = int(bitmap[8 * cell + k])
            y = 8 * row + k
            for p in range(4):
                code = (byte >> (6 - 2 * p)) & 3
                x = 4 * col + p
                out[y, x] = bgs[y, col] if code == 0 else colours[code]
    return out


def barred(x, y, c64c):
    if not c64c or x % 4 != 3:
        return False
    return x != 159 if y % 8 else x in (151, 155)


POP = np.array([bin(i).count("1") for i in range(1 << 16)], dtype=np.uint8)
# Every set of at most three colours.
TRIPLES = np.array([m for m in range(1, 1 << 16) if POP[m] <= 3], dtype=np.int64)


def rules(pic, c64c):
    """Returns "ok" or the first character row no choice of colours can show."""
    pic = pic.reshape(H, W)
    for r in range(25):
        # Per cell and line: the colours on it, and those on a pixel the
        # background may not show on.
        seen = np.zeros((40, 8), dtype=np.int64)
        dots = np.zeros((40, 8), dtype=np.int64)
        for c in range(40):
            for k in range(8):
                y = 8 * r + k
                for i in range(4):
                    x = 4 * c + i
                    bit = 1 << int(pic[y, x])
                    seen[c, k] |= bit
                    if barred(x, y, c64c):
                        dots[c, k] |= bit
        # Lines 1-7 and the dots do not depend on the badline's colour.
        t = TRIPLES
        below = []
        for c in range(40):
            ok = (dots[c, :, None] & ~t[None, :]).sum(axis=0) == 0
            for k in range(1, 8):
                ok &= POP[seen[c, k] & ~t & 0xFFFF] <= 1
            below.append(ok)
        row_ok = any(all((below[c] & ((seen[c, 0] & ~t & ~(1 << b)) == 0)).any() for c in range(40))
                     for b in range(16))
        if not row_ok:
            return "row %d can't be shown" % r
    return "ok"


def f32(v):
    return np.float32(v)


INF = np.float32(np.inf)


def nanmin(values):
    held = INF
    for v in values:
        if v < held:
            held = v
    return held


def search(text):
    """The file: allowed mask, reserve (or -1), c64c, best, keep, then for
    each line k the 16 edge costs, then 40 x 32 pixels x 136 pair costs, as
    float32 bits in hex. Writes each cell's sorted candidates and the row's
    badline list."""
    words = text.split()
    pos = 6

    def take(n):
        return words[:n]

    allowed, reserve, c64c, best, keep, column0 = (int(v) for v in take(6))
    values = np.frombuffer(bytes.fromhex("".join(words[pos:])), dtype="<f4")
    assert values.size == 8 * 16 + 40 * 32 * 136, values.size
    edges = values[:128].reshape(8, 16)
    rows = values[128:].reshape(40, 32, 136)
    pa = np.array([a for a in range(16) for b in range(a, 16)])
    pb = np.array([b for a in range(16) for b in range(a, 16)])
    cells = []
    for c in range(40):
        m = np.zeros((32, 16, 16), dtype=np.float32)
        m[:, pa, pb] = rows[c]
        m[:, pb, pa] = rows[c]
        cells.append(m)
    A = [g for g in range(16) if allowed >> g & 1]
    out_lines = []
    results = []
    for c in range(40):
        m = cells[c]
        if best:
            C = list(A)
        else:
            votes = [0] * 16
            for p in range(32):
                held, pa, pb = INF, 0, 0
                options = [(g, g) for g in A] + [(A[i], A[j]) for i in range(len(A)) for j in range(i + 1, len(A))]
                for a, b in options:
                    if m[p, a, b] < held:
                        held, pa, pb = m[p, a, b], a, b
                votes[pa] += 1
                votes[pb] += 1
            C = sorted([g for g in A if votes[g]], key=lambda g: (-votes[g], g))[:9]
        if reserve >= 0 and reserve not in C:
            C.append(reserve)
        n = len(C)
        if n >= 3:
            triples = []
            for i in range(n):
                for j in range(i + 1, n):
                    for l in range(j + 1, n):
                        t = [C[i], C[j], C[l]]
                        if reserve >= 0:
                            if reserve not in t:
                                continue
                            t = [v for v in t if v != reserve] + [reserve]
                        triples.append(t)
        elif n == 2:
            triples = [[C[0], C[1], C[1]]]
        elif n == 1:
            triples = [[C[0]] * 3]
        else:
            triples = [[0, 0, 0]]
        x_last = 4 * (column0 + c) + 3
        cands = []
        for a, b, d in triples:
            line0 = None
            bgs = [0] * 8
            rest = f32(0)
            for k in range(8):
                flagged = c64c and (x_last in (151, 155) if k == 0 else x_last < 159)
                L = np.zeros(16, dtype=np.float32)
                for i in range(4):
                    px = m[4 * k + i]
                    t3 = nanmin([px[a, a], px[b, b], px[d, d], px[a, b], px[a, d], px[b, d]])
                    if i == 3 and flagged:
                        v = np.full(16, t3, dtype=np.float32)
                    else:
                        # fmin passes over NaN, as the search's minima do.
                        v = np.full(16, t3, dtype=np.float32)
                        for other in (px[a, :], px[b, :], px[d, :], np.diagonal(px)):
                            v = np.fmin(v, other)
                    L = (L + v).astype(np.float32)
                if column0 + c == 0 and (k == 0 or not c64c):
                    L = (L + edges[k]).astype(np.float32)
                for g in range(16):
                    if not (allowed >> g & 1):
                        L[g] = INF
                if k == 0:
                    line0 = L.copy()
                    continue
                choice, held = 0, None
                for g in range(16):
                    if np.isnan(L[g]):
                        continue
                    if held is None or L[g] < held:
                        held, choice = L[g], g
                bgs[k] = choice
                rest = f32(rest + L[choice])
            cands.append((line0, bgs, rest, (a, b, d)))
        results.append(cands)
    totals = [INF] * 16
    for g in range(16):
        if not (allowed >> g & 1):
            continue
        s = f32(-0.0)
        for cands in results:
            s = f32(s + nanmin([f32(cd[0][g] + cd[2]) for cd in cands]))
        totals[g] = s
    finite = [g for g in range(16) if np.isfinite(totals[g])]
    badlines = sorted(finite, key=lambda g: (totals[g], g))[:4]
    out_lines.append(" ".join(str(g) for g in badlines))
    B = badlines[0]
    for cands in results:
        order = sorted(range(len(cands)), key=lambda i: (f32(cands[i][0][B] + cands[i][2]), i))[:keep]
        parts = []
        for i in order:
            line0, bgs, rest, cols = cands[i]
            parts.append("%d,%d,%d;%s;%s;%s" % (cols[0], cols[1], cols[2], ",".join(map(str, bgs)),
                                              struct.pack("<f", rest).hex(),
                                              ",".join(struct.pack("<f", v).hex() for v in line0)))
        out_lines.append(" ".join(parts))
    return "\n".join(out_lines) + "\n"


def main():
    mode = sys.argv[1]
    if mode == "decode":
        data = open(sys.argv[2], "rb").read()
        open(sys.argv[3], "wb").write(decode(data).tobytes())
    elif mode == "rules":
        pic = np.frombuffer(open(sys.argv[2], "rb").read(), dtype=np.uint8)
        assert pic.size == W * H, pic.size
        print(rules(pic, sys.argv[3] == "1"))
    elif mode == "search":
        open(sys.argv[3], "w").write(search(open(sys.argv[2]).read()))
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
