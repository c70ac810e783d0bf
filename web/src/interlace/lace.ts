// Interlace pictures (Drazlace, MCI) on the page. The document's picture is
// 320 x 200 with column 2i frame A's wide pixel i and column 2i + 1 frame
// B's; the screen shows B one hires pixel right of A, so hires column x is
// A's column (x even ? x : x - 1) and B's (x odd ? x : x - 1), B's being the
// background at x = 0. The eye sees the mean of the two colours.
//
// A paint colour on an interlace picture is a pair: a plain colour c (both
// frames c) keeps its number, two colours a != b are the code 256 + a * 16
// + b, so that no pair is taken for the 255 that takes an edit away.

import type { InterlaceRecord, PictureRecord, Rgb } from "../app/types";

export type LaceView = "mixed" | "a" | "b" | "alternate";
export type LaceFrames = "both" | "a" | "b";

export const LACE_VIEWS: { value: LaceView; label: string; title: string }[] = [
  { value: "mixed", label: "Mixed", title: "Both frames mixed as the eye sees them: each pixel the mean of its two colors" },
  { value: "a", label: "A", title: "Frame A alone" },
  { value: "b", label: "B", title: "Frame B alone (one hires pixel right of frame A)" },
  { value: "alternate", label: "A/B", title: "The two frames in turn, one a display frame, as the C64 shows them" },
];

export const LACE_FRAMES: { value: LaceFrames; label: string; title: string }[] = [
  { value: "both", label: "Both", title: "A stroke colors both frames: each its color of the painted mixed color" },
  { value: "a", label: "A", title: "A stroke colors frame A only" },
  { value: "b", label: "B", title: "A stroke colors frame B only" },
];

export function laceOf(pic: PictureRecord | null | undefined): InterlaceRecord | null {
  const l = pic?.interlace;
  return l && Array.isArray(l.mix) && l.mix.length === 256 && Array.isArray(l.paint) && l.paint.length === 256 ? l : null;
}

export function pairCode(a: number, b: number): number {
  a &= 15;
  b &= 15;
  return a === b ? a : 256 + a * 16 + b;
}

// The two frames' colours of a paint code; 255 (no edit) for both of 255.
export function codePair(code: number): [number, number] {
  if (code === 255) return [255, 255];
  if (code >= 256 && code < 512) return [((code - 256) >> 4) & 15, (code - 256) & 15];
  return [code & 15, code & 15];
}

export function isPairCode(code: number): boolean {
  return code >= 256 && code < 512;
}

// The code a stroke paints for `code`: its pair, or the nearest the flicker
// limit and the allowed colours let the picture show.
export function paintedPair(lace: InterlaceRecord | null, code: number): [number, number] {
  const [a, b] = codePair(code);
  if (!lace || a === 255) return [a, b];
  const p = Number(lace.paint[a * 16 + b]);
  if (!Number.isInteger(p) || p < 0 || p > 255) return [a, b];
  return [p >> 4, p & 15];
}

// Frame A's and frame B's picture columns under hires column x (B's is -1
// at x = 0, where the background shows).
export function laceColumns(x: number): [number, number] {
  return x % 2 === 0 ? [x, x - 1] : [x - 1, x];
}

// The colour of a paint code as CSS, mixed for a pair.
export function codeCss(code: number, palette: Rgb[] | undefined, lace: InterlaceRecord | null): string {
  const [a, b] = codePair(code);
  const rgb = lace && a !== 255 ? lace.mix[a * 16 + b] : palette?.[a & 15];
  return rgb ? `rgb(${rgb.join(",")})` : "transparent";
}

// Every hires pixel's index with its frame A and frame B colours.
function eachPair(src: ArrayLike<number>, w: number, h: number, bg: number, put: (i: number, a: number, b: number) => void): void {
  for (let y = 0; y < h; y++) {
    const row = y * w;
    // The columns of `laceColumns`, without a pair made for every pixel.
    put(row, src[row] & 15, bg & 15);
    for (let x = 1; x < w; x++) put(row + x, src[row + x - (x & 1)] & 15, src[row + ((x - 1) | 1)] & 15);
  }
}

// Each hires pixel's two colours (frame A's * 16 + frame B's) of a picture
// of colour numbers in the document's layout.
export function laceKeys(src: ArrayLike<number>, w: number, h: number, bg: number): Uint8Array {
  const out = new Uint8Array(w * h);
  eachPair(src, w, h, bg, (i, a, b) => (out[i] = a * 16 + b));
  return out;
}

// The words (RGBA in memory) of an interlace picture as `view` shows it:
// `frame` picks A (0) or B (1) when alternating.
export function laceWords(
  out: Uint32Array,
  src: ArrayLike<number>,
  w: number,
  h: number,
  bg: number,
  view: LaceView,
  frame: 0 | 1,
  pal: Uint32Array,
  mix: Uint32Array,
): void {
  const which = view === "a" ? 0 : view === "b" ? 1 : view === "alternate" ? frame : -1;
  eachPair(src, w, h, bg, (i, a, b) => (out[i] = which === 0 ? pal[a] : which === 1 ? pal[b] : mix[a * 16 + b]));
}

// The mixed colours a pen can take: every pair the picture may show, one a
// mix (a <= b), darkest first.
export function penPairs(lace: InterlaceRecord): number[] {
  const out: number[] = [];
  for (let a = 0; a < 16; a++) {
    for (let b = a + 1; b < 16; b++) if (Number(lace.paint[a * 16 + b]) === a * 16 + b) out.push(pairCode(a, b));
  }
  const light = (code: number) => {
    const [a, b] = codePair(code);
    const [r, g, bl] = lace.mix[a * 16 + b];
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  return out.sort((p, q) => light(p) - light(q) || p - q);
}
