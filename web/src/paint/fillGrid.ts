// How the format's pixels lie on the picture the page edits, for every fill,
// dither and soft edge: all of them count in the format's own pixels from
// the picture's top left corner, so that patterns painted side by side line
// up. One page-wide record, kept in step with the document by its watcher.

import { formatInfo, mainStore, type MainState } from "../app/mainStore";
import type { PictureRecord, Settings } from "../app/types";
import { cellLimitsFor } from "./cellRules";

export interface FillGrid {
  gx: number;
  gy: number;
  tie: boolean;
  wide: boolean;
  pattern: string;
  band: [number, number] | null;
  ax: number;
  pw: number;
  ph: number;
  cell: [number, number] | null;
  ver: number;
}

export const fillGrid: FillGrid = { gx: 1, gy: 1, tie: false, wide: false, pattern: "diagonal", band: null, ax: 1, pw: 320, ph: 200, cell: null, ver: 0 };

export function setPixelGeometry(gx: number, gy: number, tie: boolean, wide: boolean, ax: number): void {
  fillGrid.gx = Math.max(1, gx);
  fillGrid.gy = Math.max(1, gy);
  fillGrid.tie = tie;
  fillGrid.wide = wide;
  fillGrid.ax = Math.max(1, Math.round(ax));
  fillGrid.ver++;
}

// The format column of picture column x: tied rows put three format pixels
// on four picture columns (1, 1 and 2 wide).
export function formatColumn(x: number, y?: number): number {
  const b = fillGrid.band;
  if (fillGrid.tie || (y !== undefined && b && y >= b[0] && y < b[1])) return Math.floor(x / 4) * 3 + Math.min(((x % 4) + 4) % 4, 2);
  return Math.floor(x / fillGrid.gx);
}

export function setPictureSize(w: number, h: number, cell: [number, number] | null): void {
  const pw = formatColumn(w - 1) + 1;
  const ph = Math.ceil(h / fillGrid.gy);
  const c: [number, number] | null = cell ? [Math.max(1, formatColumn(cell[0] - 1) + 1), Math.max(1, Math.ceil(cell[1] / fillGrid.gy))] : null;
  const same = pw === fillGrid.pw && ph === fillGrid.ph && String(c) === String(fillGrid.cell);
  if (same) return;
  fillGrid.pw = pw;
  fillGrid.ph = ph;
  fillGrid.cell = c;
  fillGrid.ver++;
}

// What a colour cell may hold: its size in format pixels, the colours it
// may have, the colours that don't count toward that, and whether the cells
// are characters of one charset.
export interface CellPlan {
  cell: [number, number] | null;
  limit: number;
  free: number;
  charset: boolean;
}

let plan: CellPlan | null = null;

function formatCell(cell: [number, number]): [number, number] {
  return [Math.max(1, formatColumn(cell[0] - 1) + 1), Math.max(1, Math.ceil(cell[1] / fillGrid.gy))];
}

// The plan in picture pixels, as the page knows it from the cell rule.
export function setCellPlan(p: { cell: [number, number]; limit: number; free: number; charset: boolean } | null): void {
  const next: CellPlan | null = p ? { cell: formatCell(p.cell), limit: Math.max(1, p.limit), free: p.free, charset: p.charset } : null;
  if (JSON.stringify(next) === JSON.stringify(plan)) return;
  plan = next;
  fillGrid.ver++;
}

// The plan in effect: the one set, else the grid's cell with 3 colours on
// wide pixels and 2 otherwise.
export function cellPlan(): CellPlan {
  return plan ?? { cell: fillGrid.cell, limit: fillGrid.wide ? 3 : 2, free: 0, charset: false };
}

export function setWidePattern(name: string): void {
  fillGrid.pattern = name;
}

export function setBand(rows: [number, number] | null): void {
  fillGrid.band = rows;
}

// The cell a format has when its cell rule gives none.
const FALLBACK_CELLS: Record<string, [number, number]> = {
  ecm: [8, 8],
  koalaspr: [8, 8],
  hiresspr: [8, 8],
  hireschars: [8, 8],
  ecmchars: [8, 8],
  mcchars: [4, 8],
};

// Follows the document: its format's pixel shape, the picture's size, the
// dither's wide screen and the mixed format's tied band.
export function followDocument(s: MainState, prev: MainState | null): void {
  const settings = s.doc?.settings ?? {};
  const before = prev?.doc?.settings ?? {};
  const format = settings.format as string | undefined;
  const entry = s.init?.formats.find((f) => f.id === format);
  if (!prev || format !== before.format || s.init !== prev.init) {
    const [pw, ph] = entry?.px ?? [1, 1];
    const ks = format === "koalaspr";
    setPixelGeometry(ks ? 2 : 1, 1, format === "hires240", ks || pw > ph, ks ? 2 : pw / ph);
  }
  const wide = (settings.dither as { wide?: string } | undefined)?.wide;
  setWidePattern(wide === "classic" || wide === "rows" ? wide : "diagonal");
  const mixed = settings.mixed as { y0?: number; y1?: number } | undefined;
  setBand(format === "mixed" && settings.clock === "48" ? [Number(mixed?.y0 ?? 64), Number(mixed?.y1 ?? 128)] : null);
  if (s.pic && (!prev || s.pic !== prev.pic)) {
    const c = entry?.cells;
    const cell: [number, number] | null = c && c.cw && c.ch ? [c.cw, c.ch] : (format && FALLBACK_CELLS[format]) || null;
    setPictureSize(s.pic.w, s.pic.h, cell);
    setCellPlan(planOf(s.pic, settings));
  }
}

// The cell plan of a picture: its cell rule's cell (a group of stacked
// cells that share colours counts as one), the group's or the cell's colour
// limit and its free colours; without a rule, the format's fallback cell.
export function planOf(pic: PictureRecord, settings: Settings): { cell: [number, number]; limit: number; free: number; charset: boolean } | null {
  const format = settings.format as string | undefined;
  const rule = cellLimitsFor(pic, settings, formatInfo(format));
  if (rule) {
    const stacked = rule.shared > 0 ? rule.shared : 1;
    const limit = rule.shared > 0 && rule.nShared !== undefined ? rule.nShared : rule.limit;
    return { cell: [rule.cw, rule.ch * stacked], limit, free: rule.free, charset: false };
  }
  const fallback = format ? FALLBACK_CELLS[format] : undefined;
  if (!fallback) return null;
  return { cell: fallback, limit: format === "koalaspr" ? 3 : 2, free: 0, charset: format === "ecm" };
}

mainStore.subscribe((s, prev) => followDocument(s, prev));
