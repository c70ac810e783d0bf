// The dither methods a picture's own colours can be put into the allowed
// ones with (a pasted picture, an image stamp in its own colours), grouped
// as the user sees them.

import { ditherPatterns } from "./thresholds";

export interface DitherMethod {
  value: string;
  label: string;
  title: string;
}

export interface DitherMethodGroup {
  label: string;
  methods: DitherMethod[];
}

export const ditherMethodGroups: readonly DitherMethodGroup[] = [
  { label: "None", methods: [{ value: "nearest", label: "None (nearest color)", title: "Each pixel the nearest allowed color" }] },
  {
    label: "Error diffusion",
    methods: [
      { value: "floyd", label: "Floyd–Steinberg", title: "Error diffusion: the all-rounder" },
      { value: "atkinson", label: "Atkinson", title: "Error diffusion of 3/4 of the error: crisper, lights and darks clean (the Macintosh look)" },
      { value: "sierra", label: "Sierra", title: "Error diffusion over three lines: smooth" },
      { value: "sierra2", label: "Sierra two-row", title: "Error diffusion over two lines" },
      { value: "sierralite", label: "Sierra Lite", title: "Error diffusion to three neighbors: fast, a little grainy" },
      { value: "jjn", label: "Jarvis–Judice–Ninke", title: "Error diffusion over three lines: the smoothest, softest" },
      { value: "stucki", label: "Stucki", title: "Error diffusion over three lines, a little sharper than JJN" },
      { value: "burkes", label: "Burkes", title: "Error diffusion over two lines" },
    ],
  },
  {
    label: "Ordered (lines up with fills)",
    methods: ditherPatterns.filter((p) => p.value !== "checker").map((p) => ({ value: p.value, label: p.label, title: p.title })),
  },
];

const DIFFUSION = new Set(ditherMethodGroups[1].methods.map((m) => m.value));

export function isDiffusion(method: string): boolean {
  return DIFFUSION.has(method);
}

export function isOrderedMethod(method: string): boolean {
  return method !== "nearest" && !isDiffusion(method);
}

export function ditherMethodLabel(value: string): string {
  for (const g of ditherMethodGroups) for (const m of g.methods) if (m.value === value) return m.label;
  return value;
}
