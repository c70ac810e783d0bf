// Colour distance on the page: CIE L*a*b* of sRGB colours (the standard
// transfer curve, D65 white) and the squared distance between palette
// entries.

import type { Rgb } from "../app/types";

export type Lab = [number, number, number];

function linear(c: number): number {
  const v = c / 255;
  return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
}

const WHITE = [0.95047, 1.0, 1.08883];

function f(t: number): number {
  const d = 6 / 29;
  return t > d * d * d ? Math.cbrt(t) : t / (3 * d * d) + 4 / 29;
}

export function rgbToLab([r, g, b]: Rgb): Lab {
  const R = linear(r);
  const G = linear(g);
  const B = linear(b);
  const x = (0.4124564 * R + 0.3575761 * G + 0.1804375 * B) / WHITE[0];
  const y = (0.2126729 * R + 0.7151522 * G + 0.072175 * B) / WHITE[1];
  const z = (0.0193339 * R + 0.119192 * G + 0.9503041 * B) / WHITE[2];
  const fx = f(x);
  const fy = f(y);
  const fz = f(z);
  return [116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)];
}

// The 16 × 16 table of squared Lab distances between the palette's colours.
export function distanceTable(palette: Rgb[]): Float64Array {
  const lab = Array.from({ length: 16 }, (_, i) => rgbToLab(palette[i] ?? [0, 0, 0]));
  const out = new Float64Array(256);
  for (let a = 0; a < 16; a++) {
    for (let b = 0; b < 16; b++) {
      const dl = lab[a][0] - lab[b][0];
      const da = lab[a][1] - lab[b][1];
      const db = lab[a][2] - lab[b][2];
      out[a * 16 + b] = dl * dl + da * da + db * db;
    }
  }
  return out;
}

// The palette entry nearest to a colour among a mask of candidates, the
// lower colour number winning ties; -1 for an empty mask.
export function nearestIn(dist: Float64Array, colour: number, mask: number): number {
  let best = -1;
  let bestD = Infinity;
  const row = colour * 16;
  // Only the set bits, lowest first, so a tie keeps the lower colour.
  for (let m = mask & 0xffff; m !== 0; m &= m - 1) {
    const c = 31 - Math.clz32(m & -m);
    const d = dist[row + c];
    if (d < bestD) {
      bestD = d;
      best = c;
    }
  }
  return best;
}
