// The Text tool: the back end draws the text into a coverage map in the
// picture's own pixel shape; the page keeps the latest one, shows the
// stamped result centred on the pointer and stamps it on a click through
// the coverage stamping (body in the tool's fill style, outline and shadow
// in the secondary colour).

import { mainStore } from "../app/mainStore";
import { showFailureToast, showToast } from "../app/toastStore";
import { toolsStore, type TextOptions } from "../app/toolsStore";
import { callBackend } from "../app/transport";
import type { PictureRecord } from "../app/types";
import { redrawCanvas, showStrokePreview } from "../canvas/canvasBus";
import { registerTool, toolById, type Tool, type ToolPointer } from "../canvas/tools";
import type { CanvasGeometry } from "../canvas/zoom";
import type { EdgeStyle } from "../fills/EdgesStylePopover";
import { tileMissing, TILE_MISSING } from "../fills/fillStyle";
import { clashQuestionPending, type PaintEngine } from "../paint/paintEngine";
import { sketching, sketchSkip } from "../paint/sketchStore";
import { stampCoverage } from "./stampCoverage";
import { TextOptionsBar } from "./TextOptions";

export const STILL_DRAWING = "The text is still being drawn: a moment.";
export const TEXT_DEBOUNCE_MS = 120;

export interface FontEntry {
  id: string;
  name: string;
}

export const BUILTIN_FONTS: readonly FontEntry[] = [
  { id: "builtin:8x8", name: "8 × 8 C64 style (built in)" },
  { id: "builtin:3x5", name: "3 × 5 pixels (built in)" },
];

const BUILTIN_HEIGHT: Record<string, number> = { "builtin:8x8": 8, "builtin:3x5": 5 };

export function builtinHeight(font: string): number | null {
  return BUILTIN_HEIGHT[font] ?? null;
}

export function isBuiltin(font: string): boolean {
  return font.startsWith("builtin:");
}

// The size sent: a built-in font's height times its whole scale, else the
// size option.
export function sizeSent(o: TextOptions): number {
  const h = builtinHeight(o.font);
  if (h === null) return o.size;
  return h * (o.scales?.[o.font] ?? 1);
}

export function textKey(o: TextOptions, px: readonly number[]): string {
  return JSON.stringify([o.text, o.font, sizeSent(o), o.spacing, o.bold, [px[0], px[1]]]);
}

// Backslash and "n" typed in the one-line field make a line break.
export function textLines(text: string): string {
  return text.replace(/\\n/g, "\n");
}

export interface Coverage {
  key: string;
  w: number;
  h: number;
  bytes: Uint8Array;
}

// The tool's state: the one coverage, the one pending request timer, the
// last pointer, and the fonts once fetched.
export const textState = {
  coverage: null as Coverage | null,
  timer: null as ReturnType<typeof setTimeout> | null,
  pointer: null as ToolPointer | null,
  fonts: null as FontEntry[] | null,
  fontsAsked: null as Promise<FontEntry[]> | null,
  requests: 0,
};

export function resetTextTool(): void {
  if (textState.timer !== null) clearTimeout(textState.timer);
  textState.coverage = null;
  textState.timer = null;
  textState.pointer = null;
  textState.fonts = null;
  textState.fontsAsked = null;
  textState.requests = 0;
}

function currentPx(fallback: readonly number[]): readonly number[] {
  return mainStore.getState().pic?.px ?? fallback;
}

// Asks for the coverage of the options when the current one was made for
// others, 120 ms after the last change; an answer that no longer fits the
// options is dropped.
export function requestText(o: TextOptions, px: readonly number[]): void {
  const key = textKey(o, px);
  if (textState.coverage?.key === key) return;
  if (textState.timer !== null) clearTimeout(textState.timer);
  textState.timer = setTimeout(() => {
    textState.timer = null;
    textState.requests += 1;
    const args = { text: textLines(o.text), font: o.font, size: sizeSent(o), spacing: o.spacing, bold: o.bold, px: [px[0], px[1]] };
    // The coverage depends on the options alone: it is not held up behind
    // the document's queued commands.
    callBackend("text", args).then(
      (r) => {
        if (textKey(toolsStore.getState().text, currentPx(px)) !== key) return;
        const w = Number(r.json.w) | 0;
        const h = Number(r.json.h) | 0;
        textState.coverage = { key, w, h, bytes: r.bytes.slice(0, w * h) };
        window.dispatchEvent(new CustomEvent("zentaril-text"));
        const pic = mainStore.getState().pic;
        if (pic && textState.pointer) previewText(textState.pointer, pic);
        else redrawCanvas();
      },
      (e) => showFailureToast(e, "warn"),
    );
  }, TEXT_DEBOUNCE_MS);
}

export function stampText(p: ToolPointer, pic: PictureRecord): PaintEngine | null {
  const cov = textState.coverage;
  if (!cov) return null;
  const o = toolsStore.getState().text;
  const s = mainStore.getState();
  const [c, c2] = p.button === 2 ? [s.secondary, s.primary] : [s.primary, s.secondary];
  const edges = (isBuiltin(o.font) ? "hard" : o.edges) as EdgeStyle;
  const fill = toolsStore.getState().fillFor("text");
  const sketch = sketching();
  const skip = sketch ? (sketchSkip(fill, c, c2) ?? -1) : -1;
  const x0 = p.x - Math.floor(cov.w / 2);
  const y0 = p.y - Math.floor(cov.h / 2);
  const bytes = cov.bytes;
  const w = cov.w;
  return stampCoverage(pic, (x, y) => bytes[y * w + x] / 255, cov.w, cov.h, x0, y0, c, c2, {
    fill,
    edges,
    outline: o.outline,
    shadow: o.shadow,
    sketch,
    skip,
  });
}

export function previewText(p: ToolPointer | null, pic: PictureRecord | null): void {
  textState.pointer = p;
  if (clashQuestionPending()) return;
  if (!pic || !p || (!p.inside && !textState.coverage)) {
    showStrokePreview(null);
    return;
  }
  const engine = stampText(p, pic);
  showStrokePreview(engine ? engine.changes : null, !!engine?.sketch);
}

function current(pic: PictureRecord): boolean {
  const cov = textState.coverage;
  return !!cov && cov.key === textKey(toolsStore.getState().text, pic.px);
}

function down(p: ToolPointer, pic: PictureRecord): void {
  if (!current(pic)) {
    requestText(toolsStore.getState().text, pic.px);
    showToast(STILL_DRAWING, { kind: "warn" });
    return;
  }
  // A body in its own colours needs a tile picked up first: without one the
  // stamp would paint nothing and say nothing.
  if (tileMissing(toolsStore.getState().fills.text)) {
    showToast(TILE_MISSING, { kind: "warn" });
    return;
  }
  const engine = stampText(p, pic);
  showStrokePreview(null);
  engine?.commit("Text", true);
}

function overlay(g: CanvasRenderingContext2D, geo: CanvasGeometry, pic: PictureRecord): void {
  const cov = textState.coverage;
  const p = textState.pointer;
  if (!cov || !p || !p.inside || clashQuestionPending()) return;
  const left = p.x - Math.floor(cov.w / 2);
  const top = p.y - Math.floor(cov.h / 2);
  g.save();
  g.strokeStyle = "rgba(255,255,255,.7)";
  g.lineWidth = 1;
  g.setLineDash([4, 3]);
  g.strokeRect(Math.round(geo.ox + left * geo.sw) - 0.5, Math.round(geo.oy + top * geo.sh) - 0.5, cov.w * geo.sw + 1, cov.h * geo.sh + 1);
  g.restore();
  void pic;
}

// The fonts, asked once a page; the built-in two alone when that fails.
export function loadFonts(): Promise<FontEntry[]> {
  if (textState.fontsAsked) return textState.fontsAsked;
  textState.fontsAsked = callBackend("fonts").then(
    (r) => {
      const list = Array.isArray(r.json.fonts) ? (r.json.fonts as FontEntry[]) : [...BUILTIN_FONTS];
      textState.fonts = list;
      return list;
    },
    () => {
      textState.fonts = [...BUILTIN_FONTS];
      return textState.fonts;
    },
  );
  return textState.fontsAsked;
}

const base = toolById("text");

export const textTool: Tool = {
  id: "text",
  name: base.name,
  key: base.key,
  icon: base.icon,
  tip: base.tip,
  altPicks: true,
  hover: previewText,
  up: (p, pic) => previewText(p, pic),
  down,
  cancel: () => {
    textState.pointer = null;
    showStrokePreview(null);
  },
  overlay,
  Options: TextOptionsBar,
};

registerTool(textTool);
