// The cells of a character picture or charset logo that the charset fit
// changed, and the lone cells (whose character no other cell has), outlined
// on the canvas.

import type { PictureRecord } from "../app/types";
import type { CanvasGeometry } from "../canvas/zoom";

export function charCellWidth(format: string | undefined): number {
  return format === "mcchars" ? 4 : 8;
}

function cellList(v: unknown): [number, number][] {
  return Array.isArray(v) ? (v.filter((c) => Array.isArray(c) && c.length >= 2) as [number, number][]) : [];
}

export function drawChangedCells(g: CanvasRenderingContext2D, geo: CanvasGeometry, pic: PictureRecord, format: string | undefined): void {
  const cells = cellList(pic.report?.changed);
  if (cells.length === 0) return;
  const cw = charCellWidth(format);
  g.save();
  g.strokeStyle = "rgba(80,170,255,.9)";
  g.lineWidth = 1;
  for (const [cx, cy] of cells) g.strokeRect(geo.ox + cx * cw * geo.sw + 0.5, geo.oy + cy * 8 * geo.sh + 0.5, cw * geo.sw - 1, 8 * geo.sh - 1);
  g.restore();
}

export function drawLoneCells(g: CanvasRenderingContext2D, geo: CanvasGeometry, pic: PictureRecord, format: string | undefined): void {
  const cells = cellList(pic.report?.lone);
  if (cells.length === 0) return;
  const cw = charCellWidth(format);
  g.save();
  g.strokeStyle = "#ffb030";
  g.lineWidth = Math.max(1, Math.min(2, geo.sw / 3));
  g.setLineDash([3, 2]);
  for (const [cx, cy] of cells) g.strokeRect(geo.ox + cx * cw * geo.sw + 1.5, geo.oy + cy * 8 * geo.sh + 1.5, cw * geo.sw - 3, 8 * geo.sh - 3);
  g.restore();
}

// Every picture pixel of the listed cells.
export function cellPixels(pic: PictureRecord, cells: [number, number][], format: string | undefined): number[] {
  const cw = charCellWidth(format);
  const out: number[] = [];
  for (const [cx, cy] of cells) {
    for (let y = cy * 8; y < Math.min(pic.h, cy * 8 + 8); y++) for (let x = cx * cw; x < Math.min(pic.w, cx * cw + cw); x++) out.push(y * pic.w + x);
  }
  return out;
}
