// Framing on the canvas: the source view with its steady extent, frame
// drags (of the source under its crop in the source view, of the
// placement's corners, edges or inside with the Frame tool), wheel scaling,
// the frame overlay of the result and compare views, the FLI band's
// tooltip and the Frame tool's automatic zoom. Every change is a settings
// edit of the frame record through `updateSettings`; the geometry is
// frameGeometry's.

import { mainStore, type MainState } from "../app/mainStore";
import type { FrameRecord, PictureRecord, Settings } from "../app/types";
import { fitZoom, type CanvasGeometry } from "../canvas/zoom";
import {
  drawBandStrip,
  frameRecordOf,
  handleAt,
  handleCursor,
  placementToScreen,
  resizeBox,
  samePlacement,
  scaleAbout,
  screenBox,
  snapLines,
  withinPixels,
  HANDLE_TOLERANCE,
  SNAP_TOLERANCE,
  type Box,
  type Handle,
  type Rect,
} from "./frameGeometry";

export const NO_SOURCE_TEXT = "No source picture: this is a blank picture.";
const SETTLE_MS = 800;

// A rectangle of source coordinates the source view shows.
interface Extent {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export interface FrameDrag {
  cx: number;
  cy: number;
  place: Rect;
  settingsPlace: Rect | null;
  handle: Handle;
  source: boolean;
  moved: boolean;
  sent: Rect | null;
  label: string;
  snapX: number | null;
  snapY: number | null;
  last: { cx: number; cy: number; shift: boolean; alt: boolean };
}

interface SourceView {
  k: number;
  offX: number;
  offY: number;
}

interface AutoZoom {
  before: { zoom: number; pan: [number, number]; fit: boolean } | null;
  set: number | null;
  key: string;
}

// The framing's state: one drag at most, the source view's extent and its
// mapping, the automatic zoom's memory, the last wheel step and the handle
// under the pointer.
export const framing = {
  drag: null as FrameDrag | null,
  extent: null as { e: Extent; key: string } | null,
  view: null as SourceView | null,
  auto: { before: null, set: null, key: "" } as AutoZoom,
  wheelAt: -Infinity,
  hovered: null as Handle | null,
};

export function resetFraming(): void {
  framing.drag = null;
  framing.extent = null;
  framing.view = null;
  framing.auto = { before: null, set: null, key: "" };
  framing.wheelAt = -Infinity;
  framing.hovered = null;
}

function frameOfSettings(s: Settings): Record<string, any> {
  if (!s.frame || typeof s.frame !== "object") s.frame = {};
  return s.frame;
}

function settingsPlace(s: MainState): Rect | null {
  const p = s.doc?.settings?.frame?.place;
  return Array.isArray(p) && p.length === 4 ? ([p[0], p[1], p[2], p[3]] as Rect) : null;
}

// The current placement: the settings' free placement when set, else the
// frame record's.
export function currentPlacement(s: MainState, frame: FrameRecord): Rect {
  const p = settingsPlace(s);
  if (p) return p;
  const f = frame.place ?? frame.fill;
  return [f[0], f[1], f[2], f[3]];
}

function now(): number {
  return performance.now();
}

// ---------------------------------------------------------------------------
// The source view.

// The crop (source coordinates) a placement gives: the inverse of
// `sourcePlacement`, so the crop follows a drag before the back end answers.
export function cropOfPlacement(p: readonly number[], source: readonly number[], width: number, height: number, band: number): Rect {
  const rx = ((p[2] - p[0]) * (width + band)) / source[0];
  const ry = ((p[3] - p[1]) * height) / source[1];
  const x0 = (band - p[0] * (width + band)) / rx;
  const y0 = (-p[1] * height) / ry;
  return [x0, y0, x0 + width / rx, y0 + height / ry];
}

// The scale that fits an extent into the canvas with 32 pixels of margin.
export function extentScale(e: Extent, cssW: number, cssH: number): number {
  return Math.min((cssW - 64) / (e.x1 - e.x0), (cssH - 64) / (e.y1 - e.y0));
}

export function wantedExtent(source: readonly number[], crop: readonly number[], band: number, width: number): Extent {
  const [sw, sh] = source;
  const left = band > 0 ? crop[0] - (band / width) * (crop[2] - crop[0]) : crop[0];
  const cx = (v: number) => Math.min(2 * sw, Math.max(-sw, v));
  const cy = (v: number) => Math.min(2 * sh, Math.max(-sh, v));
  return {
    x0: cx(Math.min(0, left)),
    y0: cy(Math.min(0, crop[1])),
    x1: cx(Math.max(sw, crop[2])),
    y1: cy(Math.max(sh, crop[3])),
  };
}

// The extent in use: the wanted one under a new key; with the same key the
// current one stays while a drag runs or a wheel step settles, and as long
// as the wanted extent lies inside what it shows.
export function chooseExtent(
  current: { e: Extent; key: string } | null,
  wanted: Extent,
  key: string,
  cssW: number,
  cssH: number,
  holding: boolean,
): Extent {
  if (!current || current.key !== key) return wanted;
  if (holding) return current.e;
  const e = current.e;
  const k = extentScale(e, cssW, cssH);
  const mx = (e.x0 + e.x1) / 2;
  const my = (e.y0 + e.y1) / 2;
  const shown = { x0: mx - cssW / 2 / k, x1: mx + cssW / 2 / k, y0: my - cssH / 2 / k, y1: my + cssH / 2 / k };
  const inside = wanted.x0 >= shown.x0 && wanted.x1 <= shown.x1 && wanted.y0 >= shown.y0 && wanted.y1 <= shown.y1;
  return inside ? e : wanted;
}

function sourceCrop(s: MainState, pic: PictureRecord): { crop: Rect; band: number; frame: FrameRecord } {
  const frame = frameRecordOf(pic);
  const band = frame.band;
  const src = s.sourceSize ?? pic.src_size;
  const place = settingsPlace(s);
  // While the settings hold a placement the back end hasn't drawn yet, the
  // crop comes from it, so the crop follows the pointer at once.
  const crop = place && src[0] > 0 && src[1] > 0 ? cropOfPlacement(place, src, pic.w, pic.h, band) : (pic.crop as Rect);
  return { crop, band, frame };
}

export function drawSourceView(g: CanvasRenderingContext2D, s: MainState, cssW: number, cssH: number): void {
  const pic = s.pic;
  const img = s.sourceImage;
  const size = s.sourceSize;
  if (!img || !size || !pic) {
    framing.view = null;
    g.fillStyle = "#888";
    g.font = "14px system-ui";
    g.textAlign = "center";
    g.textBaseline = "middle";
    g.fillText(NO_SOURCE_TEXT, cssW / 2, cssH / 2);
    g.textAlign = "start";
    g.textBaseline = "alphabetic";
    return;
  }
  const { crop, band } = sourceCrop(s, pic);
  const key = `${size[0]}x${size[1]}|${band}|${cssW}x${cssH}`;
  const holding = (framing.drag?.source ?? false) || now() - framing.wheelAt < SETTLE_MS;
  const e = chooseExtent(framing.extent, wantedExtent(size, crop, band, pic.w), key, cssW, cssH, holding);
  framing.extent = { e, key };
  const k = extentScale(e, cssW, cssH);
  const offX = cssW / 2 - ((e.x0 + e.x1) / 2) * k;
  const offY = cssH / 2 - ((e.y0 + e.y1) / 2) * k;
  framing.view = { k, offX, offY };
  g.imageSmoothingEnabled = true;
  g.imageSmoothingQuality = "high";
  g.drawImage(img as CanvasImageSource, offX, offY, size[0] * k, size[1] * k);
  const X = (x: number) => offX + x * k;
  const Y = (y: number) => offY + y * k;
  const [cx0, cy0, cx1, cy1] = [X(crop[0]), Y(crop[1]), X(crop[2]), Y(crop[3])];
  g.save();
  g.fillStyle = "rgba(0,0,0,.55)";
  g.beginPath();
  g.rect(0, 0, cssW, cssH);
  g.rect(cx0, cy0, cx1 - cx0, cy1 - cy0);
  g.fill("evenodd");
  g.strokeStyle = "#7c8cff";
  g.lineWidth = 2;
  g.strokeRect(cx0, cy0, cx1 - cx0, cy1 - cy0);
  if (band > 0) {
    const bw = (band / pic.w) * (cx1 - cx0);
    drawBandStrip(g, cx0 - bw, cy0, bw, cy1 - cy0);
    g.setLineDash([4, 3]);
    g.strokeStyle = "rgba(124,140,255,.6)";
    g.lineWidth = 1;
    g.strokeRect(cx0 - bw, cy0, cx1 - cx0 + bw, cy1 - cy0);
    g.setLineDash([]);
  }
  g.strokeStyle = "rgba(255,255,255,.25)";
  g.lineWidth = 1;
  g.beginPath();
  for (const t of [1 / 3, 2 / 3]) {
    const x = cx0 + (cx1 - cx0) * t;
    const y = cy0 + (cy1 - cy0) * t;
    g.moveTo(x, cy0);
    g.lineTo(x, cy1);
    g.moveTo(cx0, y);
    g.lineTo(cx1, y);
  }
  g.stroke();
  g.restore();
}

// ---------------------------------------------------------------------------
// Frame drags and the wheel.

export interface FrameHost {
  // The canvas's client rectangle and the picture's geometry in CSS pixels.
  rect: () => DOMRect;
  geo: () => CanvasGeometry | null;
}

function edit(place: Rect | null, label: string, merge: boolean, settle: boolean): void {
  mainStore.getState().updateSettings(
    (s) => {
      const f = frameOfSettings(s);
      if (place) f.place = [...place];
      else delete f.place;
    },
    label,
    merge,
    settle,
  );
}

// The handle under a client point with the Frame tool, outside the source
// view.
export function handleUnder(clientX: number, clientY: number, host: FrameHost): Handle | null {
  const s = mainStore.getState();
  const geo = host.geo();
  if (!s.pic || !geo) return null;
  const frame = frameRecordOf(s.pic);
  const box = screenBox(geo, frame.band);
  const r = host.rect();
  return handleAt(placementToScreen(currentPlacement(s, frame), box), clientX - r.left, clientY - r.top, HANDLE_TOLERANCE);
}

export function startFrameDrag(clientX: number, clientY: number, host: FrameHost): boolean {
  const s = mainStore.getState();
  if (!s.pic || !s.doc) return false;
  const source = s.view === "source";
  if (source && !framing.view) return false;
  const frame = frameRecordOf(s.pic);
  const place = currentPlacement(s, frame);
  const handle = source ? "move" : (handleUnder(clientX, clientY, host) ?? "move");
  framing.drag = {
    cx: clientX,
    cy: clientY,
    place,
    settingsPlace: settingsPlace(s),
    handle,
    source,
    moved: false,
    sent: null,
    label: handle === "move" ? "Move the source" : "Free placement",
    snapX: null,
    snapY: null,
    last: { cx: clientX, cy: clientY, shift: false, alt: false },
  };
  return true;
}

// The placement a drag gives at a pointer position, with the snap lines it
// landed on; null until the pointer travelled 3 pixels.
export function dragPlacement(
  d: FrameDrag,
  clientX: number,
  clientY: number,
  shift: boolean,
  alt: boolean,
  frame: FrameRecord,
  box: Box | null,
  view: SourceView | null,
  sourceSize: readonly number[] | null,
): { rect: Rect; snapX: number | null; snapY: number | null } | null {
  const tx = clientX - d.cx;
  const ty = clientY - d.cy;
  if (!d.moved && Math.hypot(tx, ty) < 3) return null;
  const [cols, rows] = frame.screen;
  const grid = alt ? 0 : 1;
  const base = {
    gridX: grid / cols,
    gridY: grid / rows,
    keep: shift,
    minW: 1 / cols,
    minH: 1 / rows,
  };
  const p = d.place;
  if (d.source) {
    if (!view || !sourceSize) return null;
    const dx = (-tx / view.k / sourceSize[0]) * (p[2] - p[0]);
    const dy = (-ty / view.k / sourceSize[1]) * (p[3] - p[1]);
    const r = resizeBox(p, "move", dx, dy, { ...base, xs: [], ys: [], tolX: 0, tolY: 0, keep: false, cssW: 1, cssH: 1 });
    return { rect: r.rect, snapX: null, snapY: null };
  }
  if (!box) return null;
  const lines = alt ? { xs: [], ys: [] } : snapLines(frame);
  return resizeBox(p, d.handle, tx / box.w, ty / box.h, {
    ...base,
    ...lines,
    tolX: SNAP_TOLERANCE / box.w,
    tolY: SNAP_TOLERANCE / box.h,
    cssW: box.w,
    cssH: box.h,
  });
}

export function moveFrameDrag(clientX: number, clientY: number, shift: boolean, alt: boolean, host: FrameHost): void {
  const d = framing.drag;
  const s = mainStore.getState();
  if (!d || !s.pic) return;
  d.last = { cx: clientX, cy: clientY, shift, alt };
  const frame = frameRecordOf(s.pic);
  const geo = host.geo();
  const box = geo ? screenBox(geo, frame.band) : null;
  const got = dragPlacement(d, clientX, clientY, shift, alt, frame, box, framing.view, s.sourceSize ?? s.pic.src_size);
  if (!got) return;
  d.moved = true;
  d.snapX = got.snapX;
  d.snapY = got.snapY;
  if (samePlacement(got.rect, d.sent ?? d.place, frame.screen)) return;
  edit(got.rect, d.label, d.sent !== null, false);
  d.sent = got.rect;
}

// Re-evaluates the drag at the last pointer position with new modifiers.
export function frameModifiers(shift: boolean, alt: boolean, host: FrameHost): void {
  const d = framing.drag;
  if (!d) return;
  moveFrameDrag(d.last.cx, d.last.cy, shift, alt, host);
}

export function endFrameDrag(cancel: boolean): void {
  const d = framing.drag;
  framing.drag = null;
  const s = mainStore.getState();
  if (!d || !d.sent || !s.pic) return;
  const frame = frameRecordOf(s.pic);
  if (cancel) {
    edit(d.settingsPlace, d.label, true, true);
    return;
  }
  const last = d.sent;
  const mode = withinPixels(last, frame.fill, frame.screen, 0.49) ? "fill" : withinPixels(last, frame.fit, frame.screen, 0.49) ? "fit" : null;
  if (mode) {
    mainStore.getState().updateSettings(
      (x) => {
        const f = frameOfSettings(x);
        f.mode = mode;
        delete f.place;
        f.zoom = 1;
        f.pan = [0.5, 0.5];
      },
      d.label,
      true,
      true,
    );
  } else if (samePlacement(last, d.place, frame.screen)) {
    mainStore.getState().updateSettings(() => undefined, d.label, true, true);
  }
}

export function frameWheel(clientX: number, clientY: number, deltaY: number, host: FrameHost): void {
  const s = mainStore.getState();
  if (!s.pic || !s.doc) return;
  const frame = frameRecordOf(s.pic);
  const p = currentPlacement(s, frame);
  const r = host.rect();
  const x = clientX - r.left;
  const y = clientY - r.top;
  let px: number;
  let py: number;
  if (s.view === "source") {
    const v = framing.view;
    const size = s.sourceSize ?? s.pic.src_size;
    if (!v || !size) return;
    const sx = (x - v.offX) / v.k;
    const sy = (y - v.offY) / v.k;
    px = p[0] + (sx / size[0]) * (p[2] - p[0]);
    py = p[1] + (sy / size[1]) * (p[3] - p[1]);
  } else {
    const geo = host.geo();
    if (!geo) return;
    const box = screenBox(geo, frame.band);
    px = (x - box.x) / box.w;
    py = (y - box.y) / box.h;
  }
  const t = now();
  const merge = t - framing.wheelAt < SETTLE_MS;
  framing.wheelAt = t;
  edit(scaleAbout(p, 1.0015 ** -deltaY, px, py), "Scale", merge, false);
}

export function frameCursor(): string | null {
  const d = framing.drag;
  if (d) return d.source ? "move" : handleCursor(d.handle);
  return null;
}

// ---------------------------------------------------------------------------
// The frame overlay and the band's tooltip.

export function drawFrameOverlay(g: CanvasRenderingContext2D, s: MainState, css: CanvasGeometry, cssW: number, cssH: number): void {
  const pic = s.pic;
  if (!pic) return;
  const frame = frameRecordOf(pic);
  const box = screenBox(css, frame.band);
  const place = currentPlacement(s, frame);
  const [x0, y0, x1, y1] = placementToScreen(place, box);
  const img = s.sourceImage;
  g.save();
  if (img) {
    g.save();
    g.beginPath();
    g.rect(0, 0, cssW, cssH);
    g.rect(css.ox, css.oy, css.W, css.H);
    g.clip("evenodd");
    g.globalAlpha = 0.3;
    g.imageSmoothingEnabled = true;
    g.imageSmoothingQuality = "high";
    g.drawImage(img as CanvasImageSource, x0, y0, x1 - x0, y1 - y0);
    g.restore();
  }
  if (frame.band > 0) drawBandStrip(g, box.x, box.y, frame.band * css.sw, box.h);
  const d = framing.drag;
  if (d && !d.source && d.moved) {
    g.lineWidth = 1;
    g.setLineDash([2, 4]);
    for (const [r, colour] of [[frame.fill, "rgba(120,220,160,.7)"], [frame.fit, "rgba(255,200,90,.7)"]] as const) {
      const q = placementToScreen(r, box);
      g.strokeStyle = colour;
      g.strokeRect(q[0], q[1], q[2] - q[0], q[3] - q[1]);
    }
    g.setLineDash([6, 4]);
    g.strokeStyle = "#ff5ad2";
    g.lineWidth = 1.5;
    g.beginPath();
    if (d.snapX !== null) {
      const X = box.x + d.snapX * box.w;
      g.moveTo(X, 0);
      g.lineTo(X, cssH);
    }
    if (d.snapY !== null) {
      const Y = box.y + d.snapY * box.h;
      g.moveTo(0, Y);
      g.lineTo(cssW, Y);
    }
    g.stroke();
  }
  g.setLineDash([]);
  g.strokeStyle = "rgba(0,0,0,.6)";
  g.lineWidth = 3;
  g.strokeRect(x0, y0, x1 - x0, y1 - y0);
  g.strokeStyle = "#9aa6ff";
  g.lineWidth = 1.5;
  g.strokeRect(x0, y0, x1 - x0, y1 - y0);
  const hot = d ? (d.source ? null : d.handle) : framing.hovered;
  const mx = (x0 + x1) / 2;
  const my = (y0 + y1) / 2;
  const spots: [Handle, number, number][] = [
    ["nw", x0, y0], ["n", mx, y0], ["ne", x1, y0], ["e", x1, my],
    ["se", x1, y1], ["s", mx, y1], ["sw", x0, y1], ["w", x0, my],
  ];
  g.lineWidth = 1;
  g.strokeStyle = "rgba(0,0,0,.75)";
  for (const [h, x, y] of spots) {
    const size = h === hot ? 10 : 8;
    g.fillStyle = h === hot ? "#9aa6ff" : "#fff";
    g.fillRect(x - size / 2, y - size / 2, size, size);
    g.strokeRect(x - size / 2 - 0.5, y - size / 2 - 0.5, size + 1, size + 1);
  }
  g.restore();
}

export function bandTooltip(pic: PictureRecord, css: CanvasGeometry, x: number, y: number): string | null {
  const band = frameRecordOf(pic).band;
  if (band <= 0) return null;
  const left = css.ox - band * css.sw;
  if (x < left || x >= css.ox || y < css.oy || y >= css.oy + css.H) return null;
  const n = band * pic.px[0];
  return `The FLI bug: the screen's first ${n} pixels across show no picture (on a C64 light gray or the background, in other viewers garbage or nothing). The Frame tool can place the source behind it.`;
}

// ---------------------------------------------------------------------------
// The Frame tool's automatic zoom: the view zooms out so that the placement's
// handles stay in reach, and back to where it was when they fit again.

export interface ZoomChange {
  zoom: number;
  pan: [number, number];
  fit: boolean;
}

export function autoZoomStep(
  s: MainState,
  css: CanvasGeometry,
  cssW: number,
  cssH: number,
  ratio: number,
): ZoomChange | null {
  const pic = s.pic;
  if (!pic || framing.drag || now() - framing.wheelAt < SETTLE_MS) return null;
  const frame = frameRecordOf(pic);
  const box = screenBox(css, frame.band);
  const place = currentPlacement(s, frame);
  const a = framing.auto;
  const key = `${s.sourceSize?.join("x") ?? ""}|${place.join(",")}`;
  const changed = a.key !== "" && a.key !== key;
  a.key = key;
  const q = placementToScreen(place, box);
  const visible = q[0] >= 6 && q[1] >= 6 && q[2] <= cssW - 6 && q[3] <= cssH - 6;
  const ux0 = Math.min(box.x, q[0]);
  const uy0 = Math.min(box.y, q[1]);
  const ux1 = Math.max(box.x + box.w, q[2]);
  const uy1 = Math.max(box.y + box.h, q[3]);
  const zFit = s.zoom * Math.min((cssW - 64) / (ux1 - ux0), (cssH - 64) / (uy1 - uy0));
  const ours = a.set !== null && Math.abs(a.set - s.zoom) < 1e-9;
  if (visible && !(changed && ours)) return null;
  const cap = visible ? (a.before ? a.before.zoom : s.zoom) : s.zoom;
  const z = crispZoom(Math.min(zFit, cap), ratio);
  if (a.before && visible && z >= a.before.zoom - 1e-9) {
    const back = a.before;
    a.before = null;
    a.set = null;
    return { ...back };
  }
  if (Math.abs(z - s.zoom) < 1e-9 && visible) return null;
  if (!a.before) a.before = { zoom: s.zoom, pan: s.pan, fit: s.fit };
  a.set = z;
  // U's centre to the canvas's centre: the picture's centre moves with the
  // zoom about the canvas centre, so the pan follows from the new scale.
  const k = z / s.zoom;
  const ucx = (ux0 + ux1) / 2 - cssW / 2;
  const ucy = (uy0 + uy1) / 2 - cssH / 2;
  const pcx = css.ox + css.W / 2 - cssW / 2;
  const pcy = css.oy + css.H / 2 - cssH / 2;
  return { zoom: z, fit: false, pan: [(pcx - ucx) * k, (pcy - ucy) * k] };
}

function crispZoom(z: number, ratio: number): number {
  return fitZoom({ w: 1, h: 1, px: [1, 1] }, z + 8, z + 8, 1, ratio);
}

// Another tool chosen: the view from before comes back when the zoom is
// still the one the page set; the memory goes either way.
export function leaveFrameTool(): void {
  const a = framing.auto;
  const s = mainStore.getState();
  if (a.before && a.set !== null && Math.abs(s.zoom - a.set) < 1e-9) s.set({ ...a.before });
  framing.auto = { before: null, set: null, key: "" };
  framing.hovered = null;
}
