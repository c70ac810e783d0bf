// The pixel line of the Shapes tool and its clean angles. Unlike the brush's
// Bresenham line, a line whose extent is a whole multiple of its extent the
// other way is drawn in runs of exactly one length, and any other line is the
// same set of pixels from either end. Snapping picks a slope measured as seen
// on the format's own pixel shape, with a whole number of steps, so every
// step of a snapped line is the same length.

import type { Plot, Point } from "./geometry";

export type PixelShape = readonly [number, number];
export type AngleSet = "clean" | "fine" | "iso" | "45";

export interface RunInfo {
  n: number;
  steep: boolean;
  sx: number;
  sy: number;
}

export interface AngleChoice {
  value: AngleSet;
  label: string;
  slopes: readonly Point[];
  title: string;
}

// Slopes are [across, down] as seen on the screen.
export const ANGLE_SETS: readonly AngleChoice[] = [
  {
    value: "clean",
    label: "Clean",
    slopes: [[1, 0], [0, 1], [1, 1], [2, 1], [1, 2]],
    title: "Level, upright and the slopes 1:1, 2:1 and 1:2 as seen: their steps are even on every format",
  },
  {
    value: "fine",
    label: "Clean (fine)",
    slopes: [[1, 0], [0, 1], [1, 1], [2, 1], [1, 2], [3, 1], [1, 3], [4, 1], [1, 4]],
    title: "The clean slopes and 3:1, 4:1 (and steep) as seen where their steps are even (on multicolor’s wide pixels 3:1 is left out)",
  },
  {
    value: "iso",
    label: "Iso 2:1",
    slopes: [[1, 0], [0, 1], [2, 1]],
    title:
      "Isometric: 2 across for 1 down as seen, with level and upright (on multicolor’s wide pixels 1:1 in pixels). A side snapped on along the runs of the one before starts after its corner, so the runs at the corner stay whole",
  },
  {
    value: "45",
    label: "45°",
    slopes: [[1, 0], [0, 1], [1, 1]],
    title: "45° as seen, level and upright (on multicolor: 1 pixel across for 2 down)",
  },
];

export function angleSet(value: string): AngleChoice {
  return ANGLE_SETS.find((a) => a.value === value) ?? ANGLE_SETS[0];
}

function gcd(a: number, b: number): number {
  a = Math.abs(a);
  b = Math.abs(b);
  while (b) [a, b] = [b, a % b];
  return a;
}

// Runs of one length: n pixels a run, level (steep false) or upright.
export function evenSteps(dx: number, dy: number): { n: number; steep: boolean } | null {
  if (dx === 0 || dy === 0) return null;
  if ((dx + 1) % (dy + 1) === 0) return { n: (dx + 1) / (dy + 1), steep: false };
  if ((dy + 1) % (dx + 1) === 0) return { n: (dy + 1) / (dx + 1), steep: true };
  return null;
}

export function runInfo(p: Point, q: Point): RunInfo | null {
  const e = evenSteps(Math.abs(q[0] - p[0]), Math.abs(q[1] - p[1]));
  if (!e) return null;
  return { n: e.n, steep: e.steep, sx: q[0] < p[0] ? -1 : 1, sy: q[1] < p[1] ? -1 : 1 };
}

export function pixelLine(p: Point, q: Point, visit: Plot): void {
  const [x0, y0] = p;
  const [x1, y1] = q;
  const dx = Math.abs(x1 - x0);
  const dy = Math.abs(y1 - y0);
  const sx = x1 < x0 ? -1 : 1;
  const sy = y1 < y0 ? -1 : 1;
  const even = evenSteps(dx, dy);
  if (even) {
    const n = even.n;
    if (!even.steep) {
      for (let a = 0; a <= dy; a++) for (let i = 0; i < n; i++) visit(x0 + sx * (a * n + i), y0 + sy * a);
    } else {
      for (let a = 0; a <= dx; a++) for (let i = 0; i < n; i++) visit(x0 + sx * a, y0 + sy * (a * n + i));
    }
    return;
  }
  const steep = dy > dx;
  const len = steep ? dy : dx;
  if (len === 0) {
    visit(x0, y0);
    return;
  }
  // The minor offset rounds to nearest; a half rounds toward the line's
  // middle, and the exact middle toward the line's upper end, so the set is
  // the same from either end.
  const M = steep ? x1 - x0 : y1 - y0;
  const b = steep ? x0 : y0;
  const C = steep ? (y0 <= y1 ? x0 : x1) : Math.min(y0, y1);
  const twoP = 2 * len;
  for (let k = 0; k <= len; k++) {
    const j = 2 * M * k + len;
    let E = Math.floor(j / twoP);
    if (j % twoP === 0) {
      const t = 2 * E - 1 - M;
      if (t > 0 || (t === 0 && C < b + E - 0.5)) E -= 1;
    }
    if (steep) visit(b + E, y0 + sy * k);
    else visit(x0 + sx * k, b + E);
  }
}

// The pixels of a line as a list.
export function linePoints(p: Point, q: Point): Point[] {
  const out: Point[] = [];
  pixelLine(p, q, (x, y) => out.push([x, y]));
  return out;
}

// The set's seen slopes in format pixels, kept only where their steps are
// even (one part at most 1). Kept per set and shape.
const slopeCache = new Map<string, Point[]>();

export function formatSlopes(set: string, px: PixelShape): Point[] {
  const key = `${set}|${px[0]}|${px[1]}`;
  let out = slopeCache.get(key);
  if (!out) {
    out = [];
    for (const [a, o] of angleSet(set).slopes) {
      const C0 = a * px[1];
      const K0 = o * px[0];
      const g = gcd(C0, K0) || 1;
      const C = C0 / g;
      const K = K0 / g;
      if (Math.min(C, K) <= 1) out.push([C, K]);
    }
    slopeCache.set(key, out);
  }
  return out;
}

export function snapEnd(p: Point, q: Point, px: PixelShape, set: string): Point {
  const dx = q[0] - p[0];
  const dy = q[1] - p[1];
  if (dx === 0 && dy === 0) return p;
  const c = Math.abs(dx) * px[0];
  const u = Math.abs(dy) * px[1];
  const h = Math.atan2(u, c);
  let best: Point | null = null;
  let bestDiff = Infinity;
  let bestSteps = 0;
  for (const [C, K] of formatSlopes(set, px)) {
    const J = C * px[0];
    const L = K * px[1];
    const d = ((c + px[0]) * J + (u + px[1]) * L) / (J * J + L * L);
    if (C !== 0 && K !== 0 && d < 1.5) continue;
    const diff = Math.abs(Math.atan2(L, J) - h);
    if (diff < bestDiff - 1e-9) {
      best = [C, K];
      bestDiff = diff;
      bestSteps = d;
    }
  }
  if (!best) return q;
  const [C, K] = best;
  if (K === 0) return [q[0], p[1]];
  if (C === 0) return [p[0], q[1]];
  const steps = Math.max(2, Math.floor(bestSteps + 0.5));
  const ssx = dx < 0 ? -1 : 1;
  const ssy = dy < 0 ? -1 : 1;
  return [p[0] + ssx * (steps * C - 1), p[1] + ssy * (steps * K - 1)];
}

// Two sides continue each other when their runs (of at least 2) lie the
// same way along the same axis.
function continues(a: RunInfo | null, b: RunInfo | null): boolean {
  if (!a || !b || a.n < 2 || b.n < 2 || a.steep !== b.steep) return false;
  return a.steep ? a.sy === b.sy : a.sx === b.sx;
}

function along(p: Point, r: RunInfo, k: number): Point {
  return r.steep ? [p[0], p[1] + k * r.sy] : [p[0] + k * r.sx, p[1]];
}

export function snapSide(s: Point | null, p: Point, q: Point, px: PixelShape, set: string): [Point, Point] {
  const r = snapEnd(p, q, px, set);
  if (!s) return [p, r];
  const before = runInfo(s, p);
  const mine = runInfo(p, r);
  if (!continues(before, mine)) return [p, r];
  // The runs at the corner stay whole: the side starts one pixel on.
  const p2 = along(p, mine!, 1);
  const r2 = snapEnd(p2, q, px, set);
  return continues(before, runInfo(p2, r2)) ? [p2, r2] : [p, r];
}

function same(a: Point, b: Point): boolean {
  return a[0] === b[0] && a[1] === b[1];
}

export function closeSide(t: Point, e: Point, s: Point, a: Point): [Point, Point] {
  const dx = s[0] - e[0];
  const dy = s[1] - e[1];
  const dir: RunInfo = { n: 2, steep: Math.abs(dy) > Math.abs(dx), sx: dx < 0 ? -1 : 1, sy: dy < 0 ? -1 : 1 };
  const d = continues(runInfo(t, e), dir) ? along(e, dir, 1) : e;
  const y = continues(dir, runInfo(s, a)) ? along(s, dir, -1) : s;
  const tries: [Point, Point][] = [
    [d, y],
    [d, s],
    [e, y],
  ];
  for (const [from, to] of tries) {
    if (same(from, e) && same(to, s)) continue;
    const r = runInfo(from, to);
    if (r && r.n >= 2 && r.steep === dir.steep) return [from, to];
  }
  return [e, s];
}

// A polygon's outline points: its corners, before each the moved start of
// the side ending there, and for a closed one the closing side; consecutive
// equal points are dropped.
export function outlinePoints(corners: readonly Point[], starts: readonly Point[], closing: [Point, Point] | null): Point[] {
  const out: Point[] = [];
  const push = (p: Point): void => {
    if (!out.length || !same(out[out.length - 1], p)) out.push(p);
  };
  corners.forEach((c, i) => {
    if (i > 0 && starts[i]) push(starts[i]);
    push(c);
  });
  if (closing && corners.length) {
    push(closing[0]);
    if (!same(closing[1], corners[0])) push(closing[1]);
    if (out.length > 1 && same(out[0], out[out.length - 1])) out.pop();
  }
  return out;
}

export function sideLabel(p: Point, q: Point, px: PixelShape): string {
  const dx = Math.abs(q[0] - p[0]);
  const dy = Math.abs(q[1] - p[1]);
  const size = `${dx + 1} × ${dy + 1}`;
  if (dx === 0 && dy === 0) return size;
  if (dy === 0) return size + " · level";
  if (dx === 0) return size + " · upright";
  const e = evenSteps(dx, dy);
  if (!e) return size;
  let a = e.steep ? px[0] : e.n * px[0];
  let b = e.steep ? e.n * px[1] : px[1];
  const g = gcd(a, b) || 1;
  a /= g;
  b /= g;
  return `${size} · ${a}:${b}`;
}
