// What a fill style paints at each pixel: the primary colour, a two-colour
// pattern, a small picture in its own colours, an ordered mix of the two
// paint colours, or a gradient through a ramp. Every fill counts in the
// format's own pixels from the picture's top left corner (`fillGrid`), so
// two fills painted side by side line up and a fill painted over itself
// changes nothing. `fillColorAt` runs once a pixel over whole pictures, so
// it is plain arithmetic on the style's fields and allocates nothing.

import type { FillStyle } from "../app/toolsStore";
import type { Rgb } from "../app/types";
import { fillGrid, formatColumn } from "../paint/fillGrid";
import { generatedColorAt } from "./gen/generatedField";
import { autoRamp } from "../paint/ramps";
import { mixPatternName, thresholdAt } from "../paint/thresholds";

export type { FillStyle } from "../app/toolsStore";

// The gradient's two ends in picture coordinates: where the ramp starts
// (ax, ay) and where it ends (bx, by).
export interface GradientEnds {
  ax: number;
  ay: number;
  bx: number;
  by: number;
}

const NOT_GRADIENT = new Set(["solid", "pattern", "tile", "dither", "generated"]);

export function isGradientKind(kind: string): boolean {
  return !NOT_GRADIENT.has(kind);
}

export function tileMissing(style: FillStyle): boolean {
  return style.kind === "tile" && (!style.tile || style.tile.w === 0 || style.tile.h === 0);
}

export const TILE_MISSING =
  "No pattern of its own colors yet: select some pixels, then Edit ▸ Brush ▸ Use selection as fill pattern (Ctrl+Shift+B).";

function mod(a: number, n: number): number {
  const r = a % n;
  return r < 0 ? r + n : r;
}

// The ramp's position of a gradient position t: its cycles and offset, how
// it continues past the ends, and its bias.
export function rampPosition(style: FillStyle, t: number): number {
  t = t * style.cycles + style.offset;
  if (style.repeat === "repeat") {
    const f = t - Math.floor(t);
    // Each cycle ends on the ramp's last colour; only t = 0 gives the first.
    t = f === 0 && t > 0 ? 1 : f;
  } else if (style.repeat === "mirror") {
    t = mod(t, 2);
    if (t > 1) t = 2 - t;
  }
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  if (style.bias !== 0) t = t ** 2 ** -style.bias;
  return t;
}

// The ramp colour at a gradient position, dithered between its two
// neighbouring ramp colours at format pixel (u, v).
export function rampColorAt(style: FillStyle, t: number, u: number, v: number): number {
  const ramp = style.ramp;
  const n = ramp.length;
  if (n === 0) return -1;
  if (n === 1) return ramp[0];
  const r = rampPosition(style, t) * (n - 1);
  const i = Math.min(n - 2, Math.floor(r));
  return r - i > thresholdAt(style.dither, u, v) ? ramp[i + 1] : ramp[i];
}

// The position along the gradient of picture pixel (x, y), with distances
// measured as the pixels show.
export function gradientPosition(kind: string, px: readonly number[], x: number, y: number, ends: GradientEnds): number {
  const pw = px[0];
  const ph = px[1];
  const ux = (ends.bx - ends.ax) * pw;
  const uy = (ends.by - ends.ay) * ph;
  const d = ux * ux + uy * uy || 1;
  const qx = (x + 0.5 - ends.ax) * pw;
  const qy = (y + 0.5 - ends.ay) * ph;
  switch (kind) {
    case "radial":
      return Math.sqrt((qx * qx + qy * qy) / d);
    case "diamond": {
      const L = Math.sqrt(d);
      const along = (qx * ux + qy * uy) / L;
      const across = (qy * ux - qx * uy) / L;
      return (Math.abs(along) + Math.abs(across)) / L;
    }
    case "conical": {
      let a = Math.atan2(qy * ux - qx * uy, qx * ux + qy * uy);
      if (a < 0) a += 2 * Math.PI;
      return a / (2 * Math.PI);
    }
    default:
      return (qx * ux + qy * uy) / d;
  }
}

function patternAt(style: FillStyle, u: number, v: number, primary: number, secondary: number): number {
  const p = style.pattern;
  const rows = p.rows;
  const scale = p.scale >= 1 ? p.scale : 1;
  let on = false;
  if (rows.length > 0) {
    const row = rows[mod(Math.floor((v - p.oy) / scale), rows.length)];
    if (row.length > 0) on = row.charCodeAt(mod(Math.floor((u - p.ox) / scale), row.length)) === 35; // "#"
  }
  if (p.invert) on = !on;
  if (on) return primary;
  return p.clear ? -1 : secondary;
}

function tileAt(style: FillStyle, u: number, v: number): number {
  const t = style.tile;
  if (!t || t.w === 0 || t.h === 0) return -1;
  const s = Math.max(1, t.scale);
  const row = mod(Math.floor((v - t.oy) / s), t.h);
  const col = mod(Math.floor((u - t.ox) / s), t.w);
  const c = t.pix.charCodeAt(row * t.w + col);
  if (c >= 48 && c <= 57) return c - 48; // "0"-"9"
  if (c >= 97 && c <= 102) return c - 87; // "a"-"f"
  return -1;
}

// The colour (0-15) the style paints at picture pixel (x, y), or -1 where
// it paints nothing.
export function fillColorAt(
  style: FillStyle,
  px: readonly number[],
  x: number,
  y: number,
  primary: number,
  secondary: number,
  ends: GradientEnds | null,
): number {
  const kind = style.kind;
  if (kind === "solid") return primary;
  const u = formatColumn(x, y);
  const v = Math.floor(y / fillGrid.gy);
  switch (kind) {
    case "pattern":
      return patternAt(style, u, v, primary, secondary);
    case "tile":
      return tileAt(style, u, v);
    case "dither":
      if (thresholdAt(mixPatternName(style.dither), u, v) < style.level) return primary;
      return style.mixClear ? -1 : secondary;
    case "generated":
      return generatedColorAt(style, u, v, primary, secondary);
  }
  if (!ends) return -1;
  return rampColorAt(style, gradientPosition(kind, px, x, y, ends), u, v);
}

// Exact cosine and sine at the quarter turns, so that an upright gradient
// has no stray sideways component.
function cosSin(angle: number): [number, number] {
  const a = mod(Math.round(angle), 360);
  if (a === 0) return [1, 0];
  if (a === 90) return [0, 1];
  if (a === 180) return [-1, 0];
  if (a === 270) return [0, -1];
  const r = (a * Math.PI) / 180;
  return [Math.cos(r), Math.sin(r)];
}

// The ends of a gradient laid across a box (inclusive picture coordinates)
// at the style's angle: a linear ramp spans the box's extent along the
// direction; the other kinds start at the centre and reach half the box's
// diagonal as shown.
export function gradientEnds(style: FillStyle, px: readonly number[], x0: number, y0: number, x1: number, y1: number): GradientEnds {
  const [c, s] = cosSin(style.angle);
  const pw = px[0];
  const ph = px[1];
  const cx = (x0 + x1 + 1) / 2;
  const cy = (y0 + y1 + 1) / 2;
  const bw = (x1 - x0 + 1) * pw;
  const bh = (y1 - y0 + 1) * ph;
  if (style.kind === "linear") {
    const h = (Math.abs(c) * bw + Math.abs(s) * bh) / 2;
    return { ax: cx - (c * h) / pw, ay: cy - (s * h) / ph, bx: cx + (c * h) / pw, by: cy + (s * h) / ph };
  }
  const h = Math.hypot(bw, bh) / 2;
  return { ax: cx, ay: cy, bx: cx + (c * h) / pw, by: cy + (s * h) / ph };
}

// The style as the Fill and Gradient tools paint it: the ramp following
// the paint colours when asked to, and reversed when asked to.
export function paintRamp(
  style: FillStyle,
  palette: readonly Rgb[] | null | undefined,
  allowed: readonly (boolean | number)[] | null | undefined,
  primary: number,
  secondary: number,
  reverse: boolean,
): FillStyle {
  const auto = !!style.rampColors && !!palette && palette.length >= 16;
  if (!auto && !reverse) return style;
  let ramp = auto ? autoRamp(palette!, allowed, primary, secondary) : style.ramp;
  if (reverse) ramp = ramp.slice().reverse();
  return { ...style, ramp };
}
