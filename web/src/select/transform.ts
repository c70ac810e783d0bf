// The transforms of a floating piece: quarter turns, flips, any angle,
// scaling, a 1-px outline and a drop shadow. Every change is computed again
// from the piece as it was when the first change began (its source), never
// from the previous result, so turning back and forth or scaling up and
// down loses nothing until the piece is placed. The piece keeps its own
// undo and redo steps while it floats.

import { createStore } from "zustand/vanilla";
import { mainStore } from "../app/mainStore";
import { toolsStore } from "../app/toolsStore";
import { showToast } from "../app/toastStore";
import { PaintEngine } from "../paint/paintEngine";
import {
  CLEAR,
  flipPiece,
  outlineEffect,
  quarterTurns,
  resample,
  roundHalfUp,
  shadowEffect,
  type OutlineOptions,
  type Piece,
  type ShadowOptions,
  type ShrinkRule,
} from "./pieceOps";
import { enlargeForRotSprite, pickRotation, turnPiece, type Enlarged, type RotMethod, type Shift } from "./rotsprite";
import {
  SELECT_FIRST,
  cropSelection,
  currentMask,
  currentPiece,
  liftSelection,
  pieceHooks,
  seeThroughColour,
  setPiece,
  type FloatingPiece,
} from "./selection";

export const XFORM_KEY = "zentaril.xform.v1";
export const MAX_PIECE = 1024;

export interface XformOptions {
  rot: "auto" | "rotsprite" | "nearest";
  down: ShrinkRule;
  outlineWhere: "outside" | "inside";
  outlineConn: 4 | 8;
  shadowDx: number;
  shadowDy: number;
}

const XFORM_DEFAULTS: XformOptions = { rot: "auto", down: "majority", outlineWhere: "outside", outlineConn: 8, shadowDx: 1, shadowDy: 1 };

export function loadXform(text: string | null): XformOptions {
  try {
    const v = text === null ? {} : JSON.parse(text);
    if (!v || typeof v !== "object" || Array.isArray(v)) return { ...XFORM_DEFAULTS };
    const out = { ...v };
    if (out.v !== 2) delete out.rot;
    delete out.v;
    return { ...XFORM_DEFAULTS, ...out };
  } catch {
    return { ...XFORM_DEFAULTS };
  }
}

function readXform(): string | null {
  try {
    return typeof localStorage !== "undefined" ? localStorage.getItem(XFORM_KEY) : null;
  } catch {
    return null;
  }
}

export const xformStore = createStore<XformOptions & { set: (p: Partial<XformOptions>) => void }>()((set, get) => ({
  ...loadXform(readXform()),
  set: (partial) => {
    set(partial);
    const { set: _s, ...rest } = get();
    try {
      localStorage.setItem(XFORM_KEY, JSON.stringify({ ...rest, v: 2 }));
    } catch {
      // Not stored: the options hold for this run.
    }
  },
}));

export interface Effect {
  kind: "outline" | "shadow";
  o: OutlineOptions | ShadowOptions;
}

export interface PieceTransform {
  src: Piece;
  w: number;
  h: number;
  angle: number;
  effects: Effect[];
  cx: number;
  cy: number;
  pix: Uint8Array;
  at: [number, number];
  body: [number, number, number, number];
  shift: Shift | null;
  method: RotMethod | null;
  blocks: [number, number] | null;
}

interface Step {
  label: string;
  before: FloatingPiece;
  xf: PieceTransform;
  after: FloatingPiece;
}

interface RedoEntry {
  step: Step;
  xf: PieceTransform;
}

// The one transform state and the piece's steps.
let current: PieceTransform | null = null;
let undoSteps: Step[] = [];
let redoSteps: RedoEntry[] = [];
let dragSearch = false;
let caches: { src: Uint8Array | null; scaled: Map<string, { piece: Piece; auto: RotMethod | null }>; big: Map<string, Enlarged> } = {
  src: null,
  scaled: new Map(),
  big: new Map(),
};

export function copyXf(xf: PieceTransform): PieceTransform {
  return { ...xf, effects: xf.effects.map((e) => ({ ...e })), at: [...xf.at], body: [...xf.body] };
}

export function resetTransform(): void {
  current = null;
  undoSteps = [];
  redoSteps = [];
  dragSearch = false;
  caches = { src: null, scaled: new Map(), big: new Map() };
}

function aspect(): number {
  const a = mainStore.getState().doc?.settings?.frame?.aspect;
  return a === "pal" ? 0.9365 : a === "ntsc" ? 0.75 : 1;
}

function pixelShape(): [number, number] {
  return mainStore.getState().pic?.px ?? [1, 1];
}

export function transformOf(piece: FloatingPiece): PieceTransform {
  if (current && current.pix === piece.pix) {
    if (current.at[0] !== piece.x || current.at[1] !== piece.y) {
      current.cx += piece.x - current.at[0];
      current.cy += piece.y - current.at[1];
      current.at = [piece.x, piece.y];
    }
    return current;
  }
  current = {
    src: { w: piece.w, h: piece.h, pix: piece.pix },
    w: piece.w,
    h: piece.h,
    angle: 0,
    effects: [],
    cx: piece.x + piece.w / 2,
    cy: piece.y + piece.h / 2,
    pix: piece.pix,
    at: [piece.x, piece.y],
    body: [0, 0, piece.w, piece.h],
    shift: null,
    method: null,
    blocks: null,
  };
  return current;
}

const isQuarter = (a: number, step: number) => Math.abs(a / step - Math.round(a / step)) < 1e-9;

export function renderTransform(xf: PieceTransform, piece: FloatingPiece): FloatingPiece {
  if (caches.src !== xf.src.pix) caches = { src: xf.src.pix, scaled: new Map(), big: new Map() };
  const down = xformStore.getState().down;
  const key = `${xf.w}x${xf.h}|${down}|${xf.blocks ? xf.blocks.join("x") : "-"}`;
  let scaled = caches.scaled.get(key);
  if (!scaled) {
    scaled = { piece: resample(xf.src, xf.w, xf.h, down, xf.blocks), auto: null };
    caches.scaled.set(key, scaled);
  }
  const rot = xformStore.getState().rot;
  let method: RotMethod;
  if (rot === "rotsprite" || rot === "nearest") method = rot;
  else method = scaled.auto ??= pickRotation(scaled.piece);
  const px = pixelShape();
  const o = aspect();
  const square = Math.abs(px[0] * o - px[1]) < 1e-9;
  let big: Enlarged | null = null;
  if (method === "rotsprite" && !isQuarter(xf.angle, square ? 90 : 180)) {
    const bk = `${key}|${px.join("x")}`;
    big = caches.big.get(bk) ?? null;
    if (!big) {
      big = enlargeForRotSprite(scaled.piece, px);
      caches.big.set(bk, big);
    }
  }
  const turned = turnPiece(scaled.piece, xf.angle, { px, aspect: o, method, big, search: dragSearch ? "drag" : "full", prev: xf.shift });
  xf.shift = turned.shift;
  xf.method = turned.method;
  let out: Piece = turned;
  let ox = 0;
  let oy = 0;
  for (const e of xf.effects) {
    const r = e.kind === "outline" ? outlineEffect(out, e.o as OutlineOptions) : shadowEffect(out, e.o as ShadowOptions);
    ox += r.ox;
    oy += r.oy;
    out = r;
  }
  const x = roundHalfUp(xf.cx - turned.cx) - ox;
  const y = roundHalfUp(xf.cy - turned.cy) - oy;
  xf.pix = out.pix;
  xf.at = [x, y];
  xf.body = [ox, oy, turned.w, turned.h];
  return { ...piece, w: out.w, h: out.h, pix: out.pix, x, y };
}

function samePiece(a: FloatingPiece, b: FloatingPiece): boolean {
  if (a.w !== b.w || a.h !== b.h || a.x !== b.x || a.y !== b.y) return false;
  for (let i = 0; i < a.pix.length; i++) if (a.pix[i] !== b.pix[i]) return false;
  return true;
}

export function applyTransformStep(label: string, change: (xf: PieceTransform) => boolean, merge = false, force = false): boolean {
  if (!mainStore.getState().pic) return false;
  if (!currentPiece() && !(currentMask() ? liftSelection(false) : (showToast(SELECT_FIRST, { kind: "warn" }), false))) return false;
  const piece = currentPiece()!;
  const last = undoSteps[undoSteps.length - 1];
  if (last && last.after.pix !== piece.pix) undoSteps = [];
  const xf = transformOf(piece);
  const before = copyXf(xf);
  if (!change(xf)) return false;
  const result = renderTransform(xf, piece);
  if (!force && samePiece(result, piece)) {
    current = before;
    return false;
  }
  setPiece(result);
  redoSteps = [];
  const top = undoSteps[undoSteps.length - 1];
  if (merge && top && top.label === label) top.after = result;
  else undoSteps.push({ label, before: piece, xf: before, after: result });
  return true;
}

function carried(p: FloatingPiece, dx: number, dy: number): FloatingPiece {
  return dx === 0 && dy === 0 ? p : { ...p, x: p.x + dx, y: p.y + dy };
}

function carriedXf(xf: PieceTransform, dx: number, dy: number): PieceTransform {
  const c = copyXf(xf);
  c.cx += dx;
  c.cy += dy;
  c.at = [c.at[0] + dx, c.at[1] + dy];
  return c;
}

export function undoPieceStep(): boolean {
  const piece = currentPiece();
  const last = undoSteps[undoSteps.length - 1];
  if (!piece || !last || last.after.pix !== piece.pix) {
    if (!last) redoSteps = [];
    undoSteps = [];
    return false;
  }
  undoSteps.pop();
  const dx = piece.x - last.after.x;
  const dy = piece.y - last.after.y;
  const step: Step = { label: last.label, before: carried(last.before, dx, dy), after: carried(last.after, dx, dy), xf: carriedXf(last.xf, dx, dy) };
  redoSteps.push({ step, xf: copyXf(transformOf(piece)) });
  current = { ...copyXf(step.xf), pix: step.before.pix, at: [step.before.x, step.before.y] };
  setPiece(step.before);
  return true;
}

export function redoPieceStep(): boolean {
  const piece = currentPiece();
  const entry = redoSteps[redoSteps.length - 1];
  if (!piece || !entry || entry.step.before.pix !== piece.pix) {
    redoSteps = [];
    return false;
  }
  redoSteps.pop();
  const dx = piece.x - entry.step.before.x;
  const dy = piece.y - entry.step.before.y;
  const s = entry.step;
  const step: Step = { label: s.label, before: carried(s.before, dx, dy), after: carried(s.after, dx, dy), xf: carriedXf(s.xf, dx, dy) };
  undoSteps.push(step);
  current = { ...carriedXf(entry.xf, dx, dy), pix: step.after.pix, at: [step.after.x, step.after.y] };
  setPiece(step.after);
  return true;
}

export function pieceUndoLabel(): string | null {
  const piece = currentPiece();
  const last = undoSteps[undoSteps.length - 1];
  return piece && last && last.after.pix === piece.pix ? last.label : null;
}

export function pieceRedoLabel(): string | null {
  const piece = currentPiece();
  const e = redoSteps[redoSteps.length - 1];
  return piece && e && e.step.before.pix === piece.pix ? e.step.label : null;
}

export function beginHandleDrag(): () => void {
  dragSearch = true;
  const piece = currentPiece();
  const count = undoSteps.length;
  const last = undoSteps[count - 1];
  const lastAfter = last?.after;
  const state = current ? copyXf(current) : null;
  const redo = redoSteps.slice();
  return () => {
    dragSearch = false;
    undoSteps.length = Math.min(undoSteps.length, count);
    if (last && lastAfter) last.after = lastAfter;
    current = state;
    redoSteps = redo;
    if (piece) setPiece(piece);
  };
}

export function endHandleDrag(): void {
  dragSearch = false;
  rerenderTransform();
}

export function rerenderTransform(): void {
  const piece = currentPiece();
  if (!piece || !current || current.pix !== piece.pix) return;
  const xf = transformOf(piece);
  const result = renderTransform(xf, piece);
  setPiece(result);
  const last = undoSteps[undoSteps.length - 1];
  if (last && last.after.pix === piece.pix) last.after = result;
}

export interface TransformInfo {
  angle: number;
  w: number;
  h: number;
  srcW: number;
  srcH: number;
  body: [number, number, number, number];
  cx: number;
  cy: number;
  method: RotMethod | null;
}

export function transformInfo(): TransformInfo | null {
  const piece = currentPiece();
  if (!piece) return null;
  if (!current || current.pix !== piece.pix) {
    return {
      angle: 0,
      w: piece.w,
      h: piece.h,
      srcW: piece.w,
      srcH: piece.h,
      body: [piece.x, piece.y, piece.w, piece.h],
      cx: piece.x + piece.w / 2,
      cy: piece.y + piece.h / 2,
      method: null,
    };
  }
  const xf = transformOf(piece);
  return {
    angle: xf.angle,
    w: xf.w,
    h: xf.h,
    srcW: xf.src.w,
    srcH: xf.src.h,
    body: [piece.x + xf.body[0], piece.y + xf.body[1], xf.body[2], xf.body[3]],
    cx: xf.cx,
    cy: xf.cy,
    method: isQuarter(xf.angle, 90) ? null : xf.method,
  };
}

// ---------------------------------------------------------------- commands

const intoRange = (a: number): number => {
  let v = Math.round(a * 10) / 10;
  v = ((v % 360) + 360) % 360;
  if (v > 180) v -= 360;
  if (v <= -180) v += 360;
  return Math.round(v * 10) / 10;
};

export function turnOrFlip(kind: "rotate" | "flipH" | "flipV"): boolean {
  if (kind === "rotate") {
    return applyTransformStep("Turn 90°", (xf) => {
      xf.src = quarterTurns(xf.src, 1);
      [xf.w, xf.h] = [xf.h, xf.w];
      if (xf.blocks) xf.blocks = [xf.blocks[1], xf.blocks[0]];
      return true;
    });
  }
  return applyTransformStep("Flip", (xf) => {
    xf.src = flipPiece(xf.src, kind === "flipH");
    if (xf.angle !== 0) xf.angle = intoRange(-xf.angle);
    return true;
  });
}

export function rotatePiece(angle: number, merge = false): boolean {
  const a = intoRange(angle);
  return applyTransformStep("Rotate", (xf) => {
    if (a === xf.angle) return false;
    xf.angle = a;
    return true;
  }, merge);
}

export function scalePiece(w: number, h: number, merge = false, centre: [number, number] | null = null, blocks: [number, number] | null = null): boolean {
  const W = Math.max(1, Math.round(w));
  const H = Math.max(1, Math.round(h));
  if (W > MAX_PIECE || H > MAX_PIECE) {
    showToast(`That would be ${W} × ${H}: a floating piece can be at most 1024 pixels each way.`, { kind: "warn" });
    return false;
  }
  return applyTransformStep("Scale", (xf) => {
    if (W === xf.w && H === xf.h && (!centre || (centre[0] === xf.cx && centre[1] === xf.cy))) return false;
    xf.w = W;
    xf.h = H;
    xf.blocks = blocks;
    if (centre) [xf.cx, xf.cy] = centre;
    return true;
  }, merge);
}

// The block of one side for a shrink by a whole fraction, 0 when it isn't
// one.
function blockSide(S: number, N: number): number {
  const d = roundHalfUp(S / N);
  return d >= 2 && Math.ceil(S / d) === N ? d : 0;
}

export function scaleBy(f: number): boolean {
  if (!mainStore.getState().pic) return false;
  if (!currentPiece() && !liftSelection(false)) return false;
  const info = transformInfo()!;
  const size = (v: number) => (f >= 1 ? Math.round(v * f) : Math.ceil(v * f - 1e-9));
  const W = size(info.w);
  const H = size(info.h);
  let blocks: [number, number] | null = null;
  if (f < 1) {
    const bx = blockSide(info.srcW, W);
    const by = blockSide(info.srcH, H);
    if (bx && by) blocks = [bx, by];
  }
  return scalePiece(W, H, false, null, blocks);
}

let anglePending = false;

export function askForAngle(): void {
  anglePending = true;
  window.dispatchEvent(new Event("zentaril-rotate"));
}

export function takeAngleRequest(): boolean {
  const was = anglePending;
  anglePending = false;
  return was;
}

// ---------------------------------------------------------------- effects

function colourName(c: number): string {
  return mainStore.getState().init?.color_names?.[c] ?? String(c);
}

// The most frequent colour along the top and bottom rows, column by column,
// ties to the colour met first.
function edgeColour(p: Piece): number {
  const counts = new Map<number, number>();
  for (let x = 0; x < p.w; x++) {
    for (const y of p.h > 1 ? [0, p.h - 1] : [0]) {
      const v = p.pix[y * p.w + x];
      counts.set(v, (counts.get(v) ?? 0) + 1);
    }
  }
  let best = -1;
  let n = 0;
  for (const [c, k] of counts) if (k > n) [best, n] = [c, k];
  return best;
}

function effect(kind: "outline" | "shadow"): boolean {
  const name = kind === "outline" ? "outline" : "drop shadow";
  const label = kind === "outline" ? "Outline" : "Drop shadow";
  const x = xformStore.getState();
  if (kind === "shadow" && x.shadowDx === 0 && x.shadowDy === 0) {
    showToast("The shadow has no offset (Shadow ▾ sets it).", { kind: "warn" });
    return false;
  }
  const pic = mainStore.getState().pic;
  if (!pic) return false;
  const piece = currentPiece();
  const mask = currentMask();
  if (!piece && !mask) {
    showToast(SELECT_FIRST, { kind: "warn" });
    return false;
  }
  const T = seeThroughColour();
  const C = mainStore.getState().secondary;
  if (C === T) showToast(`The secondary color is the see-through color: the ${name} won't show.`, { kind: "warn" });
  const o: Effect = kind === "outline"
    ? { kind, o: { where: x.outlineWhere, conn: x.outlineConn, color: C, clear: T } }
    : { kind, o: { dx: x.shadowDx, dy: x.shadowDy, color: C, clear: T } };
  if (piece) {
    const ok = applyTransformStep(label, (xf) => {
      xf.effects = [...xf.effects, o];
      return true;
    });
    if (!ok) {
      showToast(`The ${name} changes nothing here.`);
      return false;
    }
    if (kind === "outline" && current) {
      const src = current.src;
      const full = src.pix.every((v) => v !== CLEAR && v !== T);
      if (full) {
        showToast(`The outline goes around the whole box: set See-through to ${colourName(edgeColour(src))} (the color around it) to outline only what's on it.`);
      }
    }
    return true;
  }
  const crop = cropSelection(pic, mask)!;
  const r = kind === "outline" ? outlineEffect(crop, o.o as OutlineOptions) : shadowEffect(crop, o.o as ShadowOptions);
  const engine = new PaintEngine(pic, { clip: false });
  const marked = new Uint8Array(mask!);
  const X0 = crop.x - r.ox;
  const Y0 = crop.y - r.oy;
  let asked = 0;
  for (let y = 0; y < r.h; y++) {
    for (let xx = 0; xx < r.w; xx++) {
      const v = r.pix[y * r.w + xx];
      if (v === CLEAR) continue;
      const cx = xx - r.ox;
      const cy = y - r.oy;
      const old = cx >= 0 && cy >= 0 && cx < crop.w && cy < crop.h ? crop.pix[cy * crop.w + cx] : CLEAR;
      const X = X0 + xx;
      const Y = Y0 + y;
      if (v === old || X < 0 || Y < 0 || X >= pic.w || Y >= pic.h) continue;
      engine.set(X, Y, v);
      marked[Y * pic.w + X] = 1;
      asked++;
    }
  }
  if (asked === 0) {
    showToast(`No ${name}: the selection holds nothing but the see-through color, or it is the whole picture.`);
    return false;
  }
  engine.commit(label, true);
  toolsStore.getState().setSel({ mask: marked });
  return true;
}

export const outlineSelection = (): boolean => effect("outline");
export const dropShadow = (): boolean => effect("shadow");

// The outline button's title follows the Where and Touching choices.
export function outlineTitle(): string {
  const x = xformStore.getState();
  return `A 1-px outline ${x.outlineWhere === "outside" ? "around" : "along the inside of"} the selected pixels (but the see-through color), ${x.outlineConn}-connected, in the secondary color`;
}

export function shadowTitle(): string {
  const x = xformStore.getState();
  return `A drop shadow ${x.shadowDx}, ${x.shadowDy} pixels off, under the selected pixels, in the secondary color`;
}

pieceHooks.resetTransform = resetTransform;
pieceHooks.clearSteps = () => {
  undoSteps = [];
  redoSteps = [];
};
pieceHooks.takeMemory = () => ({ current: current ? copyXf(current) : null, redo: redoSteps.slice() });
pieceHooks.giveMemory = (m) => {
  const mem = m as { current: PieceTransform | null; redo: RedoEntry[] } | null;
  current = mem?.current ?? null;
  redoSteps = mem?.redo ?? [];
  undoSteps = [];
};

