// The stroke machine of the Pencil and the Eraser: between the press and the
// release, pointer positions become stamped pixels (the brush's footprint,
// each source pixel once a stroke), each with its mirror copies, all set on
// one paint engine that the canvas previews and that lands as one undo step
// at the release.

import { mainStore } from "../app/mainStore";
import { showToast } from "../app/toastStore";
import { toolsStore, type FillStyle } from "../app/toolsStore";
import type { PictureRecord } from "../app/types";
import { redrawCanvas, showStrokePreview } from "../canvas/canvasBus";
import type { ToolPointer } from "../canvas/tools";
import type { CanvasGeometry } from "../canvas/zoom";
import { fillColorAt, gradientEnds, isGradientKind, tileMissing, TILE_MISSING, type GradientEnds } from "../fills/fillStyle";
import { footprint, footprintRows, PixelPerfect } from "../paint/brush";
import { linePixels, mappedPixels, mirrorMaps, oddNear, snapCentre, type MirrorMap, type Point } from "../paint/geometry";
import { PaintEngine } from "../paint/paintEngine";
import { shadeCandidates, shadeRampFor } from "../paint/shade";
import { sketching, sketchSkip } from "../paint/sketchStore";
import { mixPatternName, pictureThreshold, softCoverage } from "../paint/thresholds";
import { brushStore, type CustomBrush } from "./brushStore";

export { brushStore } from "./brushStore";

interface Track {
  map: MirrorMap | null;
  filter: PixelPerfect | null;
  last: Point | null;
}

// What a stamped pixel receives: 255 (erase), one colour, the fill style's
// colour at the source pixel, or a step along the shade ramp.
type Rule = { kind: "erase" } | { kind: "solid"; colour: number } | { kind: "fill"; style: FillStyle; first: number; second: number; ends: GradientEnds | null } | { kind: "shade" };

interface Stroke {
  engine: PaintEngine;
  label: string;
  rule: Rule;
  px: [number, number];
  // Shading: the direction, the ramp (chosen at the first pixel touched)
  // and the pixels already stepped.
  shade: 0 | 1 | -1;
  ramp: number[] | null;
  stepped: Set<number>;
  // While set, stamps only mark their pixels as stepped.
  markOnly: boolean;
  spray: Spray | null;
  size: number;
  ratio: number;
  round: boolean;
  // The soft brush: its rows ratio and the ordered pattern of its edge.
  soft: boolean;
  softRatio: number;
  softPattern: string;
  // The brush picked up from the selection, its clear colour, and the one
  // colour of its right-button stamps.
  custom: CustomBrush | null;
  clear: number;
  solid: number;
  maps: MirrorMap[];
  stamped: Set<number>;
  tracks: Track[];
  // One-pixel rotated painting: every track draws its own line.
  turned: boolean;
  last: Point;
  // The press landed on the mirror centre's handle (its screen position);
  // a move beyond 4 screen pixels turns the stroke into a drag of the
  // centre, which paints nothing.
  handle: Point | null;
  dragging: boolean;
}

interface Spray {
  timer: ReturnType<typeof setInterval>;
  next: () => number;
  carry: number;
  centre: Point;
  last: number;
}

let stroke: Stroke | null = null;

// Mulberry32: a small, fast generator with a 32-bit state.
export function mulberry32(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let z = state;
    z = Math.imul(z ^ (z >>> 15), z | 1);
    z ^= z + Math.imul(z ^ (z >>> 7), z | 61);
    return ((z ^ (z >>> 14)) >>> 0) / 4294967296;
  };
}

const SPRAY_TICK_MS = 30;

// One tick of the airbrush: a share of the brush's area a second, the
// fraction carried to the next tick, each point stamped as one pixel of a
// hard brush.
function sprayTick(s: Stroke): void {
  const sp = s.spray;
  if (!sp) return;
  const now = Date.now();
  const dt = Math.min(0.2, Math.max(0.03, (now - sp.last) / 1000));
  sp.last = now;
  const size = s.size;
  const area = size <= 2 ? size * size : Math.PI * (size / 2) ** 2 * Math.max(0.25, s.softRatio);
  const c = (Math.max(0.5, area) * toolsStore.getState().sprayFlow) / 100 * dt + sp.carry;
  const n = Math.floor(c);
  sp.carry = c - n;
  const [x, y] = sp.centre;
  for (let k = 0; k < n; k++) {
    if (size <= 2) {
      const left = x - Math.floor((size - 1) / 2);
      const top = y - Math.floor((size - 1) / 2);
      const px = left + Math.floor(sp.next() * size);
      stampOne(s, px, top + Math.floor(sp.next() * size));
    } else {
      const rows = footprintRows(size, s.softRatio);
      const cx = x - Math.floor((size - 1) / 2) + size / 2;
      const cy = y - Math.floor((rows - 1) / 2) + rows / 2;
      const rho = (Math.sqrt(sp.next()) * size) / 2;
      const theta = sp.next() * 2 * Math.PI;
      stampOne(s, Math.floor(cx + rho * Math.cos(theta)), Math.floor(cy + rho * Math.sin(theta) * s.softRatio));
    }
  }
  if (n > 0) preview(s);
}

function stopSpray(s: Stroke | null): void {
  if (s?.spray) clearInterval(s.spray.timer);
  if (s) s.spray = null;
}
let lastEnd: Point | null = null;
let hovered: Point | null = null;
// The canvas geometry the overlay saw last: screen distances of the
// mirror centre's handle are measured with it.
let lastGeo: CanvasGeometry | null = null;

// The maps are made once per mode, size, centre and pixel shape.
let mapsKey = "";
let mapsCache: MirrorMap[] = [];

// The mirror centre: the middle, or the stored one snapped to the nearest
// pixel corner or centre; Hires 240 keeps it on an odd column.
export function mirrorCentre(pic: PictureRecord): Point {
  const c = brushStore.getState().center;
  const centre: Point = c ? snapCentre(c[0] * pic.w, c[1] * pic.h, pic.w, pic.h) : [pic.w / 2, pic.h / 2];
  if (mainStore.getState().doc?.settings?.format === "hires240" && pic.w > 2) centre[0] = oddNear(centre[0], pic.w);
  return centre;
}

export function strokeMaps(pic: PictureRecord, mode: string): MirrorMap[] {
  const centre = mirrorCentre(pic);
  const k = `${mode}|${pic.w}|${pic.h}|${centre}|${pic.px}`;
  if (k !== mapsKey) {
    mapsKey = k;
    mapsCache = mirrorMaps(mode, pic.w, pic.h, centre, [pic.px[0], pic.px[1]]);
  }
  return mapsCache;
}

function key(x: number, y: number): number {
  return (y + 65536) * 262144 + (x + 65536);
}

// The colour the stroke's rule gives the source pixel (x, y); −1 leaves
// the pixel as it is. Shading decides at the destination instead.
function colourAt(s: Stroke, x: number, y: number): number {
  const r = s.rule;
  switch (r.kind) {
    case "erase":
      return 255;
    case "solid":
      return r.colour;
    case "fill":
      return fillColorAt(r.style, s.px, x, y, r.first, r.second, r.ends);
    default:
      return -1;
  }
}

function setPixel(s: Stroke, x: number, y: number, colour: number): void {
  if (!s.shade) {
    if (colour >= 0) s.engine.set(x, y, colour);
    return;
  }
  const { w, h, palette } = s.engine.pic;
  if (x < 0 || y < 0 || x >= w || y >= h) return;
  const i = y * w + x;
  if (s.stepped.has(i)) return;
  s.stepped.add(i);
  if (s.markOnly) return;
  const k = s.engine.color(i);
  if (!s.ramp) {
    const main = mainStore.getState();
    s.ramp = shadeRampFor(toolsStore.getState().shadeRamp ?? "", k, palette, main.doc?.settings?.allowed as unknown[] | undefined);
  }
  const candidates = shadeCandidates(s.ramp, k, s.shade, palette);
  if (!candidates.length) return;
  const next = candidates.find((c) => s.engine.fits(x, y, c)) ?? candidates[0];
  if (next !== k) s.engine.set(x, y, next);
}

// One pixel of the brush: with its mirror copies, once a stroke; every
// copy takes the source pixel's colour, so copies repeat its pattern.
function stampOne(s: Stroke, x: number, y: number): void {
  const k = key(x, y);
  if (s.stamped.has(k)) return;
  s.stamped.add(k);
  const c = colourAt(s, x, y);
  for (const [mx, my] of mappedPixels(s.maps, x, y)) setPixel(s, mx, my, c);
}

// The picked-up brush, centred on (x, y): every pixel that is not clear,
// in its own colour (the right button: one colour), with its copies.
function stampCustom(s: Stroke, x: number, y: number): void {
  const b = s.custom!;
  const left = x - Math.floor((b.w - 1) / 2);
  const top = y - Math.floor((b.h - 1) / 2);
  for (let j = 0; j < b.h; j++) {
    for (let i = 0; i < b.w; i++) {
      const c = b.pix[j * b.w + i];
      if (c === 255 || c === s.clear) continue;
      const colour = s.solid >= 0 ? s.solid : c;
      for (const [mx, my] of mappedPixels(s.maps, left + i, top + j)) s.engine.set(mx, my, colour);
    }
  }
}

function stampBrush(s: Stroke, x: number, y: number): void {
  if (s.custom) stampCustom(s, x, y);
  else if (s.soft && s.size >= 3) softStamp(s, x, y);
  else footprint(x, y, s.size, s.ratio, s.round, (px, py) => stampOne(s, px, py));
}

// The soft brush thins out toward its edge: a pixel is stamped where its
// coverage is above the dither threshold there.
function softStamp(s: Stroke, x: number, y: number): void {
  const size = s.size;
  const rows = footprintRows(size, s.softRatio);
  const left = x - Math.floor((size - 1) / 2);
  const top = y - Math.floor((rows - 1) / 2);
  for (let j = 0; j < rows; j++) {
    for (let i = 0; i < size; i++) {
      const cover = softCoverage(i + 0.5 - size / 2, j + 0.5 - rows / 2, size, s.softRatio);
      if (cover > pictureThreshold(s.softPattern, left + i, top + j)) stampOne(s, left + i, top + j);
    }
  }
}

// The frame aspect's share of the soft rows ratio.
const ASPECT_SHARE: Record<string, number> = { square: 1, pal: 0.9365, ntsc: 0.75 };

// The soft brush's and the spray's rows ratio: the pixel's shape times the
// frame aspect's share (a missing aspect counts as square).
function softRatioOf(pic: PictureRecord): number {
  const aspect = (mainStore.getState().doc?.settings?.frame as { aspect?: string } | undefined)?.aspect;
  return (pic.px[0] * (ASPECT_SHARE[String(aspect)] ?? 1)) / pic.px[1];
}

// In rotated painting a track sets its pixels itself; a mirror track's
// pixel takes the colour of the source found through the inverse map.
function direct(s: Stroke, t: Track, x: number, y: number): void {
  let c: number;
  if (t.map) {
    const src = t.map.inv(x + 0.5, y + 0.5);
    c = colourAt(s, Math.floor(src[0]), Math.floor(src[1]));
  } else c = colourAt(s, x, y);
  setPixel(s, x, y, c);
}

// A source pixel of the path: on every track (the main one, and in rotated
// painting one per map), through the track's pixel-perfect filter.
function feed(s: Stroke, x: number, y: number): void {
  for (const t of s.tracks) {
    let target: Point = [x, y];
    if (t.map) {
      const p = t.map.fwd(x + 0.5, y + 0.5);
      target = [Math.floor(p[0]), Math.floor(p[1])];
    }
    const put = (px: number, py: number): void => {
      if (t.filter) t.filter.push(px, py);
      else if (s.turned) direct(s, t, px, py);
      else stampBrush(s, px, py);
    };
    if (!t.map || !t.last) put(target[0], target[1]);
    else {
      const from = t.last;
      linePixels(from[0], from[1], target[0], target[1], (px, py) => {
        if (px !== from[0] || py !== from[1]) put(px, py);
      });
    }
    t.last = target;
  }
}

// The engine's pending changes, with the held-back pixel-perfect tips shown
// as if they were stamped.
function preview(s: Stroke): void {
  const tips = s.tracks.filter((t) => t.filter?.tip);
  if (!tips.length) {
    showStrokePreview(s.engine.changes, s.engine.sketch);
    return;
  }
  const probe = s.engine.fork();
  for (const t of tips) {
    const [x, y] = t.filter!.tip!;
    if (s.turned) {
      const src = t.map ? t.map.inv(x + 0.5, y + 0.5) : [x, y];
      const c = colourAt(s, Math.floor(src[0]), Math.floor(src[1]));
      if (c >= 0) probe.set(x, y, c);
    } else
      footprint(x, y, s.size, s.ratio, s.round, (px, py) => {
        if (s.stamped.has(key(px, py))) return;
        const c = colourAt(s, px, py);
        if (c >= 0) for (const [mx, my] of mappedPixels(s.maps, px, py)) probe.set(mx, my, c);
      });
  }
  const shown = new Map(s.engine.changes);
  for (const [i, c] of probe.changes) shown.set(i, c);
  showStrokePreview(shown, s.engine.sketch);
}

// The handle of the mirror centre: a press within 7.5 screen pixels of it
// can move it, while the Pencil or the Eraser is in hand and a mirror is on.
const HANDLE_REACH = 7.5;
const DRAG_START = 4;

function screenOf(geo: CanvasGeometry, x: number, y: number): Point {
  return [geo.ox + x * geo.sw, geo.oy + y * geo.sh];
}

export function overMirrorHandle(p: ToolPointer | null, pic: PictureRecord | null = mainStore.getState().pic): boolean {
  const geo = lastGeo;
  if (!p || !pic || !geo || (toolsStore.getState().mirror ?? "none") === "none") return false;
  const [cx, cy] = mirrorCentre(pic);
  const [hx, hy] = screenOf(geo, cx, cy);
  const [px, py] = screenOf(geo, p.fx, p.fy);
  return Math.hypot(px - hx, py - hy) <= HANDLE_REACH;
}

// Moves the mirror centre to the snapped point under the pointer, kept as
// fractions of the picture's size.
function dragCentre(p: ToolPointer, pic: PictureRecord): void {
  const [x, y] = snapCentre(p.fx, p.fy, pic.w, pic.h);
  brushStore.setState({ center: [x / pic.w, y / pic.h] });
}

// A coordinate whole when it is whole, else with one decimal.
function coord(v: number): string {
  return Number.isInteger(v) ? String(v) : v.toFixed(1);
}

export function resetMirrorCentre(): void {
  brushStore.setState({ center: null });
}

function centreToast(pic: PictureRecord): void {
  const [x, y] = mirrorCentre(pic);
  showToast(`Symmetry center: ${coord(x)}, ${coord(y)} (the middle: ${coord(pic.w / 2)}, ${coord(pic.h / 2)}).`, {
    actions: [{ label: "Reset", run: resetMirrorCentre }],
  });
}

export function strokeStart(p: ToolPointer, pic: PictureRecord, erase: boolean): void {
  stopSpray(stroke);
  stroke = null;
  const opts = toolsStore.getState();
  const main = mainStore.getState();
  const onHandle = overMirrorHandle(p, pic);
  const [first, second] = p.button === 2 ? [main.secondary, main.primary] : [main.primary, main.secondary];
  const sketch = sketching();
  const style = opts.fills?.pencil;
  let custom = brushStore.getState().custom;
  let mode = erase ? "erase" : opts.pencilMode === "shade" || opts.pencilMode === "spray" ? opts.pencilMode : "draw";
  if (mode === "shade" && sketch) mode = "draw";
  // The right button erases with a pattern in its own colours, unless a
  // brush is picked up.
  const tileErase = !erase && p.button === 2 && !!opts.pencilPattern && style?.kind === "tile" && !custom;
  if (mode !== "draw") custom = null;
  const paintsFill = !!opts.pencilPattern && !!style && ((mode === "draw" && !custom) || mode === "spray") && !tileErase;
  if (paintsFill && tileMissing(style)) {
    showToast(TILE_MISSING, { kind: "warn" });
    return;
  }
  const erasing = mode === "erase" || (tileErase && mode === "draw");
  const size = Math.min(32, Math.max(1, Math.round(opts.brush) || 1));
  const mirror = opts.mirror ?? "none";
  const maps = strokeMaps(pic, mirror);
  const turned = size === 1 && !custom && (mirror === "r4" || mirror === "r8") && mode !== "spray";
  const perfect = opts.pixelPerfect && size === 1 && !custom && mode === "draw";
  const px: [number, number] = [pic.px[0], pic.px[1]];
  let rule: Rule;
  if (erasing || (tileErase && mode === "spray")) rule = { kind: "erase" };
  else if (mode === "shade") rule = { kind: "shade" };
  else if (paintsFill) {
    const ends = isGradientKind(style.kind) ? gradientEnds(style, px, 0, 0, pic.w - 1, pic.h - 1) : null;
    rule = { kind: "fill", style, first, second, ends };
  } else rule = { kind: "solid", colour: first };
  const label = erasing ? "Eraser" : custom ? "Brush" : mode === "shade" ? "Shade" : mode === "spray" ? "Spray" : "Pencil";
  const skip = sketch && !custom ? sketchSkip(paintsFill ? style : null, first, second) : null;
  const s: Stroke = {
    engine: new PaintEngine(pic, { sketch, skip: skip ?? -1 }),
    label,
    rule,
    px,
    shade: mode === "shade" ? (p.button === 2 ? -1 : 1) : 0,
    ramp: null,
    stepped: new Set(),
    markOnly: false,
    spray: null,
    size,
    ratio: pic.px[0] / pic.px[1],
    round: brushStore.getState().round,
    soft: !!opts.soft && !custom,
    softRatio: softRatioOf(pic),
    softPattern: mixPatternName(style?.dither ?? "bayer4"),
    custom,
    clear: custom && opts.secondaryClear ? main.secondary : -1,
    solid: custom && p.button === 2 ? first : -1,
    maps: turned ? [] : maps,
    stamped: new Set(),
    tracks: [],
    turned,
    last: [p.x, p.y],
    handle: onHandle && lastGeo ? screenOf(lastGeo, p.fx, p.fy) : null,
    dragging: false,
  };
  const track = (map: MirrorMap | null): Track => {
    const t: Track = { map, filter: null, last: null };
    if (perfect) t.filter = new PixelPerfect((x, y) => (turned ? direct(s, t, x, y) : stampBrush(s, x, y)));
    return t;
  };
  s.tracks.push(track(null));
  if (turned) for (const m of maps) s.tracks.push(track(m));
  stroke = s;
  if (mode === "spray") {
    const seed = (Date.now() ^ Math.floor(Math.random() * 2 ** 31)) >>> 0;
    s.spray = { timer: setInterval(() => sprayTick(s), SPRAY_TICK_MS), next: mulberry32(seed), carry: 1, centre: [p.x, p.y], last: Date.now() };
    sprayTick(s);
    return;
  }
  const joined = p.shift && lastEnd !== null;
  const start: Point = joined && lastEnd ? lastEnd : [p.x, p.y];
  let opening = true;
  linePixels(start[0], start[1], p.x, p.y, (x, y) => {
    // The joining pixel was shaded by the last stroke already.
    s.markOnly = opening && joined && s.shade !== 0;
    opening = false;
    feed(s, x, y);
    s.markOnly = false;
  });
  s.last = [p.x, p.y];
  preview(s);
}

export function strokeMove(p: ToolPointer, pic: PictureRecord | null = mainStore.getState().pic): void {
  const s = stroke;
  if (!s) return;
  hovered = [p.x, p.y];
  if (s.dragging) {
    if (pic) dragCentre(p, pic);
    return;
  }
  if (s.handle && lastGeo && pic) {
    const [sx, sy] = screenOf(lastGeo, p.fx, p.fy);
    if (Math.hypot(sx - s.handle[0], sy - s.handle[1]) > DRAG_START) {
      // The stroke is dropped: the press moves the centre instead.
      stopSpray(s);
      s.dragging = true;
      showStrokePreview(null);
      dragCentre(p, pic);
      return;
    }
  }
  if (s.spray) {
    s.spray.centre = [p.x, p.y];
    return;
  }
  const from = s.last;
  if (from[0] === p.x && from[1] === p.y) return;
  linePixels(from[0], from[1], p.x, p.y, (x, y) => {
    if (x !== from[0] || y !== from[1]) feed(s, x, y);
  });
  s.last = [p.x, p.y];
  preview(s);
}

export function strokeEnd(): void {
  const s = stroke;
  if (!s) return;
  stroke = null;
  if (s.dragging) {
    const pic = mainStore.getState().pic ?? s.engine.pic;
    centreToast(pic);
    redrawCanvas();
    return;
  }
  for (const t of s.tracks) t.filter?.flush();
  // A spray stroke draws no line to join, so it leaves the end as it was.
  if (!s.spray) lastEnd = s.last;
  stopSpray(s);
  showStrokePreview(null);
  if (s.engine.changes.size || s.engine.asked.length) s.engine.commit(s.label, false);
}

export function strokeCancel(): void {
  if (!stroke) return;
  stopSpray(stroke);
  stroke = null;
  showStrokePreview(null);
}

export function strokeHover(p: ToolPointer | null): void {
  hovered = p && p.inside ? [p.x, p.y] : null;
}

export function strokeCursor(p: ToolPointer | null): string {
  if (stroke?.dragging || (!stroke && overMirrorHandle(p))) return "move";
  return "crosshair";
}

// For the tests and the benchmarks: the geometry the overlay would have
// seen.
export function setStrokeGeometry(geo: CanvasGeometry | null): void {
  lastGeo = geo;
}

// The cursor and the mirror overlay, drawn over the picture in screen
// pixels.
const DARK = "rgba(0,0,0,.6)";
const LIGHT = "rgba(255,255,255,.9)";
const LIGHT_COPY = "rgba(255,255,255,.55)";
const MIRROR_LINE = "rgba(64,224,255,.6)";
const HANDLE = "rgba(64,224,255,.95)";

function polygon(g: CanvasRenderingContext2D, pts: Point[], colour: string, width: number): void {
  g.beginPath();
  pts.forEach(([x, y], i) => (i ? g.lineTo(x, y) : g.moveTo(x, y)));
  g.closePath();
  g.lineWidth = width;
  g.strokeStyle = colour;
  g.stroke();
}

// A box of picture pixels and its copies: upright copies as two crisp
// rectangles, turned ones as polygons.
export function drawBrushBox(g: CanvasRenderingContext2D, geo: CanvasGeometry, maps: readonly MirrorMap[], x0: number, y0: number, w: number, h: number): void {
  const corners: Point[] = [
    [x0, y0],
    [x0 + w, y0],
    [x0 + w, y0 + h],
    [x0, y0 + h],
  ];
  const all: (MirrorMap | null)[] = [null, ...maps];
  for (const m of all) {
    const pts = corners.map(([x, y]) => screenOf(geo, ...(m ? m.fwd(x, y) : ([x, y] as Point))));
    const xs = pts.map((p) => p[0]);
    const ys = pts.map((p) => p[1]);
    const upright = (Math.abs(pts[0][1] - pts[1][1]) < 0.01 && Math.abs(pts[1][0] - pts[2][0]) < 0.01) || (Math.abs(pts[0][0] - pts[1][0]) < 0.01 && Math.abs(pts[1][1] - pts[2][1]) < 0.01);
    const light = m ? LIGHT_COPY : LIGHT;
    if (upright) {
      const left = Math.round(Math.min(...xs));
      const top = Math.round(Math.min(...ys));
      const right = Math.round(Math.max(...xs));
      const bottom = Math.round(Math.max(...ys));
      g.lineWidth = 1;
      g.strokeStyle = DARK;
      g.strokeRect(left - 0.5, top - 0.5, right - left + 1, bottom - top + 1);
      g.strokeStyle = light;
      g.strokeRect(left + 0.5, top + 0.5, right - left - 1, bottom - top - 1);
    } else {
      polygon(g, pts, DARK, 3);
      polygon(g, pts, light, 1);
    }
  }
}

function drawEllipses(g: CanvasRenderingContext2D, geo: CanvasGeometry, maps: readonly MirrorMap[], cx: number, cy: number, rx: number, ry: number): void {
  const all: (MirrorMap | null)[] = [null, ...maps];
  for (const m of all) {
    const [x, y] = screenOf(geo, ...(m ? m.fwd(cx, cy) : ([cx, cy] as Point)));
    const ax = rx * geo.sw;
    const ay = ry * geo.sh;
    g.lineWidth = 1;
    g.beginPath();
    g.ellipse(x, y, ax + 1, ay + 1, 0, 0, 2 * Math.PI);
    g.strokeStyle = DARK;
    g.stroke();
    g.beginPath();
    g.ellipse(x, y, ax, ay, 0, 0, 2 * Math.PI);
    g.strokeStyle = m ? LIGHT_COPY : LIGHT;
    g.stroke();
  }
}

// The picked-up brush drawn in its colours at the pointer and at every
// mirror copy (each through its map as an affine transform), then the
// outlines.
let brushImage: { brush: CustomBrush; clear: number; palette: unknown; canvas: HTMLCanvasElement } | null = null;

function brushCanvas(b: CustomBrush, clear: number, pic: PictureRecord): HTMLCanvasElement {
  if (brushImage && brushImage.brush === b && brushImage.clear === clear && brushImage.palette === pic.palette) return brushImage.canvas;
  const canvas = document.createElement("canvas");
  canvas.width = b.w;
  canvas.height = b.h;
  const img = new ImageData(b.w, b.h);
  for (let i = 0; i < b.pix.length; i++) {
    const c = b.pix[i];
    if (c === 255 || c === clear) continue;
    const [r, gg, bb] = pic.palette[c & 15];
    img.data.set([r, gg, bb, 255], i * 4);
  }
  canvas.getContext("2d")?.putImageData(img, 0, 0);
  brushImage = { brush: b, clear, palette: pic.palette, canvas };
  return canvas;
}

function drawCustom(g: CanvasRenderingContext2D, geo: CanvasGeometry, maps: readonly MirrorMap[], b: CustomBrush, pic: PictureRecord, x: number, y: number): void {
  const main = mainStore.getState();
  const clear = toolsStore.getState().secondaryClear ? main.secondary : -1;
  const img = brushCanvas(b, clear, pic);
  const left = x - Math.floor((b.w - 1) / 2);
  const top = y - Math.floor((b.h - 1) / 2);
  const all: (MirrorMap | null)[] = [null, ...maps];
  g.save();
  g.beginPath();
  g.rect(geo.ox, geo.oy, pic.w * geo.sw, pic.h * geo.sh);
  g.clip();
  g.globalAlpha = 0.8;
  g.imageSmoothingEnabled = false;
  const base = g.getTransform();
  for (const m of all) {
    const f = (px: number, py: number): Point => screenOf(geo, ...(m ? m.fwd(px, py) : ([px, py] as Point)));
    const o = f(left, top);
    const ex = f(left + 1, top);
    const ey = f(left, top + 1);
    g.setTransform(base.multiply(new DOMMatrix([ex[0] - o[0], ex[1] - o[1], ey[0] - o[0], ey[1] - o[1], o[0], o[1]])));
    g.drawImage(img, 0, 0);
  }
  g.restore();
  const corners: Point[] = [
    [left, top],
    [left + b.w, top],
    [left + b.w, top + b.h],
    [left, top + b.h],
  ];
  for (const m of all) {
    const pts = corners.map(([px, py]) => screenOf(geo, ...(m ? m.fwd(px, py) : ([px, py] as Point))));
    polygon(g, pts, DARK, 3);
    polygon(g, pts, m ? LIGHT_COPY : LIGHT, 1);
  }
}

// Dashed lines through the centre, and for the Pencil and the Eraser the
// centre's handle.
export function drawMirrorOverlay(g: CanvasRenderingContext2D, geo: CanvasGeometry, pic: PictureRecord, mode: string, handle: boolean): void {
  if (mode === "none") return;
  const [cx, cy] = mirrorCentre(pic);
  const X = Math.round(geo.ox + cx * geo.sw) + 0.5;
  const Y = Math.round(geo.oy + cy * geo.sh) + 0.5;
  const left = geo.ox;
  const top = geo.oy;
  const right = geo.ox + pic.w * geo.sw;
  const bottom = geo.oy + pic.h * geo.sh;
  g.save();
  g.beginPath();
  g.rect(left, top, right - left, bottom - top);
  g.clip();
  g.setLineDash([6, 4]);
  g.lineWidth = 1;
  g.strokeStyle = MIRROR_LINE;
  g.beginPath();
  if (mode === "h" || mode === "hv" || mode === "r4" || mode === "r8") {
    g.moveTo(X, top);
    g.lineTo(X, bottom);
  }
  if (mode === "v" || mode === "hv" || mode === "r4" || mode === "r8") {
    g.moveTo(left, Y);
    g.lineTo(right, Y);
  }
  if (mode === "r8") {
    const far = Math.hypot(right - left, bottom - top);
    g.moveTo(X - far, Y - far);
    g.lineTo(X + far, Y + far);
    g.moveTo(X - far, Y + far);
    g.lineTo(X + far, Y - far);
  }
  g.stroke();
  g.restore();
  if (!handle) return;
  const turned = mode === "r4" || mode === "r8";
  const [a0, a1] = turned ? [0.3, 2 * Math.PI - 0.3] : [0, 2 * Math.PI];
  g.save();
  g.beginPath();
  g.arc(X, Y, 6, a0, a1);
  g.lineWidth = 3;
  g.strokeStyle = DARK;
  g.stroke();
  g.beginPath();
  g.arc(X, Y, 6, a0, a1);
  g.lineWidth = 1.5;
  g.strokeStyle = HANDLE;
  g.stroke();
  g.fillStyle = HANDLE;
  g.fillRect(X - 1.5, Y - 1.5, 3, 3);
  g.restore();
}

export function strokeOverlay(g: CanvasRenderingContext2D, geo: CanvasGeometry, pic: PictureRecord): void {
  lastGeo = geo;
  const opts = toolsStore.getState();
  const mode = opts.mirror ?? "none";
  const tool = opts.tool;
  const handle = tool === "pencil" || tool === "eraser";
  const mirror = (): void => drawMirrorOverlay(g, geo, pic, mode, handle);
  if (!hovered || stroke?.dragging) return mirror();
  const maps = strokeMaps(pic, mode);
  const [x, y] = hovered;
  const pencilMode = tool === "pencil" ? opts.pencilMode : "draw";
  const custom = brushStore.getState().custom;
  if (tool === "pencil" && pencilMode === "draw" && custom) {
    drawCustom(g, geo, maps, custom, pic, x, y);
    return mirror();
  }
  const size = Math.min(32, Math.max(1, Math.round(opts.brush) || 1));
  const hard = pic.px[0] / pic.px[1];
  const softRatio = softRatioOf(pic);
  const soft = (opts.soft || (tool === "pencil" && pencilMode === "spray")) && size >= 3;
  const round = brushStore.getState().round && size >= 3;
  if (soft || round) {
    const ratio = soft ? softRatio : hard;
    const rows = footprintRows(size, ratio);
    const cx = x - Math.floor((size - 1) / 2) + size / 2;
    const cy = y - Math.floor((rows - 1) / 2) + rows / 2;
    drawEllipses(g, geo, maps, cx, cy, size / 2, rows / 2);
    return mirror();
  }
  const rows = footprintRows(size, hard);
  drawBrushBox(g, geo, maps, x - Math.floor((size - 1) / 2), y - Math.floor((rows - 1) / 2), size, rows);
  mirror();
}
