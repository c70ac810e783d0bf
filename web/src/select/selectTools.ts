// The selection tools (Rectangle select, Lasso, Magic wand) and the Move
// tool, with what they share: dragging the selected pixels or the floating
// piece, and the turning and scaling grips of a piece.

import { toolsStore } from "../app/toolsStore";
import { showToast } from "../app/toastStore";
import type { PictureRecord } from "../app/types";
import { COMPASS, handleAt, handleCursor, type Handle } from "../canvas/handles";
import { registerTool, toolById, type Tool, type ToolPointer } from "../canvas/tools";
import type { CanvasGeometry } from "../canvas/zoom";
import { regionPixels } from "../paint/geometry";
import {
  combineSelection,
  currentMask,
  currentPiece,
  drawAntsBox,
  liftSelection,
  movePiece,
  placePiece,
  selectionModeFor,
} from "./selection";
import { beginHandleDrag, endHandleDrag, rotatePiece, scalePiece, transformInfo } from "./transform";
import { MoveOptions, SelectOptions } from "./SelectOptions";

// ---------------------------------------------------------------- masks

export function rectangleMask(w: number, h: number, a: [number, number], b: [number, number]): Uint8Array {
  const m = new Uint8Array(w * h);
  const x0 = Math.max(0, Math.min(a[0], b[0]));
  const x1 = Math.min(w - 1, Math.max(a[0], b[0]));
  const y0 = Math.max(0, Math.min(a[1], b[1]));
  const y1 = Math.min(h - 1, Math.max(a[1], b[1]));
  for (let y = y0; y <= y1; y++) m.fill(1, y * w + x0, y * w + x1 + 1);
  return m;
}

// The pixels a closed polygon covers by the even-odd rule: drawn on a
// surface of the picture's size with its anti-aliasing, a pixel selected
// from half coverage. Without a drawing surface the pixel centres are
// tested instead.
export function lassoMask(w: number, h: number, pts: [number, number][]): Uint8Array {
  const m = new Uint8Array(w * h);
  if (pts.length < 3) return m;
  let g: CanvasRenderingContext2D | null = null;
  try {
    const c = document.createElement("canvas");
    c.width = w;
    c.height = h;
    g = c.getContext("2d");
  } catch {
    g = null;
  }
  if (g) {
    g.beginPath();
    g.moveTo(pts[0][0], pts[0][1]);
    for (const [x, y] of pts.slice(1)) g.lineTo(x, y);
    g.closePath();
    g.fillStyle = "#fff";
    g.fill("evenodd");
    const data = g.getImageData(0, 0, w, h).data;
    for (let i = 0; i < w * h; i++) m[i] = data[i * 4 + 3] >= 128 ? 1 : 0;
    return m;
  }
  for (let y = 0; y < h; y++) {
    const cy = y + 0.5;
    const xs: number[] = [];
    for (let i = 0; i < pts.length; i++) {
      const [ax, ay] = pts[i];
      const [bx, by] = pts[(i + 1) % pts.length];
      if (ay <= cy !== by <= cy) xs.push(ax + ((cy - ay) * (bx - ax)) / (by - ay));
    }
    xs.sort((p, q) => p - q);
    for (let k = 0; k + 1 < xs.length; k += 2) {
      for (let x = Math.max(0, Math.ceil(xs[k] - 0.5)); x < w && x + 0.5 < xs[k + 1]; x++) m[y * w + x] = 1;
    }
  }
  return m;
}

// The Shift and Alt of the latest click anywhere in the window.
export const lastClickModifiers = { shift: false, alt: false };
if (typeof window !== "undefined") {
  window.addEventListener(
    "mousedown",
    (e) => {
      lastClickModifiers.shift = e.shiftKey;
      lastClickModifiers.alt = e.altKey;
    },
    true,
  );
}

// ---------------------------------------------------------------- piece drag

type PieceDrag =
  | { kind: "piece"; press: [number, number]; corner: [number, number] }
  | { kind: "pending"; press: [number, number]; alt: boolean };

let pieceDrag: PieceDrag | null = null;

export function pieceDragStart(p: ToolPointer): boolean {
  const f = currentPiece();
  if (f) {
    pieceDrag = { kind: "piece", press: [p.x, p.y], corner: [f.x, f.y] };
    return true;
  }
  if (currentMask()) {
    pieceDrag = { kind: "pending", press: [p.x, p.y], alt: p.alt };
    return true;
  }
  return false;
}

export function pieceDragMove(p: ToolPointer): boolean {
  const d = pieceDrag;
  if (!d) return false;
  if (d.kind === "pending") {
    if (p.x === d.press[0] && p.y === d.press[1]) return true;
    if (!liftSelection(d.alt)) {
      pieceDrag = null;
      return true;
    }
    const f = currentPiece()!;
    pieceDrag = { kind: "piece", press: d.press, corner: [f.x, f.y] };
  }
  const g = pieceDrag as Extract<PieceDrag, { kind: "piece" }>;
  movePiece(g.corner[0] + p.x - g.press[0], g.corner[1] + p.y - g.press[1]);
  return true;
}

export function pieceDragEnd(): boolean {
  const had = pieceDrag !== null;
  pieceDrag = null;
  return had;
}

export function pieceDragCancel(): void {
  const d = pieceDrag;
  if (d?.kind === "piece") movePiece(d.corner[0], d.corner[1]);
  pieceDrag = null;
}

function insidePieceBox(p: ToolPointer): boolean {
  const f = currentPiece();
  return !!f && p.fx >= f.x && p.fy >= f.y && p.fx < f.x + f.w && p.fy < f.y + f.h;
}

export function selectionToolPress(p: ToolPointer, pic: PictureRecord): boolean {
  const f = currentPiece();
  const mask = currentMask();
  const onSelected = p.inside && !!mask && mask[p.y * pic.w + p.x] === 1;
  if (insidePieceBox(p) || (p.ctrl && (f || onSelected))) return pieceDragStart(p);
  if (f) placePiece(false);
  return false;
}

export function selectionToolCursor(p: ToolPointer | null): string {
  const any = !!currentPiece() || !!currentMask();
  if (any && p && (insidePieceBox(p) || p.ctrl)) return "move";
  return "crosshair";
}

// ---------------------------------------------------------------- grips

const KNOB = 22;
const KNOB_HIT = 9;
const GRIP_HIT = 5;

let lastGeo: CanvasGeometry | null = null;

interface GripDrag {
  grip: Handle | "rotate";
  centre: [number, number];
  restore: () => void;
  moved: boolean;
  label: string;
  angle0: number;
  bearing0: number;
  rad: number;
  w0: number;
  h0: number;
  press: [number, number];
  pc: [number, number];
}

let gripDrag: GripDrag | null = null;

function screenOf(geo: CanvasGeometry, x: number, y: number): [number, number] {
  return [geo.ox + x * geo.sw, geo.oy + y * geo.sh];
}

function frameOf(geo: CanvasGeometry) {
  const info = transformInfo();
  if (!info) return null;
  const c = screenOf(geo, info.cx, info.cy);
  const hw = (info.w * geo.sw) / 2;
  const hh = (info.h * geo.sh) / 2;
  const rad = (info.angle * Math.PI) / 180;
  const turn = (x: number, y: number): [number, number] => [
    c[0] + x * Math.cos(rad) - y * Math.sin(rad),
    c[1] + x * Math.sin(rad) + y * Math.cos(rad),
  ];
  return { info, c, hw, hh, rad, turn, knob: turn(0, -hh - KNOB) };
}

function pointerScreen(geo: CanvasGeometry, p: ToolPointer): [number, number] {
  return screenOf(geo, p.fx, p.fy);
}

export function gripAt(p: ToolPointer): Handle | "rotate" | null {
  const geo = lastGeo;
  if (!geo || !currentPiece()) return null;
  const fr = frameOf(geo);
  if (!fr) return null;
  const [sx, sy] = pointerScreen(geo, p);
  if (Math.hypot(sx - fr.knob[0], sy - fr.knob[1]) <= KNOB_HIT) return "rotate";
  const dx = sx - fr.c[0];
  const dy = sy - fr.c[1];
  const lx = dx * Math.cos(-fr.rad) - dy * Math.sin(-fr.rad);
  const ly = dx * Math.sin(-fr.rad) + dy * Math.cos(-fr.rad);
  if (Math.abs(lx) > fr.hw + GRIP_HIT || Math.abs(ly) > fr.hh + GRIP_HIT) return null;
  const h = handleAt([-fr.hw, -fr.hh, fr.hw, fr.hh], lx, ly, GRIP_HIT);
  return h === "move" ? null : h;
}

export function gripCursor(grip: Handle, angle: number): string {
  const steps = Math.round(angle / 45);
  const i = COMPASS.indexOf(grip);
  return handleCursor(COMPASS[(((i + steps) % 8) + 8) % 8]);
}

const bearing = (p: [number, number], c: [number, number]) => (Math.atan2(p[0] - c[0], -(p[1] - c[1])) * 180) / Math.PI;

function angleLabel(a: number): string {
  let v = ((a % 360) + 360) % 360;
  if (v > 180) v -= 360;
  return `${Math.round(v * 10) / 10}°`;
}

export function gripStart(p: ToolPointer): boolean {
  const grip = gripAt(p);
  const geo = lastGeo;
  if (!grip || !geo) return false;
  const fr = frameOf(geo)!;
  const press = pointerScreen(geo, p);
  gripDrag = {
    grip,
    centre: fr.c,
    restore: beginHandleDrag(),
    moved: false,
    label: grip === "rotate" ? angleLabel(fr.info.angle) : `${fr.info.w} × ${fr.info.h}`,
    angle0: fr.info.angle,
    bearing0: bearing(press, fr.c),
    rad: fr.rad,
    w0: fr.info.w,
    h0: fr.info.h,
    press,
    pc: [fr.info.cx, fr.info.cy],
  };
  return true;
}

export function gripMove(p: ToolPointer): boolean {
  const d = gripDrag;
  const geo = lastGeo;
  if (!d || !geo) return false;
  const now = pointerScreen(geo, p);
  if (d.grip === "rotate") {
    const raw = d.angle0 + bearing(now, d.centre) - d.bearing0;
    const a = p.shift ? Math.round(raw / 15) * 15 : Math.round(raw);
    rotatePiece(a, d.moved);
    d.moved = true;
    d.label = angleLabel(a);
    return true;
  }
  const mx = now[0] - d.press[0];
  const my = now[1] - d.press[1];
  const du = (mx * Math.cos(-d.rad) - my * Math.sin(-d.rad)) / geo.sw;
  const dv = (mx * Math.sin(-d.rad) + my * Math.cos(-d.rad)) / geo.sh;
  let l = -d.w0 / 2;
  let r = d.w0 / 2;
  let t = -d.h0 / 2;
  let b = d.h0 / 2;
  const g = d.grip;
  if (g.includes("w")) l = Math.min(l + du, r - 1);
  if (g.includes("e")) r = Math.max(r + du, l + 1);
  if (g.includes("n")) t = Math.min(t + dv, b - 1);
  if (g.includes("s")) b = Math.max(b + dv, t + 1);
  if (p.shift) {
    const fx = (r - l) / d.w0;
    const fy = (b - t) / d.h0;
    const across = g === "e" || g === "w";
    const downOnly = g === "n" || g === "s";
    const f = across ? fx : downOnly ? fy : Math.max(fx, fy);
    const W = d.w0 * f;
    const H = d.h0 * f;
    if (g.includes("w")) l = r - W;
    else if (g.includes("e")) r = l + W;
    else [l, r] = [-W / 2, W / 2];
    if (g.includes("n")) t = b - H;
    else if (g.includes("s")) b = t + H;
    else [t, b] = [-H / 2, H / 2];
  }
  const w = Math.max(1, Math.round(r - l));
  const h = Math.max(1, Math.round(b - t));
  // The frame's middle, turned back onto the picture through the screen.
  const mxs = ((l + r) / 2) * geo.sw;
  const mys = ((t + b) / 2) * geo.sh;
  const cx = d.pc[0] + (mxs * Math.cos(d.rad) - mys * Math.sin(d.rad)) / geo.sw;
  const cy = d.pc[1] + (mxs * Math.sin(d.rad) + mys * Math.cos(d.rad)) / geo.sh;
  scalePiece(w, h, d.moved, [cx, cy]);
  d.moved = true;
  d.label = `${w} × ${h}`;
  return true;
}

export function gripEnd(): boolean {
  if (!gripDrag) return false;
  gripDrag = null;
  endHandleDrag();
  return true;
}

export function gripCancel(): boolean {
  const d = gripDrag;
  if (!d) return false;
  gripDrag = null;
  d.restore();
  return true;
}

function labelBox(g: CanvasRenderingContext2D, x: number, y: number, text: string): void {
  g.save();
  g.font = "12px system-ui, sans-serif";
  const w = Math.ceil(g.measureText(text).width) + 10;
  g.fillStyle = "rgba(0,0,0,.75)";
  g.fillRect(Math.round(x), Math.round(y), w, 18);
  g.fillStyle = "#fff";
  g.fillText(text, Math.round(x) + 5, Math.round(y) + 13);
  g.restore();
}

export function drawGrips(g: CanvasRenderingContext2D, geo: CanvasGeometry): void {
  lastGeo = geo;
  if (!currentPiece()) return;
  const fr = frameOf(geo);
  if (!fr) return;
  const { hw, hh, turn } = fr;
  const corners = [turn(-hw, -hh), turn(hw, -hh), turn(hw, hh), turn(-hw, hh)];
  g.save();
  g.lineWidth = 1;
  if (Math.abs(fr.info.angle / 90 - Math.round(fr.info.angle / 90)) > 1e-9) {
    g.setLineDash([3, 3]);
    g.strokeStyle = "rgba(255,255,255,.7)";
    g.beginPath();
    corners.forEach(([x, y], i) => (i ? g.lineTo(x, y) : g.moveTo(x, y)));
    g.closePath();
    g.stroke();
    g.setLineDash([]);
  }
  const top = turn(0, -hh);
  g.strokeStyle = "rgba(255,255,255,.8)";
  g.beginPath();
  g.moveTo(top[0], top[1]);
  g.lineTo(fr.knob[0], fr.knob[1]);
  g.stroke();
  g.beginPath();
  g.arc(fr.knob[0], fr.knob[1], 5, 0, Math.PI * 2);
  g.fillStyle = "#fff";
  g.fill();
  g.strokeStyle = "rgba(0,0,0,.85)";
  g.stroke();
  const spots = [turn(-hw, -hh), turn(0, -hh), turn(hw, -hh), turn(hw, 0), turn(hw, hh), turn(0, hh), turn(-hw, hh), turn(-hw, 0)];
  for (const [x, y] of spots) {
    const X = Math.round(x - 3.5);
    const Y = Math.round(y - 3.5);
    g.fillStyle = "rgba(0,0,0,.85)";
    g.fillRect(X - 0.5, Y - 0.5, 8, 8);
    g.fillStyle = "#fff";
    g.fillRect(X, Y, 7, 7);
  }
  g.restore();
  const d = gripDrag;
  if (d) {
    if (d.grip === "rotate") labelBox(g, fr.knob[0] + 10, fr.knob[1] + 10, d.label);
    else {
      const xs = corners.map((c) => c[0]);
      const ys = corners.map((c) => c[1]);
      labelBox(g, Math.max(...xs) + 10, Math.max(...ys) + 10, d.label);
    }
  }
}

// ---------------------------------------------------------------- tools

type RectState = { start: [number, number]; cur: [number, number]; how: string };
type LassoState = { pts: [number, number][]; how: string };

let rect: RectState | null = null;
let lasso: LassoState | null = null;
let lastPointer: ToolPointer | null = null;

function common(): Pick<Tool, "keepsFloat" | "cursor" | "Options"> {
  return { keepsFloat: true, cursor: selectionToolCursor, Options: SelectOptions };
}

function cancelSelectionTool(): void {
  pieceDragCancel();
  rect = null;
  lasso = null;
}

const marquee: Tool = {
  ...toolById("marquee"),
  ...common(),
  down: (p, pic) => {
    if (p.button === 2 || selectionToolPress(p, pic)) return;
    rect = { start: [p.x, p.y], cur: [p.x, p.y], how: selectionModeFor(p.shift, p.alt) };
  },
  drag: (p) => {
    lastPointer = p;
    if (pieceDragMove(p) || !rect) return;
    rect.cur = [p.x, p.y];
  },
  up: (_p, pic) => {
    if (pieceDragEnd()) return;
    const r = rect;
    rect = null;
    if (!r) return;
    if (r.cur[0] === r.start[0] && r.cur[1] === r.start[1] && r.how === "new") {
      toolsStore.getState().setSel({ mask: null });
      return;
    }
    combineSelection(rectangleMask(pic.w, pic.h, r.start, r.cur), r.how);
  },
  hover: (p) => {
    lastPointer = p;
  },
  cancel: cancelSelectionTool,
  overlay: (g, geo, pic) => {
    const r = rect;
    if (!r) return;
    const x0 = Math.max(0, Math.min(r.start[0], r.cur[0]));
    const x1 = Math.min(pic.w - 1, Math.max(r.start[0], r.cur[0]));
    const y0 = Math.max(0, Math.min(r.start[1], r.cur[1]));
    const y1 = Math.min(pic.h - 1, Math.max(r.start[1], r.cur[1]));
    if (x1 < x0 || y1 < y0) return;
    drawAntsBox(g, geo, x0, y0, x1, y1);
    const px = lastPointer ?? { x: r.cur[0], y: r.cur[1] };
    labelBox(g, geo.ox + (px.x + 1) * geo.sw + 8, geo.oy + (px.y + 1) * geo.sh + 8, `${x1 - x0 + 1} × ${y1 - y0 + 1}`);
  },
};

const lassoTool: Tool = {
  ...toolById("lasso"),
  ...common(),
  down: (p, pic) => {
    if (p.button === 2 || selectionToolPress(p, pic)) return;
    lasso = { pts: [[p.fx, p.fy]], how: selectionModeFor(p.shift, p.alt) };
  },
  drag: (p) => {
    if (pieceDragMove(p) || !lasso) return;
    const last = lasso.pts[lasso.pts.length - 1];
    if (Math.hypot(p.fx - last[0], p.fy - last[1]) >= 0.4) lasso.pts.push([p.fx, p.fy]);
  },
  up: (_p, pic) => {
    if (pieceDragEnd()) return;
    const l = lasso;
    lasso = null;
    if (!l) return;
    if (l.pts.length < 3 && l.how === "new") {
      toolsStore.getState().setSel({ mask: null });
      return;
    }
    combineSelection(lassoMask(pic.w, pic.h, l.pts), l.how);
  },
  cancel: cancelSelectionTool,
  overlay: (g, geo) => {
    const l = lasso;
    if (!l || l.pts.length < 2) return;
    g.save();
    g.lineWidth = 1;
    g.beginPath();
    l.pts.forEach(([x, y], i) => {
      const X = geo.ox + x * geo.sw;
      const Y = geo.oy + y * geo.sh;
      if (i) g.lineTo(X, Y);
      else g.moveTo(X, Y);
    });
    g.closePath();
    g.strokeStyle = "rgba(0,0,0,.85)";
    g.stroke();
    g.strokeStyle = "#fff";
    g.setLineDash([4, 4]);
    g.stroke();
    g.restore();
  },
};

const wand: Tool = {
  ...toolById("wand"),
  ...common(),
  down: (p, pic) => {
    if (p.button === 2 || selectionToolPress(p, pic)) return;
    if (!p.inside) return;
    const region = regionPixels(pic, p.x, p.y, toolsStore.getState().wandAll ? "color" : "contig");
    const m = new Uint8Array(pic.w * pic.h);
    for (const i of region) m[i] = 1;
    combineSelection(m, selectionModeFor(p.shift, p.alt));
  },
  drag: (p) => void pieceDragMove(p),
  up: () => void pieceDragEnd(),
  cancel: cancelSelectionTool,
};

export const MOVE_FIRST = "Move moves the selected pixels: select something first (Ctrl+A selects everything).";

const move: Tool = {
  ...toolById("move"),
  keepsFloat: true,
  Options: MoveOptions,
  cursor: (p) => {
    const g = gripDrag?.grip ?? (p ? gripAt(p) : null);
    const angle = transformInfo()?.angle ?? 0;
    if (g === "rotate") return "grab";
    if (g) return gripCursor(g, angle);
    return currentPiece() || currentMask() ? "move" : "default";
  },
  down: (p) => {
    if (p.button === 2) return;
    if (currentPiece() && gripStart(p)) return;
    if (!pieceDragStart(p)) showToast(MOVE_FIRST);
  },
  drag: (p) => {
    if (!gripMove(p)) pieceDragMove(p);
  },
  up: () => {
    if (!gripEnd()) pieceDragEnd();
  },
  cancel: () => {
    if (!gripCancel()) pieceDragCancel();
  },
  overlay: (g, geo) => drawGrips(g, geo),
};

for (const t of [marquee, lassoTool, wand, move]) registerTool(t);

