// The generated fill style: the generator table, each generator's
// parameters and scale (its defaults, the charset scale, the scale snapped
// so its repeat fits the colour cells), the field it makes and the cache of
// fields, the mapping of a field through the ramp (with "Keep to the cell",
// which chooses per colour cell the ramp colours it may hold), the colour
// at a pixel, and the recolour estimate of the editor's warning.
//
// A field counts in the format's own pixels from the picture's top left
// corner, except on tied pictures, where it counts in picture columns.

import type { FillStyle, GenSpec } from "../../app/toolsStore";
import { cellPlan, fillGrid } from "../../paint/fillGrid";
import { rampPosition } from "../fillStyle";
import { mixPatternName, thresholdAt } from "../../paint/thresholds";
import { lcm, mod, type GenField, type GenGeometry } from "./genHelpers";
import { GENERATOR_META, type GenMeta } from "./genTable";
import { LINE_GENERATORS, type GenCode, type Pitch } from "./lineGenerators";
import { SCATTER_GENERATORS } from "./scatterGenerators";

export type GeneratorDef = GenMeta & GenCode;

const CODE = new Map([...LINE_GENERATORS, ...SCATTER_GENERATORS].map((g) => [g.id, g]));

export const GENERATORS: readonly GeneratorDef[] = GENERATOR_META.map((m) => ({ ...m, ...CODE.get(m.id)! }));

const BY_ID = new Map(GENERATORS.map((g) => [g.id, g]));

export function generatorById(id: string | undefined): GeneratorDef {
  return (id !== undefined && BY_ID.get(id)) || GENERATORS[0];
}

export interface GenValues {
  scale: number;
  a: number;
  b: number;
}

export function throughRamp(spec: GenSpec): boolean {
  return !!spec.ramp && generatorById(spec.id).ramp;
}

export function keepsToCell(spec: GenSpec): boolean {
  return throughRamp(spec) && spec.keep !== false && cellPlan().cell !== null;
}

export function defaultScale(gen: GeneratorDef, ax: number, ramp: boolean): number {
  const { min, max, def, wide } = gen.scale;
  const base = ax > 1 && wide !== undefined ? wide : Math.max(min, Math.round(def / ax));
  if (!ramp || gen.scale.ramp === undefined) return base;
  return Math.min(max, Math.max(min, Math.round((gen.scale.ramp * base) / def)));
}

function pitchOf(gen: GeneratorDef, scale: number, a: number, b: number, ax: number): Pitch | null {
  return gen.pitch ? gen.pitch(scale, a, b, ax) : null;
}

// The scale whose repeat is a charset cell exactly, else the largest whose
// repeat divides it, else none.
function charsetScale(gen: GeneratorDef, a: number, b: number, cell: [number, number], ax: number): number | null {
  if (!gen.pitch) return null;
  let divides: number | null = null;
  for (let s = gen.scale.min; s <= gen.scale.max; s++) {
    const [px, py] = gen.pitch(s, a, b, ax);
    if ((px === null || px === cell[0]) && (py === null || py === cell[1])) return s;
    if ((px === null || cell[0] % px === 0) && (py === null || cell[1] % py === 0)) divides = s;
  }
  return divides;
}

type GenSet = { scale?: unknown; a?: unknown; b?: unknown };

function numberOr(v: unknown, fallback: number): number {
  return typeof v === "number" && Number.isFinite(v) ? v : fallback;
}

export function generatorParams(spec: GenSpec, id: string = spec.id, ax: number = fillGrid.ax): GenValues {
  const gen = generatorById(id);
  const set = (spec.sets?.[gen.id] ?? {}) as GenSet;
  const a = numberOr(set.a, gen.a?.def ?? 0);
  const b = numberOr(set.b, gen.b?.def ?? 0);
  let scale = typeof set.scale === "number" && Number.isFinite(set.scale) ? set.scale : null;
  if (scale === null) {
    const plan = cellPlan();
    if (plan.charset && plan.cell) scale = charsetScale(gen, a, b, plan.cell, ax);
  }
  if (scale === null) scale = defaultScale(gen, ax, !!spec.ramp && gen.ramp);
  return { scale, a, b };
}

function fits(p: number | null, c: number): boolean {
  return p === null || p % c === 0 || c % p === 0;
}

export function alignedScales(gen: GeneratorDef, params: GenValues, cell: [number, number] | null, ax: number): number[] {
  const all: number[] = [];
  for (let s = gen.scale.min; s <= gen.scale.max; s++) all.push(s);
  if (!cell || !gen.pitch) return all;
  const fit = all.filter((s) => {
    const [px, py] = pitchOf(gen, s, params.a, params.b, ax)!;
    return fits(px, cell[0]) && fits(py, cell[1]);
  });
  return fit.length ? fit : all;
}

export function alignedScale(gen: GeneratorDef, params: GenValues, cell: [number, number] | null, ax: number, align: boolean): number {
  if (!align || !cell || !gen.pitch) return params.scale;
  let best = params.scale;
  let bestD = Infinity;
  for (const s of alignedScales(gen, params, cell, ax)) {
    const d = Math.abs(s - params.scale);
    if (d < bestD || (d === bestD && s > best)) {
      best = s;
      bestD = d;
    }
  }
  return best;
}

// Tied pictures count the field in picture columns: three format pixels on
// four columns.
function toPictureColumns(n: number): number {
  return Math.ceil(n / 3) * 4;
}

function fieldCell(c: [number, number] | null): [number, number] | null {
  if (!c) return null;
  return fillGrid.tie ? [toPictureColumns(c[0]), c[1]] : c;
}

export function genGeometry(spec: GenSpec, n: number): GenGeometry {
  const tie = fillGrid.tie;
  const plan = cellPlan();
  const format = fillGrid.cell;
  let cell: [number, number] | null = null;
  if (keepsToCell(spec) && plan.cell) cell = format ? [lcm(plan.cell[0], format[0]), lcm(plan.cell[1], format[1])] : plan.cell;
  else if (spec.align) cell = format;
  return {
    ax: tie ? 1 : fillGrid.ax,
    pw: tie ? toPictureColumns(fillGrid.pw) : fillGrid.pw,
    ph: fillGrid.ph,
    cell: fieldCell(cell),
    n,
  };
}

// A field through the ramp: per cell the lower and the upper ramp level and
// the fraction between them.
export interface RampField {
  w: number;
  h: number;
  lo: Uint8Array;
  hi: Uint8Array;
  frac: Float64Array;
}

export type AnyField = (GenField & { ramp?: false }) | (RampField & { ramp: true });

// ---- The cache ----

const FIELDS_HELD = 48;
const fields = new Map<string, AnyField>();
const memo = new WeakMap<FillStyle, { ver: number; field: AnyField }>();

export function generatedField(style: FillStyle): AnyField {
  const held = memo.get(style);
  if (held && held.ver === fillGrid.ver) return held.field;
  const spec = style.gen;
  const gen = generatorById(spec.id);
  const params = generatorParams(spec);
  const ramp = throughRamp(spec);
  const n = ramp ? style.ramp.length : 2;
  const geo = genGeometry(spec, n);
  const scale = alignedScale(gen, params, spec.align ? fieldCell(fillGrid.cell) : null, geo.ax, spec.align);
  const keep = ramp && keepsToCell(spec);
  const plan = cellPlan();
  const parts: unknown[] = [gen.id, scale, params.a, params.b, spec.seed, geo.ax, geo.pw, geo.ph, geo.cell ? geo.cell.join("x") : "", fillGrid.tie];
  if (ramp) {
    parts.push(style.ramp.join(","), style.cycles, style.offset, style.bias, style.repeat, !!spec.invert);
    if (keep) parts.push(String(plan.cell), plan.limit, plan.free);
  }
  const key = JSON.stringify(parts);
  let field = fields.get(key);
  if (!field) {
    const made = gen.make({ s: scale, a: params.a, b: params.b, seed: spec.seed }, geo, ramp);
    field = ramp ? { ...mapThroughRamp(made, style, keep ? fieldCell(plan.cell) : null, plan.limit, plan.free), ramp: true } : made;
    if (fields.size >= FIELDS_HELD) fields.delete(fields.keys().next().value!);
    fields.set(key, field);
  }
  memo.set(style, { ver: fillGrid.ver, field });
  return field;
}

// For tests: the cache starts empty.
export function clearGeneratedFields(): void {
  fields.clear();
}

// ---- Through the ramp ----

export function mapThroughRamp(made: GenField, style: FillStyle, cell: [number, number] | null, limit: number, free: number): RampField {
  const { w, h } = made;
  const n = Math.max(1, style.ramp.length);
  const size = w * h;
  const L = new Float64Array(size);
  for (let i = 0; i < size; i++) {
    let v = made.vals ? made.vals[i] : made.bits![i];
    if (style.gen.invert) v = 1 - v;
    L[i] = rampPosition(style, v) * (n - 1);
  }
  const lo = new Uint8Array(size);
  const hi = new Uint8Array(size);
  const frac = new Float64Array(size);
  const whole = cell !== null && w % cell[0] === 0 && h % cell[1] === 0;
  if (!whole || n === 1) {
    for (let i = 0; i < size; i++) {
      const l = Math.min(Math.max(0, n - 2), Math.floor(L[i]));
      lo[i] = l;
      hi[i] = Math.min(n - 1, l + 1);
      frac[i] = L[i] - l;
    }
    return { w, h, lo, hi, frac };
  }
  const [cw, ch] = cell;
  const positions = new Float64Array(cw * ch);
  for (let cy = 0; cy < h; cy += ch) {
    for (let cx = 0; cx < w; cx += cw) {
      let m = 0;
      for (let y = cy; y < cy + ch; y++) for (let x = cx; x < cx + cw; x++) positions[m++] = L[y * w + x];
      const sorted = positions.slice(0, m).sort();
      const levels = chooseCellLevels(sorted, n, limit, style.ramp, free);
      for (let y = cy; y < cy + ch; y++) {
        for (let x = cx; x < cx + cw; x++) {
          const i = y * w + x;
          let k = -1;
          for (let t = 0; t < levels.length && levels[t] <= L[i]; t++) k = t;
          const l = k < 0 ? levels[0] : levels[k];
          const u = k < 0 ? (levels.length > 1 ? levels[1] : l) : k + 1 < levels.length ? levels[k + 1] : l;
          lo[i] = l;
          hi[i] = u;
          frac[i] = u === l ? 0 : Math.min(1, Math.max(0, (L[i] - l) / (u - l)));
        }
      }
    }
  }
  return { w, h, lo, hi, frac };
}

// The ramp levels one colour cell keeps: at most `limit` colours besides the
// free ones, chosen to leave the least error over the cell's sorted level
// positions S, where a position between two kept levels costs what the
// dither between them leaves.
export function chooseCellLevels(S: Float64Array, n: number, limit: number, ramp: readonly number[], free: number): number[] {
  const m = S.length;
  const p1 = new Float64Array(m + 1);
  const p2 = new Float64Array(m + 1);
  for (let i = 0; i < m; i++) {
    p1[i + 1] = p1[i] + S[i];
    p2[i + 1] = p2[i] + S[i] * S[i];
  }
  // below[L]: how many positions lie under level L.
  const below = new Int32Array(n + 1);
  for (let L = 0, i = 0; L <= n; L++) {
    while (i < m && S[i] < L) i++;
    below[L] = i;
  }
  const cost = (J: readonly number[]): number => {
    const k = J.length;
    const a0 = below[J[0]];
    let c = a0 * J[0] * J[0] - 2 * J[0] * p1[a0] + p2[a0];
    for (let t = 0; t + 1 < k; t++) {
      const p = J[t];
      const q = J[t + 1];
      const i0 = below[p];
      const i1 = below[q];
      const cnt = i1 - i0;
      c += (-(p2[i1] - p2[i0]) + (p + q) * (p1[i1] - p1[i0]) - p * q * cnt) / 16;
    }
    const last = J[k - 1];
    const i0 = below[last];
    const cnt = m - i0;
    c += p2[m] - p2[i0] - 2 * last * (p1[m] - p1[i0]) + cnt * last * last;
    return c;
  };
  const first = Math.max(0, Math.floor(S[0]));
  const lastLevel = Math.min(n - 1, Math.ceil(S[m - 1]));
  const freeLevels: number[] = [];
  const groups: number[][] = [];
  const groupOf = new Map<number, number[]>();
  for (let L = first; L <= lastLevel; L++) {
    const colour = ramp[L];
    if ((free >> colour) & 1) {
      freeLevels.push(L);
      continue;
    }
    let g = groupOf.get(colour);
    if (!g) {
      g = [];
      groupOf.set(colour, g);
      groups.push(g);
    }
    g.push(L);
  }
  let best: number[];
  let bestCost: number;
  if (freeLevels.length) {
    best = freeLevels;
    bestCost = cost(freeLevels);
  } else {
    best = [Math.min(n - 1, Math.max(0, Math.round(S[m >> 1])))];
    bestCost = Infinity;
  }
  const chosen: number[] = [];
  const visit = (from: number) => {
    for (let g = from; g < groups.length; g++) {
      chosen.push(g);
      const set = [...freeLevels];
      for (const c of chosen) set.push(...groups[c]);
      set.sort((p, q) => p - q);
      const c = cost(set);
      if (c < bestCost - 1e-9) {
        best = set;
        bestCost = c;
      }
      if (chosen.length < limit) visit(g + 1);
      chosen.pop();
    }
  };
  visit(0);
  return best;
}

// ---- The colour at a pixel ----

// Whether format row v lies in a tied row: the whole picture tied, or the
// band holds picture row v x gy.
function tiedRow(v: number): boolean {
  if (fillGrid.tie) return true;
  const b = fillGrid.band;
  const y = v * fillGrid.gy;
  return !!b && y >= b[0] && y < b[1];
}

// The colour the generated style paints at format pixel (u, v), or -1.
export function generatedColorAt(style: FillStyle, u: number, v: number, primary: number, secondary: number): number {
  const field = generatedField(style);
  const tied = tiedRow(v);
  let c = u;
  let k = -1;
  if (tied) {
    const w3 = Math.floor(u / 3);
    k = u - w3 * 3;
    c = w3 * 4 + k;
  }
  const row = mod(v, field.h) * field.w;
  const at = (col: number) => row + mod(col, field.w);
  if (field.ramp) {
    const n = style.ramp.length;
    if (n === 0) return -1;
    if (n === 1) return style.ramp[0];
    const i = at(c);
    return field.frac[i] > thresholdAt(style.dither, u, v) ? style.ramp[field.hi[i]] : style.ramp[field.lo[i]];
  }
  let on: boolean;
  if (field.bits) {
    on = field.bits[at(c)] === 1;
    if (tied && k === 2) {
      const second = field.bits[at(c + 1)] === 1;
      if (second !== on && (field.bits[at(c - 1)] === 1) === on) on = second;
    }
  } else on = field.vals![at(c)] > thresholdAt(mixPatternName(style.dither), u, v);
  if (style.gen.invert) on = !on;
  if (on) return primary;
  return style.gen.clear ? -1 : secondary;
}

// ---- The recolour estimate ----

const shares = new WeakMap<AnyField, { key: string; share: number }>();

// The share of the picture's pixels that would leave their colour cells
// over the limit: only through the ramp without "Keep to the cell", and
// only when the plan has a cell.
export function recolorShare(style: FillStyle): number {
  const spec = style.gen;
  const plan = cellPlan();
  if (!throughRamp(spec) || keepsToCell(spec) || !plan.cell) return 0;
  const field = generatedField(style);
  const key = `${style.dither}|${fillGrid.ver}`;
  const held = shares.get(field);
  if (held && held.key === key) return held.share;
  const [cw, ch] = plan.cell;
  const counts = new Uint32Array(16);
  let over = 0;
  let total = 0;
  for (let cy = 0; cy + ch <= fillGrid.ph; cy += ch) {
    for (let cx = 0; cx + cw <= fillGrid.pw; cx += cw) {
      counts.fill(0);
      for (let v = cy; v < cy + ch; v++) {
        for (let u = cx; u < cx + cw; u++) {
          const c = generatedColorAt(style, u, v, 0, 0);
          if (c >= 0 && !((plan.free >> c) & 1)) counts[c]++;
        }
      }
      const sorted = [...counts].sort((p, q) => q - p);
      for (let i = 0; i < 16; i++) {
        total += sorted[i];
        if (i >= plan.limit) over += sorted[i];
      }
    }
  }
  const share = total ? over / total : 0;
  shares.set(field, { key, share });
  return share;
}
