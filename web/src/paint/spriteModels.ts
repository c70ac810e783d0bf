// The per-pixel models of the formats whose sprites decide what a pixel may
// show: the sprite grid of the FLI-with-sprites formats and the hires
// bitmap cells under sprites. Each answers the cell guard's take and force
// for one pixel through the badness of the pixel's unit (0 = showable).

import type { PictureRecord } from "../app/types";
import { popcount } from "./bits";
import { currentColour } from "./cellRules";
import { spriteShows, type SpriteCover } from "./spriteCover";

export interface FliSpriteGrid {
  hires: boolean;
  w: number;
  bg: number;
  s0: Uint16Array;
  blk: Uint16Array;
}

const gridCache = new WeakMap<PictureRecord, FliSpriteGrid | null>();

export function fliSpriteGrid(pic: PictureRecord): FliSpriteGrid | null {
  if (gridCache.has(pic)) return gridCache.get(pic)!;
  const r = pic.report;
  let out: FliSpriteGrid | null = null;
  if (r && Array.isArray(r.bands) && Array.isArray(r.owns) && Array.isArray(r.shared)) {
    const hires = r.kind === "hires";
    if (pic.h === 200 && pic.w === (hires ? 320 : 160)) {
      const shared = ((1 << (r.shared[0] & 15)) | (1 << (r.shared[1] & 15))) & 0xffff;
      const bandOf = (col: number, line: number) => {
        for (let i = 0; i < r.bands.length; i++) {
          const [c, first] = r.bands[i];
          if (c === col && line >= first && line < first + 42) return i;
        }
        return -1;
      };
      const s0 = new Uint16Array(100);
      const blk = new Uint16Array(100 * 72);
      for (let h = 0; h < 100; h++) {
        const line = 2 * h;
        const b0 = bandOf(0, line);
        s0[h] = shared | (b0 >= 0 ? 1 << (r.owns[b0] & 15) : 0);
        for (let b = 0; b < 72; b++) {
          const band = bandOf(1 + Math.floor(b / 12), line);
          let m = shared;
          const last = band >= 0 && line - r.bands[band][1] === 40;
          if (band >= 0 && !((b === 70 || b === 71) && last)) m |= 1 << (r.owns[band] & 15);
          blk[h * 72 + b] = m;
        }
      }
      out = { hires, w: pic.w, bg: typeof r.bg === "number" ? r.bg & 15 : 0, s0, blk };
    }
  }
  gridCache.set(pic, out);
  return out;
}

interface Block {
  px: number[];
  spr: number;
}

export type FliUnit =
  | { kind: "spr0"; px: number[]; spr: number }
  | { kind: "hires"; blocks: Block[] }
  | { kind: "koala"; cells: Block[][] };

type Cost = (pixel: number, colour: number) => number;

// The per-pixel colour model both sprite models share: every pixel's current
// colour and a cache of each unit's badness.
abstract class PixelModel {
  readonly w: number;
  readonly h: number;
  readonly cur: Uint8Array;
  protected bad: Int32Array;

  constructor(pic: PictureRecord, units: number) {
    this.w = pic.w;
    this.h = pic.h;
    this.cur = new Uint8Array(pic.w * pic.h);
    for (let i = 0; i < this.cur.length; i++) this.cur[i] = currentColour(pic, i) & 15;
    this.bad = new Int32Array(units).fill(-1);
  }

  abstract unitOf(pixel: number): number;
  abstract badness(unit: number): number;

  badNow(unit: number): number {
    if (this.bad[unit] < 0) this.bad[unit] = this.badness(unit);
    return this.bad[unit];
  }

  take(pixel: number, colour: number, strict = false): boolean {
    if (this.cur[pixel] === colour && !strict) return true;
    const u = this.unitOf(pixel);
    const before = this.badNow(u);
    const old = this.cur[pixel];
    this.cur[pixel] = colour;
    const after = this.badness(u);
    if (after === 0 || (!strict && after <= before)) {
      this.bad[u] = after;
      return true;
    }
    this.cur[pixel] = old;
    return false;
  }

  force(pixel: number, colour: number): void {
    this.cur[pixel] = colour & 15;
    this.bad[this.unitOf(pixel)] = -1;
  }

  protected maskOf(pixels: number[]): number {
    let m = 0;
    for (const i of pixels) m |= 1 << this.cur[i];
    return m;
  }
}

export class FliSpriteModel extends PixelModel {
  readonly m: FliSpriteGrid;
  private readonly units = new Map<number, FliUnit>();

  constructor(pic: PictureRecord, grid: FliSpriteGrid) {
    super(pic, 5200);
    this.m = grid;
  }

  unitOf(pixel: number): number {
    const x = pixel % this.w;
    const y = Math.floor(pixel / this.w);
    if (this.m.hires) return x < 24 ? (y >> 1) * 12 + (x >> 1) : 1200 + Math.min(y >> 1, 98) * 40 + (x >> 3);
    return x < 12 ? (y >> 1) * 12 + x : 1200 + (y >> 3) * 40 + (x >> 2);
  }

  unit(u: number): FliUnit {
    let out = this.units.get(u);
    if (!out) this.units.set(u, (out = this.buildUnit(u)));
    return out;
  }

  pixels(u: number): number[] {
    const unit = this.unit(u);
    if (unit.kind === "spr0") return unit.px;
    if (unit.kind === "hires") return unit.blocks.flatMap((b) => b.px);
    return unit.cells.flatMap((c) => c.flatMap((b) => b.px));
  }

  mask(pixels: number[]): number {
    return this.maskOf(pixels);
  }

  canShow(pixel: number, colour: number): boolean {
    const u = this.unitOf(pixel);
    if (u >= 1200) return true;
    const y = Math.floor(pixel / this.w);
    return (this.m.s0[y >> 1] & (1 << colour)) !== 0;
  }

  private rect(x0: number, y0: number, w: number, h: number): number[] {
    const out: number[] = [];
    for (let y = y0; y < Math.min(y0 + h, this.h); y++) for (let x = x0; x < Math.min(x0 + w, this.w); x++) out.push(y * this.w + x);
    return out;
  }

  private buildUnit(u: number): FliUnit {
    const m = this.m;
    if (u < 1200) {
      const pair = Math.floor(u / 12);
      const col = u % 12;
      return m.hires
        ? { kind: "spr0", px: this.rect(col * 2, pair * 2, 2, 2), spr: m.s0[pair] }
        : { kind: "spr0", px: this.rect(col, pair * 2, 1, 2), spr: m.s0[pair] };
    }
    const k = u - 1200;
    const row = Math.floor(k / 40);
    const col = k % 40;
    if (m.hires) {
      const x0 = col * 8;
      const lines = row === 98 ? [196, 198] : [row * 2];
      const blocks: Block[] = [];
      for (const y of lines) {
        if (x0 >= 312) blocks.push({ px: this.rect(x0, y, 8, 2), spr: 0 });
        else for (const half of [0, 4]) blocks.push({ px: this.rect(x0 + half, y, 4, 2), spr: m.blk[(y >> 1) * 72 + ((x0 + half - 24) >> 2)] });
      }
      return { kind: "hires", blocks };
    }
    const x0 = col * 4;
    const y0 = row * 8;
    const cells: Block[][] = [];
    const starts = y0 === 192 ? [[192], [194], [196, 198]] : [[y0], [y0 + 2], [y0 + 4], [y0 + 6]];
    for (const pairLines of starts) {
      const blocks: Block[] = [];
      for (const y of pairLines) {
        for (const half of [0, 2]) {
          const b = (x0 + half - 12) >> 1;
          blocks.push({ px: this.rect(x0 + half, y, 2, 2), spr: b < 72 ? m.blk[(y >> 1) * 72 + b] : 0 });
        }
      }
      cells.push(blocks);
    }
    return { kind: "koala", cells };
  }

  badness(u: number): number {
    const unit = this.unit(u);
    if (unit.kind === "spr0") {
      const c = this.maskOf(unit.px);
      if (c === 0) return 0;
      return popcount(c) - (c & unit.spr ? 1 : 0);
    }
    if (unit.kind === "hires") {
      const masks = unit.blocks.map((b) => this.maskOf(b.px));
      let all = 0;
      for (const m of masks) all |= m;
      const choices = [-1, ...bitsOf(all)];
      let best = Infinity;
      for (const d of choices) {
        for (const e of choices) {
          let total = 0;
          unit.blocks.forEach((b, i) => {
            const rem = d >= 0 ? masks[i] & ~(1 << d) : masks[i];
            if (!rem) return;
            total += popcount(rem) - ((e >= 0 && rem & (1 << e)) || rem & b.spr ? 1 : 0);
          });
          best = Math.min(best, total);
        }
      }
      return best;
    }
    const bg = this.m.bg;
    const unions = unit.cells.map((cell) => {
      let m = 0;
      for (const b of cell) {
        const bm = this.maskOf(b.px);
        if (popcount(bm) === 1 && bm & b.spr) continue;
        m |= bm;
      }
      return m & ~(1 << bg);
    });
    let best = Infinity;
    for (let c = 0; c < 16; c++) {
      if (c === bg) continue;
      let sum = 0;
      for (const m of unions) sum += Math.max(0, popcount(m & ~(1 << c)) - 2);
      best = Math.min(best, sum);
    }
    return best;
  }

  // The cheapest legal colouring of a whole unit. The pixels' costs sit in
  // one flat table (16 a pixel, in the unit's own pixel order); the block
  // prices of colour pairs are tables too, so the search over candidate
  // pairs only adds up numbers.
  solve(u: number, cost: Cost): Map<number, number> {
    const unit = this.unit(u);
    const pixels = this.pixels(u);
    const n = pixels.length;
    const costs = new Float64Array(n * 16);
    const at = new Map<number, number>();
    const candidates: number[] = [];
    for (let k = 0; k < n; k++) {
      const i = pixels[k];
      at.set(i, k);
      let best = 0;
      for (let c = 0; c < 16; c++) {
        const v = cost(i, c);
        costs[k * 16 + c] = v;
        if (v < costs[k * 16 + best]) best = c;
      }
      if (!candidates.includes(best)) candidates.push(best);
    }
    const local = (px: number[]) => px.map((i) => at.get(i)!);
    const price = (ks: number[], c: number) => {
      let s = 0;
      for (const k of ks) s += costs[k * 16 + c];
      return s;
    };
    const out = new Map<number, number>();
    if (unit.kind === "spr0") {
      const spr = bitsOf(unit.spr);
      const ks = local(unit.px);
      let pick = spr.length ? spr[0] : 0;
      let p = price(ks, pick);
      for (const c of spr) {
        const q = price(ks, c);
        if (q < p) {
          p = q;
          pick = c;
        }
      }
      for (const i of unit.px) out.set(i, pick);
      return out;
    }
    if (unit.kind === "hires") {
      // Per block, the price of every pair of colours: each pixel the
      // cheaper of the two.
      const blocks = unit.blocks.map((b) => {
        const ks = local(b.px);
        const pair = new Float64Array(256);
        for (let x = 0; x < 16; x++) {
          for (let y = x; y < 16; y++) {
            let s = 0;
            for (const k of ks) s += Math.min(costs[k * 16 + x], costs[k * 16 + y]);
            pair[x * 16 + y] = s;
            pair[y * 16 + x] = s;
          }
        }
        return { ks, pair, spr: bitsOf(b.spr) };
      });
      let best = Infinity;
      let fgBest = candidates[0];
      let seconds: number[] = [];
      const picks: number[] = new Array(blocks.length);
      for (const fg of candidates) {
        for (const second of candidates) {
          let total = 0;
          for (let j = 0; j < blocks.length; j++) {
            const b = blocks[j];
            let s = second;
            let p = b.pair[fg * 16 + second];
            for (const c of b.spr) {
              const q = b.pair[fg * 16 + c];
              if (q < p) {
                p = q;
                s = c;
              }
            }
            total += p;
            picks[j] = s;
          }
          if (total < best) {
            best = total;
            fgBest = fg;
            seconds = picks.slice();
          }
        }
      }
      unit.blocks.forEach((b, j) => {
        for (const i of b.px) {
          const k = at.get(i)!;
          out.set(i, costs[k * 16 + fgBest] <= costs[k * 16 + seconds[j]] ? fgBest : seconds[j]);
        }
      });
      return out;
    }
    const bg = this.m.bg;
    // Per block: its pixels, its best single sprite colour and that price.
    const cells = unit.cells.map((cell) =>
      cell.map((b) => {
        const ks = local(b.px);
        let pick = -1;
        let p = Infinity;
        for (const c of bitsOf(b.spr)) {
          const q = price(ks, c);
          if (q < p) {
            p = q;
            pick = c;
          }
        }
        return { b, ks, sc: pick, sp: p };
      }),
    );
    // The price of a block when each pixel takes the cheapest of the
    // background, the colour-RAM colour r and the pair (a, b).
    const listPrice = (ks: number[], r: number, a: number, b: number) => {
      let s = 0;
      for (const k of ks) {
        const o = k * 16;
        s += Math.min(costs[o + bg], costs[o + r], costs[o + a], costs[o + b]);
      }
      return s;
    };
    let rams = candidates.filter((c) => c !== bg);
    if (rams.length === 0) rams = [bg === 0 ? 1 : 0];
    const nc = candidates.length;
    let best = Infinity;
    let plan: { r: number; pairs: [number, number][] } = { r: rams[0], pairs: [] };
    for (const r of rams) {
      let total = 0;
      const pairs: [number, number][] = [];
      for (const cell of cells) {
        let cellBest = Infinity;
        let pa = candidates[0];
        let pb = candidates[0];
        for (let ai = 0; ai < nc; ai++) {
          const a = candidates[ai];
          for (let bi = ai; bi < nc; bi++) {
            const b = candidates[bi];
            let p = 0;
            for (const blk of cell) p += Math.min(blk.sp, listPrice(blk.ks, r, a, b));
            if (p < cellBest) {
              cellBest = p;
              pa = a;
              pb = b;
            }
          }
        }
        total += cellBest;
        pairs.push([pa, pb]);
      }
      if (total < best) {
        best = total;
        plan = { r, pairs };
      }
    }
    cells.forEach((cell, j) => {
      const list = [bg, plan.r, ...plan.pairs[j]];
      for (const blk of cell) {
        if (blk.sc >= 0 && blk.sp < listPrice(blk.ks, plan.r, plan.pairs[j][0], plan.pairs[j][1])) {
          for (const i of blk.b.px) out.set(i, blk.sc);
          continue;
        }
        for (const i of blk.b.px) {
          const o = at.get(i)! * 16;
          let pick = list[0];
          for (const c of list) if (costs[o + c] < costs[o + pick]) pick = c;
          out.set(i, pick);
        }
      }
    });
    return out;
  }
}

// Hires with sprites: the bitmap's 8 × 8 cell shows two colours, and a
// pixel a sprite covers may show that sprite's colours instead.
export class HiresSpriteCells extends PixelModel {
  readonly ks: SpriteCover;
  private readonly ncx: number;

  constructor(pic: PictureRecord, ks: SpriteCover) {
    const ncx = Math.ceil(pic.w / 8);
    super(pic, ncx * Math.ceil(pic.h / 8));
    this.ks = ks;
    this.ncx = ncx;
  }

  unitOf(pixel: number): number {
    return Math.floor(Math.floor(pixel / this.w) / 8) * this.ncx + Math.floor((pixel % this.w) / 8);
  }

  private mine(i: number): boolean {
    return spriteShows(this.ks, i, this.cur[i]);
  }

  badness(cell: number): number {
    const ks = this.ks;
    const x0 = (cell % this.ncx) * 8;
    const y0 = Math.floor(cell / this.ncx) * 8;
    const x1 = Math.min(x0 + 8, this.w);
    const y1 = Math.min(y0 + 8, this.h);
    const all = new Array<number>(16).fill(0);
    const bitmap = new Array<number>(16).fill(0);
    const wish = new Array<number>(16).fill(0);
    for (let y = y0; y < y1; y++) {
      for (let x = x0; x < x1; x++) {
        const i = y * this.w + x;
        all[this.cur[i]] += 1;
        if (!this.mine(i)) bitmap[this.cur[i]] += 1;
        const k = ks.cover[i];
        if (x % 2 === 0 && x + 1 < x1 && k >= 0 && ks.kinds[k] === "mc") {
          const a = this.mine(i);
          const b = this.mine(i + 1);
          if (a !== b) wish[this.cur[a ? i + 1 : i]] += 1;
          else if (a && b && this.cur[i] !== this.cur[i + 1]) {
            wish[this.cur[i]] += 0.5;
            wish[this.cur[i + 1]] += 0.5;
          }
        }
      }
    }
    const byCount = (counts: number[]) =>
      Array.from({ length: 16 }, (_, c) => c)
        .filter((c) => counts[c] > 0)
        .sort((a, b) => counts[b] - counts[a] || a - b);
    const two = byCount(bitmap).slice(0, 2);
    for (const c of byCount(wish)) if (two.length < 2 && !two.includes(c)) two.push(c);
    if (two.length === 0) two.push(byCount(all)[0] ?? 0);
    let b = two[0];
    let s = two[two.length - 1];
    if (two.length === 2 && wish[two[1]] > wish[two[0]]) [b, s] = [two[1], two[0]];
    let bad = 0;
    for (let y = y0; y < y1; y++) {
      for (let x = x0; x < x1; x++) {
        const i = y * this.w + x;
        const c = this.cur[i];
        const k = ks.cover[i];
        if (k < 0) {
          if (c !== b && c !== s) bad += 1;
        } else if (ks.kinds[k] === "hires") {
          if (c !== b && c !== s && c !== ks.colors[k][0]) bad += 1;
        } else if (x % 2 === 0 && x + 1 < x1) {
          const c2 = this.cur[i + 1];
          const ok = [s, ...ks.colors[k]].some((o) => (c === b || c === o) && (c2 === b || c2 === o));
          if (!ok) bad += 1;
        }
      }
    }
    return bad;
  }
}

function bitsOf(mask: number): number[] {
  const out: number[] = [];
  for (let c = 0; c < 16; c++) if (mask & (1 << c)) out.push(c);
  return out;
}
