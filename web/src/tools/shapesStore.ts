// The Shapes tool's own options, kept across sessions: the rounded boxes'
// corner radius, the angle set snapped lines keep to, whether lines snap
// without Shift, and a curve's bends. Also the table of the ten shapes.

import { createStore } from "zustand/vanilla";
import { toolsStore } from "../app/toolsStore";

export const SHAPES_KEY = "zentaril.shapes.v1";

export interface ShapesOptions {
  radius: number;
  angles: "clean" | "fine" | "iso" | "45";
  snap: boolean;
  bends: 1 | 2;
}

export const SHAPES_DEFAULTS: ShapesOptions = { radius: 4, angles: "clean", snap: false, bends: 1 };

export interface ShapeInfo {
  id: string;
  name: string;
  filled: boolean;
}

export const SHAPES: readonly ShapeInfo[] = [
  { id: "line", name: "Line", filled: false },
  { id: "curve", name: "Curve", filled: false },
  { id: "rect", name: "Rectangle", filled: false },
  { id: "box", name: "Filled box", filled: true },
  { id: "rrect", name: "Rounded rectangle", filled: false },
  { id: "rbox", name: "Filled rounded box", filled: true },
  { id: "ellipse", name: "Ellipse", filled: false },
  { id: "disc", name: "Filled ellipse", filled: true },
  { id: "poly", name: "Polygon", filled: false },
  { id: "polyfill", name: "Filled polygon", filled: true },
];

export const LINE_KINDS: readonly string[] = ["line", "curve", "poly", "polyfill"];
export const POLYGON_KINDS: readonly string[] = ["poly", "polyfill"];

export function shapeName(id: string): string {
  return SHAPES.find((s) => s.id === id)?.name ?? "Shape";
}

// The stored options over the defaults; each key only when it is one the
// store can hold, everything the defaults when the text can't be read.
export function loadShapes(text: string | null): ShapesOptions {
  const out = { ...SHAPES_DEFAULTS };
  try {
    const v = text === null ? null : JSON.parse(text);
    if (!v || typeof v !== "object") return out;
    if (typeof v.radius === "number" && Number.isFinite(v.radius)) out.radius = Math.min(64, Math.max(0, Math.round(v.radius)));
    if (["clean", "fine", "iso", "45"].includes(v.angles)) out.angles = v.angles;
    if (typeof v.snap === "boolean") out.snap = v.snap;
    if (v.bends === 1 || v.bends === 2) out.bends = v.bends;
  } catch {
    // Unreadable: the defaults.
  }
  return out;
}

function readShapes(): string | null {
  try {
    return typeof localStorage !== "undefined" ? localStorage.getItem(SHAPES_KEY) : null;
  } catch {
    return null;
  }
}

export const shapesStore = createStore<ShapesOptions>()(() => loadShapes(readShapes()));

shapesStore.subscribe((s) => {
  try {
    localStorage.setItem(SHAPES_KEY, JSON.stringify({ radius: s.radius, angles: s.angles, snap: s.snap, bends: s.bends }));
  } catch {
    // Storage refused: the options live on for this run.
  }
});

// The shape after the current one in the table's order, after the last
// the first.
export function nextShape(): void {
  const tools = toolsStore.getState();
  const at = SHAPES.findIndex((s) => s.id === tools.shape);
  tools.setOptions({ shape: SHAPES[(at + 1) % SHAPES.length].id });
}
