// The sketch layer's store: whether the sketch tools draw on the layer
// instead of the picture, its colour, its opacity on the canvas, whether it
// shows, and whether it shows only through the background colour. The
// colour, the opacity and "under" persist; drawing starts off and showing
// on at every load.

import { createStore } from "zustand/vanilla";
import { toolsStore } from "../app/toolsStore";
import type { FillStyle } from "../app/toolsStore";
import { redrawCanvas } from "../canvas/canvasBus";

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
