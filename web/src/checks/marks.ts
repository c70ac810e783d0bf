// The checks drawn over the canvas: the brightness palette of the
// brightness view, and the rings round stray pixels and specks and the
// boxes round staircase steps out of line.

import type { PictureRecord, Rgb } from "../app/types";
import { viewsStore, type LumaView } from "../app/viewsStore";
import type { CanvasGeometry } from "../canvas/zoom";
import { findStaircases } from "./staircases";
import { picturesStrays } from "./strays";

export const STRAY_COLOUR = "#3ee6ff";
export const SPECK_COLOUR = "#ffae3a";
export const JAGGY_COLOUR = "#ffe14d";

// The VIC-II's 9 luma levels as colour numbers, darkest first.
export const LUMA_GROUPS: readonly number[][] = [[0], [6, 9], [2, 11], [4, 8], [12, 14], [5, 10], [3, 15], [7, 13], [1]];

function lstar(c: Rgb): number {
  const lin = (v: number) => {
    const s = v / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  const Y = 0.2126 * lin(c[0]) + 0.7152 * lin(c[1]) + 0.0722 * lin(c[2]);
  const e = 6 / 29;
  const f = Y > e ** 3 ? Math.cbrt(Y) : Y / (3 * e * e) + 4 / 29;
  return 116 * f - 16;
}

function greyOf(L: number): Rgb {
  const e = 6 / 29;
  const t = (L + 16) / 116;
  const Y = t > e ? t ** 3 : 3 * e * e * (t - 4 / 29);
  const s = Y <= 0.0031308 ? 12.92 * Y : 1.055 * Y ** (1 / 2.4) - 0.055;
  const v = Math.round(Math.min(1, Math.max(0, s)) * 255);
  return [v, v, v];
}

// The 16 greys the picture shows in while the brightness view is on.
export function brightnessPalette(palette: readonly Rgb[], mode: Exclude<LumaView, "off">): Rgb[] {
  const L = Array.from({ length: 16 }, (_, c) => lstar(palette[c] ?? [0, 0, 0]));
  if (mode === "lstar") return L.map(greyOf);
  const out: Rgb[] = new Array(16);
  for (const group of LUMA_GROUPS) {
    const mean = group.reduce((s, c) => s + L[c], 0) / group.length;
    for (const c of group) out[c] = greyOf(mean);
  }
  return out;
}

type Box = [number, number, number, number];

function boxOf(pic: PictureRecord, idx: readonly number[]): Box {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const i of idx) {
    const x = i % pic.w;
    const y = (i - x) / pic.w;
    x0 = Math.min(x0, x);
    y0 = Math.min(y0, y);
    x1 = Math.max(x1, x + 1);
    y1 = Math.max(y1, y + 1);
  }
  return [x0, y0, x1, y1];
}

// A mark's rectangle on the screen: the pixels' box with each edge rounded
// to whole screen pixels and pushed out by the margin, laid on half pixels.
export function markRect(css: CanvasGeometry, box: Box, margin: number): [number, number, number, number] {
  const left = Math.round(css.ox + box[0] * css.sw) - margin;
  const top = Math.round(css.oy + box[1] * css.sh) - margin;
  const right = Math.round(css.ox + box[2] * css.sw) + margin;
  const bottom = Math.round(css.oy + box[3] * css.sh) + margin;
  return [left + 0.5, top + 0.5, right - left - 1, bottom - top - 1];
}

function strokeAll(g: CanvasRenderingContext2D, rects: [number, number, number, number][], colour: string, fill?: string): void {
  if (!rects.length) return;
  if (fill) {
    g.fillStyle = fill;
    for (const r of rects) g.fillRect(...r);
  }
  g.strokeStyle = "rgba(0,0,0,.7)";
  g.lineWidth = 3;
  for (const r of rects) g.strokeRect(...r);
  g.strokeStyle = colour;
  g.lineWidth = 1.5;
  for (const r of rects) g.strokeRect(...r);
}

// The jaggies marks, then the stray marks, as their switches ask.
export function drawCheckMarks(g: CanvasRenderingContext2D, css: CanvasGeometry, pic: PictureRecord): void {
  const views = viewsStore.getState();
  const small = Math.min(css.sw, css.sh);
  if (views.jaggies) {
    const margin = Math.max(1, Math.round(2 - small / 4));
    strokeAll(
      g,
      findStaircases(pic).map((m) => markRect(css, boxOf(pic, m.idx), margin)),
      JAGGY_COLOUR,
      "rgba(255,225,77,.28)",
    );
  }
  if (views.strays) {
    const margin = Math.max(1, Math.round(3 - small / 3));
    const found = picturesStrays(pic, views.specks);
    strokeAll(g, found.strays.map((i) => markRect(css, boxOf(pic, [i]), margin)), STRAY_COLOUR);
    strokeAll(g, found.specks.map((p) => markRect(css, boxOf(pic, p), margin)), SPECK_COLOUR);
  }
}
