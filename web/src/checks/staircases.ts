// Staircase steps out of line: along a clean diagonal line or edge, one
// step whose length breaks the rhythm of the steps beside it, like the 1 in
// 3-3-1-3-3. Steady curves (1-1-2-3-5) and lines of two step lengths
// (2-2-3-2-2-3) pass, and dithers and noisy areas are never judged.

import type { PictureRecord } from "../app/types";

export const STAIRCASES_HELP =
  "Steps of a staircase (a 1-pixel line or the edge between two areas) out of line with the steps beside them, like the 1 in 3-3-1-3-3 or in 1-2-1-3. A heuristic: only clean lines and edges are judged (two colors, or three where the third runs along the edge as an outline or a shading band), never dithers or noisy areas, and steady curves (1-1-2-3-5) and straight lines of two step lengths (2-2-3-2-2-3) pass.";

export interface StairMark {
  // Sorted pixel indices.
  idx: number[];
}

interface Step {
  a: number;
  b: number;
  g: number;
  A: number;
  B: number;
  solidA: boolean;
  solidB: boolean;
  clean?: boolean;
}

// The picture seen along rows (as it is) or along columns (transposed).
interface Grid {
  W: number;
  H: number;
  at: (x: number, y: number) => number;
  index: (x: number, y: number) => number;
}

function gridOf(pic: PictureRecord, transposed: boolean): Grid {
  const { w, h, shown } = pic;
  if (!transposed) return { W: w, H: h, at: (x, y) => shown[y * w + x], index: (x, y) => y * w + x };
  return { W: h, H: w, at: (x, y) => shown[x * w + y], index: (x, y) => x * w + y };
}

function findSteps(G: Grid): Step[] {
  const steps: Step[] = [];
  for (let g = 1; g < G.H; g++) {
    let x = 0;
    while (x < G.W) {
      const A = G.at(x, g - 1);
      const B = G.at(x, g);
      if (A === B) {
        x++;
        continue;
      }
      let b = x;
      while (b + 1 < G.W && G.at(b + 1, g - 1) === A && G.at(b + 1, g) === B) b++;
      let solidA = true;
      let solidB = true;
      for (let c = x; c <= b; c++) {
        if (g >= 2 && G.at(c, g - 2) !== A) solidA = false;
        if (g + 1 < G.H && G.at(c, g + 1) !== B) solidB = false;
      }
      steps.push({ a: x, b, g, A, B, solidA, solidB });
      x = b + 1;
    }
  }
  return steps;
}

// Two colours make 85% of the step's window, or three where in every column
// each colour is one unbroken stretch (an outline or shading band along the
// edge).
function isClean(G: Grid, s: Step): boolean {
  if (s.clean !== undefined) return s.clean;
  const y0 = Math.max(0, s.g - 3);
  const y1 = Math.min(G.H - 1, s.g + 2);
  const x0 = Math.max(0, s.a - 2);
  const x1 = Math.min(G.W - 1, s.b + 2);
  const counts = new Uint32Array(16);
  let total = 0;
  for (let y = y0; y <= y1; y++) {
    for (let x = x0; x <= x1; x++) {
      counts[G.at(x, y) & 15]++;
      total++;
    }
  }
  const two = counts[s.A] + counts[s.B];
  let clean = two >= 0.85 * total;
  if (!clean) {
    let third = -1;
    for (let c = 0; c < 16; c++) if (c !== s.A && c !== s.B && (third < 0 || counts[c] > counts[third])) third = c;
    if (third >= 0 && two + counts[third] >= 0.85 * total) {
      clean = true;
      for (let x = x0; x <= x1 && clean; x++) {
        const ended = new Uint8Array(16);
        let prev = -1;
        for (let y = y0; y <= y1; y++) {
          const c = G.at(x, y) & 15;
          if (c === prev) continue;
          if (ended[c]) {
            clean = false;
            break;
          }
          if (prev >= 0) ended[prev] = 1;
          prev = c;
        }
      }
    }
  }
  s.clean = clean;
  return clean;
}

function judge(G: Grid, chain: Step[]): number[][] {
  const groups: [number, number][] = [];
  for (let i = 0; i < chain.length; ) {
    let j = i;
    const len = chain[i].b - chain[i].a;
    while (j + 1 < chain.length && chain[j + 1].b - chain[j + 1].a === len) j++;
    groups.push([i, j]);
    i = j + 1;
  }
  const length = (k: number) => chain[groups[k][0]].b - chain[groups[k][0]].a + 1;
  const single = (k: number) => groups[k][0] === groups[k][1];
  const marks: number[][] = [];
  let lastOdd = -2;
  for (let k = 1; k + 1 < groups.length; k++) {
    const [first, last] = groups[k];
    if (last - first > 1) continue;
    let ok = true;
    for (let t = groups[k - 1][1]; t <= groups[k + 1][0] && ok; t++) ok = (chain[t].solidA || chain[t].solidB) && isClean(G, chain[t]);
    if (!ok) continue;
    const P = length(k - 1);
    const N = length(k + 1);
    const V = length(k);
    const shorter = V < P && V < N && Math.max(P, N) - V >= Math.max(2, 0.25 * Math.max(P, N));
    const endSingle = (k - 1 === 0 && single(k - 1)) || (k + 1 === groups.length - 1 && single(k + 1));
    const longer = V > P && V > N && !endSingle && V - Math.min(P, N) >= Math.max(2, 0.25 * V);
    if (!shorter && !longer) continue;
    const pixels: number[] = [];
    for (let t = first; t <= last; t++) {
      const s = chain[t];
      const row = s.solidA && !s.solidB ? s.g : !s.solidA && s.solidB ? s.g - 1 : s.g;
      for (let x = s.a; x <= s.b; x++) pixels.push(G.index(x, row));
    }
    if (lastOdd === k - 1 && marks.length) marks[marks.length - 1].push(...pixels);
    else marks.push(pixels);
    lastOdd = k;
  }
  return marks;
}

function scan(pic: PictureRecord, transposed: boolean): number[][] {
  const G = gridOf(pic, transposed);
  const steps = findSteps(G);
  // Runs on one boundary never overlap, so a place names at most one step;
  // the one that follows must also have the same pair of colours.
  const startAt = new Int32Array(G.H * G.W).fill(-1);
  steps.forEach((s, k) => (startAt[s.g * G.W + s.a] = k));
  const marks: number[][] = [];
  for (const dir of [1, -1]) {
    const next = (s: Step): Step | undefined => {
      const g = s.g + dir;
      const a = s.b + 1;
      if (g < 1 || g >= G.H || a >= G.W) return undefined;
      const k = startAt[g * G.W + a];
      const n = k >= 0 ? steps[k] : undefined;
      return n && n.A === s.A && n.B === s.B ? n : undefined;
    };
    const hasPredecessor = new Uint8Array(steps.length);
    for (const s of steps) {
      const n = next(s);
      if (n) hasPredecessor[startAt[n.g * G.W + n.a]] = 1;
    }
    steps.forEach((s, k) => {
      if (hasPredecessor[k]) return;
      const chain = [s];
      for (let n = next(s); n; n = next(n)) chain.push(n);
      if (chain.length >= 3) marks.push(...judge(G, chain));
    });
  }
  return marks;
}

const cache = new WeakMap<PictureRecord, StairMark[]>();

export function findStaircases(pic: PictureRecord): StairMark[] {
  const held = cache.get(pic);
  if (held) return held;
  const w = pic.w;
  const merged: number[][] = [];
  for (const pixels of [...scan(pic, false), ...scan(pic, true)]) {
    const sorted = [...new Set(pixels)].sort((p, q) => p - q);
    const key = sorted.join(",");
    if (merged.some((m) => m.join(",") === key)) continue;
    const near = merged.find((m) =>
      m.some((p) => sorted.some((q) => Math.abs((p % w) - (q % w)) <= 2 && Math.abs(Math.floor(p / w) - Math.floor(q / w)) <= 2)),
    );
    if (near) {
      for (const q of sorted) if (!near.includes(q)) near.push(q);
      near.sort((p, q) => p - q);
    } else merged.push(sorted);
  }
  const marks = merged.map((idx) => ({ idx }));
  cache.set(pic, marks);
  return marks;
}
