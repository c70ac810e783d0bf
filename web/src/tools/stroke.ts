// The stroke machine of the Pencil and the Eraser: between the press and the
// release, pointer positions become stamped pixels (the brush's footprint,
// each source pixel once a stroke), each with its mirror copies, all set on
// one paint engine that the canvas previews and that lands as one undo step
// at the release.

import { mainStore } from "../app/mainStore";
import { toolsStore } from "../app/toolsStore";
import type { PictureRecord } from "../app/types";
import { showStrokePreview } from "../canvas/canvasBus";
import type { ToolPointer } from "../canvas/tools";
import type { CanvasGeometry } from "../canvas/zoom";
import { footprint, footprintRows, PixelPerfect } from "../paint/brush";
import { linePixels, mappedPixels, mirrorMaps, oddNear, snapCentre, type MirrorMap, type Point } from "../paint/geometry";
import { PaintEngine } from "../paint/paintEngine";
import { shadeCandidates, shadeRampFor } from "../paint/shade";
import { mixPatternName, pictureThreshold, softCoverage } from "../paint/thresholds";

// Kept in memory only: the brush's shape and the mirror centre (fractions of
// the picture's size, null for the middle).
export const brushStore = { round: false, center: null as Point | null };

interface Track {
  map: MirrorMap | null;
  filter: PixelPerfect | null;
  last: Point | null;
}

interface Stroke {
  engine: PaintEngine;
  label: string;
  colour: number;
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
  maps: MirrorMap[];
  stamped: Set<number>;
  tracks: Track[];
  // One-pixel rotated painting: every track draws its own line.
  turned: boolean;
  last: Point;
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

// The maps are made once per mode, size, centre and pixel shape.
let mapsKey = "";
let mapsCache: MirrorMap[] = [];

// The mirror centre: the middle, or the stored one snapped to the nearest
// pixel corner or centre; Hires 240 keeps it on an odd column.
export function mirrorCentre(pic: PictureRecord): Point {
  const c = brushStore.center;
  const centre: Point = c ? snapCentre(c[0] * pic.w, c[1] * pic.h, pic.w, pic.h) : [pic.w / 2, pic.h / 2];
  if (mainStore.getState().doc?.settings?.format === "hires240" && pic.w > 2) centre[0] = oddNear(centre[0], pic.w);
  return centre;
}

function strokeMaps(pic: PictureRecord, mode: string): MirrorMap[] {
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

function setPixel(s: Stroke, x: number, y: number): void {
  if (!s.shade) {
    s.engine.set(x, y, s.colour);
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

// One pixel of the brush: with its mirror copies, once a stroke.
function stampOne(s: Stroke, x: number, y: number): void {
  const k = key(x, y);
  if (s.stamped.has(k)) return;
  s.stamped.add(k);
  for (const [mx, my] of mappedPixels(s.maps, x, y)) setPixel(s, mx, my);
}

function stampBrush(s: Stroke, x: number, y: number): void {
  if (s.soft && s.size >= 3) softStamp(s, x, y);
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
      else if (s.turned) setPixel(s, px, py);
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
    showStrokePreview(s.engine.changes);
    return;
  }
  const probe = s.engine.fork();
  for (const t of tips) {
    const [x, y] = t.filter!.tip!;
    if (s.turned) probe.set(x, y, s.colour);
    else footprint(x, y, s.size, s.ratio, s.round, (px, py) => {
      if (!s.stamped.has(key(px, py))) for (const [mx, my] of mappedPixels(s.maps, px, py)) probe.set(mx, my, s.colour);
    });
  }
  const shown = new Map(s.engine.changes);
  for (const [i, c] of probe.changes) shown.set(i, c);
  showStrokePreview(shown);
}

function refuse(text: string): void {
  mainStore.getState().say(text, "error");
}

export function strokeStart(p: ToolPointer, pic: PictureRecord, erase: boolean): void {
  stopSpray(stroke);
  stroke = null;
  const opts = toolsStore.getState();
  const main = mainStore.getState();
  const mode = erase ? "erase" : opts.pencilMode === "draw" || !opts.pencilMode ? "draw" : opts.pencilMode;
  if ((mode === "draw" || mode === "spray") && opts.pencilPattern) return refuse("painting the Pencil's fill style is not built yet");
  const [first] = p.button === 2 ? [main.secondary, main.primary] : [main.primary, main.secondary];
  const size = Math.min(32, Math.max(1, Math.round(opts.brush) || 1));
  const mirror = opts.mirror ?? "none";
  const maps = strokeMaps(pic, mirror);
  const turned = size === 1 && (mirror === "r4" || mirror === "r8") && mode !== "spray";
  const perfect = opts.pixelPerfect && size === 1 && mode === "draw";
  const labels: Record<string, string> = { erase: "Eraser", draw: "Pencil", shade: "Shade", spray: "Spray" };
  const s: Stroke = {
    engine: new PaintEngine(pic),
    label: labels[mode],
    colour: mode === "erase" ? 255 : first,
    shade: mode === "shade" ? (p.button === 2 ? -1 : 1) : 0,
    ramp: null,
    stepped: new Set(),
    markOnly: false,
    spray: null,
    size,
    ratio: pic.px[0] / pic.px[1],
    round: brushStore.round,
    soft: !!opts.soft,
    softRatio: (pic.px[0] * (ASPECT_SHARE[String((main.doc?.settings?.frame as { aspect?: string } | undefined)?.aspect)] ?? 1)) / pic.px[1],
    softPattern: mixPatternName(opts.fills?.pencil?.dither ?? "bayer4"),
    maps: turned ? [] : maps,
    stamped: new Set(),
    tracks: [],
    turned,
    last: [p.x, p.y],
  };
  const track = (map: MirrorMap | null): Track => {
    const t: Track = { map, filter: null, last: null };
    if (perfect) t.filter = new PixelPerfect((x, y) => (turned ? setPixel(s, x, y) : stampBrush(s, x, y)));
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

export function strokeMove(p: ToolPointer): void {
  const s = stroke;
  if (!s) return;
  hovered = [p.x, p.y];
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

export function strokeCursor(): string {
  return "crosshair";
}

// The brush's box under the pointer, in the picture's pixels on the screen.
export function strokeOverlay(g: CanvasRenderingContext2D, geo: CanvasGeometry, pic: PictureRecord): void {
  if (!hovered) return;
  const size = Math.min(32, Math.max(1, Math.round(toolsStore.getState().brush) || 1));
  const rows = footprintRows(size, pic.px[0] / pic.px[1]);
  const left = hovered[0] - Math.floor((size - 1) / 2);
  const top = hovered[1] - Math.floor((rows - 1) / 2);
  const x = geo.ox + left * geo.sw;
  const y = geo.oy + top * geo.sh;
  g.save();
  g.lineWidth = 1;
  g.strokeStyle = "rgba(0,0,0,0.8)";
  g.strokeRect(Math.round(x) + 0.5, Math.round(y) + 0.5, Math.round(size * geo.sw) - 1, Math.round(rows * geo.sh) - 1);
  g.strokeStyle = "rgba(255,255,255,0.9)";
  g.strokeRect(Math.round(x) - 0.5, Math.round(y) - 0.5, Math.round(size * geo.sw) + 1, Math.round(rows * geo.sh) + 1);
  g.restore();
}
