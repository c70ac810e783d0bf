// The Image stamp: a picture the user chose follows the pointer, centred on
// it, shown live, and a click stamps it. Its colours are its own, each put
// into the allowed colours (nearest or dithered: at once on the page, then
// exactly by the back end where the page's is only an approximation), or
// the Image fill style through its shape.

import { mainStore } from "../app/mainStore";
import { showToast } from "../app/toastStore";
import { toolsStore, type ImageOptions } from "../app/toolsStore";
import type { PictureRecord, Rgb } from "../app/types";
import { redrawCanvas, showStrokePreview } from "../canvas/canvasBus";
import { currentTool, registerTool, toolById, type Tool, type ToolPointer } from "../canvas/tools";
import type { EdgeStyle } from "../fills/EdgesStylePopover";
import { ditherMixKeys } from "../fills/ditherMixKeys";
import { columnStep, ditherLocally, ditherOnBackend, pieceCellLimits, pieceColumn, type DitherRequest } from "../paint/dither";
import { isDiffusion, isOrderedMethod } from "../paint/ditherMethods";
import { fillGrid } from "../paint/fillGrid";
import { clashQuestionPending, type PaintEngine } from "../paint/paintEngine";
import { allowedMask, DitherQueue, paletteInEffect } from "../select/clipboard";
import { stampCoverage } from "../text/stampCoverage";
import { ImageOptionsBar } from "./imageOptions";
import { cutOut, decodeStampFile, scaleCut, sizeAsDrawn, type Rgba, type Scaled, type StampPicture } from "./imageStampPicture";

export const CHOOSE_FIRST = "Choose a picture to place first (Picture… in the options bar).";
const EXACT_WAIT_MS = 800;

interface Mapping {
  key: string;
  pix: Uint8Array;
  exact: boolean;
  done: Promise<void>;
}

export const stampState: {
  picture: StampPicture | null;
  cut: { key: string; cut: Rgba; asDrawn: Map<string, [number, number]> } | null;
  scaled: { key: string; scaled: Scaled } | null;
  mapping: Mapping | null;
  pointer: ToolPointer | null;
  queue: DitherQueue;
} = { picture: null, cut: null, scaled: null, mapping: null, pointer: null, queue: new DitherQueue() };

function options(): ImageOptions {
  return toolsStore.getState().image;
}

function setImage(patch: Partial<ImageOptions>): void {
  toolsStore.getState().setOptions({ image: { ...options(), ...patch } });
}

// How wide the open picture's pixels show against their height.
export function seenRatio(): number {
  const s = mainStore.getState();
  const pic = s.pic;
  if (!pic) return 1;
  const aspect = (s.doc?.settings?.frame as { aspect?: string } | undefined)?.aspect ?? "pal";
  const k = aspect === "square" ? 1 : aspect === "ntsc" ? 0.75 : 0.9365;
  return (pic.px[0] / pic.px[1]) * k;
}

export function currentCut(): Rgba | null {
  const p = stampState.picture;
  if (!p) return null;
  const o = options();
  const key = `${p.name}|${o.alpha}|${o.bg}`;
  if (stampState.cut?.key !== key) {
    const background: Rgb = o.bg === "black" ? [0, 0, 0] : o.bg === "white" ? [255, 255, 255] : p.edge;
    stampState.cut = { key, cut: cutOut(p.full, o.alpha, background), asDrawn: new Map() };
  }
  return stampState.cut.cut;
}

// The cut's size as drawn for the open picture's pixel shape.
export function drawnSize(): [number, number] | null {
  const cut = currentCut();
  const pic = mainStore.getState().pic;
  if (!cut || !pic) return null;
  const key = pic.px.join("x");
  const held = stampState.cut!.asDrawn;
  let size = held.get(key);
  if (!size) {
    size = sizeAsDrawn(cut, pic.px);
    held.set(key, size);
  }
  return size;
}

// Width from a height and back, by the cut's shape as the pixels show.
export function heightFor(w: number): number {
  const cut = currentCut();
  if (!cut) return options().h;
  return Math.max(1, Math.round(((w * cut.h) / cut.w) * seenRatio()));
}

export function widthFor(h: number): number {
  const cut = currentCut();
  if (!cut) return options().w;
  return Math.max(1, Math.round(h / (cut.h / cut.w) / seenRatio()));
}

// A new picture's options: its transparency, and a size that shows it as
// drawn when that fits, else 40 % of the picture's width.
export function takePicture(p: StampPicture): void {
  stampState.picture = p;
  stampState.cut = null;
  stampState.scaled = null;
  stampState.mapping = null;
  setImage({ alpha: p.hasAlpha ? "own" : "auto" });
  const pic = mainStore.getState().pic;
  const drawn = drawnSize();
  if (!pic || !drawn) return;
  if (drawn[0] <= pic.w && drawn[1] <= pic.h) {
    setImage({ w: drawn[0], h: drawn[1], edges: "hard" });
    return;
  }
  let w = Math.max(1, Math.round(0.4 * pic.w));
  let h = heightFor(w);
  if (h > pic.h) {
    h = pic.h;
    w = widthFor(h);
  }
  setImage({ w, h: Math.max(1, h) });
}

export async function loadStampFile(file: File): Promise<void> {
  try {
    takePicture(await decodeStampFile(file, file.name));
  } catch (e) {
    showToast(`That picture couldn't be read: ${e instanceof Error ? e.message : String(e)}`, { kind: "warn" });
    return;
  }
  refreshPreview();
}

function scaled(): Scaled | null {
  const cut = currentCut();
  const p = stampState.picture;
  if (!cut || !p) return null;
  const o = options();
  const key = `${p.name}|${o.alpha}|${o.bg}|${o.w}|${o.h}`;
  if (stampState.scaled?.key !== key) stampState.scaled = { key, scaled: scaleCut(cut, o.w, o.h, drawnSize() ?? [cut.w, cut.h]) };
  return stampState.scaled.scaled;
}

function place(p: ToolPointer, s: Scaled): [number, number] {
  return [p.x - Math.floor(s.w / 2), p.y - Math.floor(s.h / 2)];
}

function ditherRequest(s: Scaled, x0: number, y0: number, pic: PictureRecord): DitherRequest {
  const o = options();
  const dither = mainStore.getState().doc?.settings?.dither ?? {};
  const mask = allowedMask();
  return {
    rgb: s.rgb,
    w: s.w,
    h: s.h,
    x0,
    y0,
    on: (i) => s.coverage[i] > 0.02,
    gx: columnStep(),
    col: fillGrid.tie ? (x) => pieceColumn(x) : undefined,
    px: pic.px,
    pal: paletteInEffect(),
    allowed: Array.from({ length: 16 }, (_, c) => (mask & (1 << c)) !== 0),
    method: o.dither,
    amount: isOrderedMethod(o.dither) ? Number(dither.strength ?? 1) : o.ditherAmount,
    spread: Number(dither.spread ?? 0.15),
  };
}

// The own colours at a place: kept while its alignment with the format's
// grid (and, with cell limits, its place) stays the same.
export function ownMapping(s: Scaled, x0: number, y0: number, pic: PictureRecord): Mapping {
  const req = ditherRequest(s, x0, y0, pic);
  const limits = pieceCellLimits(pic, req);
  const sub = fillGrid.tie ? ((x0 % 4) + 4) % 4 : ((x0 % fillGrid.gx) + fillGrid.gx) % fillGrid.gx;
  const part = limits
    ? `${x0},${y0},${pic.doc}`
    : isOrderedMethod(req.method)
      ? `${((pieceColumn(x0) % 64) + 64) % 64},${((y0 % 64) + 64) % 64},${sub}`
      : `${sub}`;
  const key = [stampState.scaled?.key, req.method, req.amount, req.spread, part, fillGrid.gx, allowedMask(), req.pal.join(";")].join("|");
  const held = stampState.mapping;
  if (held && held.key === key) return held;
  const pix = ditherLocally(req);
  const exact = !limits && !isDiffusion(req.method);
  let settle: () => void = () => undefined;
  const done = exact ? Promise.resolve() : new Promise<void>((r) => (settle = r));
  const mapping: Mapping = { key, pix, exact, done };
  stampState.mapping = mapping;
  if (!exact) {
    stampState.queue.request(
      () => ditherOnBackend(req, pic),
      (out) => {
        if (out && stampState.mapping === mapping) {
          mapping.pix = out;
          mapping.exact = true;
          const tool = currentTool();
          if (stampState.pointer && !clashQuestionPending() && tool?.id === "image") refreshPreview();
        }
        settle();
      },
      limits ? 40 : 0,
    );
  }
  return mapping;
}

export function stampPaint(p: ToolPointer, pic: PictureRecord): PaintEngine | null {
  const s = scaled();
  if (!s) return null;
  const o = options();
  const st = mainStore.getState();
  const [c, c2] = p.button === 2 ? [st.secondary, st.primary] : [st.primary, st.secondary];
  const [x0, y0] = place(p, s);
  const own = o.colors !== "fill";
  const mapping = own ? ownMapping(s, x0, y0, pic) : null;
  return stampCoverage(pic, (x, y) => s.coverage[y * s.w + x], s.w, s.h, x0, y0, c, c2, {
    fill: toolsStore.getState().fillFor("image"),
    edges: o.edges as EdgeStyle,
    outline: o.outline,
    shadow: o.shadow,
    sketch: false,
    skip: -1,
    ownIndex: mapping?.pix,
    own: own ? (x, y) => [s.rgb[(y * s.w + x) * 3], s.rgb[(y * s.w + x) * 3 + 1], s.rgb[(y * s.w + x) * 3 + 2]] : undefined,
  });
}

export function previewStamp(p: ToolPointer | null, pic: PictureRecord | null): void {
  stampState.pointer = p;
  if (clashQuestionPending()) return;
  if (!pic || !p || !p.inside || !stampState.picture) {
    showStrokePreview(null);
    return;
  }
  showStrokePreview(stampPaint(p, pic)?.changes ?? null);
}

export function refreshPreview(): void {
  const pic = mainStore.getState().pic;
  if (currentTool()?.id === "image" && stampState.pointer) previewStamp(stampState.pointer, pic);
  else redrawCanvas();
}

async function down(p: ToolPointer, pic: PictureRecord): Promise<void> {
  if (!stampState.picture) {
    showToast(CHOOSE_FIRST, { kind: "warn" });
    return;
  }
  const s = scaled();
  if (!s) return;
  if (options().colors !== "fill") {
    const [x0, y0] = place(p, s);
    const mapping = ownMapping(s, x0, y0, pic);
    if (!mapping.exact) await Promise.race([mapping.done, new Promise((r) => setTimeout(r, EXACT_WAIT_MS))]);
  }
  const now = mainStore.getState().pic ?? pic;
  const engine = stampPaint(p, now);
  showStrokePreview(null);
  engine?.commit("Image stamp", true);
}

// Shift+[ and Shift+] step the Image fill style's dither mix while it
// paints in the fill style.
const mixKeys = ditherMixKeys("image", () => options().colors === "fill");

function onKey(e: KeyboardEvent): boolean {
  if (!mixKeys(e)) return false;
  refreshPreview();
  return true;
}

const base = toolById("image");

export const imageStampTool: Tool = {
  id: base.id,
  name: base.name,
  key: base.key,
  icon: base.icon,
  tip: base.tip,
  altPicks: true,
  hover: previewStamp,
  up: (p, pic) => previewStamp(p, pic),
  down: (p, pic) => void down(p, pic),
  cancel: () => {
    stampState.pointer = null;
    showStrokePreview(null);
  },
  onKey,
  Options: ImageOptionsBar,
};

registerTool(imageStampTool);

// A change of the options or the Image fill style while the stamp is over
// the canvas shows at once.
toolsStore.subscribe((s, prev) => {
  if (s.tool === "image" && (s.image !== prev.image || s.fills.image !== prev.fills.image)) refreshPreview();
});
