// The charset of a picture in characters or of a charset logo, rebuilt on
// the page from the shown pixels: every cell coded into a glyph of 8 bytes,
// the glyphs gathered into the entries of a charset, the distances between
// them, and the texts and canvas marks the Characters panel and the Snap
// tool share. The back end keeps the real charset; this one only has to
// agree with it on which cells share a glyph.

import { createStore } from "zustand/vanilla";
import { mainStore } from "../app/mainStore";
import type { PictureRecord, Rgb } from "../app/types";
import { redrawCanvas } from "../canvas/canvasBus";
import type { CanvasGeometry } from "../canvas/zoom";

export type CharMode = "hires" | "multi" | "ecm";

export interface CharModel {
  mode: CharMode;
  shared: number[];
  perChar: boolean;
  rgb: Rgb[];
  fallback: number;
}

export interface CellCode {
  bytes: number[];
  color: number | null;
  bank: number;
  clash: boolean;
}

export interface CharEntry {
  key: string;
  bytes: number[];
  cells: number[];
  fixed: "blank" | "full" | null;
  color: number | null;
  bank: number;
  colors?: (number | null)[];
}

export interface Charset {
  cols: number;
  rows: number;
  cw: number;
  chars: CharEntry[];
  byCell: Int32Array;
  byKey: Map<string, number>;
  model?: CharModel;
  codes?: CellCode[];
}

export const BLANK_KEY = "0".repeat(16);
export const FULL_KEY = "f".repeat(16);

const CHAR_FORMATS = new Set(["hireschars", "mcchars", "ecmchars"]);

export function charFormat(format: string | null | undefined): boolean {
  return CHAR_FORMATS.has(format ?? "");
}

export function charsetFormat(format: string | null | undefined): boolean {
  return charFormat(format) || format === "ecm";
}

export function isCharsReport(report: any): boolean {
  return !!report && report.kind === "chars";
}

// A report that counts glyphs: the character formats and the charset logo.
export function isCharsetReport(report: any): boolean {
  return !!report && typeof report.glyphs === "number" && Array.isArray(report.lone);
}

function currentFormat(): string | undefined {
  return mainStore.getState().doc?.settings?.format;
}

// ---------------------------------------------------------------------------
// Glyph bytes and keys.

export function glyphKey(bytes: ArrayLike<number>): string {
  let s = "";
  for (let r = 7; r >= 0; r--) s += (bytes[r] & 255).toString(16).padStart(2, "0");
  return s;
}

export function keyBytes(key: string): number[] {
  const out: number[] = [];
  for (let r = 0; r < 8; r++) out.push(parseInt(key.slice(14 - 2 * r, 16 - 2 * r), 16) || 0);
  return out;
}

export function pixelCode(bytes: ArrayLike<number>, x: number, row: number, multicolor: boolean): number {
  return multicolor ? (bytes[row] >> (6 - 2 * x)) & 3 : (bytes[row] >> (7 - x)) & 1;
}

export function setPixelCode(bytes: ArrayLike<number>, x: number, row: number, multicolor: boolean, code: number): number[] {
  const out = Array.from(bytes);
  if (multicolor) {
    const shift = 6 - 2 * x;
    out[row] = (out[row] & ~(3 << shift)) | ((code & 3) << shift);
  } else {
    const bit = 1 << (7 - x);
    out[row] = code ? out[row] | bit : out[row] & ~bit;
  }
  return out;
}

export function glyphBit(bytes: ArrayLike<number>, x: number, row: number): number {
  return (bytes[row] >> (7 - x)) & 1;
}

export function setGlyphBit(bytes: ArrayLike<number>, x: number, row: number, on: boolean): number[] {
  return setPixelCode(bytes, x, row, false, on ? 1 : 0);
}

// ---------------------------------------------------------------------------
// The colours of a character picture.

export function charModelOf(pic: PictureRecord | null | undefined, format: string | null | undefined = currentFormat()): CharModel | null {
  const r = pic?.report;
  if (!pic || !isCharsReport(r) || !charFormat(format)) return null;
  const mode: CharMode = r.mode === "multi" ? "multi" : r.mode === "ecm" ? "ecm" : "hires";
  const shared = (Array.isArray(r.shared) ? r.shared : []).map((c: unknown) => (typeof c === "number" ? c & 15 : 0));
  const need = mode === "hires" ? 1 : mode === "multi" ? 3 : 4;
  while (shared.length < need) shared.push(0);
  return {
    mode,
    shared,
    perChar: !!r.per_char,
    rgb: pic.palette,
    fallback: typeof r.fallback === "number" ? r.fallback & 15 : 1,
  };
}

export function charWidth(model: CharModel | null | undefined): number {
  return model?.mode === "multi" ? 4 : 8;
}

// The colour a pixel code shows in a character of that colour and bank.
export function codeColour(model: CharModel, code: number, color: number | null, bank = 0): number {
  if (model.mode === "multi") return code < 3 ? model.shared[code] : (color ?? model.fallback) & 7;
  if (code === 0) return model.mode === "ecm" ? model.shared[bank & 3] : model.shared[0];
  return color ?? model.fallback;
}

// Whether a glyph shows its own colour anywhere.
export function usesColour(model: CharModel | null | undefined, bytes: ArrayLike<number>): boolean {
  if (!model) return false;
  for (let r = 0; r < 8; r++) {
    const b = bytes[r];
    if (model.mode !== "multi") {
      if (b) return true;
    } else if ((b & (b >> 1) & 0x55) !== 0) return true;
  }
  return false;
}

function dist(rgb: Rgb[], a: number, b: number): number {
  const p = rgb[a] ?? [0, 0, 0];
  const q = rgb[b] ?? [0, 0, 0];
  return (p[0] - q[0]) ** 2 + (p[1] - q[1]) ** 2 + (p[2] - q[2]) ** 2;
}

function histogram(px: ArrayLike<number>): Int32Array {
  const n = new Int32Array(16);
  for (let i = 0; i < px.length; i++) n[px[i] & 15] += 1;
  return n;
}

function codeFromColours(model: CharModel, px: ArrayLike<number>, code: (c: number) => number): number[] {
  const multi = model.mode === "multi";
  const cw = multi ? 4 : 8;
  const out = [0, 0, 0, 0, 0, 0, 0, 0];
  for (let row = 0; row < 8; row++) {
    let b = 0;
    for (let x = 0; x < cw; x++) b = multi ? (b << 2) | code(px[row * cw + x] & 15) : (b << 1) | code(px[row * cw + x] & 15);
    out[row] = b;
  }
  return out;
}

// The exact code of one cell's colours (row by row, `cw` a row), or null
// when the cell can't show them as they are.
export function encodeCell(model: CharModel, px: ArrayLike<number>): CellCode | null {
  const n = histogram(px);
  const present: number[] = [];
  for (let c = 0; c < 16; c++) if (n[c]) present.push(c);
  const sh = model.shared;
  if (model.mode === "hires") {
    const others = present.filter((c) => c !== sh[0]);
    if (others.length > 1) return null;
    const fg = others.length ? others[0] : null;
    return { bytes: codeFromColours(model, px, (c) => (c === fg ? 1 : 0)), color: fg, bank: 0, clash: false };
  }
  if (model.mode === "multi") {
    const others = present.filter((c) => c !== sh[0] && c !== sh[1] && c !== sh[2]);
    if (others.length > 1 || (others.length === 1 && others[0] > 7)) return null;
    const own = others.length ? others[0] : null;
    return {
      bytes: codeFromColours(model, px, (c) => {
        const k = sh.indexOf(c);
        return k >= 0 && k < 3 ? k : 3;
      }),
      color: own,
      bank: 0,
      clash: false,
    };
  }
  const bankOf = (c: number) => {
    const k = sh.indexOf(c);
    return k >= 0 && k < 4 ? k : -1;
  };
  let bg: number;
  let fg: number | null;
  if (present.length === 1) {
    const c = present[0];
    if (bankOf(c) < 0) return { bytes: [255, 255, 255, 255, 255, 255, 255, 255], color: c, bank: 0, clash: false };
    return { bytes: [0, 0, 0, 0, 0, 0, 0, 0], color: null, bank: bankOf(c), clash: false };
  }
  if (present.length !== 2) return null;
  const [a, b] = present;
  const ba = bankOf(a);
  const bb = bankOf(b);
  if (ba >= 0 && bb >= 0) {
    const aFirst = n[a] > n[b] || (n[a] === n[b] && ba < bb);
    bg = aFirst ? a : b;
    fg = aFirst ? b : a;
  } else if (ba >= 0) {
    bg = a;
    fg = b;
  } else if (bb >= 0) {
    bg = b;
    fg = a;
  } else return null;
  return { bytes: codeFromColours(model, px, (c) => (c === bg ? 0 : 1)), color: fg, bank: bankOf(bg), clash: false };
}

// The cell's colours moved to the nearest it can show.
function forceCell(model: CharModel, px: ArrayLike<number>): number[] {
  const n = histogram(px);
  const sh = model.shared;
  const rgb = model.rgb;
  const out = Array.from(px, (c) => c & 15);
  const mostOf = (skip: (c: number) => boolean) => {
    let best = -1;
    for (let c = 0; c < 16; c++) if (!skip(c) && n[c] > 0 && (best < 0 || n[c] > n[best])) best = c;
    return best;
  };
  const nearestOf = (c: number, list: number[]) => {
    let pick = list[0];
    for (const k of list) if (dist(rgb, c, k) < dist(rgb, c, pick)) pick = k;
    return pick;
  };
  if (model.mode === "hires") {
    const fg = mostOf((c) => c === sh[0]);
    const list = fg < 0 ? [sh[0]] : [sh[0], fg];
    for (let i = 0; i < out.length; i++) out[i] = nearestOf(out[i], list);
    return out;
  }
  if (model.mode === "multi") {
    let own = mostOf((c) => c === sh[0] || c === sh[1] || c === sh[2]);
    if (own > 7) own = nearestOf(own, [0, 1, 2, 3, 4, 5, 6, 7]);
    const list = own < 0 ? [sh[0], sh[1], sh[2]] : [sh[0], sh[1], sh[2], own];
    for (let i = 0; i < out.length; i++) out[i] = nearestOf(out[i], list);
    return out;
  }
  let best = Infinity;
  let pb = 0;
  let pc = 0;
  for (let bank = 0; bank < 4; bank++) {
    for (let col = 0; col < 16; col++) {
      let price = 0;
      for (let c = 0; c < 16; c++) if (n[c]) price += n[c] * Math.min(dist(rgb, c, sh[bank]), dist(rgb, c, col));
      if (price < best) {
        best = price;
        pb = bank;
        pc = col;
      }
    }
  }
  const bgc = sh[pb];
  for (let i = 0; i < out.length; i++) out[i] = dist(rgb, out[i], bgc) <= dist(rgb, out[i], pc) ? bgc : pc;
  return out;
}

// The code of one cell: exact, else forced to the nearest codable colours
// (and marked as a clash); a cell that still can't be coded is blank.
export function codeCell(model: CharModel, px: ArrayLike<number>): CellCode {
  const exact = encodeCell(model, px);
  if (exact) return exact;
  const forced = encodeCell(model, forceCell(model, px));
  if (forced) return { ...forced, clash: true };
  return { bytes: [0, 0, 0, 0, 0, 0, 0, 0], color: null, bank: 0, clash: true };
}

// ---------------------------------------------------------------------------
// The charset.

function shownPixels(pic: PictureRecord, overrides: Map<number, number> | null | undefined): ArrayLike<number> {
  if (!overrides || overrides.size === 0) return pic.shown;
  const px = pic.shown.slice();
  for (const [i, c] of overrides) {
    if (i < 0 || i >= px.length) continue;
    px[i] = c === 255 ? pic.base[i] : c & 15;
  }
  return px;
}

function logoCharset(pic: PictureRecord, px: ArrayLike<number>): Charset {
  const cols = Math.floor(pic.w / 8);
  const rows = Math.floor(pic.h / 8);
  const keys: string[] = new Array(cols * rows);
  const bytesOf = new Map<string, number[]>();
  for (let cy = 0; cy < rows; cy++) {
    for (let cx = 0; cx < cols; cx++) {
      const b = [0, 0, 0, 0, 0, 0, 0, 0];
      for (let row = 0; row < 8; row++) {
        let v = 0;
        const o = (cy * 8 + row) * pic.w + cx * 8;
        for (let x = 0; x < 8; x++) v = (v << 1) | ((px[o + x] & 15) === 0 ? 1 : 0);
        b[row] = v;
      }
      const key = glyphKey(b);
      keys[cy * cols + cx] = key;
      if (!bytesOf.has(key)) bytesOf.set(key, b);
    }
  }
  const chars: CharEntry[] = [
    { key: BLANK_KEY, bytes: keyBytes(BLANK_KEY), cells: [], fixed: "blank", color: null, bank: 0 },
    { key: FULL_KEY, bytes: keyBytes(FULL_KEY), cells: [], fixed: "full", color: null, bank: 0 },
  ];
  const others = [...bytesOf.keys()].filter((k) => k !== BLANK_KEY && k !== FULL_KEY).sort();
  for (const k of others) chars.push({ key: k, bytes: bytesOf.get(k)!, cells: [], fixed: null, color: null, bank: 0 });
  const byKey = new Map<string, number>(chars.map((c, i) => [c.key, i]));
  const byCell = new Int32Array(cols * rows);
  keys.forEach((k, cell) => {
    const e = byKey.get(k)!;
    byCell[cell] = e;
    chars[e].cells.push(cell);
  });
  return { cols, rows, cw: 8, chars, byCell, byKey };
}

// The counting key of a cell's code: its bytes, its colour where every
// character has one, and its bank in ECM with such colours.
function countKey(model: CharModel, code: CellCode): string {
  let k = glyphKey(code.bytes);
  if (model.perChar && code.color !== null && usesColour(model, code.bytes)) k += ":" + code.color;
  if (model.mode === "ecm" && model.perChar) k += "@" + code.bank;
  return k;
}

// ECM shows a glyph whose colour is a background colour the other way round
// as well: bits flipped, the colours swapped between background and glyph.
function chooseInversions(model: CharModel, codes: CellCode[]): void {
  const sh = model.shared;
  const inverted: (CellCode | null)[] = codes.map((c) => {
    if (c.color === null) return null;
    const bank = sh.indexOf(c.color);
    if (bank < 0 || bank > 3) return null;
    const all = c.bytes.every((b) => b === 255);
    const none = c.bytes.every((b) => b === 0);
    if (all || none || sh[c.bank] === c.color) return null;
    return { bytes: c.bytes.map((b) => ~b & 255), color: sh[c.bank], bank, clash: c.clash };
  });
  const total = new Map<string, number>();
  const plain = new Map<string, number>();
  const bump = (m: Map<string, number>, k: string) => m.set(k, (m.get(k) ?? 0) + 1);
  codes.forEach((c, i) => {
    const k = countKey(model, c);
    bump(total, k);
    if (!inverted[i]) bump(plain, k);
  });
  codes.forEach((c, i) => {
    const inv = inverted[i];
    if (!inv) return;
    const now = countKey(model, c);
    const other = countKey(model, inv);
    const pNow = plain.get(now) ?? 0;
    const pOther = plain.get(other) ?? 0;
    if (pOther > pNow || (pOther === pNow && (total.get(other) ?? 0) > (total.get(now) ?? 0))) codes[i] = inv;
  });
}

export function charsetOf(
  pic: PictureRecord,
  overrides: Map<number, number> | null = null,
  format: string | null | undefined = currentFormat(),
): Charset {
  const px = shownPixels(pic, overrides);
  const model = charModelOf(pic, format);
  if (!model) return logoCharset(pic, px);
  const cw = charWidth(model);
  const cols = Math.floor(pic.w / cw);
  const rows = Math.floor(pic.h / 8);
  const cell = new Uint8Array(cw * 8);
  const codes: CellCode[] = new Array(cols * rows);
  for (let cy = 0; cy < rows; cy++) {
    for (let cx = 0; cx < cols; cx++) {
      for (let row = 0; row < 8; row++) {
        const o = (cy * 8 + row) * pic.w + cx * cw;
        for (let x = 0; x < cw; x++) cell[row * cw + x] = px[o + x];
      }
      codes[cy * cols + cx] = codeCell(model, cell);
    }
  }
  if (model.mode === "ecm") chooseInversions(model, codes);

  const perBank = model.mode === "ecm" && model.perChar;
  const chars: CharEntry[] = [{ key: BLANK_KEY, bytes: keyBytes(BLANK_KEY), cells: [], fixed: "blank", color: null, bank: 0 }];
  if (perBank) chars[0].colors = [null, null, null, null];
  const byKey = new Map<string, number>([[BLANK_KEY, 0]]);
  const byCell = new Int32Array(cols * rows);
  // Per glyph and bank, the colours met so far (ECM with per-character
  // colours: the k-th colour of a bank joins entry "#k").
  const bankColours = new Map<string, number[][]>();
  codes.forEach((code, i) => {
    const bytesKey = glyphKey(code.bytes);
    const used = code.color !== null && usesColour(model, code.bytes);
    let key = bytesKey;
    if (perBank && used) {
      let lists = bankColours.get(bytesKey);
      if (!lists) bankColours.set(bytesKey, (lists = [[], [], [], []]));
      const list = lists[code.bank];
      let pos = list.indexOf(code.color!);
      if (pos < 0) pos = list.push(code.color!) - 1;
      key = bytesKey + "#" + pos;
    } else if (model.perChar && used) key = bytesKey + ":" + code.color;
    let e = byKey.get(key);
    if (e === undefined) {
      e = chars.length;
      const entry: CharEntry = { key, bytes: code.bytes.slice(), cells: [], fixed: null, color: code.color, bank: code.bank };
      if (perBank) entry.colors = [null, null, null, null];
      chars.push(entry);
      byKey.set(key, e);
    }
    const entry = chars[e];
    if (entry.cells.length === 0 && e === 0) entry.bank = code.bank;
    if (entry.colors && used && entry.colors[code.bank] === null) entry.colors[code.bank] = code.color;
    entry.cells.push(i);
    byCell[i] = e;
  });
  return { cols, rows, cw, chars, byCell, byKey, model, codes };
}

// The charset of a picture as shown, kept while the picture and its pixels
// stay the same (the overlay asks for it every frame).
const shownCache = new WeakMap<PictureRecord, { sum: number; format: string | undefined; cs: Charset }>();

function pixelSum(px: Uint8Array): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < px.length; i++) h = Math.imul(h ^ px[i], 0x01000193);
  return h >>> 0;
}

export function shownCharset(pic: PictureRecord, format: string | undefined = currentFormat()): Charset {
  const sum = pixelSum(pic.shown);
  const hit = shownCache.get(pic);
  if (hit && hit.sum === sum && hit.format === format) return hit.cs;
  const cs = charsetOf(pic, null, format);
  shownCache.set(pic, { sum, format, cs });
  return cs;
}

// ---------------------------------------------------------------------------
// Distances, near characters and merges.

function cellsOf(cs: Charset, i: number): number {
  return cs.chars[i].cells.length;
}

function coloursDiffer(a: CharEntry, b: CharEntry): boolean {
  if (a.colors && b.colors) {
    for (let k = 0; k < 4; k++) if (a.colors[k] !== null && b.colors[k] !== null && a.colors[k] !== b.colors[k]) return true;
    return false;
  }
  return a.color !== b.color;
}

function popcount8(v: number): number {
  v = v - ((v >> 1) & 0x55);
  v = (v & 0x33) + ((v >> 2) & 0x33);
  return (v + (v >> 4)) & 0x0f;
}

export function charDistance(cs: Charset, a: number, b: number): number {
  const A = cs.chars[a].bytes;
  const B = cs.chars[b].bytes;
  const model = cs.model;
  let d = 0;
  if (!model || model.mode !== "multi") {
    for (let r = 0; r < 8; r++) d += popcount8((A[r] ^ B[r]) & 255);
  } else {
    for (let r = 0; r < 8; r++) {
      const x = A[r] ^ B[r];
      d += popcount8((x | (x >> 1)) & 0x55);
    }
  }
  if (model?.perChar && coloursDiffer(cs.chars[a], cs.chars[b])) {
    for (let r = 0; r < 8; r++) {
      const both = A[r] & B[r];
      d += model.mode === "multi" ? popcount8(both & (both >> 1) & 0x55) : popcount8(both & 255);
    }
  }
  return d;
}

function nearOrder(cs: Charset, dist: Map<number, number>) {
  return (x: number, y: number) => dist.get(x)! - dist.get(y)! || cellsOf(cs, x) - cellsOf(cs, y) || x - y;
}

export function similarCells(cs: Charset, index: number, most = 2, cap = 96): number[] {
  const dist = new Map<number, number>();
  cs.chars.forEach((e, j) => {
    if (j === index || e.fixed) return;
    const d = charDistance(cs, index, j);
    if (d <= most) dist.set(j, d);
  });
  const order = [...dist.keys()].sort(nearOrder(cs, dist));
  const out: number[] = [];
  for (const j of order) {
    const cells = cs.chars[j].cells;
    if (out.length + cells.length > cap) {
      if (out.length === 0) out.push(...cells.slice(0, cap));
      break;
    }
    out.push(...cells);
  }
  return out;
}

// Per entry, the entries within the distance, nearest first.
export function nearChars(cs: Charset, most = 2): number[][] {
  const n = cs.chars.length;
  const found: Map<number, number>[] = Array.from({ length: n }, () => new Map());
  for (let a = 0; a < n; a++) {
    for (let b = a + 1; b < n; b++) {
      const d = charDistance(cs, a, b);
      if (d > most) continue;
      found[a].set(b, d);
      found[b].set(a, d);
    }
  }
  return found.map((m) => [...m.keys()].sort(nearOrder(cs, m)));
}

// Groups of entries that reach each other through near entries.
export function nearGroups(lists: number[][]): number[][] {
  const seen = new Uint8Array(lists.length);
  const groups: number[][] = [];
  for (let i = 0; i < lists.length; i++) {
    if (seen[i] || lists[i].length === 0) continue;
    const group: number[] = [];
    const stack = [i];
    seen[i] = 1;
    while (stack.length) {
      const k = stack.pop()!;
      group.push(k);
      for (const j of lists[k]) {
        if (!seen[j]) {
          seen[j] = 1;
          stack.push(j);
        }
      }
    }
    groups.push(group.sort((a, b) => a - b));
  }
  return groups.sort((a, b) => b.length - a.length || a[0] - b[0]);
}

export function mergeSavings(cs: Charset, groups: number[][]): number {
  let saved = 0;
  for (const g of groups) saved += g.length - Math.max(1, g.filter((i) => cs.chars[i].fixed).length);
  return saved;
}

export interface CharSelection {
  key: string;
  cell: number;
}

export function selectedChar(cs: Charset, sel: CharSelection | null | undefined): number {
  if (!sel) return -1;
  const inCells = sel.cell >= 0 && sel.cell < cs.byCell.length;
  const hash = sel.key.indexOf("#");
  if (hash >= 0 && inCells) {
    const e = cs.byCell[sel.cell];
    const k = cs.chars[e].key;
    if (k.includes("#") && k.slice(0, k.indexOf("#")) === sel.key.slice(0, hash)) return e;
  }
  const byKey = cs.byKey.get(sel.key);
  if (byKey !== undefined) return byKey;
  return inCells ? cs.byCell[sel.cell] : -1;
}

// The colours each merged entry's cells take: the target's, and where the
// target has none in a bank, the first merged entry's there.
export function mergedColours(cs: Charset, index: number, others: number[]): (number | null)[][] {
  const target = cs.chars[index];
  if (!target.colors) return others.map(() => [target.color]);
  const running = target.colors.slice();
  return others.map((j) => {
    const now = running.slice();
    const cols = cs.chars[j].colors;
    if (cols) for (let k = 0; k < 4; k++) if (running[k] === null) running[k] = cols[k];
    return now;
  });
}

export type GlyphEdit = [number, ArrayLike<number>, (number | null)[]?];

// The pixel changes that give the edited entries their new bytes (and,
// with per-character colours, their new colours): every cell of each entry
// drawn again; pixels that already show what they should are left out.
export function glyphEditPixels(cs: Charset, width: number, edits: GlyphEdit[], shown: ArrayLike<number>): Map<number, number> {
  const out = new Map<number, number>();
  const model = cs.model;
  const cw = cs.cw;
  for (const [index, bytes, colours] of edits) {
    const entry = cs.chars[index];
    for (const cell of entry.cells) {
      const x0 = (cell % cs.cols) * cw;
      const y0 = Math.floor(cell / cs.cols) * 8;
      if (!model) {
        for (let row = 0; row < 8; row++) {
          const changed = (bytes[row] ^ entry.bytes[row]) & 255;
          if (!changed) continue;
          for (let x = 0; x < 8; x++) {
            if (!((changed >> (7 - x)) & 1)) continue;
            out.set((y0 + row) * width + x0 + x, glyphBit(bytes, x, row) ? 0 : 1);
          }
        }
        continue;
      }
      const code = cs.codes![cell];
      let color = code.color;
      if (model.perChar && colours) {
        const given = model.mode === "ecm" ? colours[code.bank] : colours[0];
        if (given !== null && given !== undefined) color = given;
      }
      const multi = model.mode === "multi";
      for (let row = 0; row < 8; row++) {
        for (let x = 0; x < cw; x++) {
          const c = codeColour(model, pixelCode(bytes, x, row, multi), color, code.bank);
          const i = (y0 + row) * width + x0 + x;
          if ((shown[i] & 15) !== c) out.set(i, c);
        }
      }
    }
  }
  return out;
}

// Wanted pixels as hand edits: a pixel that the conversion already shows
// as wanted needs no edit (255). In the logo only the side of the letter
// shape counts (colour 0 or not).
export function editsFromPixels(pic: PictureRecord, map: Map<number, number>, exact = false): Map<number, number> {
  const out = new Map<number, number>();
  for (const [i, c] of map) {
    const base = pic.base[i] & 15;
    const same = exact ? base === c : (base === 0) === (c === 0);
    out.set(i, same ? 255 : c);
  }
  return out;
}

// The nearest entry another cell already has, for a cell whose entry no
// other cell shares; with twice, only entries of two or more cells.
export function nearestOtherChar(cs: Charset, cell: number, twice = false): { entry: number; distance: number } | null {
  if (cell < 0 || cell >= cs.byCell.length) return null;
  const own = cs.byCell[cell];
  const e = cs.chars[own];
  if (e.fixed === "blank" || e.cells.length !== 1) return null;
  let best: { entry: number; distance: number } | null = null;
  cs.chars.forEach((o, j) => {
    if (j === own) return;
    const need = twice ? 2 : 1;
    if (o.fixed !== "blank" && o.cells.length < need) return;
    const d = charDistance(cs, own, j);
    if (!best || d < best.distance || (d === best.distance && o.cells.length > cs.chars[best.entry].cells.length)) best = { entry: j, distance: d };
  });
  return best;
}

// The entry an edited glyph would become (another with the same pattern and
// colours), or -1.
export function sameGlyphChar(cs: Charset, index: number, bytes: ArrayLike<number>): number {
  const key = glyphKey(bytes);
  const same: number[] = [];
  cs.chars.forEach((e, j) => {
    if (j !== index && glyphKey(e.bytes) === key) same.push(j);
  });
  if (same.length === 0) return -1;
  const model = cs.model;
  const entry = cs.chars[index];
  if (!model || !model.perChar || !usesColour(model, bytes)) return same[0];
  if (entry.colors) {
    for (let k = 0; k < 4; k++) {
      const c = entry.colors[k];
      if (c === null) continue;
      const among = same.some((j) => cs.chars[j].colors?.[k] === c);
      const allHave = same.every((j) => (cs.chars[j].colors?.[k] ?? null) !== null);
      if (!among && allHave) return -1;
    }
    const sharing = same.find((j) => entry.colors!.some((c, k) => c !== null && cs.chars[j].colors?.[k] === c));
    return sharing ?? same[0];
  }
  return same.find((j) => cs.chars[j].color === entry.color) ?? -1;
}

// ---------------------------------------------------------------------------
// Counts and names.

export function glyphCount(cs: Charset, reserved: number): number {
  return cs.chars.length + reserved;
}

export function glyphLabel(index: number, reserved: number, capacity: number): string {
  return reserved + index < capacity ? `Glyph ${reserved + index}` : "Over the charset";
}

export function charsetCountText(n: number, limit: number, capacity: number, ecm: boolean): { head: string; line: string } {
  const what = ecm ? "an ECM charset" : "a charset";
  const num = (v: number) => v.toLocaleString("en-US");
  const limited = limit < capacity;
  const head = `${num(n)} / ${num(limited ? limit : capacity)}`;
  const over = n > (limited ? limit : capacity);
  let line: string;
  if (over) {
    const parts: string[] = [];
    if (limited && n > limit) parts.push(`${num(n - limit)} over your limit of ${num(limit)}`);
    if (n > capacity) parts.push(`${num(n - capacity)} over the ${num(capacity)} ${what} holds`);
    line = `${num(n)} characters: ${parts.join("; ")}`;
  } else if (limited) line = `${num(n)} of your limit of ${num(limit)} characters (${what} holds ${num(capacity)})`;
  else line = `${num(n)} of ${num(capacity)} characters`;
  return { head, line };
}

// ---------------------------------------------------------------------------
// The chosen and the hovered glyph.

export interface CharsetSelectionState {
  sel: CharSelection | null;
  hover: string | null;
  reveal: number;
}

export const charsetSelection = createStore<CharsetSelectionState>()(() => ({ sel: null, hover: null, reveal: 0 }));

export function selectChar(sel: CharSelection | null): void {
  charsetSelection.setState({ sel });
  redrawCanvas();
}

export function hoverChar(key: string | null): void {
  if (charsetSelection.getState().hover === key) return;
  charsetSelection.setState({ hover: key });
  redrawCanvas();
}

export function selectCharAt(pic: PictureRecord, x: number, y: number): void {
  const cs = shownCharset(pic);
  const cx = Math.floor(x / cs.cw);
  const cy = Math.floor(y / 8);
  if (x < 0 || y < 0 || cx >= cs.cols || cy >= cs.rows) return;
  const cell = cy * cs.cols + cx;
  charsetSelection.setState((s) => ({ reveal: s.reveal + 1 }));
  selectChar({ key: cs.chars[cs.byCell[cell]].key, cell });
}

mainStore.subscribe((s, prev) => {
  const a = s.doc?.settings;
  const b = prev.doc?.settings;
  if (a === b) return;
  if (a?.format === b?.format && a?.w === b?.w && a?.h === b?.h) return;
  const cur = charsetSelection.getState();
  if (cur.sel || cur.hover) charsetSelection.setState({ sel: null, hover: null });
});

// ---------------------------------------------------------------------------
// The canvas marks of the chosen and the hovered glyph.

function cellRect(geo: CanvasGeometry, cs: Charset, cell: number, inset: number): [number, number, number, number] {
  const cx = cell % cs.cols;
  const cy = Math.floor(cell / cs.cols);
  return [
    geo.ox + cx * cs.cw * geo.sw + inset,
    geo.oy + cy * 8 * geo.sh + inset,
    cs.cw * geo.sw - 2 * inset,
    8 * geo.sh - 2 * inset,
  ];
}

function strokeCells(g: CanvasRenderingContext2D, geo: CanvasGeometry, cs: Charset, cells: number[], style: string, width: number, inset: number, dash: number[] = []): void {
  g.strokeStyle = style;
  g.lineWidth = width;
  g.setLineDash(dash);
  for (const c of cells) g.strokeRect(...cellRect(geo, cs, c, inset));
}

export function drawCharsetOverlay(g: CanvasRenderingContext2D, geo: CanvasGeometry, pic: PictureRecord): void {
  const { sel, hover } = charsetSelection.getState();
  if (!sel && !hover) return;
  if (!charsetFormat(currentFormat())) return;
  const cs = shownCharset(pic);
  g.save();
  const index = selectedChar(cs, sel);
  if (index >= 0) {
    const similar = similarCells(cs, index);
    strokeCells(g, geo, cs, similar, "rgba(0,0,0,.75)", 3, -1);
    strokeCells(g, geo, cs, similar, "#ffe040", 1.5, -1, [3, 3]);
    const own = cs.chars[index].cells;
    strokeCells(g, geo, cs, own, "rgba(0,0,0,.85)", 4, -2);
    strokeCells(g, geo, cs, own, "#ffe040", 2, -2);
  }
  const h = hover !== null ? cs.byKey.get(hover) : undefined;
  if (h !== undefined) {
    g.setLineDash([]);
    g.fillStyle = "rgba(64,224,255,.3)";
    for (const c of cs.chars[h].cells) g.fillRect(...cellRect(geo, cs, c, -1.5));
    strokeCells(g, geo, cs, cs.chars[h].cells, "#40e0ff", 2, -1.5);
  }
  g.restore();
}
