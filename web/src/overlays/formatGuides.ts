// The format guides: what the format's hardware limits are made of, drawn
// over the picture while "Format guides" is on: the colour cells, character
// cells, the sprite sheet's numbered sprites with their own colours, the
// mixed format's band, the cells the charset fit changed and the lone
// cells, and rulers in the margins that count character rows, character
// columns and raster lines as on a real C64 screen.

import type { PictureRecord, Settings } from "../app/types";
import { charColumnOf, charRowOf, hexText, rasterLineOf, screenOf } from "../app/statusTexts";
import type { CanvasGeometry } from "../canvas/zoom";
import { cellLimits } from "../paint/cellRules";
import { drawChangedCells, drawLoneCells } from "../chars/cellMarks";

export { charColumnOf, charRowOf, hexText, rasterLineOf, screenOf };

export interface GuideView {
  geo: CanvasGeometry;
  cssW: number;
  cssH: number;
  // Device pixels per CSS pixel across and down.
  sx: number;
  sy: number;
  format: string | undefined;
  settings: Settings | undefined;
  tool: string;
}

// Drawings of other parts of the page that the guides include: the sprite
// boxes of the bitmap-with-sprites formats and the charset's selection and
// hover, each registered by the part that owns it.
export const guideHooks: {
  spriteBoxes: ((g: CanvasRenderingContext2D, view: GuideView, pic: PictureRecord) => void) | null;
  charsetOverlay: ((g: CanvasRenderingContext2D, view: GuideView, pic: PictureRecord) => void) | null;
} = { spriteBoxes: null, charsetOverlay: null };

const FONT = "10px system-ui";
const MAJOR_LABEL = "rgba(150,162,255,.9)";
const MAJOR_TICK = "rgba(124,140,255,.55)";
const MINOR = "rgba(124,140,255,.25)";
const RASTER_LABEL = "rgba(200,200,212,.75)";
const HEX_LABEL = "rgba(160,160,176,.55)";
const PINNED_BACK = "rgba(20,20,23,.88)";
const RULER_BORDER = "rgba(124,140,255,.3)";
const RULER_CORNER = "rgb(20,20,23)";
const CHAR_FORMATS = new Set(["ecm", "hireschars", "mcchars", "ecmchars"]);

export function drawTag(g: CanvasRenderingContext2D, x: number, y: number, text: string, colour: string): void {
  g.font = FONT;
  const w = g.measureText(text).width;
  g.fillStyle = "rgba(0,0,0,.65)";
  g.fillRect(x, y, w + 5, 13);
  g.fillStyle = colour;
  g.fillText(text, x + 2.5, y + 10);
}

export function drawCellGrid(g: CanvasRenderingContext2D, view: GuideView, pic: PictureRecord, cw: number, ch: number, colour: string): void {
  const { ox, oy, sw, sh, W, H } = view.geo;
  if (cw * sw < 4 && ch * sh < 4) return;
  g.save();
  g.strokeStyle = colour;
  g.lineWidth = 1;
  g.beginPath();
  for (let c = 0; c <= pic.w; c += cw) {
    const X = Math.round(ox + c * sw) + 0.5;
    g.moveTo(X, oy);
    g.lineTo(X, oy + H);
  }
  for (let r = 0; r <= pic.h; r += ch) {
    const Y = Math.round(oy + r * sh) + 0.5;
    g.moveTo(ox, Y);
    g.lineTo(ox + W, Y);
  }
  g.stroke();
  g.restore();
}

// The sprite sheet: its 12 x 21 grid, and when a sprite is wide enough on
// the screen its column's own colour and its number.
function drawSheet(g: CanvasRenderingContext2D, view: GuideView, pic: PictureRecord): void {
  drawCellGrid(g, view, pic, 12, 21, "rgba(255,64,160,.6)");
  const { ox, oy, sw, sh } = view.geo;
  if (12 * sw < 30) return;
  const across = Math.floor(pic.w / 12);
  const down = Math.floor(pic.h / 21);
  const owns: unknown = pic.report?.owns;
  g.save();
  for (let r = 0; r < down; r++) {
    const y = oy + r * 21 * sh;
    if (y > view.cssH || y + 21 * sh < 0) continue;
    for (let c = 0; c < across; c++) {
      const x = ox + c * 12 * sw;
      if (x > view.cssW || x + 12 * sw < 0) continue;
      let tx = x + 2;
      const own = Array.isArray(owns) ? Number(owns[c]) : NaN;
      const rgb = Number.isInteger(own) ? pic.palette[own & 15] : null;
      if (rgb) {
        g.fillStyle = "#000";
        g.fillRect(x + 2, y + 2, 13, 13);
        g.fillStyle = `rgb(${rgb[0]},${rgb[1]},${rgb[2]})`;
        g.fillRect(x + 2.5, y + 2.5, 12, 12);
        g.strokeStyle = "#000";
        g.lineWidth = 1;
        g.strokeRect(x + 2.5, y + 2.5, 12, 12);
        tx += 15;
      }
      drawTag(g, tx, y + 2, String(r * across + c), "#ff9ad2");
    }
  }
  g.restore();
}

function drawMixedBand(g: CanvasRenderingContext2D, view: GuideView, pic: PictureRecord): void {
  const m = view.settings?.mixed ?? {};
  const { ox, oy, sh, W } = view.geo;
  g.save();
  g.strokeStyle = "#40e0ff";
  g.lineWidth = 1;
  g.setLineDash([8, 5]);
  g.beginPath();
  for (const row of [Number(m.y0 ?? 64), Number(m.y1 ?? 128)]) {
    if (!(row > 0 && row < pic.h)) continue;
    const Y = Math.round(oy + row * sh) + 0.5;
    g.moveTo(ox, Y);
    g.lineTo(ox + W, Y);
  }
  g.stroke();
  g.restore();
}

export function drawFormatGuides(g: CanvasRenderingContext2D, view: GuideView, pic: PictureRecord): void {
  const format = view.format;
  const rule = cellLimits(pic);
  if (rule) {
    if (rule.ch < 8) {
      drawCellGrid(g, view, pic, rule.cw, rule.ch, "rgba(124,140,255,.18)");
      drawCellGrid(g, view, pic, rule.cw, 8, "rgba(124,140,255,.45)");
    } else drawCellGrid(g, view, pic, rule.cw, rule.ch, "rgba(124,140,255,.35)");
  }
  if (format === "ecm" || format === "koalaspr" || format === "hiresspr") drawCellGrid(g, view, pic, 8, 8, "rgba(124,140,255,.3)");
  if (format === "sprites") drawSheet(g, view, pic);
  if ((format === "koalaspr" || format === "hiresspr") && view.tool !== "sprites") guideHooks.spriteBoxes?.(g, view, pic);
  if (format && CHAR_FORMATS.has(format)) {
    if (format === "ecm") drawChangedCells(g, view.geo, pic, format);
    if (format === "ecm" || view.tool === "snap") drawLoneCells(g, view.geo, pic, format);
    guideHooks.charsetOverlay?.(g, view, pic);
  }
  if (format === "mixed") drawMixedBand(g, view, pic);
  drawRulers(g, view, pic, pic.frame?.band ?? 0, "margin");
}

// ---------------------------------------------------------------------------
// Rulers.

interface RulerStrip {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
  pinned: boolean;
}

export interface RulerLayout {
  left: RulerStrip;
  top: RulerStrip;
  right: RulerStrip;
  hex: boolean;
}

// Where the three rulers go, given the widths of "24", "250" and " $FA" in
// the label font; null when the picture is too small or off the canvas.
export function rulerLayout(geo: CanvasGeometry, band: number, cssW: number, cssH: number, t24: number, t250: number, thex: number): RulerLayout | null {
  const { ox, oy, sw, W, H } = geo;
  if (W < 60 || H < 40) return null;
  if (ox + W <= 0 || oy + H <= 0 || ox - band * sw >= cssW || oy >= cssH) return null;
  const edge = ox - band * sw;
  const lw = Math.ceil(t24 + 14);
  const leftPinned = edge < t24 + 10;
  const left = leftPinned ? { x0: 0, x1: lw } : { x0: edge - lw, x1: edge };
  const topPinned = oy < 18;
  const top = topPinned ? { y0: 0, y1: 18 } : { y0: oy - 18, y1: oy };
  const rw = Math.ceil(t250 + thex + 14);
  const rightEdge = ox + W;
  const margin = cssW - rightEdge;
  const rightPinned = margin < t250 + 12;
  const right = rightPinned ? { x0: cssW - rw, x1: cssW } : { x0: rightEdge, x1: rightEdge + rw };
  const below = topPinned ? 18 : 0;
  return {
    left: { ...left, y0: below, y1: cssH, pinned: leftPinned },
    top: { x0: 0, x1: cssW, ...top, pinned: topPinned },
    right: { ...right, y0: below, y1: cssH, pinned: rightPinned },
    hex: rightPinned || margin >= t250 + thex + 12,
  };
}

// What the checks card needs to know of the rulers to keep clear of them.
export function rulersForCard(g: CanvasRenderingContext2D, geo: CanvasGeometry, band: number, cssW: number, cssH: number, on: boolean) {
  const none = { on: false, topPinned: false, leftPinned: false, leftWidth: 0, topAt: 0 };
  if (!on) return none;
  g.save();
  g.font = FONT;
  const m = (t: string) => g.measureText(t).width;
  const L = rulerLayout(geo, band, cssW, cssH, m("24"), m("250"), m(" $FA"));
  g.restore();
  if (!L) return { ...none, on: true };
  return { on: true, topPinned: L.top.pinned, leftPinned: L.left.pinned, leftWidth: L.left.x1 - L.left.x0, topAt: L.top.y1 };
}

// The first step whose spacing reaches `least` screen pixels; null when
// even the last doesn't.
export function labelStep(steps: readonly number[], spacing: number, least: number): number | null {
  for (const s of steps) if (s * spacing >= least) return s;
  return null;
}

export function drawRulers(g: CanvasRenderingContext2D, view: GuideView, pic: PictureRecord, band: number, mode: "margin" | "pinned"): void {
  g.save();
  g.font = FONT;
  const m = (t: string) => g.measureText(t).width;
  const L = rulerLayout(view.geo, band, view.cssW, view.cssH, m("24"), m("250"), m(" $FA"));
  if (!L) {
    g.restore();
    return;
  }
  const pinned = mode === "pinned";
  const dev = (v: number, s: number) => Math.round(v * s) / s;
  const strips: [RulerStrip, (strip: RulerStrip) => void, "left" | "top" | "right"][] = [
    [L.left, (st) => leftRuler(g, view, pic, st, L), "left"],
    [L.right, (st) => rightRuler(g, view, pic, st, L), "right"],
    [L.top, (st) => topRuler(g, view, pic, band, st), "top"],
  ];
  for (const [st, draw, side] of strips) {
    if (st.pinned !== pinned) continue;
    const r = { x0: dev(st.x0, view.sx), x1: dev(st.x1, view.sx), y0: dev(st.y0, view.sy), y1: dev(st.y1, view.sy), pinned: st.pinned };
    g.save();
    g.beginPath();
    g.rect(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
    g.clip();
    if (pinned) {
      g.fillStyle = PINNED_BACK;
      g.fillRect(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
      g.strokeStyle = RULER_BORDER;
      g.lineWidth = 1;
      g.beginPath();
      if (side === "left") {
        g.moveTo(r.x1 - 0.5, r.y0);
        g.lineTo(r.x1 - 0.5, r.y1);
      } else if (side === "right") {
        g.moveTo(r.x0 + 0.5, r.y0);
        g.lineTo(r.x0 + 0.5, r.y1);
      } else {
        g.moveTo(r.x0, r.y1 - 0.5);
        g.lineTo(r.x1, r.y1 - 0.5);
      }
      g.stroke();
    }
    draw(r);
    g.restore();
  }
  if (pinned && L.top.pinned) {
    for (const side of [L.left, L.right]) {
      if (!side.pinned) continue;
      const x0 = dev(side.x0, view.sx);
      const x1 = dev(side.x1, view.sx);
      g.fillStyle = RULER_CORNER;
      g.fillRect(x0, 0, x1 - x0, 18);
      g.strokeStyle = RULER_BORDER;
      g.lineWidth = 1;
      g.strokeRect(x0 + 0.5, 0.5, x1 - x0 - 1, 17);
    }
  }
  g.restore();
}

function tick(g: CanvasRenderingContext2D, x0: number, y0: number, x1: number, y1: number, colour: string): void {
  g.strokeStyle = colour;
  g.lineWidth = 1;
  g.beginPath();
  g.moveTo(x0, y0);
  g.lineTo(x1, y1);
  g.stroke();
}

// The left ruler: the screen's character rows.
function leftRuler(g: CanvasRenderingContext2D, view: GuideView, pic: PictureRecord, st: RulerStrip, L: RulerLayout): void {
  const { oy, sh } = view.geo;
  const b = pic.px[1];
  const scr = screenOf(pic);
  const lineH = sh / b;
  const N = 8 * lineH;
  const step = labelStep([1, 2, 5, 10], N, 18);
  const top = rasterLineOf(scr, pic, 0);
  const end = top + pic.h * b;
  const yOf = (line: number) => oy + (line - top) * lineH;
  const visTop = L.top.pinned ? 18 : 0;
  const first = Math.max(charRowOf(top), charRowOf(top + Math.floor((visTop - oy) / lineH)) - 1);
  const last = Math.min(charRowOf(end - 1), charRowOf(top + Math.ceil((view.cssH - oy) / lineH)) + 1);
  g.textAlign = "right";
  for (let row = first; row <= last; row++) {
    const l0 = 51 + row * 8;
    const a = Math.max(l0, top);
    const z = Math.min(l0 + 8, end);
    if (z <= a) continue;
    const labelled = step !== null && row % step === 0;
    if (l0 > top && l0 < end && (labelled || N >= 3)) {
      const Y = Math.round(yOf(l0)) + 0.5;
      tick(g, st.x1 - (labelled ? 6 : 3), Y, st.x1, Y, MAJOR_TICK);
    }
    if (!labelled) continue;
    const y0 = Math.max(yOf(a), visTop);
    const y1 = Math.min(yOf(z), view.cssH);
    const part = y1 - y0;
    if (part <= 0 || (part < 10 && part < N / 2)) continue;
    g.fillStyle = row >= 0 && row <= 24 ? MAJOR_LABEL : MINOR;
    g.fillText(String(row), st.x1 - 8, (y0 + y1) / 2 + 3.5);
  }
  g.textAlign = "start";
}

// The top ruler: the screen's character columns, from the band's left edge.
function topRuler(g: CanvasRenderingContext2D, view: GuideView, pic: PictureRecord, band: number, st: RulerStrip): void {
  const { ox, sw } = view.geo;
  const a = pic.px[0];
  const scr = screenOf(pic);
  const hiresW = sw / a;
  const colW = 8 * hiresW;
  const step = labelStep([1, 2, 5, 10], colW, Math.max(18, g.measureText("39").width + 8));
  const spanA = scr.left - band * a;
  const spanZ = scr.left + pic.w * a;
  const xOf = (X: number) => ox + (X - scr.left) * hiresW;
  const first = Math.max(Math.floor(spanA / 8), Math.floor((scr.left + (0 - ox) / hiresW) / 8) - 1);
  const last = Math.min(Math.floor((spanZ - 1) / 8), Math.floor((scr.left + (view.cssW - ox) / hiresW) / 8) + 1);
  g.textAlign = "center";
  for (let col = first; col <= last; col++) {
    const X0 = col * 8;
    const onScreen = col >= 0 && col <= 39;
    const labelled = step !== null && col % step === 0 && onScreen;
    if (X0 > spanA && X0 < spanZ && (labelled || colW >= 3)) {
      const x = Math.round(xOf(X0)) + 0.5;
      tick(g, x, st.y1 - (labelled ? 6 : 3), x, st.y1, onScreen ? MAJOR_TICK : MINOR);
    }
    if (!labelled) continue;
    const x0 = Math.max(xOf(Math.max(X0, spanA)), 0);
    const x1 = Math.min(xOf(Math.min(X0 + 8, spanZ)), view.cssW);
    const part = x1 - x0;
    if (part <= 0 || (part < 12 && part < colW / 2)) continue;
    g.fillStyle = MAJOR_LABEL;
    g.fillText(String(col), (x0 + x1) / 2, st.y1 - 8);
  }
  g.textAlign = "start";
}

// The right ruler: raster lines, in decimal and hexadecimal.
function rightRuler(g: CanvasRenderingContext2D, view: GuideView, pic: PictureRecord, st: RulerStrip, L: RulerLayout): void {
  const { oy, sh } = view.geo;
  const b = pic.px[1];
  const scr = screenOf(pic);
  const lineH = sh / b;
  const top = rasterLineOf(scr, pic, 0);
  const end = top + pic.h * b;
  const yOf = (line: number) => oy + (line - top) * lineH;
  const visTop = L.top.pinned ? 18 : 0;
  const from = Math.max(top, top + Math.floor((0 - oy) / lineH) - 1);
  const to = Math.min(end - 1, top + Math.ceil((view.cssH - oy) / lineH) + 1);
  const every = lineH >= 3;
  for (let line = Math.max(from, top + 1); line <= to; line++) {
    const boundary = (line - 51) % 8 === 0;
    if (!every && !boundary) continue;
    const Y = Math.round(yOf(line)) + 0.5;
    tick(g, st.x0, Y, st.x0 + (boundary ? 6 : 2), Y, boundary ? MAJOR_TICK : MINOR);
  }
  const step = labelStep([1, 2, 4, 8, 16, 40, 80], lineH, 18) ?? 80;
  const firstY = yOf(top);
  const label = (line: number) => {
    const y = yOf(line) + Math.min(lineH, 13) / 2 + 3.5;
    if (y < visTop + 5 || y > view.cssH + 10) return;
    const boundary = (line - 51) % 8 === 0;
    const text = String(line);
    g.fillStyle = boundary ? MAJOR_LABEL : RASTER_LABEL;
    g.fillText(text, st.x0 + 8, y);
    if (L.hex) {
      g.fillStyle = HEX_LABEL;
      g.fillText(" " + hexText(line), st.x0 + 8 + g.measureText(text).width, y);
    }
  };
  label(top);
  const start = Math.max(from, top + 1);
  let line = start + ((((51 - start) % step) + step) % step);
  for (; line <= to; line += step) {
    if (yOf(line) - firstY < 18) continue;
    label(line);
  }
}
