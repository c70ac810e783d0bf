// The brush store, held in memory only (it starts empty at every load): the
// brush picked up from the selection, the hard round brush instead of the
// square one, and the mirror centre. Every change redraws the canvas
// overlay. The pick-up, its flips and its turn, and the rule that drops it
// when the picture's pixels change shape or its colours are no longer
// allowed live here too.

import { createStore } from "zustand/vanilla";
import { mainStore, onNewDocument, type MainState } from "../app/mainStore";
import { showToast } from "../app/toastStore";
import { toolsStore } from "../app/toolsStore";
import type { PictureRecord } from "../app/types";
import { redrawCanvas } from "../canvas/canvasBus";
import type { Point } from "../paint/geometry";

// A brush picked up from the selection: w × h colour numbers, 255 clear.
export interface CustomBrush {
  w: number;
  h: number;
  pix: Uint8Array;
}

export interface BrushState {
  custom: CustomBrush | null;
  round: boolean;
  // The mirror centre as fractions of the picture's size; null for the
  // middle.
  center: Point | null;
}

export const brushStore = createStore<BrushState>()(() => ({ custom: null, round: false, center: null }));

brushStore.subscribe(() => redrawCanvas());

// A piece that can become the brush: its pixels and, for a floating piece,
// the colour it shows through (−2 for the secondary) and how it got there.
export interface BrushSource {
  w: number;
  h: number;
  pix: ArrayLike<number>;
  transparent?: number;
  pasted?: boolean;
}

// The floating piece arrives with the selection tools; they hand it here
// with its put-back.
export const brushPieceHooks: {
  piece: () => BrushSource | null;
  putBack: () => void;
} = {
  piece: () => null,
  putBack: () => undefined,
};

// The pixels of a piece that are neither clear nor `clear`, cropped to the
// box they fill; null when there are none.
export function cropBrush(src: BrushSource, clear: number): CustomBrush | null {
  let x0 = src.w;
  let y0 = src.h;
  let x1 = -1;
  let y1 = -1;
  for (let y = 0; y < src.h; y++) {
    for (let x = 0; x < src.w; x++) {
      const c = src.pix[y * src.w + x];
      if (c === 255 || c === clear) continue;
      if (x < x0) x0 = x;
      if (x > x1) x1 = x;
      if (y < y0) y0 = y;
      if (y > y1) y1 = y;
    }
  }
  if (x1 < 0) return null;
  const w = x1 - x0 + 1;
  const h = y1 - y0 + 1;
  const pix = new Uint8Array(w * h).fill(255);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const c = src.pix[(y + y0) * src.w + x + x0];
      if (c !== 255 && c !== clear) pix[y * w + x] = c;
    }
  }
  return { w, h, pix };
}

// The selected pixels' shown colours, cropped to the mask's box.
function fromMask(pic: PictureRecord, mask: Uint8Array): CustomBrush | null {
  const pix = new Uint8Array(pic.w * pic.h).fill(255);
  for (let i = 0; i < mask.length; i++) if (mask[i]) pix[i] = pic.shown[i];
  return cropBrush({ w: pic.w, h: pic.h, pix }, -1);
}

// "Use selection as brush": the floating piece, else the selected pixels,
// become the Pencil's brush.
export function pickUpBrush(): boolean {
  const main = mainStore.getState();
  const tools = toolsStore.getState();
  const piece = brushPieceHooks.piece();
  let brush: CustomBrush | null = null;
  let extra = "";
  if (piece) {
    const clear = piece.transparent === -2 ? main.secondary : (piece.transparent ?? -1);
    brush = cropBrush(piece, clear);
    if (!brush) {
      showToast("The floating piece is all transparent: nothing to paint with.", { kind: "warn" });
      return false;
    }
    extra = piece.pasted ? " The piece was not placed." : " The piece is back where it was.";
    brushPieceHooks.putBack();
    tools.setSel({ mask: null, float: null });
  } else {
    const mask = tools.sel.mask;
    const pic = main.pic;
    if (pic && mask && mask.length === pic.w * pic.h) brush = fromMask(pic, mask);
    if (!brush) {
      showToast("Select the pixels to paint with first.", { kind: "warn" });
      return false;
    }
    tools.setSel({ mask: null });
  }
  brushStore.setState({ custom: brush });
  toolsStore.getState().setTool("pencil");
  toolsStore.getState().setOptions({ pencilMode: "draw" });
  showToast(`Brush: ${brush.w} × ${brush.h} pixels (Pencil).${extra} Edit ▸ Brush ▸ Usual brush goes back to the square or round one.`);
  return true;
}

function remap(b: CustomBrush, w: number, h: number, to: (x: number, y: number) => number): CustomBrush {
  const pix = new Uint8Array(w * h).fill(255);
  for (let y = 0; y < b.h; y++) for (let x = 0; x < b.w; x++) pix[to(x, y)] = b.pix[y * b.w + x];
  return { w, h, pix };
}

export function flipBrushH(): void {
  const b = brushStore.getState().custom;
  if (b) brushStore.setState({ custom: remap(b, b.w, b.h, (x, y) => y * b.w + (b.w - 1 - x)) });
}

export function flipBrushV(): void {
  const b = brushStore.getState().custom;
  if (b) brushStore.setState({ custom: remap(b, b.w, b.h, (x, y) => (b.h - 1 - y) * b.w + x) });
}

// A quarter turn clockwise in the format's own pixels: (x, y) goes to
// (h − 1 − y, x), width and height exchanged.
export function turnBrush(): void {
  const b = brushStore.getState().custom;
  if (b) brushStore.setState({ custom: remap(b, b.h, b.w, (x, y) => x * b.h + (b.h - 1 - y)) });
}

// "Usual brush": back to the square, round or soft one.
export function usualBrush(): void {
  if (brushStore.getState().custom) brushStore.setState({ custom: null });
}

export const USUAL_BRUSH_WHY = "Back to the usual brush from one picked up from the selection";
export const USUAL_BRUSH_ALREADY = "The Pencil paints with the usual brush already";

// The shape of the picture's pixels, with the tied pixels of Hires 240
// told apart.
function shapeOf(s: MainState): string {
  return s.pic ? `${s.pic.px[0]}x${s.pic.px[1]}${s.doc?.settings?.format === "hires240" ? "t" : ""}` : "";
}

// Every new picture: a brush picked up on pixels of another shape, or with
// colours the picture no longer allows, is dropped.
export function followPictures(s: MainState, prev: MainState): void {
  if (s.pic === prev.pic || !s.pic || !prev.pic) return;
  const b = brushStore.getState().custom;
  if (!b) return;
  if (shapeOf(s) !== shapeOf(prev)) {
    brushStore.setState({ custom: null });
    showToast("The brush picked up from the selection is gone: this format's pixels are another shape. Pick it up again (Ctrl+B).");
    return;
  }
  const allowed = s.doc?.settings?.allowed as unknown[] | undefined;
  if (!Array.isArray(allowed)) return;
  if (b.pix.some((c) => c !== 255 && !allowed[c])) {
    brushStore.setState({ custom: null });
    showToast("The brush picked up from the selection is gone: the picture's colors leave some of its colors out.");
  }
}

mainStore.subscribe(followPictures);

// Another document: the mirror centre goes back to the middle.
onNewDocument(() => {
  if (brushStore.getState().center) brushStore.setState({ center: null });
});
