// Colour ramps: ordered lists of palette colours that gradients, generated
// fills and shading step through. The Lab here is the ramps' own (rounded
// sRGB matrix and the classic CIE cut-over), so that a ramp's order is the
// same wherever it is worked out.

import type { Rgb } from "../app/types";
import type { Lab } from "./lab";

export function labOf([r8, g8, b8]: Rgb): Lab {
  const lin = (c: number): number => {
    const v = c / 255;
    return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  const r = lin(r8);
  const g = lin(g8);
  const b = lin(b8);
  const X = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.9505;
  const Y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const Z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.089;
  const f = (t: number): number => (t > 0.008856 ? Math.cbrt(t) : 7.787 * t + 16 / 116);
  return [116 * f(Y) - 16, 500 * (f(X) - f(Y)), 200 * (f(Y) - f(Z))];
}

// The colours of the palette that lie between two colours in Lab, in order
// along the line from the one to the other, between the two ends.
export function autoRamp(palette: readonly Rgb[], allowed: readonly (boolean | number)[] | null | undefined, s: number, e: number): number[] {
  const P = labOf(palette[s] ?? [0, 0, 0]);
  const Q = labOf(palette[e] ?? [0, 0, 0]);
  const D = [Q[0] - P[0], Q[1] - P[1], Q[2] - P[2]];
  const len2 = D[0] * D[0] + D[1] * D[1] + D[2] * D[2] || 1;
  const len = Math.sqrt(len2);
  const taken: { k: number; t: number }[] = [];
  for (let k = 0; k < 16; k++) {
    if (k === s || k === e || (allowed && !allowed[k])) continue;
    const C = labOf(palette[k] ?? [0, 0, 0]);
    const t = ((C[0] - P[0]) * D[0] + (C[1] - P[1]) * D[1] + (C[2] - P[2]) * D[2]) / len2;
    if (!(t > 0.04 && t < 0.96)) continue;
    const dist = Math.hypot(C[0] - (P[0] + t * D[0]), C[1] - (P[1] + t * D[1]), C[2] - (P[2] + t * D[2]));
    if (dist < 0.28 * len + 6) taken.push({ k, t });
  }
  taken.sort((a, b) => a.t - b.t || a.k - b.k);
  return [s, ...taken.map((c) => c.k), e];
}

export interface RampPreset {
  name: string;
  colors: number[] | null;
}

export const rampPresets: readonly RampPreset[] = [
  { name: "Primary → secondary (auto)", colors: null },
  { name: "All 16 by brightness", colors: [0, 6, 9, 11, 2, 4, 8, 12, 14, 5, 10, 3, 15, 7, 13, 1] },
  { name: "Gray", colors: [0, 11, 12, 15, 1] },
  { name: "Blue", colors: [0, 6, 14, 3, 1] },
  { name: "Purple", colors: [0, 6, 4, 14, 15, 1] },
  { name: "Red", colors: [0, 9, 2, 10, 15, 1] },
  { name: "Brown to gold", colors: [0, 9, 8, 10, 7, 1] },
  { name: "Green", colors: [0, 11, 5, 13, 1] },
  { name: "Cyan", colors: [6, 14, 3, 1] },
  { name: "Acid", colors: [0, 5, 13, 7, 1] },
  { name: "Fire", colors: [0, 9, 2, 8, 10, 7, 1] },
  { name: "Sunset", colors: [6, 4, 2, 10, 8, 7, 1] },
  { name: "Chrome", colors: [6, 14, 3, 1, 7, 8, 9] },
  { name: "Rainbow", colors: [2, 8, 7, 13, 5, 3, 14, 6, 4] },
  { name: "Night", colors: [0, 6, 11, 4, 14] },
  { name: "Neon", colors: [4, 14, 3, 13, 7] },
];

// Local storage as JSON: a missing key or text that doesn't parse gives the
// fallback, and a write that fails (storage full or switched off) is left
// at that: the value then lives only in the page.
export function readStored<T>(key: string, fallback: T): T {
  try {
    const text = localStorage.getItem(key);
    return text === null ? fallback : (JSON.parse(text) as T);
  } catch {
    return fallback;
  }
}

export function writeStored(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // Nothing to do: the page keeps working without the stored copy.
  }
}

const RAMPS_KEY = "zentaril.ramps";

// The user's saved ramps, name to colours; anything but an object of
// colour lists reads as none.
export function loadRamps(): Record<string, number[]> {
  const v = readStored<unknown>(RAMPS_KEY, {});
  if (!v || typeof v !== "object" || Array.isArray(v)) return {};
  const out: Record<string, number[]> = {};
  for (const [name, r] of Object.entries(v as Record<string, unknown>)) {
    if (Array.isArray(r) && r.every((c) => Number.isInteger(c) && c >= 0 && c <= 15)) out[name] = r as number[];
  }
  return out;
}

export function saveRamps(ramps: Record<string, number[]>): void {
  writeStored(RAMPS_KEY, ramps);
}
