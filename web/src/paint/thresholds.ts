// The ordered thresholds every two-colour decision of the page compares
// with: the named patterns (Bayer, clustered dots, line orders, blue noise,
// white noise), the screens used where the format's pixels are wider than
// tall, and the lookup at a pixel. A value of k / n selects exactly the k
// cells of rank below k in every tile, since thresholds are
// (rank + 0.5) / n.

import blueNoise from "./blueNoise.json";
import { fillGrid, formatColumn } from "./fillGrid";

export interface DitherPattern {
  value: string;
  label: string;
  levels: number;
  title: string;
}

export const ditherPatterns: readonly DitherPattern[] = [
  { value: "bayer2", label: "Bayer 2 × 2", levels: 4, title: "Ordered: a few clean, even mixes" },
  { value: "bayer4", label: "Bayer 4 × 4", levels: 16, title: "Ordered: the classic crosshatch look" },
  { value: "bayer8", label: "Bayer 8 × 8", levels: 64, title: "Ordered: many fine steps" },
  { value: "checker", label: "Checker only (50%)", levels: 2, title: "Nothing but the checkerboard between the two colors" },
  { value: "cluster4", label: "Clustered dots 4 × 4", levels: 16, title: "Halftone: the pixels grow in dots" },
  { value: "cluster8", label: "Clustered dots 8 × 8 (45°)", levels: 64, title: "Halftone on a 45° screen, like print" },
  { value: "hlines", label: "Horizontal lines (PAL blend)", levels: 16, title: "Whole lines first: line mixes of colors of the same brightness blend on a PAL screen" },
  { value: "vlines", label: "Vertical lines", levels: 16, title: "Whole columns first" },
  { value: "diag", label: "Diagonal lines", levels: 16, title: "Whole diagonals first" },
  { value: "blue", label: "Blue noise", levels: 64, title: "Even, without a pattern to see" },
  { value: "noise", label: "Random (white noise)", levels: 64, title: "Grainy, like Deluxe Paint's dithered gradients" },
];

// A threshold table: w columns by h rows, row by row.
interface Table {
  w: number;
  h: number;
  t: Float64Array;
}

function fromRanks(rows: number[][], levels = rows.length * rows[0].length): Table {
  const h = rows.length;
  const w = rows[0].length;
  const t = new Float64Array(w * h);
  rows.forEach((r, y) => r.forEach((rank, x) => (t[y * w + x] = (rank + 0.5) / levels)));
  return { w, h, t };
}

// The Bayer rank matrix of a size (a power of two), built by doubling.
export function bayerRanks(size: number): number[][] {
  const Q = [
    [0, 2],
    [3, 1],
  ];
  let m = [[0]];
  for (let s = 1; s < size; s *= 2) {
    const prev = m;
    m = Array.from({ length: 2 * s }, (_, r) => Array.from({ length: 2 * s }, (_, c) => 4 * prev[r % s][c % s] + Q[Math.floor(r / s)][Math.floor(c / s)]));
  }
  return m;
}

const LINE_ORDER = [0, 2, 1, 3];
const grid4 = (rank: (r: number, c: number) => number) => Array.from({ length: 4 }, (_, r) => Array.from({ length: 4 }, (_, c) => rank(r, c)));
const HLINES = grid4((r, c) => LINE_ORDER[r] * 4 + LINE_ORDER[c]);
const B8 = [0, 4, 2, 6, 1, 5, 3, 7];

const SQUARE: Record<string, Table> = {
  bayer2: fromRanks(bayerRanks(2)),
  bayer4: fromRanks(bayerRanks(4)),
  bayer8: fromRanks(bayerRanks(8)),
  checker: { w: 2, h: 2, t: Float64Array.from([0.25, 0.75, 0.75, 0.25]) },
  cluster4: fromRanks([
    [12, 5, 6, 13],
    [4, 0, 1, 7],
    [11, 3, 2, 8],
    [15, 10, 9, 14],
  ]),
  cluster8: fromRanks([
    [24, 10, 12, 26, 35, 47, 49, 37],
    [8, 0, 2, 14, 45, 59, 61, 51],
    [22, 6, 4, 16, 43, 57, 63, 53],
    [30, 20, 18, 28, 33, 41, 55, 39],
    [34, 46, 48, 36, 25, 11, 13, 27],
    [44, 58, 60, 50, 9, 1, 3, 15],
    [42, 56, 62, 52, 23, 7, 5, 17],
    [32, 40, 54, 38, 31, 21, 19, 29],
  ]),
  hlines: fromRanks(HLINES),
  vlines: fromRanks(grid4((r, c) => LINE_ORDER[c] * 4 + LINE_ORDER[r])),
  diag: fromRanks(grid4((r, c) => LINE_ORDER[(r + c) % 4] * 4 + LINE_ORDER[r])),
};

// The screens of the Bayer patterns on wide pixels.
const WIDE: Record<string, Record<string, Table>> = {
  bayer2: {
    classic: fromRanks(bayerRanks(2)),
    diagonal: fromRanks(
      [
        [0, 2, 1, 3],
        [2, 0, 3, 1],
        [1, 3, 0, 2],
        [3, 1, 2, 0],
      ],
      4,
    ),
    rows: fromRanks([[0], [2], [1], [3]], 4),
  },
  bayer4: {
    classic: fromRanks(bayerRanks(4)),
    diagonal: fromRanks([
      [0, 8, 6, 12],
      [10, 2, 14, 4],
      [7, 13, 1, 9],
      [15, 5, 11, 3],
    ]),
    rows: fromRanks(HLINES),
  },
  bayer8: {
    classic: fromRanks(bayerRanks(8)),
    diagonal: fromRanks([
      [0, 32, 16, 50, 6, 36, 20, 54],
      [62, 28, 42, 9, 57, 25, 44, 12],
      [22, 52, 2, 34, 19, 49, 5, 38],
      [46, 10, 59, 27, 41, 14, 61, 30],
      [7, 37, 21, 55, 1, 33, 17, 51],
      [56, 24, 45, 13, 63, 29, 43, 8],
      [18, 48, 4, 39, 23, 53, 3, 35],
      [40, 15, 60, 31, 47, 11, 58, 26],
    ]),
    rows: fromRanks(Array.from({ length: 8 }, (_, r) => Array.from({ length: 8 }, (_, c) => B8[r] * 8 + B8[c]))),
  },
};

// The threshold tables of the square and the wide blue noise, made from
// their ranks the first time each is needed.
const blue: Partial<Record<"square" | "wide", Float64Array>> = {};

export function blueThresholds(variant: "square" | "wide"): Float64Array {
  let t = blue[variant];
  if (!t) {
    const ranks = (blueNoise as Record<string, { r: number[] }>)[variant].r;
    t = new Float64Array(ranks.length);
    for (let i = 0; i < ranks.length; i++) t[i] = (ranks[i] + 0.5) / 4096;
    blue[variant] = t;
  }
  return t;
}

function mod(a: number, n: number): number {
  return ((a % n) + n) % n;
}

function lookup(t: Table, u: number, v: number): number {
  return t.t[mod(v, t.h) * t.w + mod(u, t.w)];
}

// A hash of the pixel's place into (0, 1), in 32-bit unsigned arithmetic.
export function noiseHash(x: number, y: number): number {
  let h = (Math.imul(x, 0x27d4eb2d) ^ Math.imul(y, 0x165667b1)) >>> 0;
  h = Math.imul(h ^ (h >>> 15), 0x85ebca6b) >>> 0;
  h = Math.imul(h ^ (h >>> 13), 0xc2b2ae35) >>> 0;
  h = (h ^ (h >>> 16)) >>> 0;
  return (h + 0.5) / (2 ** 32 + 1);
}

export function squareThreshold(name: string, u: number, v: number): number {
  if (name === "none") return 0.5;
  if (name === "blue") return blueThresholds("square")[mod(v, 64) * 64 + mod(u, 64)];
  if (name === "noise") return noiseHash(u, v);
  return lookup(SQUARE[name] ?? SQUARE.bayer4, u, v);
}

export function wideThreshold(name: string, u: number, v: number, screen: string = fillGrid.pattern): number {
  if (name === "blue") return blueThresholds("wide")[mod(v, 64) * 64 + mod(u, 64)];
  const screens = WIDE[name];
  if (screens) return lookup(screens[screen] ?? screens.diagonal, u, v);
  return squareThreshold(name, u, v);
}

export function thresholdAt(name: string, u: number, v: number): number {
  return fillGrid.wide ? wideThreshold(name, u, v) : squareThreshold(name, u, v);
}

export function pictureThreshold(name: string, x: number, y: number): number {
  return thresholdAt(name, formatColumn(x, y), Math.floor(y / fillGrid.gy));
}

export function mixPatternName(name: string): string {
  return name === "none" ? "bayer4" : name;
}

export function ditherLevels(name: string): number {
  const n = mixPatternName(name);
  return ditherPatterns.find((p) => p.value === n)?.levels ?? 16;
}

export function snapLevel(name: string, level: number): number {
  const n = ditherLevels(name);
  return Math.round(Math.min(1, Math.max(0, level)) * n) / n;
}

// How much a circular soft brush covers a pixel (dx, dy) from its centre,
// dy in rows divided by the aspect: full to 0.4 of the radius, then a
// smooth step down to nothing at the radius.
export function softCoverage(dx: number, dy: number, size: number, aspect = 1): number {
  if (size <= 2) return 1;
  const r = Math.hypot(dx, dy / aspect) / (size / 2);
  if (r >= 1) return 0;
  if (r <= 0.4) return 1;
  const c = (r - 0.4) / 0.6;
  return 1 - c * c * (3 - 2 * c);
}
