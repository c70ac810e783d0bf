// Shading: a stroke steps each pixel's colour one place along a ramp,
// lighter or darker. The ramp comes from the colour the stroke starts on.

import type { Rgb } from "../app/types";
import { labOf, loadRamps, rampPresets } from "./ramps";

// The classic C64 ramps, darkest first, and the family each colour is in.
const FAMILY_RAMPS: readonly number[][] = [
  [0, 11, 12, 15, 1],
  [0, 6, 14, 3, 1],
  [0, 6, 4, 14, 15, 1],
  [0, 9, 2, 10, 15, 1],
  [0, 9, 8, 10, 7, 1],
  [0, 11, 5, 13, 1],
];
const FAMILY_OF = [0, 0, 3, 1, 2, 5, 1, 4, 4, 4, 3, 0, 0, 5, 1, 0];

export function familyRamp(colour: number): number[] {
  return FAMILY_RAMPS[FAMILY_OF[colour & 15]];
}

// The stroke's ramp for its first colour: the family's, all 16 by the
// palette's lightness, or a named one (a preset or one of the user's), kept
// to colours 0-15 once each, darkest first, and to the allowed colours when
// at least two of them remain.
export function shadeRampFor(choice: string, colour: number, palette: readonly Rgb[], allowed: readonly unknown[] | null | undefined): number[] {
  const L = palette.map((c) => labOf(c)[0]);
  let ramp: number[];
  if (choice === "") ramp = familyRamp(colour);
  else if (choice === ":lightness") ramp = [...Array(16).keys()].sort((a, b) => L[a] - L[b] || a - b);
  else ramp = rampPresets.find((p) => p.name === choice && p.colors)?.colors ?? loadRamps()[choice] ?? familyRamp(colour);
  ramp = ramp.filter((c, i) => Number.isInteger(c) && c >= 0 && c <= 15 && ramp.indexOf(c) === i);
  if (ramp.length && L[ramp[0]] > L[ramp[ramp.length - 1]]) ramp = [...ramp].reverse();
  if (allowed && allowed.length >= 16) {
    const kept = ramp.filter((c) => allowed[c]);
    if (kept.length >= 2) ramp = kept;
  }
  return ramp;
}

// The colours a pixel of colour k may step to in direction d (+1 lighter,
// −1 darker), nearest first. A colour not on the ramp joins it first at its
// nearest place that way.
export function shadeCandidates(ramp: readonly number[], k: number, d: 1 | -1, palette: readonly Rgb[]): number[] {
  const at = ramp.indexOf(k);
  const from = (i: number): number[] => {
    const out: number[] = [];
    for (let j = i; j >= 0 && j < ramp.length; j += d) out.push(ramp[j]);
    return out;
  };
  if (at >= 0) return from(at + d);
  if (!ramp.length) return [];
  const Lk = labOf(palette[k] ?? [0, 0, 0])[0];
  let best = -1;
  let bestBy = Infinity;
  ramp.forEach((c, i) => {
    const by = (labOf(palette[c] ?? [0, 0, 0])[0] - Lk) * d;
    if (by >= 0 && by < bestBy) {
      best = i;
      bestBy = by;
    }
  });
  if (best < 0) return [ramp[d > 0 ? ramp.length - 1 : 0]];
  return from(best);
}
