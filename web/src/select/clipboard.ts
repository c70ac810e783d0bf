// Cut, copy and paste with the page's own clip and the system clipboard
// (a PNG, one pixel a format pixel), pasting a picture from another program
// into the allowed colours (fitted and shaped to the format's pixels, the
// dither renewed as the piece moves), and the selection commands Clear,
// Revert to conversion and the two fills.

import { mainStore } from "../app/mainStore";
import { isAppMode } from "../app/shell";
import { toolsStore, type PageClip } from "../app/toolsStore";
import { showToast } from "../app/toastStore";
import type { Rgb } from "../app/types";
import { canvasBus, redrawCanvas } from "../canvas/canvasBus";
import { chooseTool } from "../canvas/tools";
import { fillColorAt, gradientEnds, isGradientKind, TILE_MISSING, tileMissing } from "../fills/fillStyle";
import { ditherMethodLabel, isDiffusion, isOrderedMethod } from "../paint/ditherMethods";
import { columnStep, ditherLocally, ditherOnBackend, pieceCellLimits, pieceColumn, type DitherRequest } from "../paint/dither";
import { formatColumn, fillGrid } from "../paint/fillGrid";
import { rgbToLab } from "../paint/lab";
import { PaintEngine } from "../paint/paintEngine";
import { CLEAR, roundHalfUp, toPixelShape, type Piece } from "./pieceOps";
import {
  SELECT_FIRST,
  backgroundColour,
  cropSelection,
  currentMask,
  currentPiece,
  dropPiece,
  floatPiece,
  leaveColour,
  pieceHooks,
  placePiece,
  putBack,
  setPiece,
  type FloatingPiece,
} from "./selection";

export const NOTHING_TO_PASTE = "Nothing to paste: copy a selection, or a picture in another program.";

export function paletteInEffect(): Rgb[] {
  const s = mainStore.getState();
  if (s.pic?.palette?.length) return s.pic.palette;
  const first = s.init?.palettes?.[0]?.rgb;
  if (first?.length) return first;
  return Array.from({ length: 16 }, () => [0, 0, 0] as Rgb);
}

export function allowedMask(): number {
  const a = mainStore.getState().doc?.settings?.allowed;
  if (!Array.isArray(a)) return 0xffff;
  let m = 0;
  for (let i = 0; i < 16; i++) if (a[i] !== false) m |= 1 << i;
  return m === 0 ? 0xffff : m;
}

// RGBA to colour numbers by the nearest allowed colour in Lab; a pixel that
// is exactly a palette colour keeps it (the higher number when two entries
// are equal), allowed or not; alpha below 128 is no pixel.
export function toIndexedNearest(rgba: Uint8ClampedArray | Uint8Array, w: number, h: number, palette: Rgb[] = paletteInEffect(), allowed = allowedMask()): Piece {
  const pix = new Uint8Array(w * h);
  const labs = palette.map((c) => rgbToLab(c));
  const exact = new Map<number, number>();
  palette.forEach(([r, g, b], i) => exact.set((r << 16) | (g << 8) | b, i));
  const cache = new Map<number, number>();
  for (let i = 0; i < w * h; i++) {
    if (rgba[i * 4 + 3] < 128) {
      pix[i] = CLEAR;
      continue;
    }
    const key = (rgba[i * 4] << 16) | (rgba[i * 4 + 1] << 8) | rgba[i * 4 + 2];
    let c = cache.get(key);
    if (c === undefined) {
      c = exact.get(key);
      if (c === undefined) {
        const lab = rgbToLab([rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]]);
        let best = 0;
        let bestD = Infinity;
        for (let k = 0; k < 16; k++) {
          if (!(allowed & (1 << k))) continue;
          const l = labs[k];
          const d = (l[0] - lab[0]) ** 2 + (l[1] - lab[1]) ** 2 + (l[2] - lab[2]) ** 2;
          if (d < bestD) {
            bestD = d;
            best = k;
          }
        }
        c = best;
      }
      cache.set(key, c);
    }
    pix[i] = c;
  }
  return { w, h, pix };
}

export function toRgba(p: Piece, palette: Rgb[] = paletteInEffect()): Uint8ClampedArray<ArrayBuffer> {
  const out = new Uint8ClampedArray(p.w * p.h * 4);
  for (let i = 0; i < p.pix.length; i++) {
    const v = p.pix[i];
    if (v === CLEAR) continue;
    const [r, g, b] = palette[v & 15] ?? [0, 0, 0];
    out.set([r, g, b, 255], i * 4);
  }
  return out;
}

// ---------------------------------------------------------------- PNG

function canvasOf(w: number, h: number): HTMLCanvasElement {
  const c = document.createElement("canvas");
  c.width = w;
  c.height = h;
  return c;
}

export function pieceToPng(p: Piece): Promise<Blob | null> {
  const c = canvasOf(p.w, p.h);
  const g = c.getContext("2d");
  if (!g) return Promise.resolve(null);
  g.putImageData(new ImageData(toRgba(p), p.w, p.h), 0, 0);
  return new Promise((resolve) => c.toBlob((b) => resolve(b), "image/png"));
}

async function writeSystemClipboard(p: Piece): Promise<void> {
  try {
    const clip = navigator.clipboard as Clipboard | undefined;
    if (!clip?.write || typeof ClipboardItem === "undefined") return;
    const blob = await pieceToPng(p);
    if (blob) await clip.write([new ClipboardItem({ "image/png": blob })]);
  } catch {
    // The system clipboard refused: the page clip still holds the copy.
  }
}

// ---------------------------------------------------------------- copy

export function copySelection(cut: boolean): boolean {
  const pic = mainStore.getState().pic;
  if (!pic) return false;
  const f = currentPiece();
  let src: Piece | null = f ? { w: f.w, h: f.h, pix: new Uint8Array(f.pix) } : cropSelection(pic, currentMask());
  if (!src) {
    showToast(SELECT_FIRST, { kind: "warn" });
    return false;
  }
  src = { w: src.w, h: src.h, pix: src.pix };
  const clip: PageClip = { ...src, px: [pic.px[0], pic.px[1]] };
  toolsStore.getState().setOptions({ clip });
  void writeSystemClipboard(src);
  if (cut) {
    if (f) dropPiece("Cut");
    else fillMask("Cut", leaveColour());
  }
  showToast(`${cut ? "Cut" : "Copied"} ${src.w} × ${src.h}`);
  return true;
}

// ---------------------------------------------------------------- paste

export function pastePosition(w: number, h: number): [number, number] {
  const pic = mainStore.getState().pic!;
  const at = pastePlace.hover() ?? pastePlace.centre() ?? [Math.floor(pic.w / 2), Math.floor(pic.h / 2)];
  let x = roundHalfUp(at[0] - w / 2);
  let y = roundHalfUp(at[1] - h / 2);
  if (w <= pic.w && h <= pic.h) {
    x = Math.min(Math.max(0, x), pic.w - w);
    y = Math.min(Math.max(0, y), pic.h - h);
  }
  return [x, y];
}

// Where the pointer and the view's centre are, as the canvas last saw them.
export const pastePlace: { hover: () => [number, number] | null; centre: () => [number, number] | null } = {
  hover: () => canvasBus.hover,
  centre: () => canvasBus.center,
};

// A floating piece is placed through the back end: once it has stopped,
// nothing pasted floats, as nothing could place it.
export function pastePiece(clip: PageClip | Piece | null = toolsStore.getState().clip, label: "Paste" = "Paste"): FloatingPiece | null {
  const pic = mainStore.getState().pic;
  if (!pic || mainStore.getState().backendGone) return null;
  if (!clip) {
    showToast(NOTHING_TO_PASTE, { kind: "warn" });
    return null;
  }
  let p: Piece = clip;
  const from = (clip as PageClip).px;
  const converted = !!from && (from[0] !== pic.px[0] || from[1] !== pic.px[1]);
  if (converted) p = toPixelShape(clip, from, pic.px);
  if (currentPiece()) placePiece(false);
  chooseTool("move");
  const [x, y] = pastePosition(p.w, p.h);
  const piece: FloatingPiece = { w: p.w, h: p.h, pix: new Uint8Array(p.pix), x, y, from: null, mask0: currentMask(), label };
  floatPiece(piece);
  if (converted) {
    showToast(`Pasted as ${p.w} × ${p.h} (copied as ${clip.w} × ${clip.h} in another pixel shape), at the same size on the screen. Enter places it.`);
  }
  return piece;
}

// The pasted picture while its floating piece keeps the pixels it gave.
interface PastedState {
  pix: Uint8Array;
  rgba: Uint8ClampedArray;
  w: number;
  h: number;
  where: string | null;
}

let pasted: PastedState | null = null;

export function pastedPicture(): PastedState | null {
  const f = currentPiece();
  return pasted && f && f.pix === pasted.pix ? pasted : null;
}

async function decode(data: Blob): Promise<{ rgba: Uint8ClampedArray; w: number; h: number; bitmap: ImageBitmap }> {
  const bitmap = await createImageBitmap(data);
  const c = canvasOf(bitmap.width, bitmap.height);
  const g = c.getContext("2d")!;
  g.drawImage(bitmap, 0, 0);
  return { rgba: g.getImageData(0, 0, c.width, c.height).data, w: c.width, h: c.height, bitmap };
}

function samePixels(a: Piece, b: Piece): boolean {
  if (a.w !== b.w || a.h !== b.h) return false;
  for (let i = 0; i < a.pix.length; i++) if (a.pix[i] !== b.pix[i]) return false;
  return true;
}

export async function pastePicture(data: Blob): Promise<boolean> {
  if (!mainStore.getState().pic || mainStore.getState().backendGone) return false;
  const img = await decode(data);
  const pic = mainStore.getState().pic;
  if (!pic) return false;
  const first = toIndexedNearest(img.rgba, img.w, img.h);
  const clip = toolsStore.getState().clip;
  if (clip && samePixels(first, clip)) {
    if (!pastePiece(clip)) return false;
    if (clip.px[0] === pic.px[0] && clip.px[1] === pic.px[1]) showToast(`Pasted ${clip.w} × ${clip.h}`);
    return true;
  }
  const [a, b] = pic.px;
  const w0 = img.w;
  const h0 = img.h;
  let W = Math.max(1, roundHalfUp((w0 * b) / a));
  let H = h0;
  const f = Math.min(1, pic.w / W, pic.h / H);
  W = Math.max(1, roundHalfUp(W * f));
  H = Math.max(1, roundHalfUp(H * f));
  let rgba = img.rgba;
  let piece = first;
  if (W !== w0 || H !== h0) {
    const c = canvasOf(W, H);
    const g = c.getContext("2d")!;
    g.imageSmoothingEnabled = true;
    g.imageSmoothingQuality = "high";
    g.drawImage(img.bitmap, 0, 0, W, H);
    rgba = g.getImageData(0, 0, W, H).data;
    piece = toIndexedNearest(rgba, W, H);
  }
  const floated = pastePiece(piece);
  if (!floated) return false;
  pasted = { pix: floated.pix, rgba, w: W, h: H, where: null };
  const method = toolsStore.getState().pasteDither;
  if (method !== "nearest") renewDither(false);
  const fit = f < 1 ? `, fitted to ${W} × ${H}` : W !== w0 ? ` as ${W} × ${H} (the pixels' shape)` : "";
  const how = method === "nearest" ? "became the nearest allowed" : `dithered into the allowed (${ditherMethodLabel(method)})`;
  showToast(`Pasted a ${w0} × ${h0} picture${fit}: its colors ${how} (Dither, in the options bar, changes it). Enter places it.`);
  return true;
}

export async function pasteFromClipboard(): Promise<void> {
  let picture: Blob | null = null;
  try {
    const clip = navigator.clipboard as Clipboard | undefined;
    if (clip?.read) {
      for (const item of await clip.read()) {
        const type = item.types.find((t) => t.startsWith("image/"));
        if (type) {
          picture = await item.getType(type);
          break;
        }
      }
    }
  } catch {
    // No access to the system clipboard: the page clip is pasted instead.
  }
  if (!picture) return void pastePiece();
  await pastePicture(picture).catch((err) => mainStore.getState().say(String(err?.message ?? err), "error"));
}

// The window's paste event: a picture file among the items, else the page
// clip.
export function onPasteEvent(e: ClipboardEvent): void {
  const items = e.clipboardData ? [...e.clipboardData.items] : [];
  const file = items.find((i) => i.kind === "file" && i.type.startsWith("image/"))?.getAsFile();
  if (file) {
    pastePicture(file).catch((err) => mainStore.getState().say(String(err?.message ?? err), "error"));
    return;
  }
  // The desktop window's web view hands the paste event nothing that came
  // from another program; its clipboard interface reads the picture.
  if (isAppMode() && !e.clipboardData?.types.length) return void pasteFromClipboard();
  pastePiece();
}

// ---------------------------------------------------------------- dither

function placeKey(x: number, y: number, method: string): string {
  const col = formatColumn(x);
  const phase = fillGrid.tie ? ((col % 4) + 4) % 4 : ((col % fillGrid.gx) + fillGrid.gx) % fillGrid.gx;
  const ordered = isOrderedMethod(method) ? `${((col % 64) + 64) % 64},${((y % 64) + 64) % 64}` : "";
  return `${ordered}|${phase}`;
}

// The latest-wins queue: a new request supersedes every earlier one; at
// most one runs and one waits.
export class DitherQueue {
  private seq = 0;
  private running = false;
  private waiting: (() => Promise<void>) | null = null;
  private delayed: { timer: ReturnType<typeof setTimeout>; job: () => Promise<void> } | null = null;

  request<T>(run: () => Promise<T>, answer: (r: T | null) => void, delay = 0): void {
    const id = ++this.seq;
    // A superseded job answers none as soon as it is asked to run.
    const job = async () => {
      if (id !== this.seq) return answer(null);
      let result: T | null = null;
      try {
        result = await run();
      } catch {
        result = null;
      }
      answer(id === this.seq ? result : null);
    };
    if (this.delayed) {
      clearTimeout(this.delayed.timer);
      void this.delayed.job();
      this.delayed = null;
    }
    const start = () => {
      this.delayed = null;
      if (this.running) {
        const old = this.waiting;
        this.waiting = job;
        void old?.();
        return;
      }
      void this.pump(job);
    };
    if (delay > 0) this.delayed = { timer: setTimeout(start, delay), job };
    else start();
  }

  private async pump(job: () => Promise<void>): Promise<void> {
    this.running = true;
    await job();
    this.running = false;
    const next = this.waiting;
    this.waiting = null;
    if (next) void this.pump(next);
  }

  idle(): boolean {
    return !this.running && !this.waiting && !this.delayed;
  }
}

export const ditherQueue = new DitherQueue();

// The dither request of the pasted picture with the piece at (x0, y0): the
// page's own dither and the back end's refinement take the same one.
function pasteRequest(st: PastedState, x0: number, y0: number, method: string): DitherRequest {
  const n = st.w * st.h;
  const rgba = st.rgba;
  const rgb = new Uint8Array(n * 3);
  for (let i = 0; i < n; i++) {
    rgb[i * 3] = rgba[i * 4];
    rgb[i * 3 + 1] = rgba[i * 4 + 1];
    rgb[i * 3 + 2] = rgba[i * 4 + 2];
  }
  const dither = mainStore.getState().doc?.settings?.dither ?? {};
  const mask = allowedMask();
  return {
    rgb,
    w: st.w,
    h: st.h,
    x0,
    y0,
    on: (i) => rgba[i * 4 + 3] >= 128,
    gx: columnStep(),
    // Tied turbo rows put three format pixels on four picture columns.
    col: fillGrid.tie ? (x) => pieceColumn(x) : undefined,
    px: mainStore.getState().pic?.px,
    pal: paletteInEffect(),
    allowed: Array.from({ length: 16 }, (_, c) => (mask & (1 << c)) !== 0),
    method,
    amount: isOrderedMethod(method) ? Number(dither.strength ?? 1) : toolsStore.getState().pasteAmount,
    spread: Number(dither.spread ?? 0.15),
  };
}

// Renews the pasted picture's dither for the piece's place: dithered again
// on the page when the place key changed, else only refined.
export function renewDither(moving: boolean): void {
  const st = pastedPicture();
  const f = currentPiece();
  if (!st || !f) return;
  const method = toolsStore.getState().pasteDither;
  const key = placeKey(f.x, f.y, method);
  if (key !== st.where) {
    st.where = key;
    const pix = method === "nearest" ? toIndexedNearest(st.rgba, st.w, st.h).pix : ditherLocally(pasteRequest(st, f.x, f.y, method));
    st.pix = pix;
    setPiece({ ...f, pix });
    moving = false;
  }
  refine(moving);
}

function refine(moving: boolean): void {
  const st = pastedPicture();
  const f = currentPiece();
  const pic = mainStore.getState().pic;
  if (!st || !f || !pic) return;
  const method = toolsStore.getState().pasteDither;
  if (method === "nearest") return;
  const req = pasteRequest(st, f.x, f.y, method);
  // Where the back end can keep the format's cells, its dither replaces the
  // page's on every new place; elsewhere only an error diffusion is worth
  // asking for, and only once the piece stops.
  const aware = pieceCellLimits(pic, req) !== null;
  if (!aware && (!isDiffusion(method) || moving)) return;
  const x0 = f.x;
  const y0 = f.y;
  const pix = st.pix;
  ditherQueue.request(
    () => ditherOnBackend(req, pic),
    (out) => {
      if (!out) return;
      const now = currentPiece();
      const state = pastedPicture();
      if (!now || !state || now.pix !== pix || state.pix !== pix) return;
      if (aware && (now.x !== x0 || now.y !== y0)) return;
      state.pix = out;
      setPiece({ ...now, pix: out });
      redrawCanvas();
    },
    aware ? 40 : 0,
  );
}

pieceHooks.moved = (piece) => {
  const st = pasted;
  if (!st || st.pix !== piece.pix) return;
  const method = toolsStore.getState().pasteDither;
  if (method === "nearest") return;
  if (placeKey(piece.x, piece.y, method) !== st.where) renewDither(false);
  else refine(true);
};

// ---------------------------------------------------------------- commands

// Paints every selected pixel one colour (255 takes hand edits away);
// answers how many pixels changed.
export function fillMask(label: string, colour: number): number {
  const pic = mainStore.getState().pic;
  const mask = currentMask();
  if (!pic || !mask) return 0;
  const engine = new PaintEngine(pic, { clip: true });
  // A pixel that already shows the colour (or has no hand edit to take
  // away) is left alone, so a fill that changes nothing commits nothing.
  for (let i = 0; i < mask.length; i++) {
    if (!mask[i] || (colour === CLEAR ? pic.layer[i] === CLEAR : pic.shown[i] === colour)) continue;
    engine.set(i % pic.w, Math.floor(i / pic.w), colour);
  }
  const n = engine.changes.size;
  engine.commit(label, true);
  return n;
}

export function clearSelection(): void {
  if (!mainStore.getState().pic) return;
  if (currentPiece()) return dropPiece("Clear");
  if (!currentMask()) return void showToast(SELECT_FIRST, { kind: "warn" });
  if (fillMask("Clear", backgroundColour()) === 0) showToast("Nothing to clear: the selection is the background color already.");
}

export function revertSelection(): void {
  if (!mainStore.getState().pic) return;
  if (currentPiece()) return void putBack();
  if (!currentMask()) return void showToast(SELECT_FIRST, { kind: "warn" });
  if (fillMask("Revert to conversion", CLEAR) === 0) showToast("Nothing to revert: these pixels have no hand edits.");
}

export function fillWithSecondary(): void {
  if (!mainStore.getState().pic) return;
  const c = mainStore.getState().secondary;
  const f = currentPiece();
  if (f) return setPiece({ ...f, pix: f.pix.map((v) => (v === CLEAR ? CLEAR : c)) });
  if (!currentMask()) return void showToast(SELECT_FIRST, { kind: "warn" });
  fillMask("Fill with secondary", c);
}

export function fillWithStyle(): void {
  const s = mainStore.getState();
  const pic = s.pic;
  if (!pic) return;
  const style = toolsStore.getState().fills.fill;
  const f = currentPiece();
  const mask = currentMask();
  if ((f || mask) && tileMissing(style)) return void showToast(TILE_MISSING, { kind: "warn" });
  if (f) {
    const ends = isGradientKind(style.kind) ? gradientEnds(style, pic.px, f.x, f.y, f.x + f.w - 1, f.y + f.h - 1) : null;
    const pix = new Uint8Array(f.pix);
    for (let y = 0; y < f.h; y++) {
      for (let x = 0; x < f.w; x++) {
        const i = y * f.w + x;
        if (pix[i] === CLEAR) continue;
        const c = fillColorAt(style, pic.px, f.x + x, f.y + y, s.primary, s.secondary, ends);
        if (c >= 0) pix[i] = c;
      }
    }
    return setPiece({ ...f, pix });
  }
  const crop = cropSelection(pic, mask);
  if (!crop || !mask) return void showToast(SELECT_FIRST, { kind: "warn" });
  const ends = isGradientKind(style.kind) ? gradientEnds(style, pic.px, crop.x, crop.y, crop.x + crop.w - 1, crop.y + crop.h - 1) : null;
  const engine = new PaintEngine(pic, { clip: true });
  for (let i = 0; i < mask.length; i++) {
    if (!mask[i]) continue;
    const x = i % pic.w;
    const y = (i - x) / pic.w;
    const c = fillColorAt(style, pic.px, x, y, s.primary, s.secondary, ends);
    if (c >= 0) engine.set(x, y, c);
  }
  engine.commit("Fill selection (the Fill tool's style)", true);
}
