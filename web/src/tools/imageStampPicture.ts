// The picture the Image stamp places: loading it (at most 4096 pixels on
// its longer side), the colour round its edges, its see-through cut (its
// own alpha, or its background colour made clear with soft edges restored),
// its size as drawn, and its scaling to the stamp's size in the format's
// pixels. Each is kept and made again only when what it depends on changes.

import type { Rgb } from "../app/types";

export interface Rgba {
  w: number;
  h: number;
  rgba: Uint8ClampedArray;
}

export interface StampPicture {
  name: string;
  full: Rgba;
  hasAlpha: boolean;
  edge: Rgb;
}

export const LOAD_LIMIT = 4096;

// Whether some pixel is less than opaque.
export function hasTransparency(p: Rgba): boolean {
  for (let i = 3; i < p.rgba.length; i += 4) if (p.rgba[i] < 250) return true;
  return false;
}

// The commonest colour round the picture's edges, in bins of 5 bits a
// channel: the border pixels (top and bottom rows, then the left and right
// columns, so the corners count twice) at least half opaque.
export function edgeColour(p: Rgba): Rgb {
  const votes = new Uint32Array(1 << 15);
  let best = 0;
  let bestVotes = 0;
  const vote = (x: number, y: number) => {
    const i = (y * p.w + x) * 4;
    if (p.rgba[i + 3] < 128) return;
    const bin = ((p.rgba[i] >> 3) << 10) | ((p.rgba[i + 1] >> 3) << 5) | (p.rgba[i + 2] >> 3);
    votes[bin]++;
    if (votes[bin] > bestVotes) {
      bestVotes = votes[bin];
      best = bin;
    }
  };
  for (let x = 0; x < p.w; x++) {
    vote(x, 0);
    vote(x, p.h - 1);
  }
  for (let y = 0; y < p.h; y++) {
    vote(0, y);
    vote(p.w - 1, y);
  }
  return [((best >> 10) & 31) * 8 + 4, ((best >> 5) & 31) * 8 + 4, (best & 31) * 8 + 4];
}

// The see-through version, cropped to its pixels with alpha above 8 (the
// whole picture when there are none). "own" keeps the picture's alpha;
// "auto" makes the background colour clear: each pixel's alpha from its
// distance to the background, and a soft edge's colour restored to what it
// was before it was blended into the background.
export function cutOut(p: Rgba, alpha: string, background: Rgb): Rgba {
  const n = p.w * p.h;
  const out = new Uint8ClampedArray(p.rgba);
  if (alpha !== "own") {
    const d = new Float64Array(n);
    let largest = 0;
    for (let i = 0; i < n; i++) {
      const dr = p.rgba[i * 4] - background[0];
      const dg = p.rgba[i * 4 + 1] - background[1];
      const db = p.rgba[i * 4 + 2] - background[2];
      d[i] = (Math.sqrt(dr * dr + dg * dg + db * db) * p.rgba[i * 4 + 3]) / 255;
      largest = Math.max(largest, d[i]);
    }
    const far = [...d].filter((v) => v > largest / 4).sort((a, b) => a - b);
    const D = far.length ? Math.max(1, far[Math.min(far.length - 1, Math.floor(0.95 * far.length))]) : 1;
    for (let i = 0; i < n; i++) {
      const j = Math.min(1, d[i] / D);
      out[i * 4 + 3] = Math.round(255 * j);
      for (let k = 0; k < 3; k++) {
        const c = p.rgba[i * 4 + k];
        out[i * 4 + k] = j > 0.02 ? Math.min(255, Math.max(0, Math.round(background[k] + (c - background[k]) / j))) : background[k];
      }
    }
  }
  let x0 = p.w;
  let y0 = p.h;
  let x1 = -1;
  let y1 = -1;
  for (let y = 0; y < p.h; y++) {
    for (let x = 0; x < p.w; x++) {
      if (out[(y * p.w + x) * 4 + 3] <= 8) continue;
      x0 = Math.min(x0, x);
      y0 = Math.min(y0, y);
      x1 = Math.max(x1, x);
      y1 = Math.max(y1, y);
    }
  }
  if (x1 < 0) return { w: p.w, h: p.h, rgba: out };
  const w = x1 - x0 + 1;
  const h = y1 - y0 + 1;
  const cropped = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++) cropped.set(out.subarray(((y + y0) * p.w + x0) * 4, ((y + y0) * p.w + x1 + 1) * 4), y * w * 4);
  return { w, h, rgba: cropped };
}

function samePixel(p: Rgba, a: number, b: number): boolean {
  for (let k = 0; k < 4; k++) if (p.rgba[a * 4 + k] !== p.rgba[b * 4 + k]) return false;
  return true;
}

// Its size as drawn: the cut's size, but half as wide on wide pixels when
// it was drawn with doubled pixels (every pair of columns alike), and half
// as tall likewise on tall pixels.
export function sizeAsDrawn(cut: Rgba, px: readonly number[]): [number, number] {
  let w = cut.w;
  let h = cut.h;
  if (px[0] > px[1] && cut.w % 2 === 0) {
    let doubled = true;
    for (let y = 0; y < cut.h && doubled; y++) for (let x = 0; x < cut.w && doubled; x += 2) doubled = samePixel(cut, y * cut.w + x, y * cut.w + x + 1);
    if (doubled) w = cut.w / 2;
  } else if (px[1] > px[0] && cut.h % 2 === 0) {
    let doubled = true;
    for (let y = 0; y < cut.h && doubled; y += 2) for (let x = 0; x < cut.w && doubled; x++) doubled = samePixel(cut, y * cut.w + x, (y + 1) * cut.w + x);
    if (doubled) h = cut.h / 2;
  }
  return [Math.max(1, w), Math.max(1, h)];
}

export interface Scaled {
  w: number;
  h: number;
  coverage: Float32Array;
  rgb: Uint8Array;
}

function canvasOf(w: number, h: number): HTMLCanvasElement {
  const c = document.createElement("canvas");
  c.width = w;
  c.height = h;
  return c;
}

function canvasWith(p: Rgba): HTMLCanvasElement {
  const c = canvasOf(p.w, p.h);
  c.getContext("2d")!.putImageData(new ImageData(new Uint8ClampedArray(p.rgba), p.w, p.h), 0, 0);
  return c;
}

// The cut at a x b: halved with smoothing while it is more than twice the
// target, then drawn at the target, without smoothing for a whole-number
// enlargement or at its size as drawn.
export function scaleCut(cut: Rgba, a: number, b: number, asDrawn: [number, number]): Scaled {
  a = Math.min(1024, Math.max(1, Math.round(a)));
  b = Math.min(1024, Math.max(1, Math.round(b)));
  let src = canvasWith(cut);
  while (src.width > 2 * a || src.height > 2 * b) {
    const half = canvasOf(Math.max(a, Math.round(src.width / 2)), Math.max(b, Math.round(src.height / 2)));
    const g = half.getContext("2d")!;
    g.imageSmoothingEnabled = true;
    g.imageSmoothingQuality = "high";
    g.drawImage(src, 0, 0, half.width, half.height);
    src = half;
  }
  const out = canvasOf(a, b);
  const g = out.getContext("2d")!;
  const whole = a % src.width === 0 && b % src.height === 0;
  const drawn = src.width === cut.w && src.height === cut.h && a === asDrawn[0] && b === asDrawn[1];
  g.imageSmoothingEnabled = !(whole || drawn);
  if (g.imageSmoothingEnabled) g.imageSmoothingQuality = "high";
  g.drawImage(src, 0, 0, a, b);
  const data = g.getImageData(0, 0, a, b).data;
  const coverage = new Float32Array(a * b);
  const rgb = new Uint8Array(a * b * 3);
  for (let i = 0; i < a * b; i++) {
    coverage[i] = data[i * 4 + 3] / 255;
    rgb[i * 3] = data[i * 4];
    rgb[i * 3 + 1] = data[i * 4 + 1];
    rgb[i * 3 + 2] = data[i * 4 + 2];
  }
  return { w: a, h: b, coverage, rgb };
}

// Decodes a picture file and keeps it at most 4096 pixels on its longer
// side.
export async function decodeStampFile(file: Blob, name: string): Promise<StampPicture> {
  const bitmap = await createImageBitmap(file);
  const k = Math.min(1, LOAD_LIMIT / Math.max(bitmap.width, bitmap.height));
  const w = Math.max(1, Math.round(bitmap.width * k));
  const h = Math.max(1, Math.round(bitmap.height * k));
  const c = canvasOf(w, h);
  const g = c.getContext("2d")!;
  g.imageSmoothingEnabled = true;
  g.imageSmoothingQuality = "high";
  g.drawImage(bitmap, 0, 0, w, h);
  const full = { w, h, rgba: g.getImageData(0, 0, w, h).data };
  return { name, full, hasAlpha: hasTransparency(full), edge: edgeColour(full) };
}
