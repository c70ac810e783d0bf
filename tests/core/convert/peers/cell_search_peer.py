#!/usr/bin/python3
"""Brute force over every colour pair and colour set of small cells.

Reads the cases the cell-choice test wrote (one case a block, the solver's
answer at its end), tries every pair or every set of colours in the order
the solver promises to break ties in (pairs in pair-table order, sets in
lexicographic order of their candidate positions, backgrounds in the order
given), sums the costs as 32-bit floats pixel by pixel (cell by cell for the
backgrounds), ranks them by a stable sort and prints one line a case that
disagrees. Prints "ok" when all agree.

usage: cell_search_peer.py cases.txt
"""
import itertools
import sys

import numpy as np

PAIRS = [(a, b) for a in range(16) for b in range(a, 16)]
INDEX = {p: i for i, p in enumerate(PAIRS)}


def pair_index(a, b):
    return INDEX[(min(a, b), max(a, b))]


def f32_sum(values):
    total = np.float32(0.0)
    for v in values:
        total = np.float32(total + np.float32(v))
    return total


def mask_of(colours):
    m = 0
    for c in colours:
        m |= 1 << c
    return m


def set_costs(rows, fixed, candidates, free):
    """Every set as (cost, mask) in lexicographic order of positions."""
    n = rows.shape[0]
    k = min(len(candidates), free)
    out = []
    for combo in itertools.combinations(range(len(candidates)), k):
        colours = list(fixed) + [candidates[i] for i in combo]
        per_pixel = []
        for p in range(n):
            best = np.float32(np.inf)
            for i in range(len(colours)):
                for j in range(i, len(colours)):
                    best = min(best, rows[p, pair_index(colours[i], colours[j])])
            per_pixel.append(best)
        out.append((f32_sum(per_pixel), mask_of(colours)))
    return out


def ranked(entries, keep):
    # Python's sort is stable: equal costs keep the order they came in.
    return sorted(entries, key=lambda e: float(e[0]))[:max(keep, 1)]


def read_rows(lines, n):
    return np.array([[np.float32(v) for v in lines.pop(0).split()] for _ in range(n)],
                    dtype=np.float32)


def main():
    lines = [l for l in open(sys.argv[1]).read().splitlines() if l.strip()]
    failures = []
    case = 0
    while lines:
        head = lines.pop(0).split()
        kind = head[0]
        case += 1
        if kind == "pairs":
            n, keep, allowed = int(head[1]), int(head[2]), int(head[3])
            rows = read_rows(lines, n)
            got = [int(v) for v in lines.pop(0).split()[1:]]
            entries = []
            for i, (a, b) in enumerate(PAIRS):
                if allowed >> a & 1 and allowed >> b & 1:
                    entries.append((f32_sum(rows[:, i]), a | b << 8))
            want = [code for _, code in ranked(entries, keep)] or [0]
        elif kind == "sets":
            n, free, keep = int(head[1]), int(head[2]), int(head[3])
            fixed = [int(v) for v in lines.pop(0).split()[1:]]
            candidates = [int(v) for v in lines.pop(0).split()[1:]]
            rows = read_rows(lines, n)
            res = lines.pop(0).split()[1:]
            got = [(np.float32(res[i]), int(res[i + 1])) for i in range(0, len(res), 2)]
            want = ranked(set_costs(rows, fixed, candidates, free), keep)
        elif kind == "backgrounds":
            cells, per_cell, colours, reserve, allowed, keep = (int(v) for v in head[1:7])
            candidates = [int(v) for v in lines.pop(0).split()[1:]]
            all_rows = [read_rows(lines, per_cell) for _ in range(cells)]
            res = lines.pop(0).split()[1:]
            got = [(int(res[i]), [int(m) for m in res[i + 1].split(",")])
                   for i in range(0, len(res), 2)]
            free = colours - 1 if reserve < 16 else colours
            entries = []
            for b in candidates:
                fixed = [b] + ([reserve] if reserve < 16 and reserve != b else [])
                free_colours = [c for c in range(16) if allowed >> c & 1 and c not in fixed]
                per_cell_best = [ranked(set_costs(r, fixed, free_colours, free), 1)[0]
                                 for r in all_rows]
                entries.append((f32_sum([c for c, _ in per_cell_best]),
                                (b, [m for _, m in per_cell_best])))
            want = [e[1] for e in ranked(entries, keep)]
            want = [(b, masks) for b, masks in want]
        else:
            print("unknown case kind", kind)
            return 2
        if got != want:
            failures.append(f"case {case} ({kind}): solver {got} brute force {want}")
    if failures:
        print("\n".join(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
