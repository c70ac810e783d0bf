// The geometry of the source's placement on the C64 screen: the screen box
// (the picture widened by the FLI band), placements as fractions of it,
// their screen and pixel rectangles, resizing and moving with snapping to
// lines and to a grid, the standard "fill" and "fit" placements, the FLI
// band's hatched strip and the texts naming the format's pixel units. The
// canvas's frame drags, the Frame tool's bar and the Frame panel share it.

import type { FrameRecord } from "../app/types";
import type { CanvasGeometry } from "../canvas/zoom";
import type { Handle } from "../canvas/handles";

export { handleAt, handleCursor, type Handle } from "../canvas/handles";

export type Rect = [number, number, number, number];

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface SnapSet {
  xs: number[];
  ys: number[];
}

export interface ResizeOptions extends SnapSet {
  tolX: number;
  tolY: number;
  gridX: number;
  gridY: number;
  keep: boolean;
  minW: number;
  minH: number;
  cssW: number;
  cssH: number;
}

export interface Resized {
  rect: Rect;
  snapX: number | null;
  snapY: number | null;
}

// The handle tolerance of the canvas and of the floating piece's grips, and
// the snap tolerance used with it, in screen pixels.
export const HANDLE_TOLERANCE = 7;
export const SNAP_TOLERANCE = 6;

export function screenBox(geo: CanvasGeometry, band: number): Box {
  return { x: geo.ox - band * geo.sw, y: geo.oy, w: geo.W + band * geo.sw, h: geo.H };
}

export function placementToScreen(p: readonly number[], box: Box): Rect {
  return [box.x + p[0] * box.w, box.y + p[1] * box.h, box.x + p[2] * box.w, box.y + p[3] * box.h];
}

// The placement of the whole source when the crop (source coordinates)
// fills the width x height picture right of the band.
export function sourcePlacement(
  crop: readonly number[],
  source: { w: number; h: number },
  width: number,
  height: number,
  band: number,
): Rect {
  const rx = width / (crop[2] - crop[0]);
  const ry = height / (crop[3] - crop[1]);
  const left = band - crop[0] * rx;
  const top = -crop[1] * ry;
  return [left / (width + band), top / height, (left + source.w * rx) / (width + band), (top + source.h * ry) / height];
}

// Left, top, width and height in the picture's pixels, x counted from the
// picture's left edge (negative behind the FLI bug).
export function placementPixels(p: readonly number[], screen: readonly number[], band: number): Rect {
  const [cols, rows] = screen;
  return [p[0] * cols - band, p[1] * rows, (p[2] - p[0]) * cols, (p[3] - p[1]) * rows];
}

// Keeps the first of any values within 1e-9 of each other.
function distinct(values: number[]): number[] {
  const out: number[] = [];
  for (const v of values) if (!out.some((o) => Math.abs(o - v) <= 1e-9)) out.push(v);
  return out;
}

export function snapLines(frame: FrameRecord): SnapSet {
  const [W] = frame.screen;
  const b = frame.band;
  const xs = [0, 1, (b + (W - b) / 2) / W, frame.fill[0], frame.fill[2], frame.fit[0], frame.fit[2]];
  if (b > 0) xs.push(b / W, 0.5);
  const ys = [0, 1, 0.5, frame.fill[1], frame.fill[3], frame.fit[1], frame.fit[3]];
  return { xs: distinct(xs), ys: distinct(ys) };
}

// The closest value-to-line pair within the tolerance, as the offset that
// moves the value onto the line; the first found wins a tie.
export function nearestSnap(values: readonly number[], lines: readonly number[], tol: number): { offset: number; line: number } | null {
  let best: { offset: number; line: number } | null = null;
  for (const v of values) {
    for (const l of lines) {
      const d = Math.abs(l - v);
      if (d <= tol && (!best || d < Math.abs(best.offset))) best = { offset: l - v, line: l };
    }
  }
  return best;
}

function toGrid(v: number, grid: number): number {
  return grid > 0 ? Math.round(v / grid) * grid : v;
}

const hasW = (h: Handle) => h === "w" || h === "nw" || h === "sw";
const hasE = (h: Handle) => h === "e" || h === "ne" || h === "se";
const hasN = (h: Handle) => h === "n" || h === "nw" || h === "ne";
const hasS = (h: Handle) => h === "s" || h === "sw" || h === "se";

function moveBox(r: Rect, dx: number, dy: number, o: ResizeOptions): Resized {
  const [x0, y0, x1, y1] = [r[0] + dx, r[1] + dy, r[2] + dx, r[3] + dy];
  const across = nearestSnap([x0, x1, (x0 + x1) / 2], o.xs, o.tolX);
  const down = nearestSnap([y0, y1, (y0 + y1) / 2], o.ys, o.tolY);
  const cx = across ? across.offset : toGrid(x0, o.gridX) - x0;
  const cy = down ? down.offset : toGrid(y0, o.gridY) - y0;
  return { rect: [x0 + cx, y0 + cy, x1 + cx, y1 + cy], snapX: across?.line ?? null, snapY: down?.line ?? null };
}

// One side moved on its own: onto the nearest line within the tolerance
// (reported), else onto the grid.
function snapSide(v: number, lines: readonly number[], tol: number, grid: number): [number, number | null] {
  const s = nearestSnap([v], lines, tol);
  return s ? [s.line, s.line] : [toGrid(v, grid), null];
}

function resizeFree(r: Rect, h: Handle, dx: number, dy: number, o: ResizeOptions): Resized {
  let [x0, y0, x1, y1] = r;
  let snapX: number | null = null;
  let snapY: number | null = null;
  if (hasW(h)) {
    [x0, snapX] = snapSide(r[0] + dx, o.xs, o.tolX, o.gridX);
    if (x0 > r[2] - o.minW) [x0, snapX] = [r[2] - o.minW, null];
  } else if (hasE(h)) {
    [x1, snapX] = snapSide(r[2] + dx, o.xs, o.tolX, o.gridX);
    if (x1 < r[0] + o.minW) [x1, snapX] = [r[0] + o.minW, null];
  }
  if (hasN(h)) {
    [y0, snapY] = snapSide(r[1] + dy, o.ys, o.tolY, o.gridY);
    if (y0 > r[3] - o.minH) [y0, snapY] = [r[3] - o.minH, null];
  } else if (hasS(h)) {
    [y1, snapY] = snapSide(r[3] + dy, o.ys, o.tolY, o.gridY);
    if (y1 < r[1] + o.minH) [y1, snapY] = [r[1] + o.minH, null];
  }
  return { rect: [x0, y0, x1, y1], snapX, snapY };
}

// A resize that keeps the shape: one factor both ways, from the side that
// moved (a corner weighs both by their length on the screen), snapped by
// whichever moved side comes closest to a line, relative to its tolerance.
function resizeKeep(r: Rect, h: Handle, dx: number, dy: number, o: ResizeOptions): Resized {
  const [x0, y0, x1, y1] = r;
  const S = x1 - x0;
  const M = y1 - y0;
  const across = hasW(h) || hasE(h);
  const down = hasN(h) || hasS(h);
  const fx = hasW(h) ? (x1 - (x0 + dx)) / S : (x1 + dx - x0) / S;
  const fy = hasN(h) ? (y1 - (y0 + dy)) / M : (y1 + dy - y0) / M;
  let f: number;
  if (across && down) {
    const wx = (S * o.cssW) ** 2;
    const wy = (M * o.cssH) ** 2;
    f = (wx * fx + wy * fy) / (wx + wy);
  } else f = across ? fx : fy;
  // The moved side at a factor, and the factor that puts it at a place.
  const sideX = (k: number) => (hasW(h) ? x1 - S * k : x0 + S * k);
  const sideY = (k: number) => (hasN(h) ? y1 - M * k : y0 + M * k);
  const factorX = (v: number) => (hasW(h) ? (x1 - v) / S : (v - x0) / S);
  const factorY = (v: number) => (hasN(h) ? (y1 - v) / M : (v - y0) / M);
  const cx = across ? nearestSnap([sideX(f)], o.xs, o.tolX) : null;
  const cy = down ? nearestSnap([sideY(f)], o.ys, o.tolY) : null;
  let snapX: number | null = null;
  let snapY: number | null = null;
  const closeX = cx ? Math.abs(cx.offset) / o.tolX : Infinity;
  const closeY = cy ? Math.abs(cy.offset) / o.tolY : Infinity;
  if (cx && closeX <= closeY) {
    f = factorX(cx.line);
    snapX = cx.line;
  } else if (cy) {
    f = factorY(cy.line);
    snapY = cy.line;
  } else if (across && o.gridX > 0) {
    f = factorX(toGrid(sideX(f), o.gridX));
  } else if (!across && o.gridY > 0) {
    f = factorY(toGrid(sideY(f), o.gridY));
  }
  const least = Math.max(o.minW / S, o.minH / M);
  if (f < least) {
    f = least;
    snapX = snapY = null;
  }
  const nw = S * f;
  const nh = M * f;
  let nx0: number;
  let nx1: number;
  if (hasW(h)) [nx0, nx1] = [x1 - nw, x1];
  else if (hasE(h)) [nx0, nx1] = [x0, x0 + nw];
  else [nx0, nx1] = [(x0 + x1) / 2 - nw / 2, (x0 + x1) / 2 + nw / 2];
  let ny0: number;
  let ny1: number;
  if (hasN(h)) [ny0, ny1] = [y1 - nh, y1];
  else if (hasS(h)) [ny0, ny1] = [y0, y0 + nh];
  else [ny0, ny1] = [(y0 + y1) / 2 - nh / 2, (y0 + y1) / 2 + nh / 2];
  return { rect: [nx0, ny0, nx1, ny1], snapX, snapY };
}

export function resizeBox(r: Rect, handle: Handle, dx: number, dy: number, o: ResizeOptions): Resized {
  if (handle === "move") return moveBox(r, dx, dy, o);
  return o.keep ? resizeKeep(r, handle, dx, dy, o) : resizeFree(r, handle, dx, dy, o);
}

export function samePlacement(a: readonly number[] | null | undefined, b: readonly number[] | null | undefined, screen: readonly number[]): boolean {
  if (!a && !b) return true;
  if (!a || !b) return false;
  for (let i = 0; i < 4; i++) {
    const unit = i % 2 === 0 ? screen[0] : screen[1];
    if (!(Math.abs(a[i] - b[i]) * unit < 1e-6)) return false;
  }
  return true;
}

export function scaleAbout(r: readonly number[], factor: number, px: number, py: number): Rect {
  return [px + (r[0] - px) * factor, py + (r[1] - py) * factor, px + (r[2] - px) * factor, py + (r[3] - py) * factor];
}

// Whether every coordinate lies within `tol` screen pixels of the other's.
export function withinPixels(a: readonly number[], b: readonly number[], screen: readonly number[], tol: number): boolean {
  for (let i = 0; i < 4; i++) {
    const unit = i % 2 === 0 ? screen[0] : screen[1];
    if (!(Math.abs(a[i] - b[i]) * unit <= tol)) return false;
  }
  return true;
}

export function standardPlacement(r: readonly number[], frame: FrameRecord, tol = 0.01): "fill" | "fit" | null {
  if (withinPixels(r, frame.fill, frame.screen, tol)) return "fill";
  if (withinPixels(r, frame.fit, frame.screen, tol)) return "fit";
  return null;
}

// The FLI bug's strip: dark, hatched, its right edge marked, and named when
// there is room.
export function drawBandStrip(g: CanvasRenderingContext2D, x: number, y: number, w: number, h: number): void {
  if (!(w > 0 && h > 0)) return;
  g.save();
  g.beginPath();
  g.rect(x, y, w, h);
  g.clip();
  g.fillStyle = "rgba(20,20,24,.72)";
  g.fillRect(x, y, w, h);
  g.strokeStyle = "rgba(255,190,90,.45)";
  g.lineWidth = 1;
  g.beginPath();
  for (let c = -h; c < w; c += 7) {
    g.moveTo(x + c, y + h);
    g.lineTo(x + c + h, y);
  }
  g.stroke();
  g.strokeStyle = "rgba(255,190,90,.8)";
  const edge = Math.round(x + w) - 0.5;
  g.beginPath();
  g.moveTo(edge, y);
  g.lineTo(edge, y + h);
  g.stroke();
  if (w >= 14) {
    g.font = "11px system-ui";
    const tw = g.measureText("FLI bug").width;
    g.translate(x + w / 2, y + Math.min(h / 2, 60));
    g.rotate(-Math.PI / 2);
    g.fillStyle = "rgba(0,0,0,.75)";
    g.fillRect(-(tw + 8) / 2, -7, tw + 8, 14);
    g.fillStyle = "#ffbe5a";
    g.textAlign = "center";
    g.textBaseline = "middle";
    g.fillText("FLI bug", 0, 0);
  }
  g.restore();
}

export function pixelUnitText(px: readonly number[]): string {
  const [a, b] = px;
  if (a === 1 && b === 1) return "pixels (hires pixels across, lines down)";
  if (b === 1) return `pixels (each ${a} hires pixels wide)`;
  return `pixels (each ${a} hires pixels wide, ${b} lines tall)`;
}

// The frame record of a reply, or the one the page derives when a reply
// carries none: the picture's size as the screen, no band, and the whole
// source mapped through the crop for every placement.
export function frameRecordOf(pic: { w: number; h: number; crop: number[]; src_size: number[]; frame?: FrameRecord }): FrameRecord {
  if (pic.frame) return pic.frame;
  const [cx0, cy0, cx1, cy1] = pic.crop;
  const [sw, sh] = pic.src_size;
  const place: Rect = [(0 - cx0) / (cx1 - cx0), (0 - cy0) / (cy1 - cy0), (sw - cx0) / (cx1 - cx0), (sh - cy0) / (cy1 - cy0)];
  return { screen: [pic.w, pic.h], band: 0, place, fill: place, fit: place };
}
