// Putting a colour picture into the allowed C64 colours on the page: a
// pasted picture or an image stamp in its own colours is dithered here at
// once, so it shows while it moves, and where the page's version is only an
// approximation once more by the back end, whose answer replaces it. The
// page's error diffusion, ordered plans and pair mixes work on the piece's
// pixels grouped into format columns.
//
// The page's "sierra" is three-row Sierra and "sierralite" Sierra Lite, as
// the back end's "dither_piece" names them; the conversion settings use
// other names for these kernels, so no table here is shared with them.

import { toolsStore } from "../app/toolsStore";
import { callBackend } from "../app/transport";
import type { PictureRecord, Rgb } from "../app/types";
import { cellLimits, type CellLimits } from "./cellRules";
import { isDiffusion, isOrderedMethod } from "./ditherMethods";
import { fillGrid, formatColumn } from "./fillGrid";
import { blueThresholds, ditherPatterns, squareThreshold, wideThreshold } from "./thresholds";

export interface DitherRequest {
  rgb: ArrayLike<number>;
  w: number;
  h: number;
  x0?: number;
  y0?: number;
  on?: (i: number) => boolean;
  gx?: number;
  col?: (x: number) => number;
  px?: readonly [number, number];
  pal: readonly Rgb[];
  allowed: readonly boolean[];
  method: string;
  amount?: number;
  spread?: number;
}

type Vec3 = [number, number, number];

// ---- Colour arithmetic ----

const LINEAR_TABLE = new Float64Array(256);
for (let i = 0; i < 256; i++) LINEAR_TABLE[i] = curve(i / 255);

function curve(v: number): number {
  return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
}

export function toLinear(c: number): number {
  if (Number.isInteger(c) && c >= 0 && c <= 255) return LINEAR_TABLE[c];
  return curve(c / 255);
}

export function toSrgb(l: number): number {
  const v = Math.min(1, Math.max(0, l));
  return 255 * (v <= 0.0031308 ? v * 12.92 : 1.055 * Math.pow(v, 1 / 2.4) - 0.055);
}

function fLab(t: number): number {
  return t > 0.008856 ? Math.cbrt(t) : 7.787 * t + 16 / 116;
}

function fInv(t: number): number {
  return t > 0.206893 ? t * t * t : (t - 16 / 116) / 7.787;
}

export function linearToLab<T extends Vec3 | Float64Array = Vec3>(r: number, g: number, b: number, out: T = [0, 0, 0] as T): T {
  const x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.9505;
  const y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.089;
  const fx = fLab(x);
  const fy = fLab(y);
  const fz = fLab(z);
  out[0] = 116 * fy - 16;
  out[1] = 500 * (fx - fy);
  out[2] = 200 * (fy - fz);
  return out;
}

export function labToLinear<T extends Vec3 | Float64Array = Vec3>(L: number, a: number, b: number, out: T = [0, 0, 0] as T): T {
  const fy = (L + 16) / 116;
  const x = fInv(fy + a / 500) * 0.9505;
  const y = fInv(fy);
  const z = fInv(fy - b / 200) * 1.089;
  out[0] = 3.2406255 * x - 1.537208 * y - 0.4986286 * z;
  out[1] = -0.9689307 * x + 1.8757561 * y + 0.0415175 * z;
  out[2] = 0.0557101 * x - 0.2040211 * y + 1.0569959 * z;
  return out;
}

function d2(a: ArrayLike<number>, ai: number, b: ArrayLike<number>, bi: number): number {
  const x = a[ai] - b[bi];
  const y = a[ai + 1] - b[bi + 1];
  const z = a[ai + 2] - b[bi + 2];
  return x * x + y * y + z * z;
}

// Relative luminance of a Lab lightness.
function lumaOfL(L: number): number {
  const f = (L + 16) / 116;
  return f > 0.206893 ? f * f * f : L / 903.3;
}

// The palette's linear and Lab forms, for the last palette seen.
let palKey = "";
let palLinear = new Float64Array(48);
let palLab = new Float64Array(48);

function paletteForms(pal: readonly Rgb[]): void {
  const key = pal.map((c) => (c ? c.join(",") : "0,0,0")).join(";");
  if (key === palKey) return;
  palKey = key;
  palLinear = new Float64Array(48);
  palLab = new Float64Array(48);
  const lab: Vec3 = [0, 0, 0];
  for (let c = 0; c < 16; c++) {
    const [r, g, b] = pal[c] ?? [0, 0, 0];
    palLinear[c * 3] = toLinear(r);
    palLinear[c * 3 + 1] = toLinear(g);
    palLinear[c * 3 + 2] = toLinear(b);
    linearToLab(palLinear[c * 3], palLinear[c * 3 + 1], palLinear[c * 3 + 2], lab);
    palLab.set(lab, c * 3);
  }
}

function candidatesOf(allowed: readonly boolean[]): number[] {
  const out: number[] = [];
  for (let c = 0; c < 16; c++) if (allowed[c]) out.push(c);
  return out.length ? out : Array.from({ length: 16 }, (_, c) => c);
}

function nearestLab(lab: ArrayLike<number>, li: number, cands: readonly number[]): number {
  let best = cands[0];
  let bestD = Infinity;
  for (const c of cands) {
    const d = d2(lab, li, palLab, c * 3);
    if (d < bestD) {
      bestD = d;
      best = c;
    }
  }
  return best;
}

export function nearestAllowed(rgb: readonly number[], pal: readonly Rgb[], allowed: readonly boolean[]): number {
  paletteForms(pal);
  const lab = linearToLab(toLinear(rgb[0]), toLinear(rgb[1]), toLinear(rgb[2]));
  return nearestLab(lab, 0, candidatesOf(allowed));
}

// ---- Grouping into format columns ----

export interface PieceCells {
  gw: number;
  h: number;
  fc0: number;
  // Per group: its sRGB colour and its linear-light colour (3 values
  // each), whether it has pixels.
  rgb: Float64Array;
  lin: Float64Array;
  has: Uint8Array;
  // Per piece pixel: its group, or −1 when the pixel takes no part.
  group: Int32Array;
}

export function pieceCells(req: DitherRequest): PieceCells {
  const { w, h } = req;
  const x0 = req.x0 ?? 0;
  const gx = req.gx ?? 1;
  const col = req.col ?? ((x: number) => Math.floor(x / gx));
  const fc0 = col(x0);
  const gw = col(x0 + w - 1) - fc0 + 1;
  const n = gw * h;
  const sum = new Float64Array(n * 3);
  const count = new Uint32Array(n);
  const first = new Int32Array(n).fill(-1);
  const group = new Int32Array(w * h).fill(-1);
  const colOf = new Int32Array(w);
  for (let x = 0; x < w; x++) colOf[x] = col(x0 + x) - fc0;
  const rgb = req.rgb;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = y * w + x;
      if (req.on && !req.on(i)) continue;
      const g = y * gw + colOf[x];
      group[i] = g;
      if (count[g] === 0) first[g] = i;
      count[g]++;
      sum[g * 3] += toLinear(rgb[i * 3]);
      sum[g * 3 + 1] += toLinear(rgb[i * 3 + 1]);
      sum[g * 3 + 2] += toLinear(rgb[i * 3 + 2]);
    }
  }
  const out = new Float64Array(n * 3);
  const has = new Uint8Array(n);
  for (let g = 0; g < n; g++) {
    if (!count[g]) continue;
    has[g] = 1;
    for (let k = 0; k < 3; k++) sum[g * 3 + k] /= count[g];
    if (count[g] === 1) {
      // One pixel keeps its values exactly.
      const i = first[g];
      out[g * 3] = rgb[i * 3];
      out[g * 3 + 1] = rgb[i * 3 + 1];
      out[g * 3 + 2] = rgb[i * 3 + 2];
    } else {
      for (let k = 0; k < 3; k++) out[g * 3 + k] = toSrgb(sum[g * 3 + k]);
    }
  }
  return { gw, h, fc0, rgb: out, lin: sum, has, group };
}

function expand(cells: PieceCells, values: Uint8Array, w: number, h: number): Uint8Array {
  const out = new Uint8Array(w * h).fill(255);
  for (let i = 0; i < w * h; i++) {
    const g = cells.group[i];
    if (g >= 0) out[i] = values[g];
  }
  return out;
}

// ---- Geometry helpers for callers ----

export function columnStep(): number {
  return fillGrid.gx;
}

export function columnPosition(x: number): number {
  return fillGrid.tie ? ((x % 4) + 4) % 4 : ((x % fillGrid.gx) + fillGrid.gx) % fillGrid.gx;
}

export function pieceColumn(x: number): number {
  return formatColumn(x);
}

export function piecePixelShape(px: readonly number[]): [number, number] {
  return [px[0] * (fillGrid.tie ? 1 : fillGrid.gx), px[1] * fillGrid.gy];
}

// ---- Error diffusion ----

type Kernel = readonly (readonly [number, number, number])[];

const KERNELS: Record<string, { k: Kernel; div: number }> = {
  floyd: { div: 16, k: [[1, 0, 7], [-1, 1, 3], [0, 1, 5], [1, 1, 1]] },
  atkinson: { div: 8, k: [[1, 0, 1], [2, 0, 1], [-1, 1, 1], [0, 1, 1], [1, 1, 1], [0, 2, 1]] },
  sierra: { div: 32, k: [[1, 0, 5], [2, 0, 3], [-2, 1, 2], [-1, 1, 4], [0, 1, 5], [1, 1, 4], [2, 1, 2], [-1, 2, 2], [0, 2, 3], [1, 2, 2]] },
  sierra2: { div: 16, k: [[1, 0, 4], [2, 0, 3], [-2, 1, 1], [-1, 1, 2], [0, 1, 3], [1, 1, 2], [2, 1, 1]] },
  sierralite: { div: 4, k: [[1, 0, 2], [-1, 1, 1], [0, 1, 1]] },
  jjn: { div: 48, k: [[1, 0, 7], [2, 0, 5], [-2, 1, 3], [-1, 1, 5], [0, 1, 7], [1, 1, 5], [2, 1, 3], [-2, 2, 1], [-1, 2, 3], [0, 2, 5], [1, 2, 3], [2, 2, 1]] },
  stucki: { div: 42, k: [[1, 0, 8], [2, 0, 4], [-2, 1, 2], [-1, 1, 4], [0, 1, 8], [1, 1, 4], [2, 1, 2], [-2, 2, 1], [-1, 2, 2], [0, 2, 4], [1, 2, 2], [2, 2, 1]] },
  burkes: { div: 32, k: [[1, 0, 8], [2, 0, 4], [-2, 1, 2], [-1, 1, 4], [0, 1, 8], [1, 1, 4], [2, 1, 2]] },
};

// The kernel's weights for a pixel shape: on non-square pixels each weight
// follows its neighbour's distance as seen, the sum kept.
export function kernelWeights(method: string, across: number, down: number): { dx: number; dy: number; w: number }[] {
  const { k, div } = KERNELS[method] ?? KERNELS.floyd;
  const plain = k.map(([dx, dy, w]) => ({ dx, dy, w: w / div }));
  if (across === down) return plain;
  const raw = plain.map((e) => ({ ...e, w: (e.w * Math.hypot(e.dx, e.dy)) / Math.hypot(e.dx * across, e.dy * down) }));
  const before = plain.reduce((s, e) => s + e.w, 0);
  const after = raw.reduce((s, e) => s + e.w, 0);
  return raw.map((e) => ({ ...e, w: (e.w * before) / after }));
}

// The per-channel minimum and maximum over a (2r+1)² window of the pixels
// that take part, separably.
function windowRange(lab: Float64Array, has: Uint8Array, gw: number, h: number, r: number): { lo: Float64Array; hi: Float64Array } {
  const n = gw * h;
  const rowLo = new Float64Array(n * 3).fill(Infinity);
  const rowHi = new Float64Array(n * 3).fill(-Infinity);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < gw; x++) {
      const o = (y * gw + x) * 3;
      for (let xx = Math.max(0, x - r); xx <= Math.min(gw - 1, x + r); xx++) {
        const g = y * gw + xx;
        if (!has[g]) continue;
        for (let k = 0; k < 3; k++) {
          const v = lab[g * 3 + k];
          if (v < rowLo[o + k]) rowLo[o + k] = v;
          if (v > rowHi[o + k]) rowHi[o + k] = v;
        }
      }
    }
  }
  const lo = new Float64Array(n * 3).fill(Infinity);
  const hi = new Float64Array(n * 3).fill(-Infinity);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < gw; x++) {
      const o = (y * gw + x) * 3;
      for (let yy = Math.max(0, y - r); yy <= Math.min(h - 1, y + r); yy++) {
        const s = (yy * gw + x) * 3;
        for (let k = 0; k < 3; k++) {
          if (rowLo[s + k] < lo[o + k]) lo[o + k] = rowLo[s + k];
          if (rowHi[s + k] > hi[o + k]) hi[o + k] = rowHi[s + k];
        }
      }
    }
  }
  return { lo, hi };
}

function diffuse(cells: PieceCells, req: DitherRequest, cands: readonly number[], px: readonly [number, number]): Uint8Array {
  const { gw, h, has } = cells;
  const n = gw * h;
  const amount = req.amount ?? 1;
  const wide = px[0] > px[1];
  const y0 = req.y0 ?? 0;
  const kernel = kernelWeights(req.method, px[0], px[1]);
  const kn = kernel.length;
  const kdx = Int32Array.from(kernel, (e) => e.dx);
  const kdy = Int32Array.from(kernel, (e) => e.dy);
  const kw8 = Float64Array.from(kernel, (e) => e.w);
  // Each group's own colour in linear light and in Lab.
  const lin = cells.lin;
  const lab = new Float64Array(n * 3);
  const tmp = new Float64Array(3);
  for (let g = 0; g < n; g++) {
    if (!has[g]) continue;
    linearToLab(lin[g * 3], lin[g * 3 + 1], lin[g * 3 + 2], tmp);
    lab.set(tmp, g * 3);
  }
  // The flat-area test only matters with more than two candidates.
  const range = cands.length > 2 ? windowRange(lab, has, gw, h, 4) : null;
  const err = new Float64Array(n * 3);
  const out = new Uint8Array(n).fill(255);
  const blueWide = wide ? blueThresholds("wide") : null;
  const local: number[] = [];
  // Working buffers, one of each for the whole piece.
  const work = new Float64Array(3);
  const clamped = new Float64Array(3);
  const target = new Float64Array(3);
  const tl = new Float64Array(3);
  const boxLo = new Float64Array(3);
  const boxHi = new Float64Array(3);
  for (let y = 0; y < h; y++) {
    const back = y % 2 === 1;
    for (let s = 0; s < gw; s++) {
      const x = back ? gw - 1 - s : s;
      const g = y * gw + x;
      if (!has[g]) continue;
      // Flat areas that match a palette colour stay clean.
      let cs: readonly number[] = cands;
      const o = g * 3;
      if (range && range.hi[o] - range.lo[o] < 1 && range.hi[o + 1] - range.lo[o + 1] < 1 && range.hi[o + 2] - range.lo[o + 2] < 1) {
        local.length = 0;
        for (const c of cands) if (d2(lab, o, palLab, c * 3) < 2.3 * 2.3) local.push(c);
        if (local.length) cs = local;
      }
      for (let k = 0; k < 3; k++) {
        boxLo[k] = Infinity;
        boxHi[k] = -Infinity;
      }
      for (const c of cs) {
        for (let k = 0; k < 3; k++) {
          const v = palLab[c * 3 + k];
          if (v < boxLo[k]) boxLo[k] = v;
          if (v > boxHi[k]) boxHi[k] = v;
        }
      }
      linearToLab(lin[o] + err[o], lin[o + 1] + err[o + 1], lin[o + 2] + err[o + 2], work);
      for (let k = 0; k < 3; k++) clamped[k] = Math.min(boxHi[k], Math.max(boxLo[k], work[k]));
      let chosen: number;
      if (wide && cs.length > 1) chosen = widePick(cs, clamped, lab, o, blueWide!, y0 + y, cells.fc0 + x, boxLo[0], boxHi[0]);
      else chosen = nearestLab(clamped, 0, cs);
      out[g] = chosen;
      if (amount <= 0) continue;
      const ownL = lab[o];
      if (!wide && ownL >= boxLo[0] && ownL <= boxHi[0]) {
        const sL = boxHi[0] - boxLo[0];
        const sa = boxHi[1] - boxLo[1];
        const sb = boxHi[2] - boxLo[2];
        target[0] = Math.min(boxHi[0] + sL, Math.max(boxLo[0] - sL, work[0]));
        target[1] = Math.min(boxHi[1] + sa / 2, Math.max(boxLo[1] - sa / 2, work[1]));
        target[2] = Math.min(boxHi[2] + sb / 2, Math.max(boxLo[2] - sb / 2, work[2]));
      } else target.set(clamped);
      labToLinear(target[0], target[1], target[2], tl);
      const er = (tl[0] - palLinear[chosen * 3]) * amount;
      const eg = (tl[1] - palLinear[chosen * 3 + 1]) * amount;
      const eb = (tl[2] - palLinear[chosen * 3 + 2]) * amount;
      for (let q = 0; q < kn; q++) {
        const nx = x + (back ? -kdx[q] : kdx[q]);
        const ny = y + kdy[q];
        if (nx < 0 || nx >= gw || ny >= h) continue;
        const t = ny * gw + nx;
        if (!has[t]) continue;
        const kw = kw8[q];
        err[t * 3] += er * kw;
        err[t * 3 + 1] += eg * kw;
        err[t * 3 + 2] += eb * kw;
      }
    }
  }
  return out;
}

// On wide pixels the choice between the two nearest colours follows the
// wide blue-noise table, so the pixels mix evenly, unless the darker or
// lighter one would stray too far in luminance.
// The two candidates nearest to a Lab colour, first the nearer.
function twoNearest(lab: ArrayLike<number>, o: number, cs: readonly number[]): [number, number] {
  let a = -1;
  let b = -1;
  let da = Infinity;
  let db = Infinity;
  for (const c of cs) {
    const d = d2(lab, o, palLab, c * 3);
    if (d < da) {
      b = a;
      db = da;
      a = c;
      da = d;
    } else if (d < db) {
      b = c;
      db = d;
    }
  }
  return [a, b];
}

function widePick(cs: readonly number[], work: Float64Array, lab: Float64Array, o: number, blue: Float64Array, row: number, column: number, lowL: number, highL: number): number {
  const [a, b] = twoNearest(work, 0, cs);
  // The two nearest to the pixel's own colour, before any error.
  const [oa, ob] = twoNearest(lab, o, cs);
  if (b !== oa && b !== ob) return a;
  const La = palLab[a * 3];
  const Lb = palLab[b * 3];
  const [dark, light] = La < Lb || (La === Lb && a < b) ? [a, b] : [b, a];
  let len = 0;
  let dot = 0;
  for (let k = 0; k < 3; k++) {
    const seg = palLab[light * 3 + k] - palLab[dark * 3 + k];
    len += seg * seg;
    dot += (work[k] - palLab[dark * 3 + k]) * seg;
  }
  const t = len > 0 ? dot / len : 0;
  const m = ((row % 64) + 64) % 64;
  const c = ((column % 64) + 64) % 64;
  const offset = (blue[m * 64 + c] - 0.5) * 0.6;
  const pick = t > 0.5 + offset ? light : dark;
  if (pick === a) return a;
  const ownL = lab[o];
  const change = lumaOfL(work[0]) - lumaOfL(palLab[pick * 3]);
  const room = pick === light ? lumaOfL(ownL) - lumaOfL(lowL) : lumaOfL(highL) - lumaOfL(ownL);
  return Math.abs(change) <= 4 * Math.max(0, room) ? pick : a;
}

// ---- Ordered plans and pair mixes ----

export function orderedPlan(colour: Vec3, n0: number, strength: number, cands: readonly number[], spread: number): number[] {
  const n = Math.min(64, Math.max(1, Math.round(n0)));
  const lab = linearToLab(colour[0], colour[1], colour[2]);
  const nearest = nearestLab(lab, 0, cands);
  if (cands.length === 1 || strength === 0 || n === 1) return new Array<number>(n).fill(nearest);
  const make = (cs: readonly number[]): number[] => {
    const plan: number[] = [];
    const e: Vec3 = [0, 0, 0];
    const t: Vec3 = [0, 0, 0];
    for (let i = 0; i < n; i++) {
      linearToLab(colour[0] + strength * e[0], colour[1] + strength * e[1], colour[2] + strength * e[2], t);
      const c = nearestLab(t, 0, cs);
      plan.push(c);
      for (let k = 0; k < 3; k++) e[k] += colour[k] - palLinear[c * 3 + k];
    }
    return plan;
  };
  let plan = make(cands);
  if (spread > 0) {
    const penalty = 0.5 * spread;
    let minD = Infinity;
    for (const c of cands) minD = Math.min(minD, d2(lab, 0, palLab, c * 3));
    const bound = 9 * minD + 1;
    if (plan.some((c) => d2(lab, 0, palLab, c * 3) > bound)) {
      const near = cands.filter((c) => d2(lab, 0, palLab, c * 3) <= bound);
      const other = make(near);
      if (planPrice(other, lab, penalty) < planPrice(plan, lab, penalty)) plan = other;
    }
  }
  return plan.sort((a, b) => palLab[a * 3] - palLab[b * 3] || a - b);
}

function planPrice(plan: readonly number[], lab: Vec3, penalty: number): number {
  const mean: Vec3 = [0, 0, 0];
  const meanLab: Vec3 = [0, 0, 0];
  for (const c of plan) {
    for (let k = 0; k < 3; k++) {
      mean[k] += palLinear[c * 3 + k] / plan.length;
      meanLab[k] += palLab[c * 3 + k] / plan.length;
    }
  }
  const m = linearToLab(mean[0], mean[1], mean[2]);
  let spreadSum = 0;
  for (const c of plan) spreadSum += d2(palLab, c * 3, meanLab, 0);
  return d2(lab, 0, m, 0) + (penalty * spreadSum) / plan.length;
}

const LUMA: Vec3 = [0.2126, 0.7152, 0.0722];

export function pairMix(colour: Vec3, levels: number, cands: readonly number[], spread: number): [number, number, number] {
  const lab = linearToLab(colour[0], colour[1], colour[2]);
  const first = nearestLab(lab, 0, cands);
  let best: [number, number, number] = [first, first, 0];
  let price = d2(lab, 0, palLab, first * 3);
  const mixed: Vec3 = [0, 0, 0];
  for (let i = 0; i < cands.length; i++) {
    for (let j = i + 1; j < cands.length; j++) {
      const a = cands[i];
      const b = cands[j];
      let len = 0;
      let dot = 0;
      for (let k = 0; k < 3; k++) {
        const d = palLinear[b * 3 + k] - palLinear[a * 3 + k];
        len += LUMA[k] * d * d;
        dot += LUMA[k] * (colour[k] - palLinear[a * 3 + k]) * d;
      }
      if (len === 0) continue;
      const t = Math.min(1, Math.max(0, dot / len));
      const step = Math.floor(t * levels + 0.5);
      const f = step / levels;
      const penalty = spread * d2(palLab, a * 3, palLab, b * 3) * f * (1 - f);
      if (!(penalty < price)) continue;
      for (let k = 0; k < 3; k++) mixed[k] = palLinear[a * 3 + k] + f * (palLinear[b * 3 + k] - palLinear[a * 3 + k]);
      const p = d2(lab, 0, linearToLab(mixed[0], mixed[1], mixed[2]), 0) + penalty;
      if (p < price) {
        price = p;
        best = [a, b, f];
      }
    }
  }
  return best;
}

// The per-colour caches, emptied when their key changes.
let planKey = "";
const plans = new Map<string, number[]>();
let mixKey = "";
const mixes = new Map<string, [number, number, number]>();

const PLAN_METHODS = new Set(["bayer2", "bayer4", "bayer8", "blue"]);

function planSize(method: string): number {
  return method === "bayer2" ? 4 : method === "bayer8" ? 32 : 16;
}

export function patternLevels(method: string): number {
  return ditherPatterns.find((p) => p.value === method)?.levels ?? 16;
}

function threshold(method: string, wide: boolean, u: number, v: number): number {
  return wide ? wideThreshold(method, u, v) : squareThreshold(method, u, v);
}

function ordered(cells: PieceCells, req: DitherRequest, cands: readonly number[], px: readonly [number, number]): Uint8Array {
  const { gw, h, has } = cells;
  const out = new Uint8Array(gw * h).fill(255);
  const method = req.method;
  const amount = req.amount ?? 1;
  const spread = req.spread ?? 0.15;
  const wide = px[0] > px[1];
  const y0 = req.y0 ?? 0;
  const usePlan = PLAN_METHODS.has(method);
  const n = planSize(method);
  const levels = patternLevels(method);
  const key = `${usePlan ? n : levels}|${amount}|${spread}|${cands.join(",")}|${palKey}`;
  if (usePlan && key !== planKey) {
    planKey = key;
    plans.clear();
  }
  if (!usePlan && key !== mixKey) {
    mixKey = key;
    mixes.clear();
  }
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < gw; x++) {
      const g = y * gw + x;
      if (!has[g]) continue;
      const r = cells.rgb[g * 3];
      const gg = cells.rgb[g * 3 + 1];
      const b = cells.rgb[g * 3 + 2];
      const ck = `${r},${gg},${b}`;
      const colour: Vec3 = [toLinear(r), toLinear(gg), toLinear(b)];
      const t = threshold(method, wide, cells.fc0 + x, y0 + y);
      if (usePlan) {
        let plan = plans.get(ck);
        if (!plan) {
          plan = orderedPlan(colour, n, amount * 0.5, cands, spread);
          plans.set(ck, plan);
        }
        out[g] = plan[Math.min(plan.length - 1, Math.floor(t * plan.length))];
      } else {
        let mix = mixes.get(ck);
        if (!mix) {
          mix = pairMix(colour, levels, cands, spread);
          mixes.set(ck, mix);
        }
        out[g] = t < mix[2] ? mix[1] : mix[0];
      }
    }
  }
  return out;
}

export function ditherLocally(req: DitherRequest): Uint8Array {
  paletteForms(req.pal);
  const cands = candidatesOf(req.allowed);
  const cells = pieceCells(req);
  const px = req.px ?? [req.gx ?? 1, 1];
  let values: Uint8Array;
  if (isDiffusion(req.method)) values = diffuse(cells, req, cands, px);
  else if (isOrderedMethod(req.method)) values = ordered(cells, req, cands, px);
  else {
    values = new Uint8Array(cells.gw * cells.h).fill(255);
    const seen = new Map<string, number>();
    const lab: Vec3 = [0, 0, 0];
    for (let g = 0; g < values.length; g++) {
      if (!cells.has[g]) continue;
      const r = Math.round(cells.rgb[g * 3]);
      const gg = Math.round(cells.rgb[g * 3 + 1]);
      const b = Math.round(cells.rgb[g * 3 + 2]);
      const k = (r << 16) | (gg << 8) | b;
      const key = String(k);
      let c = seen.get(key);
      if (c === undefined) {
        linearToLab(toLinear(r), toLinear(gg), toLinear(b), lab);
        c = nearestLab(lab, 0, cands);
        seen.set(key, c);
      }
      values[g] = c;
    }
  }
  return expand(cells, values, req.w, req.h);
}

// ---- The back end's dither ----

export const ditherStats = { calls: 0, totalMs: 0, lastMs: 0, backendMs: 0 };

export function pieceCellLimits(pic: PictureRecord, req: DitherRequest): CellLimits | null {
  if (toolsStore.getState().cellMode === "allow") return null;
  const rule = cellLimits(pic);
  if (!rule || rule.shared || rule.nShared || rule.ks || rule.fs || rule.legal) return null;
  if ((req.gx ?? 1) !== 1 || req.col) return null;
  return rule;
}

export interface BackendRequest {
  args: Record<string, unknown>;
  body: Uint8Array;
  area: [number, number, number, number];
}

// The request "dither_piece" is sent for a piece: the groups' rectangle,
// widened to whole cells with the cell limits, whose other pixels inside the
// picture are context in their current colours.
export function backendRequest(req: DitherRequest, pic: PictureRecord, cells: PieceCells = pieceCells(req)): BackendRequest {
  const limits = pieceCellLimits(pic, req);
  const y0 = req.y0 ?? 0;
  let ax = cells.fc0;
  let ay = y0;
  let ax1 = cells.fc0 + cells.gw;
  let ay1 = y0 + cells.h;
  if (limits) {
    ax = Math.floor(ax / limits.cw) * limits.cw;
    ay = Math.floor(ay / limits.ch) * limits.ch;
    ax1 = Math.ceil(ax1 / limits.cw) * limits.cw;
    ay1 = Math.ceil(ay1 / limits.ch) * limits.ch;
  }
  const aw = ax1 - ax;
  const ah = ay1 - ay;
  const p = aw * ah;
  const orderedMethod = isOrderedMethod(req.method);
  const body = new Uint8Array(p * 13 + (orderedMethod ? p * 4 : 0));
  const view = new DataView(body.buffer);
  const px = req.px ?? [req.gx ?? 1, 1];
  const wide = px[0] > px[1];
  for (let y = 0; y < ah; y++) {
    for (let x = 0; x < aw; x++) {
      const i = y * aw + x;
      const gx = ax + x - cells.fc0;
      const gy = ay + y - y0;
      let mark = 0;
      let rgb: readonly number[] = [0, 0, 0];
      if (gx >= 0 && gx < cells.gw && gy >= 0 && gy < cells.h && cells.has[gy * cells.gw + gx]) {
        const g = gy * cells.gw + gx;
        mark = 1;
        rgb = [cells.rgb[g * 3], cells.rgb[g * 3 + 1], cells.rgb[g * 3 + 2]];
      } else if (limits && ax + x < pic.w && ay + y < pic.h && ax + x >= 0 && ay + y >= 0) {
        mark = 2;
        rgb = req.pal[pic.shown[(ay + y) * pic.w + ax + x] & 15] ?? [0, 0, 0];
      }
      for (let k = 0; k < 3; k++) view.setFloat32((i * 3 + k) * 4, rgb[k], true);
      body[p * 12 + i] = mark;
      if (orderedMethod) view.setFloat32(p * 13 + i * 4, threshold(req.method, wide, ax + x, ay + y), true);
    }
  }
  let mask = 0;
  req.allowed.forEach((on, c) => {
    if (on) mask |= 1 << c;
  });
  const args: Record<string, unknown> = {
    w: aw,
    h: ah,
    method: isDiffusion(req.method) ? req.method : orderedMethod ? "ordered" : "nearest",
    amount: req.amount ?? 1,
    px: [Math.max(1, Math.round(px[0])), Math.max(1, Math.round(px[1]))],
    palette: Array.from({ length: 16 }, (_, c) => (req.pal[c] ?? [0, 0, 0]).map((v) => Math.round(v))),
    allowed: mask,
    spread: req.spread ?? 0.15,
  };
  if (orderedMethod) {
    args.levels = patternLevels(req.method);
    args.map = req.method;
  }
  if (limits) args.cells = { cw: limits.cw, ch: limits.ch, n: limits.limit, free: limits.free };
  return { args, body, area: [ax, ay, aw, ah] };
}

export async function ditherOnBackend(req: DitherRequest, pic: PictureRecord): Promise<Uint8Array | null> {
  const cells = pieceCells(req);
  const { args, body, area } = backendRequest(req, pic, cells);
  const t0 = performance.now();
  try {
    // The piece, its palette and its cells travel with the request, so it
    // needs no place among the document's queued commands.
    const reply = await callBackend("dither_piece", args, body);
    const ms = performance.now() - t0;
    ditherStats.calls += 1;
    ditherStats.totalMs += ms;
    ditherStats.lastMs = ms;
    ditherStats.backendMs = Number((reply.json as { ms?: number })?.ms ?? 0);
    const [ax, ay, aw] = area;
    const y0 = req.y0 ?? 0;
    const values = new Uint8Array(cells.gw * cells.h).fill(255);
    for (let g = 0; g < values.length; g++) {
      if (!cells.has[g]) continue;
      const gx = g % cells.gw;
      const gy = (g - gx) / cells.gw;
      const v = reply.bytes[(gy + y0 - ay) * aw + (gx + cells.fc0 - ax)];
      values[g] = v === undefined ? 255 : v & 15;
    }
    return expand(cells, values, req.w, req.h);
  } catch {
    // The caller keeps the page's own result.
    return null;
  }
}
