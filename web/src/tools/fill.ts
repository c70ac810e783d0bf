// The Fill, Replace color and Gradient tools. Fill paints a region (the
// area clicked, that colour everywhere, or the selection) in the Fill
// tool's own fill style; Replace color turns one colour into the primary
// (right button: the secondary) wherever it shows. Both paint through one
// engine committed with planning, so every cell the fill touches keeps the
// colours that lose least. A gradient style hands the press to the live
// gradient instead.

import { mainStore } from "../app/mainStore";
import { toolsStore, type FillStyle } from "../app/toolsStore";
import { showToast } from "../app/toastStore";
import type { PictureRecord } from "../app/types";
import { registerTool, toolById, type Tool, type ToolPointer } from "../canvas/tools";
import { ditherMixKeys } from "../fills/ditherMixKeys";
import { fillColorAt, gradientEnds, isGradientKind, tileMissing, TILE_MISSING } from "../fills/fillStyle";
import { boundsOf, regionPixels } from "../paint/geometry";
import { PaintEngine } from "../paint/paintEngine";
import { codePair, laceKeys, laceOf, pairCode } from "../interlace/lace";
import {
  applyGradient,
  gradientCancel,
  gradientCursor,
  gradientDown,
  gradientDrag,
  gradientKey,
  gradientOverlay,
  gradientUp,
  hasLiveGradient,
  type GradientOwner,
} from "./gradient";
import { FillOptions, GradientOptions, ReplaceOptions } from "./fillOptions";

// What the region tools compare: each pixel's colour, or on an interlace
// picture each hires pixel's two colours, so that a region is what the eye
// sees as one colour.
function comparedPixels(pic: PictureRecord): PictureRecord {
  return laceOf(pic) ? { ...pic, shown: laceKeys(pic.shown, pic.w, pic.h, pic.bg ?? 0) } : pic;
}

function selectionMask(pic: PictureRecord): Uint8Array | null {
  const m = toolsStore.getState().sel.mask;
  return m && m.length === pic.w * pic.h ? m : null;
}

// The engine holding a region fill: the style's colour at every pixel of
// the region (laid over the region's box for the gradient kinds), the
// pixels it paints nothing on left as they are.
export function fillRegion(pic: PictureRecord, region: readonly number[], style: FillStyle, primary: number, secondary: number): PaintEngine {
  const e = new PaintEngine(pic);
  const box = boundsOf(pic.w, region);
  if (!box) return e;
  const ends = isGradientKind(style.kind) ? gradientEnds(style, pic.px, box[0], box[1], box[2], box[3]) : null;
  const w = pic.w;
  for (let k = 0; k < region.length; k++) {
    const i = region[k];
    const x = i % w;
    const y = (i - x) / w;
    const c = fillColorAt(style, pic.px, x, y, primary, secondary, ends);
    if (c >= 0) e.set(x, y, c);
  }
  return e;
}

export function fillPress(p: ToolPointer, pic: PictureRecord): void {
  const tools = toolsStore.getState();
  const style = tools.fills.fill;
  if (isGradientKind(style.kind)) {
    gradientDown("fill", tools.fillRegion, p, pic);
    return;
  }
  if (hasLiveGradient()) applyGradient();
  if (!p.inside) return;
  if (tileMissing(style)) {
    showToast(TILE_MISSING, { kind: "warn" });
    return;
  }
  const st = mainStore.getState();
  const [primary, secondary] = p.button === 2 ? [st.secondary, st.primary] : [st.primary, st.secondary];
  const now = mainStore.getState().pic ?? pic;
  const region = regionPixels(comparedPixels(now), p.x, p.y, tools.fillRegion, selectionMask(now));
  if (region.length === 0) return;
  fillRegion(now, region, style, primary, secondary).commit("Fill", true);
}

function colourName(c: number): string {
  const names = mainStore.getState().init?.color_names ?? [];
  const [a, b] = codePair(c);
  if (a !== b) return `${names[a] || String(a)}+${names[b] || String(b)}`;
  return names[a] || String(a);
}

export function replacePress(p: ToolPointer, pic: PictureRecord): void {
  if (!p.inside) return;
  const st = mainStore.getState();
  const now = st.pic ?? pic;
  const nu = p.button === 2 ? st.secondary : st.primary;
  const lace = !!laceOf(now);
  const compared = comparedPixels(now).shown;
  const key = compared[p.y * now.w + p.x];
  // On an interlace picture the key is the pixel's pair.
  const old = lace ? pairCode(key >> 4, key & 15) : key;
  if (old === nu) return;
  const e = new PaintEngine(now);
  const w = now.w;
  for (let i = 0; i < compared.length; i++) {
    if (compared[i] !== key) continue;
    const x = i % w;
    e.set(x, (i - x) / w, nu);
  }
  e.commit(`Replace ${colourName(old)} with ${colourName(nu)}`, true);
}

function fillStyleIsGradient(): boolean {
  return isGradientKind(toolsStore.getState().fills.fill.kind);
}

function gradientHooks(owner: GradientOwner): Partial<Tool> {
  return {
    drag: (p, pic) => gradientDrag(p, pic),
    up: () => gradientUp(),
    cancel: () => gradientCancel(),
    overlay: (g, geo, pic) => gradientOverlay(g, geo, pic, owner),
    busy: () => hasLiveGradient(owner),
  };
}

const fillDither = ditherMixKeys("fill", () => !fillStyleIsGradient());

registerTool({
  ...toolById("fill"),
  ...gradientHooks("fill"),
  down: fillPress,
  onKey: (e) => gradientKey(e) || fillDither(e),
  cursor: (p) => (fillStyleIsGradient() || hasLiveGradient("fill") ? gradientCursor(p, "fill") : "crosshair"),
  Options: FillOptions,
});

registerTool({
  ...toolById("replace"),
  down: replacePress,
  Options: ReplaceOptions,
});

registerTool({
  ...toolById("gradient"),
  ...gradientHooks("gradient"),
  down: (p, pic) => gradientDown("gradient", toolsStore.getState().gradRegion, p, pic),
  onKey: gradientKey,
  cursor: (p) => gradientCursor(p, "gradient"),
  Options: GradientOptions,
});
