// The two fill styles that paint a small repeating picture: a two-colour
// pattern of set and clear cells, and a tile picked up from the picture in
// its own colours. Here are the named patterns, the user's saved ones, the
// grid signature that says whether a pick-up's place means anything on the
// open format, the picking-up itself and the turning of a two-colour tile
// into a pattern of the paint colours.

import { type FillPattern, type FillTile } from "../app/toolsStore";
import { fillGrid, formatColumn } from "../paint/fillGrid";
import { readStored, writeStored } from "../paint/ramps";

export const TILE_MAX = 64;

const rows = (text: string): string[] => text.split(" / ");
const times = (row: string, n: number): string[] => Array.from({ length: n }, () => row);

export const namedPatterns: readonly { name: string; rows: string[] }[] = [
  { name: "Checkerboard", rows: rows("#. / .#") },
  { name: "Checkerboard, wide pixels", rows: rows("##.. / ..##") },
  { name: "Checkerboard 2 × 2", rows: rows("##.. / ##.. / ..## / ..##") },
  { name: "Checkerboard 4 × 4", rows: [...times("####....", 4), ...times("....####", 4)] },
  { name: "75%", rows: rows("###. / #.##") },
  { name: "25%", rows: rows("#... / ..#.") },
  { name: "12%", rows: rows("#... / .... / ..#. / ....") },
  { name: "6%", rows: rows("#....... / ........ / ........ / ........ / ....#... / ........ / ........ / ........") },
  { name: "Horizontal lines (PAL blend)", rows: rows("# / .") },
  { name: "Horizontal lines, thin", rows: rows("# / . / . / .") },
  { name: "Vertical lines", rows: rows("#.") },
  { name: "Vertical lines, thin", rows: rows("#...") },
  { name: "Diagonal /", rows: rows("...# / ..#. / .#.. / #...") },
  { name: "Diagonal \\", rows: rows("#... / .#.. / ..#. / ...#") },
  { name: "Diagonal / wide", rows: rows("......## / .....##. / ....##.. / ...##... / ..##.... / .##..... / ##...... / #......#") },
  { name: "Grid", rows: ["########", ...times("#.......", 7)] },
  { name: "Grid, small", rows: rows("#### / #... / #... / #...") },
  { name: "Crosshatch", rows: rows("#...#... / .#.#.... / ..#..... / .#.#.... / #...#... / .....#.# / ......#. / .....#.#") },
  { name: "Dots", rows: rows("........ / .##..... / .##..... / ........ / ........ / .....##. / .....##. / ........") },
  { name: "Bricks", rows: rows("######## / ...#.... / ...#.... / ...#.... / ######## / .......# / .......# / .......#") },
  { name: "Diamonds", rows: rows("...#.... / ..#.#... / .#...#.. / #.....#. / .#...#.. / ..#.#... / ...#.... / ........") },
  { name: "Zigzag", rows: rows("#....... / .#.....# / ..#...#. / ...#.#.. / ....#...") },
  { name: "Waves", rows: [...rows("..####.. / .#....#. / #......#"), ...times("........", 5)] },
  { name: "Scales", rows: [...rows("...##... / ..#..#.. / .#....#. / #......# / #......#"), ...times("........", 3)] },
  { name: "Weave", rows: rows("####.... / ...#.... / ...#.... / ...#.... / ....#### / ....#... / ....#... / ....#...") },
  { name: "Stars", rows: rows("........ / ...#.... / ..###... / ...#.... / ........ / ......#. / .......# / ......#.") },
];

// ---------------------------------------------------------------- saved patterns

export const PATTERNS_KEY = "zentaril.patterns";
export const NAME_MAX = 40;

export function cleanName(name: string): string {
  return name.trim().slice(0, NAME_MAX);
}

function validRows(v: unknown): v is string[] {
  return Array.isArray(v) && v.length > 0 && v.every((r) => typeof r === "string" && r.length === (v[0] as string).length && /^[#.]+$/.test(r));
}

export function loadSavedPatterns(): Record<string, string[]> {
  const v = readStored<unknown>(PATTERNS_KEY, {});
  if (!v || typeof v !== "object" || Array.isArray(v)) return {};
  const out: Record<string, string[]> = {};
  for (const [name, r] of Object.entries(v as Record<string, unknown>)) if (validRows(r)) out[name] = r;
  return out;
}

// Saves the rows under the cleaned name (replacing one of that name) and
// answers the name, or null for a name that is empty once cleaned.
export function savePattern(name: string, rowList: string[]): string | null {
  const n = cleanName(name);
  if (!n) return null;
  writeStored(PATTERNS_KEY, { ...loadSavedPatterns(), [n]: rowList.slice() });
  return n;
}

export function forgetPattern(name: string): void {
  const all = loadSavedPatterns();
  delete all[name];
  writeStored(PATTERNS_KEY, all);
}

// The rows tiled into a new size: row r is old row r mod height, its cell c
// that row's cell c mod its length.
export function resizeRows(old: string[], w: number, h: number): string[] {
  const out: string[] = [];
  for (let r = 0; r < h; r++) {
    const row = old[r % old.length];
    let s = "";
    for (let c = 0; c < w; c++) s += row[c % row.length];
    out.push(s);
  }
  return out;
}

// ---------------------------------------------------------------- pick-up

// The grid signature of the open format: what a pick-up's place depends on.
export function gridSignature(): string {
  let s = fillGrid.wide ? "wide" : "narrow";
  if (fillGrid.gy > 1) s += ` /${fillGrid.gy}`;
  if (fillGrid.tie) s += " tied";
  if (fillGrid.band) s += ` band ${fillGrid.band[0]}-${fillGrid.band[1]}`;
  return s;
}

export interface SelectedPixels {
  x: number;
  y: number;
  w: number;
  h: number;
  pix: ArrayLike<number>;
}

const HEX = "0123456789abcdef";

// A tile from the selected pixels (255 = not selected), or the message
// that refuses it.
export function pickUpTile(piece: SelectedPixels, name = ""): FillTile | string {
  type P = { u: number; v: number; c: number; y: number };
  const got: P[] = [];
  let u0 = Infinity;
  let v0 = Infinity;
  let u1 = -Infinity;
  let v1 = -Infinity;
  let ya = Infinity;
  let yb = -Infinity;
  for (let j = 0; j < piece.h; j++) {
    for (let i = 0; i < piece.w; i++) {
      const c = piece.pix[j * piece.w + i];
      if (c === 255 || c === undefined) continue;
      const y = piece.y + j;
      const u = formatColumn(piece.x + i, y);
      const v = Math.floor(y / fillGrid.gy);
      got.push({ u, v, c, y });
      u0 = Math.min(u0, u);
      u1 = Math.max(u1, u);
      v0 = Math.min(v0, v);
      v1 = Math.max(v1, v);
      ya = Math.min(ya, y);
      yb = Math.max(yb, y);
    }
  }
  if (got.length === 0) return "Select the pixels to fill with first.";
  const w = u1 - u0 + 1;
  const h = v1 - v0 + 1;
  if (w > TILE_MAX || h > TILE_MAX) return `A fill pattern is up to 64 × 64 of the format's pixels; the selection is ${w} × ${h}.`;
  const pix = new Array<string>(w * h).fill(".");
  for (const p of got) {
    const k = (p.v - v0) * w + (p.u - u0);
    if (pix[k] === ".") pix[k] = HEX[p.c & 15];
  }
  const band = fillGrid.band;
  const tied = fillGrid.tie || (!!band && ya < band[1] && yb >= band[0]);
  return { name, w, h, pix: pix.join(""), scale: 1, ox: u0, oy: v0, from: [u0, v0], wide: fillGrid.wide, tied, grid: gridSignature() };
}

export function sameTile(a: FillTile, b: FillTile): boolean {
  return a.w === b.w && a.h === b.h && a.pix === b.pix && a.wide === b.wide && a.tied === b.tied;
}

// The tile's colours in order of first appearance, and whether it has
// clear pixels.
export function tileColors(t: FillTile): { colors: number[]; clear: boolean } {
  const colors: number[] = [];
  let clear = false;
  for (const ch of t.pix) {
    if (ch === ".") {
      clear = true;
      continue;
    }
    const c = HEX.indexOf(ch);
    if (c >= 0 && !colors.includes(c)) colors.push(c);
  }
  return { colors, clear };
}

export interface TwoColorPattern {
  pattern: FillPattern;
  ink: number;
  paper: number;
}

// A tile of two colours and no clear pixel, or of one colour with clear
// pixels, as a pattern of the paint colours; null for any other tile.
export function asTwoColorPattern(t: FillTile, primary: number, secondary: number): TwoColorPattern | null {
  const { colors, clear } = tileColors(t);
  let ink: number;
  let paper: number;
  if (colors.length === 1 && clear) {
    ink = colors[0];
    paper = -1;
  } else if (colors.length === 2 && !clear) {
    const [c1, c2] = colors;
    if (colors.includes(primary)) ink = primary;
    else if (colors.includes(secondary)) ink = c1 === secondary ? c2 : c1;
    else {
      let n1 = 0;
      let n2 = 0;
      for (const ch of t.pix) {
        if (ch === HEX[c1]) n1++;
        else n2++;
      }
      ink = n2 < n1 ? c2 : c1;
    }
    paper = ink === c1 ? c2 : c1;
  } else return null;
  const inkCh = HEX[ink];
  const out: string[] = [];
  for (let r = 0; r < t.h; r++) {
    let s = "";
    for (let c = 0; c < t.w; c++) s += t.pix[r * t.w + c] === inkCh ? "#" : ".";
    out.push(s);
  }
  const pattern: FillPattern = {
    rows: out,
    name: t.name,
    scale: t.scale,
    clear,
    invert: false,
    ox: t.ox,
    oy: t.oy,
    from: t.from,
    grid: t.grid,
  };
  return { pattern, ink, paper };
}

type Placed = { from: [number, number] | null; grid?: string; ox: number; oy: number };

export function alignedToPickup(p: { from: [number, number] | null; grid?: string }): boolean {
  return p.from !== null && p.grid !== undefined && p.grid === gridSignature();
}

export function placeTile<T extends Placed>(t: T, linedUp: boolean): T {
  if (linedUp && alignedToPickup(t)) return { ...t, ox: t.from![0], oy: t.from![1] };
  return { ...t, ox: 0, oy: 0 };
}

function mod(a: number, n: number): number {
  const r = a % n;
  return r < 0 ? r + n : r;
}

// Lined up: its offset equals the pick-up place modulo its size.
export function linedUp(t: Placed, w: number, h: number): boolean {
  if (!alignedToPickup(t)) return false;
  return mod(t.ox - t.from![0], w) === 0 && mod(t.oy - t.from![1], h) === 0;
}
