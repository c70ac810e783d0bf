// The record of a canvas tool and the two records it is handed, and the slot
// of the tool in hand. The tools themselves register here; the canvas only
// calls their callbacks.

import type { ComponentType } from "preact";
import { createStore } from "zustand/vanilla";
import type { PictureRecord } from "../app/types";
import type { CanvasGeometry } from "./zoom";

export interface ToolPointer {
  fx: number;
  fy: number;
  x: number;
  y: number;
  inside: boolean;
  button: 0 | 2;
  shift: boolean;
  alt: boolean;
  ctrl: boolean;
}

export interface Tool {
  id: string;
  name: string;
  key: string;
  tip: string;
  icon?: unknown;
  nav?: boolean;
  keepsFloat?: boolean;
  altPicks?: boolean;
  formats?: string[];
  why?: () => string | null | undefined;
  cursor?: (p: ToolPointer | null) => string;
  down?: (p: ToolPointer, pic: PictureRecord) => void;
  drag?: (p: ToolPointer, pic: PictureRecord) => void;
  up?: (p: ToolPointer, pic: PictureRecord) => void;
  hover?: (p: ToolPointer | null, pic: PictureRecord | null) => void;
  cancel?: () => void;
  overlay?: (g: CanvasRenderingContext2D, geo: CanvasGeometry, pic: PictureRecord) => void;
  onKey?: (e: KeyboardEvent) => boolean;
  busy?: () => boolean;
  Options?: ComponentType;
}

const registry = new Map<string, Tool>();

// The navigation tools need no behaviour of their own: the canvas handles
// their presses itself.
registry.set("hand", {
  id: "hand",
  name: "Hand",
  key: "H",
  tip: "Pan the view (or hold Space with any tool)",
  nav: true,
  cursor: () => "grab",
});
registry.set("zoom", {
  id: "zoom",
  name: "Zoom",
  key: "Z",
  tip: "Click to zoom in, Alt-click or right-click to zoom out",
  nav: true,
  cursor: () => "zoom-in",
});

export function registerTool(tool: Tool): void {
  registry.set(tool.id, tool);
}

export function toolById(id: string): Tool | undefined {
  return registry.get(id) ?? registry.get("pencil");
}

export const toolsStore = createStore<{ tool: string }>()(() => ({ tool: "pencil" }));

export function currentTool(): Tool | undefined {
  return toolById(toolsStore.getState().tool);
}
