// The sketch layer's store: whether the sketch tools draw on the layer
// instead of the picture, its colour, its opacity on the canvas, whether it
// shows, and whether it shows only through the background colour. The
// colour, the opacity and "under" persist; drawing starts off and showing
// on at every load.

import { createStore } from "zustand/vanilla";
import { mainStore, strokeOutdated } from "../app/mainStore";
import { toolsStore } from "../app/toolsStore";
import type { FillStyle } from "../app/toolsStore";
import type { PictureRecord } from "../app/types";
import { redrawCanvas, showStrokePreview } from "../canvas/canvasBus";

export const SKETCH_KEY = "zentaril.sketch";

export interface SketchState {
  draw: boolean;
  color: string;
  opacity: number;
  show: boolean;
  under: boolean;
  set: (patch: Partial<Omit<SketchState, "set">>) => void;
}

export const SKETCH_TOOLS: readonly string[] = ["pencil", "eraser", "shapes", "text"];

export const SKETCH_UNDER_TITLE =
  "The sketch under the picture: it shows through the pixels in the background color (the format’s background, else the picture’s most common color), so painting over a line hides it";

// The offered colours, in order.
export const SKETCH_COLORS: readonly { name: string; hex: string }[] = [
  { name: "Cyan", hex: "#40e0ff" },
  { name: "Magenta", hex: "#ff40d0" },
  { name: "Yellow", hex: "#ffe030" },
  { name: "Green", hex: "#50ff70" },
  { name: "Orange", hex: "#ff5a28" },
  { name: "White", hex: "#ffffff" },
];

// The stored part over the defaults: a colour only as "#" and six hex
// digits, an opacity only as a number (clamped), "under" as a flag.
export function loadSketch(text: string | null): Pick<SketchState, "color" | "opacity" | "under"> {
  const out = { color: "#40e0ff", opacity: 0.8, under: false };
  try {
    const v = text === null ? null : JSON.parse(text);
    if (v && typeof v === "object") {
      if (typeof v.color === "string" && /^#[0-9a-fA-F]{6}$/.test(v.color)) out.color = v.color;
      if (typeof v.opacity === "number" && Number.isFinite(v.opacity)) out.opacity = Math.min(1, Math.max(0.1, v.opacity));
      if (v.under !== undefined) out.under = !!v.under;
    }
  } catch {
    // Unreadable: the defaults.
  }
  return out;
}

function readSketch(): string | null {
  try {
    return typeof localStorage !== "undefined" ? localStorage.getItem(SKETCH_KEY) : null;
  } catch {
    return null;
  }
}

export const sketchStore = createStore<SketchState>()((set) => ({
  draw: false,
  show: true,
  ...loadSketch(readSketch()),
  set: (patch) => {
    set(patch);
    redrawCanvas();
  },
}));

sketchStore.subscribe((s) => {
  try {
    localStorage.setItem(SKETCH_KEY, JSON.stringify({ color: s.color, opacity: s.opacity, under: s.under }));
  } catch {
    // Storage full or refused: the settings live on for this run.
  }
});

// The sketch tools draw on the layer while drawing is on.
export function sketching(): boolean {
  return sketchStore.getState().draw && SKETCH_TOOLS.includes(toolsStore.getState().tool);
}

export function setSketching(on: boolean): void {
  if (on) {
    if (!SKETCH_TOOLS.includes(toolsStore.getState().tool)) toolsStore.getState().setTool("pencil");
    sketchStore.getState().set({ draw: true, show: true });
  } else sketchStore.getState().set({ draw: false });
}

// The colour a sketch stroke leaves out: a two-colour fill drawn on the
// sketch draws only its primary pixels.
export function sketchSkip(fill: FillStyle | null, primary: number, secondary: number): number | null {
  if (secondary === primary || secondary === 255) return null;
  const kind = fill?.kind ?? "none";
  if (kind === "none" || kind === "solid" || kind === "pattern" || kind === "dither") return secondary;
  if (kind === "generated" && !fill?.gen?.ramp) return secondary;
  return null;
}

// The colour "under" shows through: the picture's background, else its
// most common shown colour (the lowest among equals), once a picture.
let bgFor: PictureRecord | null = null;
let bgColour = 0;

export function sketchBackground(pic: PictureRecord): number {
  if (typeof pic.bg === "number") return pic.bg;
  if (bgFor === pic) return bgColour;
  const counts = new Uint32Array(256);
  for (let i = 0; i < pic.shown.length; i++) counts[pic.shown[i]]++;
  let best = 0;
  for (let c = 1; c < 16; c++) if (counts[c] > counts[best]) best = c;
  bgFor = pic;
  bgColour = best;
  return best;
}

// Raised on every change the page makes to its copy of the layer, so the
// drawn image is made again before the next render brings the layer back.
let localVersion = 0;

export function sketchVersion(): number {
  return localVersion;
}

// A sketch stroke lands as 8-byte records (index, then red, green, blue,
// alpha): the store's colour for a drawn pixel, four zero bytes for an
// erased one; what colour the stroke asked for only tells the two apart.
// The page's copy of the layer takes them at once.
export function commitSketch(pic: PictureRecord, changes: Map<number, number>, label: string): Promise<boolean> {
  if (changes.size === 0 || strokeOutdated(pic)) return Promise.resolve(changes.size === 0);
  const [r, g, b] = rgbOf(sketchStore.getState().color);
  const body = new Uint8Array(changes.size * 8);
  const view = new DataView(body.buffer);
  const n = pic.w * pic.h;
  if (!pic.sketch || pic.sketch.length !== n * 4) pic.sketch = new Uint8Array(n * 4);
  let at = 0;
  for (const [i, c] of changes) {
    view.setUint32(at, i >>> 0, true);
    if (c !== 255) {
      body[at + 4] = r;
      body[at + 5] = g;
      body[at + 6] = b;
      body[at + 7] = 255;
    }
    if (i >= 0 && i < n) pic.sketch.set(body.subarray(at + 4, at + 8), i * 4);
    at += 8;
  }
  localVersion += 1;
  showStrokePreview(null);
  sketchStore.getState().set({ show: true });
  const size = [pic.w, pic.h];
  return mainStore
    .getState()
    .apply("sketch_paint", { label: `Sketch: ${label}`, size }, body)
    .then((ok) => {
      if (!ok) void mainStore.getState().render();
      return ok;
    });
}

// A document that gains a sketch while the layer is hidden shows it.
mainStore.subscribe((s, prev) => {
  const now = s.doc?.sketch ?? 0;
  const before = prev.doc?.sketch ?? 0;
  if (before === 0 && now > 0 && !sketchStore.getState().show) sketchStore.getState().set({ show: true });
});

function rgbOf(hex: string): [number, number, number] {
  const v = parseInt(hex.slice(1), 16);
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
}

// The layer to draw: the local layer with a sketch stroke's preview laid
// over it (255 clears, anything else the store's colour), and with "under"
// only where the picture shows its background colour. Made again only when
// one of its inputs changed.
let last: { key: unknown[]; canvas: HTMLCanvasElement } | null = null;

export function sketchImage(pic: PictureRecord, preview: Map<number, number> | null, previewIsSketch: boolean, version: number): HTMLCanvasElement | null {
  const st = sketchStore.getState();
  const sketchPreview = previewIsSketch ? preview : null;
  if (!st.show || (!pic.sketch && !sketchPreview)) return null;
  const key = [pic, pic.sketch, localVersion, preview ? version : -1, previewIsSketch, st.color, st.under];
  if (last && last.key.length === key.length && last.key.every((k, i) => k === key[i])) return last.canvas;
  const n = pic.w * pic.h;
  const rgba = new Uint8ClampedArray(n * 4);
  if (pic.sketch && pic.sketch.length === n * 4) rgba.set(pic.sketch);
  const [r, g, b] = rgbOf(st.color);
  if (sketchPreview) {
    for (const [i, c] of sketchPreview) {
      if (i < 0 || i >= n) continue;
      if (c === 255) rgba.fill(0, i * 4, i * 4 + 4);
      else rgba.set([r, g, b, 255], i * 4);
    }
  }
  if (st.under) {
    const bg = sketchBackground(pic);
    const paintPreview = !previewIsSketch ? preview : null;
    for (let i = 0; i < n; i++) {
      if (rgba[i * 4 + 3] === 0) continue;
      let shown = pic.shown[i];
      const p = paintPreview?.get(i);
      if (p !== undefined) shown = p === 255 ? pic.base[i] : p;
      if (shown !== bg) rgba.fill(0, i * 4, i * 4 + 4);
    }
  }
  const canvas = last?.canvas ?? document.createElement("canvas");
  canvas.width = pic.w;
  canvas.height = pic.h;
  canvas.getContext("2d")?.putImageData(new ImageData(rgba, pic.w, pic.h), 0, 0);
  last = { key, canvas };
  return canvas;
}
