// The Shapes tool: lines, rectangles, rounded boxes and ellipses are
// dragged, a curve is dragged and then bent through the pointer, a polygon
// is clicked corner by corner. Every shape is drawn through the mirror maps
// into one paint engine, shown live and committed as one history step named
// after the shape. A curve or polygon left in progress by a tool change is
// kept as drawn, with an Undo at hand.

import { mainStore } from "../app/mainStore";
import { showToast } from "../app/toastStore";
import { toolsStore } from "../app/toolsStore";
import type { PictureRecord } from "../app/types";
import { redrawCanvas, showStrokePreview } from "../canvas/canvasBus";
import { registerTool, toolById, type Tool, type ToolPointer } from "../canvas/tools";
import type { CanvasGeometry } from "../canvas/zoom";
import { fillColorAt, gradientEnds, isGradientKind, tileMissing, TILE_MISSING } from "../fills/fillStyle";
import { ditherMixKeys } from "../fills/ditherMixKeys";
import { boxOf, squareLock, type Box, type Plot, type Point } from "../paint/geometry";
import { clashQuestionPending, PaintEngine } from "../paint/paintEngine";
import { closeSide, outlinePoints, sideLabel, snapEnd, snapSide, type PixelShape } from "../paint/pixelLine";
import { boxShapePixels, curveThrough, isFilledKind, mappedCurve, polygonPixels, shapeMaps, type ShapeMap, type Vec } from "../paint/shapeGeometry";
import { sketching, sketchSkip } from "../paint/sketchStore";
import { drawBrushBox, drawMirrorOverlay, strokeMaps } from "./stroke";
import { LINE_KINDS, POLYGON_KINDS, shapeName, shapesStore } from "./shapesStore";
import { ShapesOptions } from "./shapesOptions";

interface Colours {
  first: number;
  second: number;
}

interface Dragged extends Colours {
  pic: PictureRecord;
  kind: string;
  start: Point;
  end: Point;
  engine: PaintEngine;
}

interface Bending extends Colours {
  pic: PictureRecord;
  a: Point;
  b: Point;
  bend: Point | null;
  pointer: Point;
  pressed: boolean;
  engine: PaintEngine;
}

interface Polygon extends Colours {
  pic: PictureRecord;
  kind: string;
  corners: Point[];
  starts: Point[];
  snapped: boolean[];
  side: { from: Point; to: Point; snapped: boolean };
  exact: Vec;
  firstRelease: boolean;
  engine: PaintEngine | null;
}

let dragged: Dragged | null = null;
let bending: Bending | null = null;
let polygon: Polygon | null = null;
let idle: Point | null = null;
let buttonDown = false;
let lastGeo: CanvasGeometry | null = null;
let clicks = 1;
let closedLast = false;

// The click count of the latest press anywhere in the window, taken before
// anything else handles the press.
if (typeof window !== "undefined") {
  window.addEventListener(
    "mousedown",
    (e) => {
      clicks = e.detail || 1;
    },
    { capture: true },
  );
}

function px(pic: PictureRecord): PixelShape {
  return [pic.px[0], pic.px[1]];
}

function same(a: Point, b: Point): boolean {
  return a[0] === b[0] && a[1] === b[1];
}

function snapping(p: { shift: boolean }): boolean {
  return p.shift || shapesStore.getState().snap;
}

function colours(p: ToolPointer): Colours {
  const m = mainStore.getState();
  return p.button === 2 ? { first: m.secondary, second: m.primary } : { first: m.primary, second: m.secondary };
}

// One engine for a shape: every visited pixel of every map stamps the brush
// (an outline) or takes the fill style's colour at the pixel it comes from
// (a filled shape).
export function drawShape(pic: PictureRecord, filled: boolean, c: Colours, box: Box, trace: (m: ShapeMap, visit: Plot) => void): PaintEngine {
  const opts = toolsStore.getState();
  const style = opts.fills.shapes;
  const sketch = sketching();
  const skip = sketch ? sketchSkip(filled ? style : null, c.first, c.second) : null;
  const engine = new PaintEngine(pic, { sketch, skip: skip ?? -1 });
  const shape = px(pic);
  const ends = filled && isGradientKind(style.kind) ? gradientEnds(style, shape, box[0], box[1], box[2], box[3]) : null;
  const brush = Math.min(32, Math.max(1, Math.round(opts.brush) || 1));
  const off = Math.floor((brush - 1) / 2);
  for (const m of shapeMaps(strokeMaps(pic, opts.mirror ?? "none"))) {
    trace(m, (x, y) => {
      if (filled) {
        const [bx, by] = m.back([x, y]);
        const colour = fillColorAt(style, shape, Math.floor(bx + 0.5), Math.floor(by + 0.5), c.first, c.second, ends);
        if (colour >= 0) engine.set(x, y, colour);
        return;
      }
      for (let j = 0; j < brush; j++) for (let i = 0; i < brush; i++) engine.set(x - off + i, y - off + j, c.first);
    });
  }
  return engine;
}

function show(engine: PaintEngine | null): void {
  showStrokePreview(engine ? engine.changes : null, !!engine?.sketch);
}

function drawDragged(d: Dragged): void {
  const radius = shapesStore.getState().radius;
  const shape = px(d.pic);
  d.engine = drawShape(d.pic, isFilledKind(d.kind), d, boxOf(d.start, d.end), (m, v) => boxShapePixels(d.kind, d.start, d.end, radius, shape, m, v));
  show(d.engine);
}

function curveControl(b: Bending): Vec[] {
  return curveThrough(b.a, b.bend, b.pointer, b.b);
}

function drawBending(b: Bending): void {
  const ctrl = curveControl(b);
  const path = mappedCurve(ctrl, shapeMaps([])[0]);
  let box: Box = [b.a[0], b.a[1], b.a[0], b.a[1]];
  for (const [x, y] of path) box = [Math.min(box[0], x), Math.min(box[1], y), Math.max(box[2], x), Math.max(box[3], y)];
  b.engine = drawShape(b.pic, false, b, box, (m, v) => {
    for (const [x, y] of mappedCurve(ctrl, m)) v(x, y);
  });
  show(b.engine);
}

// The outline points of the polygon, the side being drawn included; closed
// from three corners on.
function polygonOutline(g: Polygon): { points: Point[]; closed: boolean } {
  const corners = g.corners.slice();
  const starts = g.starts.slice();
  const snapped = g.snapped.slice();
  const last = corners[corners.length - 1];
  if (!same(g.side.to, last)) {
    corners.push(g.side.to);
    starts.push(g.side.from);
    snapped.push(g.side.snapped);
  }
  const n = corners.length;
  if (n < 3) return { points: outlinePoints(corners, starts, null), closed: false };
  const closing: [Point, Point] = snapped[n - 1] && snapped[1] ? closeSide(starts[n - 1], corners[n - 1], corners[0], corners[1]) : [corners[n - 1], corners[0]];
  return { points: outlinePoints(corners, starts, closing), closed: true };
}

function drawPolygon(g: Polygon): void {
  const { points, closed } = polygonOutline(g);
  const filled = g.kind === "polyfill" && closed;
  let box: Box = [points[0][0], points[0][1], points[0][0], points[0][1]];
  for (const [x, y] of points) box = [Math.min(box[0], x), Math.min(box[1], y), Math.max(box[2], x), Math.max(box[3], y)];
  g.engine = drawShape(g.pic, filled, g, box, (m, v) => polygonPixels(points.map((p) => m.pt(p)), closed, filled, v));
  show(g.engine);
}

function updateSide(g: Polygon, pointer: Point, shift: boolean): void {
  const n = g.corners.length;
  const last = g.corners[n - 1];
  if (snapping({ shift })) {
    const [from, to] = snapSide(n >= 2 ? g.starts[n - 1] : null, last, pointer, px(g.pic), shapesStore.getState().angles);
    g.side = { from, to, snapped: true };
  } else g.side = { from: last, to: pointer, snapped: false };
}

// The end a drag is held to: snapped lines, squares and circles as seen.
function constrainedEnd(kind: string, start: Point, p: ToolPointer, pic: PictureRecord): Point {
  const end: Point = [p.x, p.y];
  if (LINE_KINDS.includes(kind)) return snapping(p) ? snapEnd(start, end, px(pic), shapesStore.getState().angles) : end;
  return p.shift ? squareLock(start, end, [pic.px[0], pic.px[1]]) : end;
}

function commitEngine(engine: PaintEngine | null, name: string, plan: boolean): Promise<boolean> {
  showStrokePreview(null);
  if (engine && (engine.changes.size || engine.asked.length)) return engine.commit(name, plan);
  return Promise.resolve(true);
}

function refusesFill(): boolean {
  const style = toolsStore.getState().fills.shapes;
  if (tileMissing(style)) {
    showToast(TILE_MISSING, { kind: "warn" });
    return true;
  }
  return false;
}

function finishPolygon(): Promise<boolean> {
  const g = polygon;
  if (!g) return Promise.resolve(false);
  polygon = null;
  g.side = { from: g.corners[g.corners.length - 1], to: g.corners[g.corners.length - 1], snapped: false };
  drawPolygon(g);
  return commitEngine(g.engine, shapeName(g.kind), g.kind === "polyfill");
}

function finishCurve(): Promise<boolean> {
  const b = bending;
  if (!b) return Promise.resolve(false);
  bending = null;
  drawBending(b);
  return commitEngine(b.engine, "Curve", false);
}

function drop(): void {
  dragged = null;
  bending = null;
  polygon = null;
  showStrokePreview(null);
}

// A curve or polygon committed as it stands, said with an Undo once the
// back end has it.
function keepAsDrawn(): void {
  let name: string | null = null;
  let landed: Promise<boolean> = Promise.resolve(false);
  if (bending) {
    name = "Curve";
    landed = finishCurve();
  } else if (polygon) {
    if (polygon.corners.length < 2) {
      drop();
      return;
    }
    name = shapeName(polygon.kind);
    landed = finishPolygon();
  }
  if (!name || clashQuestionPending()) return;
  const kept = name;
  void landed.then((ok) => {
    if (ok) showToast(`${kept} kept as drawn.`, { actions: [{ label: "Undo", run: () => void mainStore.getState().apply("undo") }] });
  });
}

function down(p: ToolPointer, pic: PictureRecord): void {
  buttonDown = true;
  const kind = toolsStore.getState().shape;
  const here: Point = [p.x, p.y];
  if (bending) {
    bending.pointer = here;
    bending.pressed = true;
    drawBending(bending);
    return;
  }
  if (polygon) {
    polygon.exact = [p.fx, p.fy];
    updateSide(polygon, here, p.shift);
    drawPolygon(polygon);
    return;
  }
  if (isFilledKind(kind) && refusesFill()) {
    buttonDown = false;
    return;
  }
  const c = colours(p);
  if (POLYGON_KINDS.includes(kind)) {
    polygon = {
      pic,
      kind,
      ...c,
      corners: [here],
      starts: [here],
      snapped: [false],
      side: { from: here, to: here, snapped: false },
      exact: [p.fx, p.fy],
      firstRelease: true,
      engine: null,
    };
    drawPolygon(polygon);
    return;
  }
  const d: Dragged = { pic, kind, ...c, start: here, end: here, engine: new PaintEngine(pic) };
  dragged = d;
  drawDragged(d);
}

function move(p: ToolPointer): void {
  const here: Point = [p.x, p.y];
  idle = p.inside ? here : null;
  if (dragged) {
    const end = constrainedEnd(dragged.kind, dragged.start, p, dragged.pic);
    if (!same(end, dragged.end)) {
      dragged.end = end;
      drawDragged(dragged);
    }
    return;
  }
  if (bending) {
    if (!same(here, bending.pointer)) {
      bending.pointer = here;
      drawBending(bending);
    }
    return;
  }
  if (polygon) {
    polygon.exact = [p.fx, p.fy];
    const before = polygon.side;
    updateSide(polygon, here, p.shift);
    if (!same(before.to, polygon.side.to) || !same(before.from, polygon.side.from)) drawPolygon(polygon);
    else redrawCanvas();
  }
}

// Whether the exact pointer is on a corner: within a few screen pixels of
// its pixel's centre (or within the pixel at large zooms).
function onCorner(g: Polygon, c: Point): boolean {
  const geo = lastGeo;
  if (!geo) {
    const x = Math.floor(g.exact[0]);
    const y = Math.floor(g.exact[1]);
    return x === c[0] && y === c[1];
  }
  const reach = Math.max(3, Math.min(geo.sw, geo.sh) / 2 + 2) + 0.5;
  const rx = Math.max(reach, geo.sw / 2);
  const ry = Math.max(reach, geo.sh / 2);
  const dx = Math.abs((g.exact[0] - (c[0] + 0.5)) * geo.sw);
  const dy = Math.abs((g.exact[1] - (c[1] + 0.5)) * geo.sh);
  return dx <= rx && dy <= ry;
}

function closingCorner(g: Polygon): boolean {
  const n = g.corners.length;
  return (n >= 3 && onCorner(g, g.corners[0])) || (n >= 2 && onCorner(g, g.corners[n - 1]));
}

function up(p: ToolPointer): void {
  buttonDown = false;
  const d = dragged;
  if (d) {
    dragged = null;
    if (d.kind === "curve" && !same(d.start, d.end)) {
      const mid: Point = [Math.floor((d.start[0] + d.end[0]) / 2 + 0.5), Math.floor((d.start[1] + d.end[1]) / 2 + 0.5)];
      bending = { pic: d.pic, a: d.start, b: d.end, bend: null, pointer: mid, pressed: false, first: d.first, second: d.second, engine: d.engine };
      drawBending(bending);
      return;
    }
    commitEngine(d.engine, d.kind === "curve" ? "Curve" : shapeName(d.kind), isFilledKind(d.kind));
    return;
  }
  if (bending) {
    if (!bending.pressed) return;
    bending.pressed = false;
    if (shapesStore.getState().bends === 2 && !bending.bend) {
      bending.bend = bending.pointer;
      drawBending(bending);
    } else finishCurve();
    return;
  }
  const g = polygon;
  if (!g) return;
  g.exact = [p.fx, p.fy];
  const double = clicks >= 2;
  if (g.firstRelease) {
    g.firstRelease = false;
    if (double && closedLast && g.corners.length === 1 && same(g.side.to, g.corners[0])) {
      // The second half of the double click that closed the last polygon.
      closedLast = false;
      drop();
      return;
    }
    closedLast = false;
    if (!same(g.side.to, g.corners[0])) addCorner(g);
    drawPolygon(g);
    return;
  }
  if (double ? g.corners.length >= 2 : closingCorner(g)) {
    closedLast = true;
    finishPolygon();
    return;
  }
  closedLast = false;
  if (!double && !same(g.side.to, g.corners[g.corners.length - 1])) addCorner(g);
  drawPolygon(g);
}

function addCorner(g: Polygon): void {
  g.corners.push(g.side.to);
  g.starts.push(g.side.from);
  g.snapped.push(g.side.snapped);
  g.side = { from: g.side.to, to: g.side.to, snapped: false };
}

function backspace(): void {
  if (bending) {
    if (bending.bend) {
      bending.pointer = bending.bend;
      bending.bend = null;
      drawBending(bending);
    } else drop();
    return;
  }
  const g = polygon;
  if (!g) return;
  if (g.corners.length <= 1) return drop();
  g.corners.pop();
  g.starts.pop();
  g.snapped.pop();
  const last = g.corners[g.corners.length - 1];
  g.side = { from: last, to: last, snapped: false };
  drawPolygon(g);
}

const mixKeys = ditherMixKeys("shapes", () => isFilledKind(toolsStore.getState().shape));

export function shapesKey(e: KeyboardEvent): boolean {
  if ((bending || polygon) && !e.ctrlKey && !e.metaKey && !e.altKey) {
    if (e.key === "Escape") {
      drop();
      return true;
    }
    if (e.key === "Enter") {
      if (bending) finishCurve();
      else finishPolygon();
      return true;
    }
    if (e.key === "Backspace") {
      backspace();
      return true;
    }
  }
  return mixKeys(e);
}

// A tool change while the button is up keeps a curve or polygon as drawn;
// with the button down everything is dropped.
export function shapesCancel(): void {
  if (buttonDown) {
    buttonDown = false;
    drop();
    return;
  }
  dragged = null;
  keepAsDrawn();
}

// Choosing another shape mid-way: a polygon switches between outline and
// filled at once; anything else keeps the shape in progress as drawn.
toolsStore.subscribe((s, prev) => {
  if (s.shape === prev.shape) return;
  if (polygon && POLYGON_KINDS.includes(s.shape)) {
    polygon.kind = s.shape;
    drawPolygon(polygon);
    return;
  }
  if (polygon || bending) keepAsDrawn();
});

// ---- Overlay ----

const HANDLE_DARK = "rgba(0,0,0,.7)";
const HANDLE_LIGHT = "rgba(255,255,255,.95)";
const HANDLE_ACTIVE = "rgba(64,224,255,.45)";

function centre(geo: CanvasGeometry, p: Point): Vec {
  return [geo.ox + (p[0] + 0.5) * geo.sw, geo.oy + (p[1] + 0.5) * geo.sh];
}

function handle(g: CanvasRenderingContext2D, geo: CanvasGeometry, p: Point, active: boolean): void {
  const r = Math.max(3, Math.min(geo.sw, geo.sh) / 2 + 2);
  const [x, y] = centre(geo, p);
  const X = Math.round(x) + 0.5;
  const Y = Math.round(y) + 0.5;
  if (active) {
    g.fillStyle = HANDLE_ACTIVE;
    g.fillRect(X - r, Y - r, 2 * r, 2 * r);
  }
  g.lineWidth = 1;
  g.strokeStyle = HANDLE_DARK;
  g.strokeRect(X - r - 1, Y - r - 1, 2 * r + 2, 2 * r + 2);
  g.strokeStyle = HANDLE_LIGHT;
  g.strokeRect(X - r, Y - r, 2 * r, 2 * r);
}

function guide(g: CanvasRenderingContext2D, geo: CanvasGeometry, pts: Point[]): void {
  const path = (): void => {
    g.beginPath();
    pts.forEach((p, i) => {
      const [x, y] = centre(geo, p);
      if (i) g.lineTo(x, y);
      else g.moveTo(x, y);
    });
  };
  g.save();
  g.setLineDash([4, 4]);
  path();
  g.lineWidth = 3;
  g.strokeStyle = "rgba(0,0,0,.5)";
  g.stroke();
  path();
  g.lineWidth = 1;
  g.strokeStyle = "rgba(255,255,255,.8)";
  g.stroke();
  g.restore();
}

function label(g: CanvasRenderingContext2D, geo: CanvasGeometry, at: Point, text: string): void {
  const x = geo.ox + (at[0] + 1) * geo.sw + 8;
  const y = geo.oy + (at[1] + 1) * geo.sh + 8;
  g.save();
  g.font = "11px system-ui";
  const w = g.measureText(text).width + 8;
  g.fillStyle = "rgba(0,0,0,.7)";
  g.fillRect(x, y, w, 16);
  g.fillStyle = "#fff";
  g.fillText(text, x + 4, y + 12);
  g.restore();
}

export function shapesOverlay(g: CanvasRenderingContext2D, geo: CanvasGeometry, pic: PictureRecord): void {
  lastGeo = geo;
  const mode = toolsStore.getState().mirror ?? "none";
  const busy = !!(dragged || bending || polygon);
  if (busy && mode !== "none") drawMirrorOverlay(g, geo, pic, mode, false);
  const shape = px(pic);
  if (dragged) {
    const d = dragged;
    if (LINE_KINDS.includes(d.kind)) label(g, geo, d.end, sideLabel(d.start, d.end, shape));
    else {
      const [x0, y0, x1, y1] = boxOf(d.start, d.end);
      label(g, geo, d.end, `${x1 - x0 + 1} × ${y1 - y0 + 1}`);
    }
    return;
  }
  if (bending) {
    const b = bending;
    guide(g, geo, [b.a, b.b]);
    handle(g, geo, b.a, false);
    handle(g, geo, b.b, false);
    if (b.bend) handle(g, geo, b.bend, false);
    handle(g, geo, b.pointer, true);
    return;
  }
  if (polygon) {
    const pg = polygon;
    const closing = closingCorner(pg);
    const empty = same(pg.side.from, pg.side.to);
    if (!closing && !empty) guide(g, geo, pg.corners.length >= 2 ? [pg.side.from, pg.side.to, pg.corners[0]] : [pg.side.from, pg.side.to]);
    for (const c of pg.corners) handle(g, geo, c, onCorner(pg, c));
    label(g, geo, pg.side.to, closing ? "Click: close" : sideLabel(pg.side.from, pg.side.to, shape));
    return;
  }
  if (!idle) return;
  const filled = isFilledKind(toolsStore.getState().shape);
  const size = filled ? 1 : Math.min(32, Math.max(1, Math.round(toolsStore.getState().brush) || 1));
  const off = Math.floor((size - 1) / 2);
  drawBrushBox(g, geo, strokeMaps(pic, mode), idle[0] - off, idle[1] - off, size, size);
}

// For the tests: the geometry the overlay would have seen.
export function setShapesGeometry(geo: CanvasGeometry | null): void {
  lastGeo = geo;
}

export function shapesBusy(): boolean {
  return !!(bending || polygon);
}

const tool: Tool = {
  ...toolById("shapes"),
  down,
  drag: (p) => move(p),
  up: (p) => up(p),
  hover: (p) => {
    if (!p) {
      idle = null;
      return;
    }
    move(p);
  },
  busy: shapesBusy,
  cancel: shapesCancel,
  cursor: () => "crosshair",
  overlay: shapesOverlay,
  onKey: shapesKey,
  Options: ShapesOptions,
};

registerTool(tool);
