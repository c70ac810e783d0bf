// The selection and the floating piece. The selection marks which pixels
// the next edit applies to; the floating piece is a piece of picture that
// hovers above it (lifted out of the selection, duplicated or pasted) and
// becomes part of the picture only when it is placed, as one history step.
// Both live in the tools store's volatile `sel` and are never saved.
//
// Lifting does not change the picture: the views show the hole in the
// leave colour with the piece over it (the overlay map), and the hole is
// painted together with the piece when it is placed.

import { mainStore, onNewDocument, registerPendingWork } from "../app/mainStore";
import { toolsStore } from "../app/toolsStore";
import { showToast } from "../app/toastStore";
import type { PictureRecord } from "../app/types";
import { canvasBus, redrawCanvas } from "../canvas/canvasBus";
import { switchWork } from "../canvas/tools";
import { brushPieceHooks } from "../tools/brushStore";
import type { CanvasGeometry } from "../canvas/zoom";
import { cellLimits } from "../paint/cellRules";
import { countWord, PaintEngine } from "../paint/paintEngine";
import { CLEAR, type Piece } from "./pieceOps";

export type SelectionMask = Uint8Array;

export interface FloatingPiece extends Piece {
  x: number;
  y: number;
  from: number[] | null;
  mask0: SelectionMask | null;
  label: "Move" | "Duplicate" | "Paste";
}

export interface PlacedPiece extends Piece {
  x: number;
  y: number;
}

export const SELECT_FIRST = "Select something first (Ctrl+A selects everything).";

// What the transforms and the pasted-picture state hang on the piece: the
// modules that own them register here, so that placing, putting back and a
// replaced document reset them without this module knowing them.
export const pieceHooks: {
  resetTransform: () => void;
  clearSteps: () => void;
  takeMemory: () => unknown;
  giveMemory: (m: unknown) => void;
  moved: (piece: FloatingPiece) => void;
} = {
  resetTransform: () => undefined,
  clearSteps: () => undefined,
  takeMemory: () => null,
  giveMemory: () => undefined,
  moved: () => undefined,
};

// ---------------------------------------------------------------- reading

function picture(): PictureRecord | null {
  const pic = mainStore.getState().pic;
  if (!pic) return null;
  const sel = toolsStore.getState().sel;
  if (sel.mask && sel.mask.length !== pic.w * pic.h) toolsStore.getState().setSel({ mask: null, float: null });
  return pic;
}

export function currentMask(): SelectionMask | null {
  return (toolsStore.getState().sel.mask as SelectionMask | null) ?? null;
}

export function currentPiece(): FloatingPiece | null {
  return (toolsStore.getState().sel.float as FloatingPiece | null) ?? null;
}

export function hasSelection(): boolean {
  if (!picture()) return false;
  const sel = toolsStore.getState().sel;
  return sel.mask !== null || sel.float !== null;
}

export function hasFloatingPiece(): boolean {
  return !!picture() && currentPiece() !== null;
}

export function leaveColour(): number {
  const leave = toolsStore.getState().leave;
  const s = mainStore.getState();
  if (leave === "conversion") return CLEAR;
  if (leave === "secondary") return s.secondary;
  const bg = s.doc?.settings?.cells?.bg;
  if (typeof bg === "number") return bg;
  return s.pic?.bg ?? 0;
}

export function backgroundColour(): number {
  const s = mainStore.getState();
  const bg = s.doc?.settings?.cells?.bg;
  if (typeof bg === "number") return bg;
  return s.pic?.bg ?? 0;
}

export function seeThroughColour(): number {
  const t = toolsStore.getState().transparent;
  return t === -2 ? mainStore.getState().secondary : t;
}

export function selectionModeFor(shift: boolean, alt: boolean): "new" | "add" | "sub" | "and" {
  if (shift && alt) return "and";
  if (shift) return "add";
  if (alt) return "sub";
  return toolsStore.getState().selMode;
}

function storeMask(mask: SelectionMask | null): void {
  const any = !!mask && mask.some((v) => v === 1);
  toolsStore.getState().setSel({ mask: any ? mask : null });
}

export function combineSelection(n: SelectionMask, mode: string): void {
  const pic = picture();
  if (!pic) return;
  const c = currentMask();
  const out = new Uint8Array(n.length);
  if (c && c.length === n.length) {
    for (let i = 0; i < n.length; i++) {
      const a = n[i] ? 1 : 0;
      const b = c[i] ? 1 : 0;
      out[i] = mode === "add" ? a | b : mode === "sub" ? b & (a ^ 1) : mode === "and" ? a & b : a;
    }
  } else if (mode === "new" || mode === "add") {
    for (let i = 0; i < n.length; i++) out[i] = n[i] ? 1 : 0;
  }
  storeMask(out);
}

// The selected pixels as a piece: the bounding box of the mask, the shown
// colours where selected and no pixel elsewhere.
export function cropSelection(pic: PictureRecord, mask: SelectionMask | null): PlacedPiece | null {
  if (!mask || mask.length !== pic.w * pic.h) return null;
  const { w } = pic;
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -1;
  let y1 = -1;
  for (let i = 0; i < mask.length; i++) {
    if (!mask[i]) continue;
    const x = i % w;
    const y = (i - x) / w;
    if (x < x0) x0 = x;
    if (x > x1) x1 = x;
    if (y < y0) y0 = y;
    if (y > y1) y1 = y;
  }
  if (x1 < 0) return null;
  const pw = x1 - x0 + 1;
  const ph = y1 - y0 + 1;
  const pix = new Uint8Array(pw * ph).fill(CLEAR);
  for (let y = y0; y <= y1; y++) {
    for (let x = x0; x <= x1; x++) {
      const i = y * w + x;
      if (mask[i]) pix[(y - y0) * pw + (x - x0)] = pic.shown[i];
    }
  }
  return { x: x0, y: y0, w: pw, h: ph, pix };
}

export function selectedPiece(): PlacedPiece | null {
  const pic = picture();
  if (!pic) return null;
  const f = currentPiece();
  if (f) {
    const t = seeThroughColour();
    const pix = t < 0 ? new Uint8Array(f.pix) : f.pix.map((v) => (v === t ? CLEAR : v));
    return { x: f.x, y: f.y, w: f.w, h: f.h, pix };
  }
  return cropSelection(pic, currentMask());
}

// ---------------------------------------------------------------- lifting

export function floatPiece(piece: FloatingPiece): void {
  toolsStore.getState().setSel({ float: piece, mask: null });
}

export function setPiece(piece: FloatingPiece): void {
  toolsStore.getState().setSel({ float: piece });
}

export function liftSelection(copy: boolean): boolean {
  const pic = picture();
  if (!pic) return false;
  if (currentPiece()) return true;
  const mask = currentMask();
  const crop = cropSelection(pic, mask);
  if (!mask || !crop) {
    showToast(SELECT_FIRST, { kind: "warn" });
    return false;
  }
  let from: number[] | null = null;
  if (!copy) {
    from = [];
    const engine = new PaintEngine(pic, { clip: false });
    const L = leaveColour();
    const { w } = pic;
    let refused = 0;
    for (let i = 0; i < mask.length; i++) {
      if (!mask[i]) continue;
      const x = i % w;
      const y = (i - x) / w;
      if (engine.set(x, y, L)) from.push(i);
      else {
        refused++;
        crop.pix[(y - crop.y) * crop.w + (x - crop.x)] = CLEAR;
      }
    }
    if (refused > 0) {
      showToast(`${countWord(refused, "pixel")} couldn't be cleared (cell limits) and stay where they are.`, { kind: "warn" });
    }
  }
  floatPiece({ ...crop, from, mask0: mask, label: copy ? "Duplicate" : "Move" });
  return true;
}

// ---------------------------------------------------------------- placing

export function placePiece(stamp: boolean): void {
  const pic = picture();
  const f = currentPiece();
  if (!pic || !f) return;
  const engine = new PaintEngine(pic, { clip: false });
  const L = leaveColour();
  const T = seeThroughColour();
  const { w, h } = pic;
  for (const i of f.from ?? []) engine.set(i % w, Math.floor(i / w), L);
  const M = new Uint8Array(w * h);
  for (let y = 0; y < f.h; y++) {
    for (let x = 0; x < f.w; x++) {
      const v = f.pix[y * f.w + x];
      const X = f.x + x;
      const Y = f.y + y;
      if (v === CLEAR || v === T || X < 0 || Y < 0 || X >= w || Y >= h) continue;
      engine.set(X, Y, v);
      M[Y * w + X] = 1;
    }
  }
  engine.commit(stamp ? "Stamp" : f.label, true);
  pieceHooks.clearSteps();
  if (stamp) {
    setPiece({ ...f, from: null, label: "Paste" });
    return;
  }
  pieceHooks.resetTransform();
  toolsStore.getState().setSel({ float: null });
  storeMask(M);
}

export function putBack(): boolean {
  const pic = mainStore.getState().pic;
  const f = currentPiece();
  if (!f) return false;
  const fits = !!pic && !!f.mask0 && f.mask0.length === pic.w * pic.h;
  pieceHooks.resetTransform();
  toolsStore.getState().setSel({ float: null, mask: fits ? f.mask0 : null });
  return true;
}

export function dropPiece(label: string): void {
  const pic = picture();
  const f = currentPiece();
  if (!pic || !f) return;
  if (f.from && f.from.length > 0) {
    const engine = new PaintEngine(pic, { clip: false });
    const L = leaveColour();
    for (const i of f.from) engine.set(i % pic.w, Math.floor(i / pic.w), L);
    engine.commit(label);
  }
  pieceHooks.resetTransform();
  toolsStore.getState().setSel({ float: null, mask: null });
}

export function movePiece(x: number, y: number): void {
  const f = currentPiece();
  if (!f || (f.x === x && f.y === y)) return;
  const moved = { ...f, x, y };
  setPiece(moved);
  pieceHooks.moved(moved);
}

// The step of the arrow keys: a pixel, or with Shift the format's cell (8
// hires pixels by 8 lines in a format without cells).
export function nudgeStep(byCell: boolean): [number, number] {
  if (!byCell) return [1, 1];
  const pic = mainStore.getState().pic;
  const rule = cellLimits(pic);
  if (rule) return [rule.cw, rule.ch];
  const px = pic?.px ?? [1, 1];
  return [Math.max(1, Math.floor(8 / px[0])), Math.max(1, Math.floor(8 / px[1]))];
}

export function nudgeSelection(dx: number, dy: number, byCell: boolean, lift: boolean): boolean {
  const pic = picture();
  if (!pic) return false;
  if (!currentPiece() && !currentMask()) return false;
  const [sx, sy] = nudgeStep(byCell);
  if (!currentPiece() && lift && !liftSelection(false)) return true;
  const f = currentPiece();
  if (f) {
    movePiece(f.x + dx * sx, f.y + dy * sy);
    return true;
  }
  const mask = currentMask()!;
  const { w, h } = pic;
  const out = new Uint8Array(mask.length);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      if (!mask[y * w + x]) continue;
      const X = x + dx * sx;
      const Y = y + dy * sy;
      if (X >= 0 && Y >= 0 && X < w && Y < h) out[Y * w + X] = 1;
    }
  }
  storeMask(out);
  return true;
}

export function selectAll(): void {
  const pic = picture();
  if (!pic) return;
  placePiece(false);
  combineSelection(new Uint8Array(pic.w * pic.h).fill(1), "new");
}

export function deselect(): void {
  if (!picture()) return;
  placePiece(false);
  storeMask(null);
}

export function invertSelection(): void {
  const pic = picture();
  if (!pic) return;
  placePiece(false);
  const c = currentMask();
  const n = new Uint8Array(pic.w * pic.h);
  for (let i = 0; i < n.length; i++) n[i] = c && c[i] ? 0 : 1;
  combineSelection(n, "new");
}

// ---------------------------------------------------------------- views

let overlayCache: { pic: PictureRecord; version: number; leave: number; t: number; map: Map<number, number> } | null = null;

// The map of pixel index to colour that the views lay over the picture
// while a piece floats; 255 lets the conversion show.
export function pieceOverlay(pic: PictureRecord): Map<number, number> | null {
  const f = currentPiece();
  if (!f) return null;
  const version = toolsStore.getState().selVersion;
  const L = leaveColour();
  const T = seeThroughColour();
  const c = overlayCache;
  if (c && c.pic === pic && c.version === version && c.leave === L && c.t === T) return c.map;
  const map = new Map<number, number>();
  for (const i of f.from ?? []) map.set(i, L);
  const { w, h } = pic;
  for (let y = 0; y < f.h; y++) {
    const Y = f.y + y;
    if (Y < 0 || Y >= h) continue;
    for (let x = 0; x < f.w; x++) {
      const X = f.x + x;
      const v = f.pix[y * f.w + x];
      if (v === CLEAR || v === T || X < 0 || X >= w) continue;
      map.set(Y * w + X, v);
    }
  }
  overlayCache = { pic, version, leave: L, t: T, map };
  return map;
}

let remembered: { key: string; pic: PictureRecord } | null = null;

export function checkPictureChange(pic: PictureRecord, format: string | undefined): void {
  const key = `${pic.w}x${pic.h}|${pic.px[0]}x${pic.px[1]}|${format ?? ""}`;
  const mask = currentMask();
  if (mask && mask.length !== pic.w * pic.h) toolsStore.getState().setSel({ mask: null });
  if (remembered && remembered.key !== key && remembered.pic === pic) return;
  const before = remembered;
  remembered = { key, pic };
  const f = currentPiece();
  if (!before || before.key === key || !f) return;
  const lifted = !!f.from || f.label === "Duplicate";
  putBack();
  showToast(
    lifted
      ? "The picture changed size or format: the floating piece went back where it came from."
      : "The picture changed size or format: the pasted piece was dropped.",
  );
}

// ---------------------------------------------------------------- undo

interface PieceMemory {
  piece: FloatingPiece;
  transform: unknown;
  mask: SelectionMask | null;
  doc: string;
}

let memory: PieceMemory | null = null;

function documentKey(): string {
  const s = mainStore.getState();
  const pic = s.pic;
  const hist = (s.doc?.history ?? []).map((e) => `${e.done ? 1 : 0}${e.label}`).join("\u0001");
  return `${pic?.doc ?? -1}|${pic ? pic.w * pic.h : 0}|${hist}`;
}

export function putBackForUndo(): boolean {
  const f = currentPiece();
  if (!f) return false;
  const transform = pieceHooks.takeMemory();
  putBack();
  memory = { piece: f, transform, mask: currentMask(), doc: documentKey() };
  return true;
}

export function canBringBack(): boolean {
  return !!memory && !currentPiece() && currentMask() === memory.mask && documentKey() === memory.doc;
}

export function bringBackPiece(): boolean {
  const m = memory;
  const ok = canBringBack();
  memory = null;
  if (!ok || !m) return false;
  toolsStore.getState().setSel({ mask: null, float: m.piece });
  pieceHooks.giveMemory(m.transform);
  return true;
}

// ---------------------------------------------------------------- outline

type Segments = Float64Array;
const edgeCache = new WeakMap<Uint8Array, Segments>();

// The boundary of a set of pixels as segments on pixel corners: for every
// row boundary the runs of columns where membership differs above and
// below, likewise for every column boundary.
export function maskEdges(member: Uint8Array, w: number, h: number, solid: (v: number) => boolean = (v) => v === 1): Segments {
  const cached = edgeCache.get(member);
  if (cached) return cached;
  const out: number[] = [];
  const at = (x: number, y: number) => x >= 0 && y >= 0 && x < w && y < h && solid(member[y * w + x]);
  for (let y = 0; y <= h; y++) {
    let run = -1;
    for (let x = 0; x <= w; x++) {
      const differs = x < w && at(x, y - 1) !== at(x, y);
      if (differs && run < 0) run = x;
      if (!differs && run >= 0) {
        out.push(run, y, x, y);
        run = -1;
      }
    }
  }
  for (let x = 0; x <= w; x++) {
    let run = -1;
    for (let y = 0; y <= h; y++) {
      const differs = y < h && at(x - 1, y) !== at(x, y);
      if (differs && run < 0) run = y;
      if (!differs && run >= 0) {
        out.push(x, run, x, y);
        run = -1;
      }
    }
  }
  const segs = Float64Array.from(out);
  edgeCache.set(member, segs);
  return segs;
}

function strokeAnts(g: CanvasRenderingContext2D, path: () => void, ants: number): void {
  g.save();
  g.lineWidth = 1;
  g.beginPath();
  path();
  g.strokeStyle = "rgba(0,0,0,.85)";
  g.setLineDash([]);
  g.stroke();
  g.strokeStyle = "#fff";
  g.setLineDash([4, 4]);
  g.lineDashOffset = -ants;
  g.stroke();
  g.restore();
}

const corner = (o: number, v: number, s: number) => Math.round(o + v * s) + 0.5;

function segmentsPath(g: CanvasRenderingContext2D, view: CanvasGeometry, segs: Segments, dx: number, dy: number): void {
  for (let k = 0; k < segs.length; k += 4) {
    g.moveTo(corner(view.ox, segs[k] + dx, view.sw), corner(view.oy, segs[k + 1] + dy, view.sh));
    g.lineTo(corner(view.ox, segs[k + 2] + dx, view.sw), corner(view.oy, segs[k + 3] + dy, view.sh));
  }
}

export function advanceAnts(): void {
  canvasBus.ants = (canvasBus.ants + 1) % 8;
}

export function drawSelectionOutline(g: CanvasRenderingContext2D, view: CanvasGeometry, pic: PictureRecord): void {
  const mask = currentMask();
  if (mask && mask.length === pic.w * pic.h) {
    const segs = maskEdges(mask, pic.w, pic.h);
    strokeAnts(g, () => segmentsPath(g, view, segs, 0, 0), canvasBus.ants);
  }
  const f = currentPiece();
  if (!f) return;
  const segs = maskEdges(f.pix, f.w, f.h, (v) => v !== CLEAR);
  strokeAnts(g, () => segmentsPath(g, view, segs, f.x, f.y), canvasBus.ants);
  g.save();
  g.strokeStyle = "rgba(255,255,255,.25)";
  g.lineWidth = 1;
  g.setLineDash([2, 3]);
  const x0 = corner(view.ox, f.x, view.sw);
  const y0 = corner(view.oy, f.y, view.sh);
  g.strokeRect(x0, y0, corner(view.ox, f.x + f.w, view.sw) - x0, corner(view.oy, f.y + f.h, view.sh) - y0);
  g.restore();
}

export function drawAntsBox(g: CanvasRenderingContext2D, view: CanvasGeometry, x0: number, y0: number, x1: number, y1: number): void {
  strokeAnts(
    g,
    () => {
      const a = corner(view.ox, x0, view.sw);
      const b = corner(view.oy, y0, view.sh);
      g.rect(a, b, corner(view.ox, x1 + 1, view.sw) - a, corner(view.oy, y1 + 1, view.sh) - b);
    },
    canvasBus.ants,
  );
}

// ---------------------------------------------------------------- hooks

function forgetAll(): void {
  toolsStore.getState().setSel({ mask: null, float: null });
  pieceHooks.resetTransform();
  remembered = null;
  memory = null;
}

export function installSelection(): void {
  onNewDocument(forgetAll);
  registerPendingWork({ has: () => currentPiece() !== null, place: () => placePiece(false) });
  switchWork.placePiece = () => placePiece(false);
  // A floating piece can become the Pencil's brush: it shows through its
  // see-through colour, and a pasted one has no place of its own to go
  // back to.
  brushPieceHooks.piece = () => {
    const f = hasFloatingPiece() ? currentPiece() : null;
    return f ? { w: f.w, h: f.h, pix: f.pix, transparent: toolsStore.getState().transparent, pasted: f.label === "Paste" } : null;
  };
  brushPieceHooks.putBack = () => void putBack();
}

installSelection();

let lastPic: PictureRecord | null = null;
let lastFormat: string | undefined;
mainStore.subscribe((s) => {
  const format = s.doc?.settings?.format;
  if (!s.pic || (s.pic === lastPic && format === lastFormat)) return;
  lastPic = s.pic;
  lastFormat = format;
  checkPictureChange(s.pic, format);
  redrawCanvas();
});
