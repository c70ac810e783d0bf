// The live gradient: dragged where it goes, shown in the picture at once,
// adjusted by its two ends, then put in as one "Gradient" step (Enter,
// Apply, a click outside what it fills) or dropped (Escape, Cancel). The
// Gradient tool owns one; the Fill tool owns one when its style is a
// gradient. At most one exists. Renderings are coalesced to one an
// animation frame; once a full rendering in a format took more than 60 ms,
// drags in that format render without the cell limits and the full
// rendering follows at the release (a quick rendering is never committed).

import { mainStore, onNewDocument, registerPendingWork } from "../app/mainStore";
import { toolsStore, type FillStyle } from "../app/toolsStore";
import type { PictureRecord } from "../app/types";
import { redrawCanvas, showStrokePreview } from "../canvas/canvasBus";
import type { ToolPointer } from "../canvas/tools";
import type { CanvasGeometry } from "../canvas/zoom";
import { fillColorAt, gradientEnds, isGradientKind, paintRamp } from "../fills/fillStyle";
import { boundsOf, regionPixels } from "../paint/geometry";
import { labOf } from "../paint/ramps";
import { PaintEngine } from "../paint/paintEngine";
import { rgbCss } from "../panels/controls";

export type GradientOwner = "gradient" | "fill";
type Vec = [number, number];
type DragKind = "new" | "move" | "a" | "b" | "aside" | "away";

export const SLOW_MS = 60;
export const DROPPED_SIZE = "The gradient was dropped: the picture changed size.";
export const DROPPED_STYLE = "The gradient was dropped: the fill style is no longer a gradient.";

export interface LiveGradient {
  owner: GradientOwner;
  pic: PictureRecord;
  mode: string;
  press: Vec;
  region: number[];
  inRegion: Uint8Array;
  a: Vec;
  b: Vec;
  right: boolean;
  engine: PaintEngine | null;
  quick: boolean;
  slow: boolean;
}

interface GradientDrag {
  what: DragKind;
  moved: boolean;
  press: ToolPointer;
  screen: Vec;
  from: Vec;
  grab: Vec;
  before: { a: Vec; b: Vec } | null;
  last: ToolPointer;
}

let live: LiveGradient | null = null;
let drag: GradientDrag | null = null;
// Whether the last full rendering in each format was slow.
const slowFormats = new Map<string, boolean>();
let frame = 0;
let frameFull = false;
let settingAngle = false;
let lastGeo: CanvasGeometry | null = null;
let lastCanvas: Vec = [0, 0];
let cancelKeyAt = -Infinity;

// The record's listeners (the option bar's info).
const listeners = new Set<() => void>();
export function onGradientChange(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}
function changed(): void {
  for (const fn of listeners) fn();
  redrawCanvas();
}

// Where the picture lay on the canvas at the last drawing (the tests set it
// themselves).
export function setGradientGeometry(geo: CanvasGeometry, canvas: Vec): void {
  lastGeo = geo;
  lastCanvas = canvas;
}

export function liveGradient(): LiveGradient | null {
  return live;
}

export function hasLiveGradient(owner?: GradientOwner): boolean {
  return !!live && (owner === undefined || live.owner === owner);
}

function format(): string {
  return String(mainStore.getState().doc?.settings?.format ?? "");
}

function regionMode(owner: GradientOwner): string {
  const t = toolsStore.getState();
  return owner === "fill" ? t.fillRegion : t.gradRegion;
}

function px(pic: PictureRecord): Vec {
  return [pic.px[0] || 1, pic.px[1] || 1];
}

// ---------------------------------------------------------------- geometry

// The angle as seen (whole degrees, 0-359, clockwise from pointing right)
// and the length in picture pixels.
export function angleAndLength(a: Vec, b: Vec, shape: Vec): { angle: number; length: number } {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  let angle = Math.round((Math.atan2(dy * shape[1], dx * shape[0]) * 180) / Math.PI);
  angle = ((angle % 360) + 360) % 360;
  return { angle, length: Math.floor(Math.hypot(dx, dy) + 0.5) };
}

// The constrained end for a pointer, from the fixed point f: Shift rounds
// the angle as seen to 15°; a vector shorter than half the larger pixel
// side is lengthened to that.
export function constrainEnd(f: Vec, p: Vec, shape: Vec, shift: boolean): Vec {
  let vx = (p[0] - f[0]) * shape[0];
  let vy = (p[1] - f[1]) * shape[1];
  let len = Math.hypot(vx, vy);
  if (shift && len > 0) {
    const step = Math.PI / 12;
    const t = Math.round(Math.atan2(vy, vx) / step) * step;
    vx = Math.cos(t) * len;
    vy = Math.sin(t) * len;
  }
  const min = Math.max(shape[0], shape[1]) / 2;
  if (len < min) {
    if (len === 0) {
      vx = 1;
      vy = 0;
      len = 1;
    }
    vx = (vx / len) * min;
    vy = (vy / len) * min;
  }
  return [f[0] + vx / shape[0], f[1] + vy / shape[1]];
}

// The screen point of a picture position, and its handle: kept at least
// 8 px inside the canvas.
function screenOf(geo: CanvasGeometry, p: Vec): Vec {
  return [geo.ox + p[0] * geo.sw, geo.oy + p[1] * geo.sh];
}
function handleOf(geo: CanvasGeometry, p: Vec): Vec {
  const [x, y] = screenOf(geo, p);
  const [W, H] = lastCanvas;
  const clamp = (v: number, hi: number) => (hi > 16 ? Math.min(hi - 8, Math.max(8, v)) : v);
  return [clamp(x, W), clamp(y, H)];
}

function segmentDistance(p: Vec, a: Vec, b: Vec): number {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const d = dx * dx + dy * dy;
  const t = d === 0 ? 0 : Math.max(0, Math.min(1, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / d));
  return Math.hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy);
}

function pointerScreen(p: ToolPointer): Vec {
  const geo = lastGeo;
  return geo ? screenOf(geo, [p.fx, p.fy]) : [p.fx, p.fy];
}

// What a press on the live gradient grabs.
function hitTest(p: ToolPointer): { what: "a" | "b" | "line" | "inside" | "outside" } {
  const g = live!;
  const geo = lastGeo;
  const s = pointerScreen(p);
  if (geo) {
    const ha = handleOf(geo, g.a);
    const hb = handleOf(geo, g.b);
    const da = Math.hypot(s[0] - ha[0], s[1] - ha[1]);
    const db = Math.hypot(s[0] - hb[0], s[1] - hb[1]);
    if (Math.min(da, db) <= 9) return { what: da <= db ? "a" : "b" };
    if (segmentDistance(s, screenOf(geo, g.a), screenOf(geo, g.b)) <= 5) return { what: "line" };
  }
  const pic = g.pic;
  const x = Math.floor(p.fx);
  const y = Math.floor(p.fy);
  if (x >= 0 && y >= 0 && x < pic.w && y < pic.h && g.inRegion[y * pic.w + x]) return { what: "inside" };
  return { what: "outside" };
}

// ---------------------------------------------------------------- region

function pickRegion(pic: PictureRecord, mode: string, press: Vec): { region: number[]; inRegion: Uint8Array } {
  const mask = toolsStore.getState().sel.mask;
  const m = mask && mask.length === pic.w * pic.h ? mask : null;
  const x = Math.min(pic.w - 1, Math.max(0, Math.floor(press[0])));
  const y = Math.min(pic.h - 1, Math.max(0, Math.floor(press[1])));
  const region = regionPixels(pic, x, y, mode, m);
  const inRegion = new Uint8Array(pic.w * pic.h);
  for (const i of region) inRegion[i] = 1;
  return { region, inRegion };
}

// Starts a live gradient at the press; false when it starts nothing.
function start(owner: GradientOwner, mode: string, p: ToolPointer, pic: PictureRecord): boolean {
  if (!p.inside && mode !== "all") return false;
  const press: Vec = [p.fx, p.fy];
  const { region, inRegion } = pickRegion(pic, mode, press);
  if (region.length === 0) return false;
  const box = boundsOf(pic.w, region)!;
  const style = toolsStore.getState().fills[owner];
  const shape = px(pic);
  const lin = gradientEnds({ ...style, kind: "linear" }, shape, box[0], box[1], box[2], box[3]);
  const a: Vec = style.kind === "linear" ? [lin.ax, lin.ay] : [(lin.ax + lin.bx) / 2, (lin.ay + lin.by) / 2];
  const slow = !!slowFormats.get(format());
  live = { owner, pic, mode, press, region, inRegion, a, b: [lin.bx, lin.by], right: p.button === 2, engine: null, quick: slow, slow };
  return true;
}

// ---------------------------------------------------------------- rendering

// The style as painted: the paint colours, the ramp as used for painting
// and, in the charset logo, two levels by lightness.
function paintedStyle(g: LiveGradient, pic: PictureRecord): FillStyle {
  const st = mainStore.getState();
  const tools = toolsStore.getState();
  const style = tools.fills[g.owner];
  let s = paintRamp(style, pic.palette, st.doc?.settings?.allowed, st.primary, st.secondary, tools.gradReverse !== g.right);
  if (format() === "ecm" && s.ramp.length > 0) {
    const L = (c: number) => labOf(pic.palette[c & 15])[0];
    const first = s.ramp[0];
    const last = s.ramp[s.ramp.length - 1];
    s = { ...s, ramp: L(first) > L(last) ? [1, 0] : [0, 1] };
  }
  return s;
}

// Renders the live gradient into a new engine; answers the engine.
export function renderGradient(g: LiveGradient, pic: PictureRecord, full: boolean): PaintEngine {
  const st = mainStore.getState();
  const style = paintedStyle(g, pic);
  const shape = px(pic);
  const ends = { ax: g.a[0], ay: g.a[1], bx: g.b[0], by: g.b[1] };
  const e = new PaintEngine(pic, { mode: full ? toolsStore.getState().cellMode : "allow" });
  const ecm = format() === "ecm";
  const light = ecm ? pic.palette.map((c) => (labOf(c)[0] < 50 ? 0 : 1)) : null;
  const w = pic.w;
  const region = g.region;
  for (let k = 0; k < region.length; k++) {
    const i = region[k];
    const x = i % w;
    const y = (i - x) / w;
    let c = fillColorAt(style, shape, x, y, st.primary, st.secondary, ends);
    if (c < 0) continue;
    if (light) c = light[c & 15];
    e.set(x, y, c);
  }
  return full ? e.planned() : e;
}

function renderNow(full: boolean): void {
  const g = live;
  if (!g) return;
  const pic = mainStore.getState().pic;
  if (!pic || pic.doc !== g.pic.doc || pic.w !== g.pic.w || pic.h !== g.pic.h) {
    drop(pic && pic.doc === g.pic.doc ? DROPPED_SIZE : undefined);
    return;
  }
  g.pic = pic;
  if (!isGradientKind(toolsStore.getState().fills[g.owner].kind)) {
    drop(DROPPED_STYLE);
    return;
  }
  const t0 = performance.now();
  g.engine = renderGradient(g, pic, full);
  g.quick = !full;
  if (full) {
    g.slow = performance.now() - t0 > SLOW_MS;
    slowFormats.set(format(), g.slow);
  }
  showStrokePreview(g.engine.changes);
  changed();
}

function scheduleRender(full: boolean): void {
  frameFull = frameFull || full;
  if (frame) return;
  frame = requestAnimationFrame(() => {
    frame = 0;
    const f = frameFull;
    frameFull = false;
    renderNow(f);
  });
}

function cancelFrame(): void {
  if (frame) cancelAnimationFrame(frame);
  frame = 0;
  frameFull = false;
}

// A rendering during a drag: quick when the format is slow.
function dragRender(): void {
  scheduleRender(!slowFormats.get(format()));
}

// ---------------------------------------------------------------- apply, drop

export function applyGradient(): void {
  const g = live;
  if (!g) return;
  if (frame || g.quick || !g.engine) {
    cancelFrame();
    renderNow(true);
  }
  const now = live;
  if (!now) return;
  live = null;
  drag = null;
  showStrokePreview(null);
  const e = now.engine;
  changed();
  e?.commit("Gradient", true);
}

export function drop(message?: string): void {
  if (!live) return;
  live = null;
  drag = null;
  cancelFrame();
  showStrokePreview(null);
  if (message) mainStore.getState().say(message);
  changed();
}

// ---------------------------------------------------------------- pointer

function otherOwnerFirst(owner: GradientOwner): void {
  if (live && live.owner !== owner) applyGradient();
}

export function gradientDown(owner: GradientOwner, mode: string, p: ToolPointer, pic: PictureRecord): void {
  otherOwnerFirst(owner);
  const base = { moved: false, press: p, screen: pointerScreen(p), from: [p.fx, p.fy] as Vec, grab: [0, 0] as Vec, last: p };
  if (!live) {
    if (!start(owner, mode, p, pic)) return;
    drag = { ...base, what: "new", before: null };
    dragRender();
    return;
  }
  const g = live;
  const before = { a: g.a, b: g.b };
  const hit = hitTest(p);
  if (hit.what === "a" || hit.what === "b") {
    const end = hit.what === "a" ? g.a : g.b;
    if (p.ctrl) {
      drag = { ...base, what: "new", from: end, before };
      return;
    }
    // The offset between the pointer and the end stays as it was.
    const grab: Vec = [end[0] - p.fx, end[1] - p.fy];
    drag = { ...base, what: hit.what, grab, before };
    return;
  }
  if (hit.what === "line") drag = { ...base, what: "move", before };
  else if (hit.what === "inside") drag = { ...base, what: "new", before };
  else drag = { ...base, what: g.mode === "all" ? "aside" : "away", before };
}

function moveWith(p: ToolPointer): void {
  const g = live;
  const d = drag;
  if (!g || !d) return;
  const shape = px(g.pic);
  const at: Vec = [p.fx, p.fy];
  if (d.what === "new") {
    g.a = d.from;
    g.b = constrainEnd(d.from, at, shape, p.shift);
  } else if (d.what === "move") {
    const dx = at[0] - d.press.fx;
    const dy = at[1] - d.press.fy;
    g.a = [d.before!.a[0] + dx, d.before!.a[1] + dy];
    g.b = [d.before!.b[0] + dx, d.before!.b[1] + dy];
  } else if (d.what === "a" || d.what === "b") {
    const target: Vec = [at[0] + d.grab[0], at[1] + d.grab[1]];
    if (d.what === "a") g.a = constrainEnd(g.b, target, shape, p.shift);
    else g.b = constrainEnd(g.a, target, shape, p.shift);
  }
  dragRender();
}

export function gradientDrag(p: ToolPointer, pic: PictureRecord): void {
  const d = drag;
  if (!d) return;
  d.last = p;
  if (!d.moved) {
    const s = pointerScreen(p);
    if (Math.hypot(s[0] - d.screen[0], s[1] - d.screen[1]) < 3) return;
    d.moved = true;
    if (d.what === "away") {
      const owner = live!.owner;
      applyGradient();
      if (!start(owner, regionMode(owner), d.press, pic)) {
        drag = null;
        return;
      }
      drag = { ...d, what: "new", before: null, moved: true };
    } else if (d.what === "aside") d.what = "new";
    if (drag!.what === "new") live!.right = d.press.button === 2;
  }
  moveWith(p);
}

export function gradientUp(): void {
  const d = drag;
  const g = live;
  drag = null;
  if (!d || !g) return;
  if (!d.moved) {
    if (d.what === "aside" || d.what === "away") {
      applyGradient();
      return;
    }
    if (d.before) {
      g.a = d.before.a;
      g.b = d.before.b;
    }
  }
  const style = toolsStore.getState().fills[g.owner];
  const { angle } = angleAndLength(g.a, g.b, px(g.pic));
  if (style.angle !== angle) {
    settingAngle = true;
    try {
      toolsStore.getState().setFill(g.owner, { angle });
    } finally {
      settingAngle = false;
    }
  }
  scheduleRender(true);
  changed();
}

export function gradientCancel(): void {
  if (!live) return;
  const recent = performance.now() - cancelKeyAt <= 200;
  const d = drag;
  if (recent && d) {
    drag = null;
    if (d.what === "aside" || d.what === "away") return;
    if (!d.before) {
      drop();
      return;
    }
    live.a = d.before.a;
    live.b = d.before.b;
    scheduleRender(true);
    changed();
    return;
  }
  applyGradient();
}

export function gradientKey(e: KeyboardEvent): boolean {
  if (!live || e.ctrlKey || e.metaKey || e.altKey) return false;
  if (e.key === "Enter") {
    applyGradient();
    return true;
  }
  if (e.key === "Escape") {
    drop();
    return true;
  }
  return false;
}

// Shift pressed or let go during a moved drag re-runs the last move.
function onShift(e: KeyboardEvent): void {
  if (e.key !== "Shift" || !drag || !drag.moved) return;
  moveWith({ ...drag.last, shift: e.type === "keydown" });
}

export function gradientCursor(p: ToolPointer | null, owner: GradientOwner): string {
  if (drag && drag.moved && drag.what !== "new") return "grabbing";
  if (!p || !live || live.owner !== owner) return "crosshair";
  const hit = hitTest(p);
  if (hit.what === "a" || hit.what === "b") return p.ctrl ? "crosshair" : "grab";
  if (hit.what === "line") return "move";
  return "crosshair";
}

// ---------------------------------------------------------------- overlay

// The path drawn wide in a dark colour, then thin in white over it.
function strokeTwice(g2: CanvasRenderingContext2D, dark: string, wide: number, thin: number): void {
  g2.strokeStyle = dark;
  g2.lineWidth = wide;
  g2.stroke();
  g2.strokeStyle = "#fff";
  g2.lineWidth = thin;
  g2.stroke();
}

export function gradientOverlay(g2: CanvasRenderingContext2D, geo: CanvasGeometry, pic: PictureRecord, owner: GradientOwner): void {
  lastGeo = geo;
  const t = g2.getTransform();
  lastCanvas = [g2.canvas.width / (t.a || 1), g2.canvas.height / (t.d || 1)];
  const g = live;
  if (!g || g.owner !== owner) return;
  const a = screenOf(geo, g.a);
  const b = screenOf(geo, g.b);
  g2.save();
  g2.lineCap = "round";
  g2.beginPath();
  g2.moveTo(a[0], a[1]);
  g2.lineTo(b[0], b[1]);
  strokeTwice(g2, "rgba(0,0,0,.6)", 3, 1);
  const len = Math.hypot(b[0] - a[0], b[1] - a[1]);
  if (len > 24) {
    const ux = (b[0] - a[0]) / len;
    const uy = (b[1] - a[1]) / len;
    const tip: Vec = [b[0] - ux * 9, b[1] - uy * 9];
    const base: Vec = [tip[0] - ux * 7, tip[1] - uy * 7];
    g2.beginPath();
    g2.moveTo(tip[0], tip[1]);
    g2.lineTo(base[0] - uy * 4, base[1] + ux * 4);
    g2.lineTo(base[0] + uy * 4, base[1] - ux * 4);
    g2.closePath();
    g2.fillStyle = "#fff";
    g2.fill();
    g2.strokeStyle = "rgba(0,0,0,.85)";
    g2.lineWidth = 1;
    g2.stroke();
  }
  const { angle, length } = angleAndLength(g.a, g.b, px(pic));
  const text = `${angle}° · ${length} px`;
  const hb = handleOf(geo, g.b);
  g2.font = "11px system-ui, sans-serif";
  const tw = g2.measureText(text).width;
  const lx = Math.min(hb[0] + 10, lastCanvas[0] - 4 - tw);
  const ly = Math.max(hb[1] - 10, 14);
  g2.lineWidth = 3;
  g2.strokeStyle = "rgba(0,0,0,.85)";
  g2.strokeText(text, lx, ly);
  g2.fillStyle = "#fff";
  g2.fillText(text, lx, ly);
  const style = paintedStyle(g, pic);
  const ramp = style.ramp;
  const colours = [ramp[0] ?? 0, ramp[ramp.length - 1] ?? 0];
  [g.a, g.b].forEach((end, k) => {
    const real = screenOf(geo, end);
    const h = handleOf(geo, end);
    g2.beginPath();
    if (Math.abs(real[0] - h[0]) > 0.5 || Math.abs(real[1] - h[1]) > 0.5) {
      const dir = Math.atan2(real[1] - h[1], real[0] - h[0]);
      for (const off of [0, 2.4, -2.4]) {
        const x = h[0] + Math.cos(dir + off) * 7;
        const y = h[1] + Math.sin(dir + off) * 7;
        if (off === 0) g2.moveTo(x, y);
        else g2.lineTo(x, y);
      }
      g2.closePath();
    } else g2.arc(h[0], h[1], 5, 0, Math.PI * 2);
    g2.fillStyle = rgbCss(pic.palette[colours[k] & 15]);
    g2.fill();
    strokeTwice(g2, "rgba(0,0,0,.85)", 3, 1.5);
  });
  g2.restore();
}

// ---------------------------------------------------------------- info

export function gradientInfo(owner: GradientOwner): { angle: number; length: number } | null {
  if (!live || live.owner !== owner) return null;
  return angleAndLength(live.a, live.b, px(live.pic));
}

// ---------------------------------------------------------------- watchers

// Changes while a gradient is live: the region picked again, the end
// turned to a new angle, or just a new rendering.
toolsStore.subscribe((s, prev) => {
  const g = live;
  if (!g) return;
  if (s.tool !== prev.tool && s.tool !== g.owner) {
    applyGradient();
    return;
  }
  const mode = g.owner === "fill" ? s.fillRegion : s.gradRegion;
  const modeBefore = g.owner === "fill" ? prev.fillRegion : prev.gradRegion;
  let again = false;
  if (mode !== modeBefore || s.sel !== prev.sel || s.selVersion !== prev.selVersion) {
    const pic = mainStore.getState().pic ?? g.pic;
    g.mode = mode;
    const r = pickRegion(pic, mode, g.press);
    g.region = r.region;
    g.inRegion = r.inRegion;
    again = true;
  }
  const style = s.fills[g.owner];
  const before = prev.fills[g.owner];
  if (style !== before) {
    if (style.angle !== before.angle && !settingAngle && !drag) {
      const shape = px(g.pic);
      const L = Math.hypot((g.b[0] - g.a[0]) * shape[0], (g.b[1] - g.a[1]) * shape[1]);
      const t = (style.angle * Math.PI) / 180;
      g.b = [g.a[0] + (Math.cos(t) * L) / shape[0], g.a[1] + (Math.sin(t) * L) / shape[1]];
    }
    again = true;
  }
  if (s.cellMode !== prev.cellMode || s.gradReverse !== prev.gradReverse) again = true;
  if (again) scheduleRender(!drag);
});

mainStore.subscribe((s, prev) => {
  if (!live) return;
  if (s.pic !== prev.pic || s.primary !== prev.primary || s.secondary !== prev.secondary) scheduleRender(!drag);
});

onNewDocument(() => drop());

registerPendingWork({ has: () => live !== null, place: () => applyGradient() });

if (typeof window !== "undefined") {
  window.addEventListener(
    "keydown",
    (e) => {
      if (e.key === "Escape" || ((e.ctrlKey || e.metaKey) && (e.key === "z" || e.key === "Z"))) cancelKeyAt = performance.now();
      onShift(e);
    },
    true,
  );
  window.addEventListener("keyup", onShift, true);
}

