// What the page shows of the sprites of the bitmap-with-sprites and
// FLI-with-sprites pictures: the bitmap alone while the sprites are hidden,
// the chosen sprite, and the sprite boxes over the picture (drawn by the
// Sprites tool and by the format guides).

import { createStore } from "zustand/vanilla";
import { mainStore } from "../app/mainStore";
import { showToast } from "../app/toastStore";
import { toolsStore } from "../app/toolsStore";
import { callBackend } from "../app/transport";
import type { PictureRecord } from "../app/types";
import { redrawCanvas } from "../canvas/canvasBus";
import type { CanvasGeometry } from "../canvas/zoom";
import { isSpritesReport, SPRITE_H, SPRITE_W, type Avoid, type Pin, type ReportSprite } from "../paint/spritePins";

const HIDEABLE = new Set(["koalaspr", "hiresspr", "hiresfli", "koalafli"]);

function format(): string | undefined {
  return mainStore.getState().doc?.settings?.format;
}

export function spritesHideable(): boolean {
  return HIDEABLE.has(format() ?? "");
}

export function toggleSprites(): void {
  const hidden = !toolsStore.getState().spritesHidden;
  toolsStore.getState().setOptions({ spritesHidden: hidden });
  showToast(hidden ? "Sprites off: the bitmap alone (Q shows them again)." : "Sprites on.");
  redrawCanvas();
}

// The bitmap alone, per picture: from the report's `bitmap` text when it
// holds one, else asked of the back end once.
const alone = new WeakMap<PictureRecord, Uint8Array | "asked">();

function fromText(text: unknown, n: number): Uint8Array | null {
  if (typeof text !== "string" || text.length !== n) return null;
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i++) out[i] = parseInt(text[i], 16) & 15;
  return out;
}

export function bitmapAlone(pic: PictureRecord | null): Uint8Array | null {
  if (!pic || !toolsStore.getState().spritesHidden || !spritesHideable()) return null;
  const have = alone.get(pic);
  if (have instanceof Uint8Array) return have;
  if (have === "asked") return null;
  const n = pic.w * pic.h;
  const text = fromText(pic.report?.bitmap, n);
  if (text) {
    alone.set(pic, text);
    return text;
  }
  alone.set(pic, "asked");
  // Straight to the back end: the bitmap belongs to the picture just shown.
  callBackend("bitmap_only").then(
    (r) => {
      if (mainStore.getState().pic !== pic || r.bytes.length !== n) return;
      alone.set(pic, r.bytes.slice(0, n));
      redrawCanvas();
    },
    // Hiding the sprites must never look as if it had worked: the
    // picture would go on showing them. Say why on the message line.
    (e) => {
      if (mainStore.getState().pic !== pic) return;
      mainStore.getState().say(`The bitmap alone can't be shown: ${e instanceof Error ? e.message : String(e)}`, "error");
    },
  );
  return null;
}

// The chosen sprite's place (or a left-out pin's).
export const spriteChoice = createStore<{ at: [number, number] | null }>()(() => ({ at: null }));
spriteChoice.subscribe(() => redrawCanvas());

export function chooseAt(at: [number, number] | null): void {
  spriteChoice.setState({ at });
}

export interface ReportSprites {
  sprites: ReportSprite[];
  dropped: unknown[][];
  shared: number[];
  raster_pct: number;
  most: number;
  timed: boolean;
  why?: string;
}

export function spritesReport(pic: PictureRecord | null | undefined): ReportSprites | null {
  return pic && isSpritesReport(pic.report) ? (pic.report as ReportSprites) : null;
}

export function ksSettings(): { pins: Pin[]; avoid: Avoid[] } {
  const ks = mainStore.getState().doc?.settings?.ks ?? {};
  return { pins: Array.isArray(ks.pins) ? ks.pins : [], avoid: Array.isArray(ks.avoid) ? ks.avoid : [] };
}

export function pinLabel(s: ReportSprite): string {
  return String(s.pin_id ?? (typeof s.pin === "number" ? s.pin + 1 : ""));
}

export interface BoxMarks {
  sel: number;
  hover: number;
  selPin: number;
  ghost: { x: number; y: number; bad: boolean } | null;
  faint: boolean;
}

export function drawSpriteBoxes(g: CanvasRenderingContext2D, view: CanvasGeometry, pic: PictureRecord, marks: BoxMarks): void {
  const r = spritesReport(pic);
  if (!r) return;
  const pw = Math.max(1, pic.px?.[0] ?? 1);
  const box = (x: number, y: number): [number, number, number, number] => [
    Math.round(view.ox + (x / pw) * view.sw) + 0.5,
    Math.round(view.oy + y * view.sh) + 0.5,
    (SPRITE_W / pw) * view.sw - 1,
    SPRITE_H * view.sh - 1,
  ];
  const { pins, avoid } = ksSettings();
  g.save();
  g.globalAlpha = marks.faint ? 0.35 : 1;
  g.strokeStyle = "rgba(200,200,200,.85)";
  g.lineWidth = 1;
  g.setLineDash([2, 3]);
  for (const a of avoid) g.strokeRect(...box(a.x, a.y));
  const big = view.sw / pw >= 4;
  r.sprites.forEach((s, k) => {
    const chosen = k === marks.sel;
    const lit = chosen || k === marks.hover;
    const colour = s.kind === "hires" ? "#40e0ff" : "#ff40a0";
    const pinned = typeof s.pin === "number";
    const b = box(s.x, s.y);
    g.globalAlpha = marks.faint && !lit ? 0.35 : 1;
    if (chosen) {
      g.setLineDash([]);
      g.strokeStyle = "rgba(0,0,0,.75)";
      g.lineWidth = 5;
      g.strokeRect(...b);
    }
    g.setLineDash(pinned ? [] : [5, 3]);
    g.strokeStyle = colour;
    g.lineWidth = chosen ? 3 : 1;
    g.strokeRect(...b);
    if ((big && !marks.faint) || lit) {
      const text = (pinned ? pinLabel(s) : s.kind === "hires" ? "h" : "mc") + (typeof s.slot === "number" ? ` · HW ${s.slot}` : "");
      g.font = "10px system-ui";
      const w = g.measureText(text).width + 5;
      g.fillStyle = "rgba(0,0,0,.65)";
      g.fillRect(b[0] + 2, b[1] + 2, w, 13);
      g.fillStyle = colour;
      g.fillText(text, b[0] + 4, b[1] + 12);
    }
  });
  g.globalAlpha = 1;
  g.strokeStyle = "#ff3030";
  g.setLineDash([2, 2]);
  r.dropped.forEach((d, k) => {
    const p = pins[d[0] as number];
    if (!p) return;
    g.lineWidth = k === marks.selPin ? 3 : 1;
    g.strokeRect(...box(p.x, p.y));
  });
  if (marks.ghost) {
    g.setLineDash([4, 2]);
    g.lineWidth = 2;
    g.strokeStyle = marks.ghost.bad ? "#ff3030" : "#fff";
    g.strokeRect(...box(marks.ghost.x, marks.ghost.y));
  }
  g.restore();
}

// The bitmap-with-sprites formats' part of the format guides while another
// tool than the Sprites tool is in hand: the boxes, faint when asked.
export function drawSpriteGuides(g: CanvasRenderingContext2D, view: CanvasGeometry, pic: PictureRecord): void {
  const f = format();
  if (f !== "koalaspr" && f !== "hiresspr") return;
  const tools = toolsStore.getState();
  if (tools.tool === "sprites" || tools.spritesHidden) return;
  drawSpriteBoxes(g, view, pic, { sel: -1, hover: -1, selPin: -1, ghost: null, faint: tools.ksFaint });
}
