// Coverage stamping: a box of coverage values (how much of each pixel the
// glyphs or a picture cover, 0 to 1) made into paint on the C64 picture.
// Solid pixels take the body colour; soft edges become whole pixels hard,
// dithered by the fill style's ordered pattern, or blended with what lies
// under them; an outline ring and a drop shadow go in the second colour.
// The result is a planned paint engine, ready to preview and commit.

import { mainStore } from "../app/mainStore";
import type { FillStyle } from "../app/toolsStore";
import type { PictureRecord, Rgb } from "../app/types";
import { fillColorAt, gradientEnds, isGradientKind } from "../fills/fillStyle";
import type { EdgeStyle } from "../fills/EdgesStylePopover";
import { PaintEngine } from "../paint/paintEngine";
import { mixPatternName, pictureThreshold } from "../paint/thresholds";

export interface StampOptions {
  fill: FillStyle;
  edges: EdgeStyle;
  outline: boolean;
  shadow: boolean;
  sketch: boolean;
  skip: number;
  ownIndex?: Uint8Array;
  own?: (x: number, y: number) => Rgb;
}

// The palette in effect: the rendered picture's, else the catalogue's first.
function paletteInEffect(): Rgb[] {
  const s = mainStore.getState();
  return s.pic?.palette ?? s.init?.palettes?.[0]?.rgb ?? [];
}

function allowedColours(): number[] {
  const allowed = mainStore.getState().doc?.settings?.allowed;
  const out: number[] = [];
  if (Array.isArray(allowed)) for (let c = 0; c < 16; c++) if (allowed[c]) out.push(c);
  return out.length > 0 ? out : Array.from({ length: 16 }, (_, c) => c);
}

// The allowed colour (or one of the extra colours) nearest to an RGB value
// by the weighted distance 2 dR² + 4 dG² + 3 dB²; the lowest number wins a
// tie.
export function nearestAllowedRgb(rgb: readonly number[], extra: readonly number[] = [], palette: Rgb[] = paletteInEffect(), allowed: number[] = allowedColours()): number {
  let best = -1;
  let bestD = Infinity;
  const candidates = new Set([...allowed, ...extra.filter((c) => c >= 0 && c < 16)]);
  for (let c = 0; c < 16; c++) {
    if (!candidates.has(c)) continue;
    const p = palette[c];
    if (!p) continue;
    const dr = p[0] - rgb[0];
    const dg = p[1] - rgb[1];
    const db = p[2] - rgb[2];
    const d = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
    if (d < bestD) {
      bestD = d;
      best = c;
    }
  }
  return best < 0 ? 0 : best;
}

// The stamp's pixels before they go into an engine: picture index -> colour
// in the order they were first produced (shadow, outline, body).
export function stampPixels(
  pic: Pick<PictureRecord, "w" | "h" | "px" | "shown" | "palette">,
  coverage: (x: number, y: number) => number,
  W: number,
  H: number,
  x0: number,
  y0: number,
  c: number,
  c2: number,
  o: StampOptions,
  palette: Rgb[] = pic.palette,
  allowed?: number[],
): Map<number, number> {
  const edges: EdgeStyle = o.sketch ? "hard" : o.edges;
  const solid = (x: number, y: number) => x >= 0 && y >= 0 && x < W && y < H && coverage(x, y) >= 0.5;
  const out = new Map<number, number>();
  const inside = (X: number, Y: number) => X >= 0 && Y >= 0 && X < pic.w && Y < pic.h;
  const put = (x: number, y: number, colour: number) => {
    const X = x0 + x;
    const Y = y0 + y;
    if (inside(X, Y)) out.set(Y * pic.w + X, colour);
  };
  if (o.shadow) {
    for (let y = 0; y <= H; y++) for (let x = 0; x <= W; x++) if (solid(x - 1, y - 1) && !solid(x, y)) put(x, y, c2);
  }
  if (o.outline) {
    for (let y = -1; y <= H; y++) {
      for (let x = -1; x <= W; x++) {
        if (solid(x, y)) continue;
        let near = false;
        for (let dy = -1; dy <= 1 && !near; dy++) for (let dx = -1; dx <= 1 && !near; dx++) if ((dx || dy) && solid(x + dx, y + dy)) near = true;
        if (near) put(x, y, c2);
      }
    }
  }
  const fill = o.fill;
  const ends = isGradientKind(fill.kind) ? gradientEnds(fill, pic.px, x0, y0, x0 + W - 1, y0 + H - 1) : null;
  const pattern = mixPatternName(fill.dither);
  const solidAt = edges === "hard" ? 0.5 : 0.97;
  const ownCache = new Map<string, number>();
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      const cov = coverage(x, y);
      if (!(cov > 0)) continue;
      const X = x0 + x;
      const Y = y0 + y;
      if (!inside(X, Y)) continue;
      let N: number;
      const oi = o.ownIndex ? o.ownIndex[y * W + x] : 255;
      if (oi !== 255) N = oi;
      else if (o.own) {
        const rgb = o.own(x, y);
        const key = rgb.join(",");
        let got = ownCache.get(key);
        if (got === undefined) {
          got = nearestAllowedRgb(rgb, [], palette, allowed);
          ownCache.set(key, got);
        }
        N = got;
      } else N = fillColorAt(fill, pic.px, X, Y, c, c2, ends);
      if (N < 0) continue;
      const i = Y * pic.w + X;
      if (cov >= solidAt) {
        out.set(i, N);
        continue;
      }
      if (edges === "hard") continue;
      if (edges === "dither") {
        if (cov > pictureThreshold(pattern, X, Y)) out.set(i, N);
        continue;
      }
      if (cov < 0.08) continue;
      const underColour = out.get(i) ?? pic.shown[i];
      const a = palette[N & 15];
      const b = palette[underColour & 15];
      const mix = [0, 1, 2].map((k) => a[k] * cov + b[k] * (1 - cov));
      out.set(i, nearestAllowedRgb(mix, [N, underColour], palette, allowed));
    }
  }
  return out;
}

export function stampCoverage(
  pic: PictureRecord,
  coverage: (x: number, y: number) => number,
  W: number,
  H: number,
  x0: number,
  y0: number,
  c: number,
  c2: number,
  o: StampOptions,
): PaintEngine {
  const pixels = stampPixels(pic, coverage, W, H, x0, y0, c, c2, o, paletteInEffect(), allowedColours());
  const engine = new PaintEngine(pic, { sketch: o.sketch, skip: o.skip });
  for (const [i, colour] of pixels) engine.set(i % pic.w, Math.floor(i / pic.w), colour);
  return engine.planned();
}
