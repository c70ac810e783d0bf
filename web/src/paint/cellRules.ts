// Cell rules and the cell guard: the open picture's cell limits as one
// record, and a live count of the colours in every cell that answers, one
// pixel at a time, whether a pixel may change from one colour to another.
// The back end checks the same limits again when it renders; this is the
// page's own, immediate check while the user paints.

import { formatInfo, mainStore } from "../app/mainStore";
import type { FormatEntry, PictureRecord, Settings } from "../app/types";
import { eachChoice, maskOf, popcount } from "./bits";
import { spriteCover, spriteShows, type SpriteCover } from "./spriteCover";
import { FliSpriteModel, HiresSpriteCells, fliSpriteGrid, type FliSpriteGrid } from "./spriteModels";

export interface CellLimits {
  cw: number;
  ch: number;
  limit: number;
  free: number;
  shared: number;
  nShared?: number;
  badline?: boolean;
  merge?: number;
  legal?: (mask: number) => boolean;
  ks?: SpriteCover;
  fs?: FliSpriteGrid;
  size?: string;
  why?: string;
  what: string;
}

// The formats whose rule waits for their report: the sprites of the
// bitmap-with-sprites pictures, the sprite grid of the FLI-with-sprites
// ones, the characters report.
const SPRITE_MODEL_FORMATS = new Set(["hiresfli", "koalafli", "hiresspr", "koalaspr"]);

const CHARACTER_FORMATS = new Set(["hireschars", "mcchars", "ecmchars"]);

// The cell limits of a picture with its settings and its format's catalogue
// entry; nothing where the format has no rule.
export function cellLimitsFor(
  pic: PictureRecord | null | undefined,
  settings: Settings | null | undefined,
  entry: FormatEntry | null | undefined,
): CellLimits | null {
  if (!pic || !settings || !entry) return null;
  const format = settings.format ?? "koala";
  const cells = settings.cells ?? {};
  const bg: number | null = typeof cells.bg === "number" ? cells.bg : pic.bg;
  const fixed: number | null = typeof cells.reserve === "number" ? cells.reserve : null;
  const report = pic.report;

  if (CHARACTER_FORMATS.has(format)) {
    if (!report || report.kind !== "chars") return null;
    const shared: (number | null)[] = Array.isArray(report.shared) ? report.shared : [];
    if (report.mode === "hires") {
      return {
        cw: 8,
        ch: 8,
        limit: 1,
        free: maskOf([shared[0]]),
        shared: 0,
        why: "the background and one color of its own",
        what: "a hires character (8 × 8: the background and one color of its own)",
      };
    }
    if (report.mode === "multi") {
      const sharedMask = maskOf(shared.slice(0, 3));
      return {
        cw: 4,
        ch: 8,
        limit: 1,
        free: sharedMask,
        shared: 0,
        legal: (m) => {
          const own = m & ~sharedMask;
          return popcount(own) <= 1 && (own & 0xff00) === 0;
        },
        why: "a multicolor cell’s own color is one of 0-7",
        what: "a multicolor character (4 × 8: the three shared colors and one of its own, 0-7)",
      };
    }
    const backgrounds = maskOf(shared.slice(0, 4));
    return {
      cw: 8,
      ch: 8,
      limit: 2,
      free: 0,
      shared: 0,
      legal: (m) => popcount(m) <= 1 || (popcount(m) === 2 && (m & backgrounds) !== 0),
      why: "one of the four backgrounds and one color",
      what: "an ECM character (8 × 8: one of the four backgrounds and one color of its own)",
    };
  }
  if (format === "koalaspr") {
    const ks = spriteCover(pic, format);
    if (!ks) return null;
    const limit = fixed !== null ? 2 : 3;
    return {
      cw: 8,
      ch: 8,
      limit,
      free: maskOf([bg, fixed]),
      shared: 0,
      ks,
      size: "4 × 8",
      what:
        fixed !== null
          ? "a Koala 4 × 8 cell (the background, the fixed color and 2 more; a sprite’s colors over it are free)"
          : "a Koala 4 × 8 cell (the background and 3 more; a sprite’s colors over it are free)",
    };
  }
  if (format === "hiresfli" || format === "koalafli") {
    const fs = fliSpriteGrid(pic);
    if (!fs) return null;
    return format === "hiresfli"
      ? {
          cw: 8,
          ch: 2,
          limit: 2,
          free: 0,
          shared: 0,
          fs,
          what: "a hires FLI 8 × 2 cell (2 colors; each 4 × 2 block one of them or a sprite’s color; x 0-23 the sprite’s colors only)",
        }
      : {
          cw: 4,
          ch: 2,
          limit: 3,
          free: 1 << fs.bg,
          shared: 4,
          fs,
          what: "a Koala FLI 4 × 2 cell (the background, 2 of its own and one per 4 × 8; a 2 × 2 block all one sprite color is free; x 0-11 the sprite’s colors only)",
        };
  }
  if (format === "hiresspr") {
    const ks = spriteCover(pic, format);
    if (!ks) return null;
    return {
      cw: 8,
      ch: 8,
      limit: 2,
      free: 0,
      shared: 0,
      ks,
      what: "a hires 8 × 8 cell (2 colors; a sprite’s colors over it are free)",
    };
  }

  const rule = entry.cells;
  if (rule.kind === "free" && rule.cw && rule.ch && rule.colors) {
    return {
      cw: rule.cw,
      ch: rule.ch,
      limit: rule.colors,
      free: 0,
      shared: 0,
      merge: format === "afli" ? 196 : undefined,
      what: `a ${entry.name} ${rule.cw} × ${rule.ch} cell`,
    };
  }
  if (rule.kind === "background" && rule.cw && rule.ch && rule.colors) {
    const limit = fixed !== null ? rule.colors - 1 : rule.colors;
    const withFixed = fixed !== null ? ", the fixed color" : "";
    return {
      cw: rule.cw,
      ch: rule.ch,
      limit,
      free: maskOf([bg, fixed]),
      shared: 0,
      what: `a ${rule.cw} × ${rule.ch} cell (the background${withFixed} and ${limit} more)`,
    };
  }
  if (format === "fli") {
    return {
      cw: 4,
      ch: 1,
      limit: 3,
      free: maskOf([bg]),
      shared: 8,
      merge: 196,
      what: "a multicolor FLI 4 × 1 cell (the background, 2 of its own and one per 4 × 8)",
    };
  }
  if (format === "koalascpu") {
    if (fixed !== null) {
      return {
        cw: 4,
        ch: 1,
        limit: 3,
        free: maskOf([fixed]),
        shared: 8,
        nShared: 2,
        badline: true,
        what: "a SuperCPU 4 × 1 cell (the fixed color, 2 per 4 × 8 and its own background; one background across a badline)",
      };
    }
    return {
      cw: 4,
      ch: 1,
      limit: 4,
      free: 0,
      shared: 8,
      nShared: 3,
      badline: true,
      what: "a SuperCPU 4 × 1 cell (3 colors per 4 × 8 and its own background; one background across a badline)",
    };
  }
  return null;
}

// The open picture's cell limits.
export function cellLimits(pic: PictureRecord | null | undefined): CellLimits | null {
  const settings = mainStore.getState().doc?.settings;
  return cellLimitsFor(pic, settings, formatInfo(settings?.format));
}

// The sentence shown where the open format has no rule.
export function noLimitsText(): string {
  const format = mainStore.getState().doc?.settings?.format;
  const entry = formatInfo(format);
  if (!entry) return "";
  if (entry.cells.kind === "none") return `No cell limits in ${entry.name}: every pixel can be any color.`;
  if (SPRITE_MODEL_FORMATS.has(entry.id) || CHARACTER_FORMATS.has(entry.id)) return `${entry.name}: converting…`;
  if (entry.id === "ecm") {
    return "Charset logo: two colors everywhere (letter and ink), no cell limits; the glyph count is the limit.";
  }
  if (entry.id === "sprites") return "Sprite sheet: each sprite has its fixed four colors, no cell limits.";
  return `No cell limits are checked in ${entry.name}.`;
}

// A pixel's current colour: its hand edit, else the conversion's colour.
export function currentColour(pic: PictureRecord, i: number): number {
  const e = pic.layer[i];
  return e !== 255 ? e : pic.base[i];
}

export class CellGuard {
  readonly rule: CellLimits;
  readonly w: number;
  readonly h: number;
  readonly ncx: number;
  readonly ncy: number;
  readonly counts: Uint16Array;
  readonly badColors: number[] | null;
  private bad: Int32Array | null = null;
  // The badline cache entry a passing test computed, stored when the change
  // is taken.
  private pendingBad: { at: number; mask: number } | null = null;
  private readonly mergeRow: number;
  // The models that decide alone: FLI with sprites, hires with sprites.
  readonly fs: FliSpriteModel | null;
  readonly hs: HiresSpriteCells | null;

  constructor(pic: PictureRecord, rule: CellLimits) {
    this.rule = rule;
    this.fs = rule.fs ? new FliSpriteModel(pic, rule.fs) : null;
    this.hs = !this.fs && rule.ks?.hires ? new HiresSpriteCells(pic, rule.ks) : null;
    this.w = pic.w;
    this.h = pic.h;
    this.ncx = Math.floor(pic.w / rule.cw);
    const merging = rule.merge !== undefined && rule.merge < pic.h;
    this.mergeRow = merging ? Math.floor(rule.merge! / rule.ch) : -1;
    this.ncy = merging ? this.mergeRow + 1 : Math.floor(pic.h / rule.ch);
    this.counts = new Uint16Array(this.fs || this.hs ? 0 : this.ncx * this.ncy * 16);
    this.badColors = rule.badline && Array.isArray(pic.report?.badlines) ? pic.report.badlines : null;
    const { layer, base } = pic;
    const wCells = this.fs || this.hs ? 0 : this.ncx * rule.cw;
    for (let y = 0; y < pic.h; y++) {
      const row = this.rowOf(y);
      if (row < 0) continue;
      const rowBase = row * this.ncx;
      const line = y * pic.w;
      for (let x = 0; x < wCells; x++) {
        const e = layer[line + x];
        const c = (e !== 255 ? e : base[line + x]) & 15;
        if (rule.ks && spriteShows(rule.ks, line + x, c)) continue;
        this.counts[(rowBase + Math.floor(x / rule.cw)) * 16 + c] += 1;
      }
    }
  }

  // The cell row of a picture line, or -1 below the last row.
  rowOf(y: number): number {
    if (y < 0) return -1;
    const r = this.mergeRow >= 0 && y >= this.rule.merge! ? this.mergeRow : Math.floor(y / this.rule.ch);
    return r < this.ncy ? r : -1;
  }

  cellTop(row: number): number {
    return row * this.rule.ch;
  }

  cellH(top: number): number {
    return this.rule.merge !== undefined && this.mergeRow >= 0 && top >= this.rule.merge ? this.h - this.rule.merge : this.rule.ch;
  }

  // The number of the pixel's cell, or -1 outside the grid.
  cellIndex(x: number, y: number): number {
    if (x < 0 || x >= this.ncx * this.rule.cw) return -1;
    const row = this.rowOf(y);
    if (row < 0) return -1;
    return row * this.ncx + Math.floor(x / this.rule.cw);
  }

  // [left, top] of the pixel's cell in picture pixels, or nothing outside.
  cellAt(x: number, y: number): [number, number] | null {
    const cell = this.cellIndex(x, y);
    if (cell < 0) return null;
    return [(cell % this.ncx) * this.rule.cw, this.cellTop(Math.floor(cell / this.ncx))];
  }

  isSprites(index: number, colour: number): boolean {
    return !!this.rule.ks && spriteShows(this.rule.ks, index, colour);
  }

  // A colour a covering sprite shows there is not counted: -1.
  cellColor(x: number, y: number, colour: number): number {
    return colour >= 0 && this.isSprites(y * this.w + x, colour) ? -1 : colour;
  }

  all(cell: number, minus = -1, plus = -1): number {
    const at = cell * 16;
    let m = 0;
    for (let c = 0; c < 16; c++) {
      let n = this.counts[at + c];
      if (c === minus) n -= 1;
      if (c === plus) n += 1;
      if (n > 0) m |= 1 << c;
    }
    return m;
  }

  colors(cell: number, minus = -1, plus = -1): number {
    return this.all(cell, minus, plus) & ~this.rule.free;
  }

  take(x: number, y: number, a: number, b: number, strict = false): boolean {
    const model = this.fs ?? this.hs;
    if (model) return model.take(y * this.w + x, b, strict);
    a = this.cellColor(x, y, a);
    b = this.cellColor(x, y, b);
    if (a === b && !strict) return true;
    const cell = this.cellIndex(x, y);
    if (cell < 0) return true;
    const rule = this.rule;
    const before = this.colors(cell);
    const after = this.colors(cell, a, b);
    const nb = popcount(before);
    const na = popcount(after);
    let pass: boolean;
    if (rule.legal) {
      pass = rule.legal(this.all(cell, a, b)) || (!strict && !rule.legal(this.all(cell)) && na <= nb);
    } else {
      pass = na <= rule.limit || (!strict && na <= nb);
    }
    if (!pass) return false;
    const changed = before !== after;
    const col = cell % this.ncx;
    const row = Math.floor(cell / this.ncx);
    this.pendingBad = null;
    if (rule.badline && rule.shared && (changed || strict)) {
      if (!this.badlineOk(col, row, cell, after, strict)) return false;
    } else if (rule.shared && (changed || strict)) {
      if (!this.sharedOk(col, row, cell, after) && (strict || this.sharedOk(col, row, cell, before))) return false;
    }
    if (a !== b) {
      const entry = this.pendingBad as { at: number; mask: number } | null;
      if (entry && this.bad) this.bad[entry.at] = entry.mask;
      this.move(cell, a, b);
    }
    this.pendingBad = null;
    return true;
  }

  force(x: number, y: number, a: number, b: number): void {
    const model = this.fs ?? this.hs;
    if (model) return model.force(y * this.w + x, b);
    a = this.cellColor(x, y, a);
    b = this.cellColor(x, y, b);
    if (a === b) return;
    const cell = this.cellIndex(x, y);
    if (cell < 0) return;
    this.move(cell, a, b);
    if (this.bad && this.rule.shared) {
      const group = Math.floor(Math.floor(cell / this.ncx) / this.rule.shared);
      this.bad[group * this.ncx + (cell % this.ncx)] = -1;
    }
  }

  private move(cell: number, a: number, b: number): void {
    if (a >= 0) this.counts[cell * 16 + a] -= 1;
    if (b >= 0) this.counts[cell * 16 + b] += 1;
  }

  // The colour masks of a shared group's cells in one column, the tested
  // cell's replaced by its new colours.
  private groupMasks(col: number, first: number, cell: number, next: number): number[] {
    const end = Math.min(first + this.rule.shared, this.ncy);
    const out: number[] = [];
    for (let r = first; r < end; r++) {
      const c = r * this.ncx + col;
      out.push(c === cell ? next : this.colors(c));
    }
    return out;
  }

  sharedOk(col: number, row: number, cell: number, next: number): boolean {
    const rule = this.rule;
    const masks = this.groupMasks(col, row - (row % rule.shared), cell, next);
    const k = rule.nShared;
    if (k === undefined) {
      for (let v = 0; v < 16; v++) {
        const keep = ~(1 << v);
        if (masks.every((m) => popcount(m & keep) <= rule.limit - 1)) return true;
      }
      return false;
    }
    let union = 0;
    for (const m of masks) union |= m;
    const fitsWith = (chosen: number) => masks.every((m) => popcount(m & ~chosen) <= rule.limit - k);
    if (popcount(union) <= k) return fitsWith(union);
    return eachChoice(union, k, fitsWith);
  }

  // The colours that can be the badline's background in this column of a
  // group (65535: any; 0: none).
  badlineFits(col: number, group: number, cell: number, next: number): number {
    const rule = this.rule;
    const k = rule.nShared ?? 1;
    const masks = this.groupMasks(col, group * rule.shared, cell, next);
    let union = 0;
    for (const m of masks) union |= m;
    let fits = 0;
    const tryShared = (chosen: number): boolean => {
      for (let i = 1; i < masks.length; i++) if (popcount(masks[i] & ~chosen) > rule.limit - k) return false;
      const own = masks[0] & ~chosen;
      const n = popcount(own);
      if (n === 0) fits = 0xffff;
      else if (n === 1 && n <= rule.limit - k) fits |= own;
      return fits === 0xffff;
    };
    if (popcount(union) <= k) tryShared(union);
    else eachChoice(union, k, tryShared);
    return fits;
  }

  badlineNow(col: number, group: number): number {
    if (!this.bad) this.bad = new Int32Array(Math.ceil(this.ncy / this.rule.shared) * this.ncx).fill(-1);
    const at = group * this.ncx + col;
    if (this.bad[at] < 0) this.bad[at] = this.badlineFits(col, group, -1, 0);
    return this.bad[at];
  }

  badlineOk(col: number, row: number, cell: number, next: number, strict: boolean): boolean {
    const group = Math.floor(row / this.rule.shared);
    const now = this.badlineNow(col, group);
    const fitsNext = this.badlineFits(col, group, cell, next);
    let lineNow = 0xffff;
    let lineNext = 0xffff;
    for (let c = 0; c < this.ncx; c++) {
      const v = this.badlineNow(c, group);
      lineNow &= v;
      lineNext &= c === col ? fitsNext : v;
    }
    const p = this.badColors?.[group];
    const keep = typeof p !== "number" || !(now & (1 << p)) || (fitsNext & (1 << p)) !== 0;
    const ok = (fitsNext !== 0 || (!strict && now === 0)) && (lineNext !== 0 || (!strict && lineNow === 0 && keep));
    if (ok) this.pendingBad = { at: group * this.ncx + col, mask: fitsNext };
    return ok;
  }
}
