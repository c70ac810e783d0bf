// The tool protocol and registry: the record of a canvas tool and the two
// records it is handed, the eighteen tools in their fixed order and toolbar
// groups, their key letters, whether a tool can be used for the open
// picture, the switch hooks of the tools store, and what the page adjusts
// when the document changes. The canvas is the only caller of the pointer
// callbacks.

import type { ComponentType } from "preact";
import { mainStore, type MainState } from "../app/mainStore";
import { toolsStore, toolSwitchHooks } from "../app/toolsStore";
import { BACKEND_STOPPED } from "../app/transport";
import type { PictureRecord } from "../app/types";
import type { CanvasGeometry } from "./zoom";
import type { IconKey } from "./icons";
import { laceColumns, laceOf, pairCode } from "../interlace/lace";

export { toolsStore } from "../app/toolsStore";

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
  icon?: IconKey;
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

export const NO_SOURCE_TO_FRAME = "No source to frame: open a picture to convert (File ▸ Open picture…)";
export const CRT_NO_PAINTING = "No painting in the CRT view: Alt+1 goes back to the picture.";

// The Frame tool's reason: it frames the source, so it needs one.
export function frameRefusal(): string | null {
  const doc = mainStore.getState().doc;
  if (doc?.source) return null;
  if (doc?.source_lost) return `The source picture ${doc.source_lost.name} wasn't found: Find it… in the Frame panel`;
  return NO_SOURCE_TO_FRAME;
}

// The Eyedropper: the shown colour under the pointer becomes the primary, or
// the secondary for the right button; a drag keeps picking.
function pick(p: ToolPointer, pic: PictureRecord): void {
  if (!p.inside) return;
  let c = pic.shown[p.y * pic.w + p.x];
  if (c === undefined || c > 15) return;
  // On an interlace picture the pixel's colour is the pair of its frames.
  if (laceOf(pic)) {
    const [xa, xb] = laceColumns(p.x);
    const row = p.y * pic.w;
    c = pairCode(pic.shown[row + xa], xb < 0 ? (pic.bg ?? 0) : pic.shown[row + xb]);
  }
  const s = mainStore.getState();
  if (p.button === 2) {
    if (s.secondary !== c) s.set({ secondary: c });
  } else if (s.primary !== c) s.set({ primary: c });
}

const TOOL_LIST: Tool[] = [
  {
    id: "frame",
    name: "Frame",
    key: "C",
    icon: "frame",
    nav: true,
    why: frameRefusal,
    cursor: () => "move",
    tip: "Place the source on the screen: drag its corners and edges to stretch it (Shift keeps its shape, Alt: no snapping), inside to move it, the wheel to scale it (Ctrl+wheel zooms the view), Esc to call a drag off",
  },
  {
    id: "move",
    name: "Move",
    key: "V",
    icon: "move",
    keepsFloat: true,
    tip: "Drag the selected pixels (Alt: a copy). Arrows: a pixel, Shift+arrows: a cell. A floating piece’s round handle turns it, its squares scale it (Shift: 15° steps, its shape kept; Esc during the drag: as it was). Enter places them, Esc puts them back.",
  },
  {
    id: "marquee",
    name: "Rectangle select",
    key: "M",
    icon: "marquee",
    keepsFloat: true,
    tip: "Drag a rectangle to select. Shift adds, Alt takes away; a click selects nothing.",
  },
  {
    id: "lasso",
    name: "Lasso",
    key: "L",
    icon: "lasso",
    keepsFloat: true,
    tip: "Draw around what to select. Shift adds, Alt takes away.",
  },
  {
    id: "wand",
    name: "Magic wand",
    key: "W",
    icon: "wand",
    keepsFloat: true,
    tip: "Click to select the area of one color (or, not contiguous, that color everywhere). Shift adds, Alt takes away.",
  },
  {
    id: "pencil",
    name: "Pencil",
    key: "B",
    icon: "pencil",
    altPicks: true,
    tip: "Paint pixels: left button the primary color, right the secondary. Shift+click: a straight line from the last stroke. Shade: left lightens, right darkens. Spray: the airbrush. Alt+click: pick a color.",
  },
  {
    id: "eraser",
    name: "Eraser",
    key: "E",
    icon: "eraser",
    tip: "Take hand edits away: the conversion shows again. Shift+click: a straight line from the last stroke. [ and ]: the brush size.",
  },
  {
    id: "fill",
    name: "Fill",
    key: "G",
    icon: "fill",
    altPicks: true,
    tip: "Fill an area of one color in the fill style (a gradient: the Gradient tool, Shift+G).",
  },
  {
    id: "gradient",
    name: "Gradient",
    key: "Shift+G",
    icon: "gradient",
    tip: "Fill the selection (or the whole picture) with a gradient: drag where it goes, then drag its ends to adjust; Enter applies it.",
  },
  {
    id: "replace",
    name: "Replace color",
    key: "R",
    icon: "replace",
    altPicks: true,
    tip: "Click a pixel: its color becomes the primary everywhere (inside the selection); right-click: the secondary",
  },
  {
    id: "shapes",
    name: "Shapes",
    key: "U",
    icon: "line",
    altPicks: true,
    tip: "Drag a line, curve, rectangle or ellipse; click a polygon’s corners (Shift+U: the next shape). Shift: clean-angle lines, squares, circles.",
  },
  {
    id: "text",
    name: "Text",
    key: "T",
    icon: "text",
    altPicks: true,
    tip: "The text follows the pointer, centered; click to stamp it. Its body in its fill style; outline and shadow in the secondary color.",
  },
  {
    id: "image",
    name: "Image stamp",
    key: "K",
    icon: "image",
    altPicks: true,
    tip: "Place a picture (a logo): it follows the pointer, centered; click to stamp it. Its colors: its own (the nearest allowed) or the fill style.",
  },
  {
    id: "sprites",
    name: "Sprites",
    key: "A",
    icon: "sprites",
    formats: ["koalaspr", "hiresspr"],
    tip: "Click a sprite to choose it, drag it to move it (it is then pinned: kept through every conversion; the converter’s own sprites make way), Shift+click or double-click to add one. Del takes the chosen one away.",
  },
  {
    id: "snap",
    name: "Snap",
    key: "N",
    icon: "snap",
    formats: ["ecm", "hireschars", "mcchars", "ecmchars"],
    tip: "Click a cell to give it the nearest character another cell already has (the fewest pixels changed): one glyph fewer when its own was the only one. Alt+click: choose its character in the Characters panel.",
  },
  {
    id: "picker",
    name: "Eyedropper",
    key: "I",
    icon: "picker",
    tip: "Pick a color from the picture: left button the primary, right the secondary (or Alt-click with a paint tool)",
    down: pick,
    drag: pick,
  },
  {
    id: "hand",
    name: "Hand",
    key: "H",
    icon: "hand",
    nav: true,
    tip: "Pan the view (or hold Space with any tool)",
    cursor: () => "grab",
  },
  {
    id: "zoom",
    name: "Zoom",
    key: "Z",
    icon: "zoom",
    nav: true,
    tip: "Click to zoom in, Alt-click or right-click to zoom out",
    cursor: () => "zoom-in",
  },
];

export const TOOL_IDS: readonly string[] = TOOL_LIST.map((t) => t.id);

const registry = new Map<string, Tool>(TOOL_LIST.map((t) => [t.id, t]));

export const toolGroups: readonly (readonly string[])[] = [
  ["frame"],
  ["move", "marquee", "lasso", "wand"],
  ["pencil", "eraser", "fill", "gradient", "replace", "shapes", "text", "image"],
  ["sprites", "snap"],
  ["picker", "hand", "zoom"],
];

export const selectionTools: readonly string[] = toolGroups[1];

// Each tool's key, lower-cased, to its id.
export const toolKeyMap: ReadonlyMap<string, string> = new Map(TOOL_LIST.map((t) => [t.key.toLowerCase(), t.id]));

// A tool's behaviour arrives with its own module, which puts its record in
// place of the registry's (keeping the id); a new id joins the registry
// without joining the toolbar.
export function registerTool(tool: Tool): void {
  registry.set(tool.id, tool);
}

// An id that isn't a tool gives the Pencil, the fallback tool everywhere.
export function toolById(id: string): Tool {
  return registry.get(id) ?? registry.get("pencil")!;
}

export function currentTool(): Tool {
  return toolById(toolsStore.getState().tool);
}

function toolOf(tool: Tool | string): Tool {
  return typeof tool === "string" ? toolById(tool) : tool;
}

export function toolAvailable(tool: Tool | string): boolean {
  const t = toolOf(tool);
  if (!t.formats) return true;
  const format = mainStore.getState().doc?.settings?.format;
  return format !== undefined && t.formats.includes(format);
}

// Why the tool can't be taken now: once the back end has stopped none can,
// since the card over the picture takes every press and no stroke could land.
export function toolRefusal(tool: Tool | string): string | null {
  if (mainStore.getState().backendGone) return BACKEND_STOPPED;
  return toolOf(tool).why?.() || null;
}

// Choosing a tool by its key letter: only without modifiers, and only a
// tool that is available. Answers whether the key chose a tool.
export function chooseToolByKey(e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }): boolean {
  if (e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return false;
  const id = toolKeyMap.get(e.key.toLowerCase());
  if (!id || !toolAvailable(id)) return false;
  chooseTool(id);
  return true;
}

// A choice by click or key: in the CRT view the page also says that nothing
// paints there.
export function chooseTool(id: string): void {
  toolsStore.getState().setTool(id);
  if (mainStore.getState().view === "crt") mainStore.getState().say(CRT_NO_PAINTING);
}

// Work that must end before the tool in hand changes: the paint engine's
// pending clash question and the floating piece register here.
export const switchWork: {
  settleClashQuestion: () => void;
  placePiece: () => void;
} = {
  settleClashQuestion: () => undefined,
  placePiece: () => undefined,
};

toolSwitchHooks.refused = (to) => {
  // The card over the picture already says why no tool can be taken.
  if (mainStore.getState().backendGone) return true;
  const why = toolRefusal(to);
  if (!why) return false;
  mainStore.getState().say(why);
  return true;
};
toolSwitchHooks.before = (from, to) => {
  switchWork.settleClashQuestion();
  toolById(from).cancel?.();
  const next = toolById(to);
  if (!next.keepsFloat && !next.nav) switchWork.placePiece();
};

// The formats whose cells are characters or sprites: their format guides are
// turned on by the page, and off again only when the page turned them on and
// the user hasn't touched them since.
const GUIDED_FORMATS = new Set(["sprites", "ecm", "hireschars", "mcchars", "ecmchars"]);
let guidesByPage = false;
let settingGuides = false;

export function reactToDocument(s: MainState, prev: MainState): void {
  if (s.cells !== prev.cells && !settingGuides) guidesByPage = false;
  const format = s.doc?.settings?.format;
  const before = prev.doc?.settings?.format;
  const tools = toolsStore.getState();
  if (s.doc !== prev.doc && !s.backendGone && toolRefusal(tools.tool)) tools.setTool("pencil");
  if (format !== before) {
    if (!toolAvailable(toolsStore.getState().tool)) toolsStore.getState().setTool("pencil");
    const guided = format !== undefined && GUIDED_FORMATS.has(format);
    settingGuides = true;
    try {
      if (guided && !s.cells) {
        s.set({ cells: true });
        guidesByPage = true;
      } else if (!guided && guidesByPage && mainStore.getState().cells) {
        s.set({ cells: false });
        guidesByPage = false;
      }
    } finally {
      settingGuides = false;
    }
  }
}

mainStore.subscribe(reactToDocument);
