// How the format's pixels lie on the picture the page edits, for every fill,
// dither and soft edge: all of them count in the format's own pixels from
// the picture's top left corner, so that patterns painted side by side line
// up. One page-wide record, kept in step with the document by its watcher.

import { mainStore, type MainState } from "../app/mainStore";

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
  }
}

mainStore.subscribe((s, prev) => followDocument(s, prev));
