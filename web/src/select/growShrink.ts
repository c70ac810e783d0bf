// Growing and shrinking the selection by a number of picture pixels, square
// (as far each way and diagonally) or round (a disc in picture pixels), and
// the small store of the dialog that asks by how much. The distances are
// counted along each row once, then each pixel looks at the rows within
// reach above and below, so the work is n rows a pixel, not n².

import { createStore } from "zustand/vanilla";
import { mainStore } from "../app/mainStore";
import { toolsStore } from "../app/toolsStore";
import { showToast } from "../app/toastStore";
import { readStored, writeStored } from "../paint/ramps";
import { currentMask, currentPiece, placePiece, SELECT_FIRST } from "./selection";

export const SELMORPH_KEY = "zentaril.selmorph";
export const MORPH_MAX = 64;

export type MorphShape = "square" | "round";
export type MorphDirection = "grow" | "shrink";

export interface MorphPrefs {
  n: number;
  shape: MorphShape;
  edge: boolean;
}

export function readMorphPrefs(): MorphPrefs {
  const v = readStored<Record<string, unknown>>(SELMORPH_KEY, {});
  const o = v && typeof v === "object" && !Array.isArray(v) ? v : {};
  const raw = typeof o.n === "number" && Number.isFinite(o.n) ? Math.floor(o.n + 0.5) : 1;
  return {
    n: raw >= 1 && raw <= MORPH_MAX ? raw : 1,
    shape: o.shape === "round" ? "round" : "square",
    edge: o.edge === true,
  };
}

export function writeMorphPrefs(p: MorphPrefs): void {
  writeStored(SELMORPH_KEY, { n: p.n, shape: p.shape, edge: p.edge });
}

// The dialog's direction, or null while it is closed.
export const growShrinkStore = createStore<{ open: MorphDirection | null }>()(() => ({ open: null }));

export function openGrowShrink(direction: MorphDirection): void {
  growShrinkStore.setState({ open: direction });
}

export function closeGrowShrink(): void {
  growShrinkStore.setState({ open: null });
}

// The reach across of each row offset k = -n..n (index k + n).
export function reachTable(n: number, shape: MorphShape): Int32Array {
  const t = new Int32Array(2 * n + 1);
  for (let k = -n; k <= n; k++) t[k + n] = shape === "square" ? n : Math.floor(Math.sqrt(n * n - k * k));
  return t;
}

// The grown or shrunk mask (one byte a pixel, 1 = selected).
export function morphMask(mask: ArrayLike<number>, w: number, h: number, n: number, shape: MorphShape, direction: MorphDirection, edge: boolean): Uint8Array {
  const grow = direction === "grow";
  const pastEnds = !grow && edge;
  const far = w + n + 1;
  // Horizontal distance to the nearest target pixel in the row.
  const dist = new Int32Array(w * h);
  for (let y = 0; y < h; y++) {
    const row = y * w;
    let d = pastEnds ? 0 : far;
    for (let x = 0; x < w; x++) {
      const target = (mask[row + x] ? 1 : 0) === (grow ? 1 : 0);
      d = target ? 0 : Math.min(far, d + 1);
      dist[row + x] = d;
    }
    d = pastEnds ? 0 : far;
    for (let x = w - 1; x >= 0; x--) {
      const here = dist[row + x];
      d = here === 0 ? 0 : Math.min(far, d + 1);
      if (d < here) dist[row + x] = d;
    }
  }
  const reach = reachTable(n, shape);
  const out = new Uint8Array(w * h);
  for (let y = 0; y < h; y++) {
    const nearEdge = pastEnds && (y < n || y >= h - n);
    const k0 = Math.max(-n, -y);
    const k1 = Math.min(n, h - 1 - y);
    for (let x = 0; x < w; x++) {
      let reached = nearEdge;
      for (let k = k0; k <= k1 && !reached; k++) reached = dist[(y + k) * w + x] <= reach[k + n];
      out[y * w + x] = grow ? (reached ? 1 : 0) : reached ? 0 : 1;
    }
  }
  return out;
}

export function growShrink(direction: MorphDirection, prefs: MorphPrefs): void {
  writeMorphPrefs(prefs);
  const pic = mainStore.getState().pic;
  if (!pic) return;
  if (currentPiece()) placePiece(false);
  const mask = currentMask();
  if (!mask || mask.length !== pic.w * pic.h) {
    showToast(SELECT_FIRST, { kind: "warn" });
    return;
  }
  const out = morphMask(mask, pic.w, pic.h, prefs.n, prefs.shape, direction, prefs.edge);
  let any = false;
  let same = true;
  for (let i = 0; i < out.length; i++) {
    if (out[i]) any = true;
    if (out[i] !== (mask[i] ? 1 : 0)) same = false;
  }
  const say = mainStore.getState().say;
  if (!any) {
    toolsStore.getState().setSel({ mask: null });
    say(`Shrinking by ${prefs.n} left nothing selected.`);
    return;
  }
  if (same) {
    say(
      direction === "grow"
        ? "Nothing to grow: everything is selected."
        : "Nothing shrank: the selection's only edges are the picture's (Shrink from the picture's edge too shrinks from those).",
    );
    return;
  }
  toolsStore.getState().setSel({ mask: out });
}
