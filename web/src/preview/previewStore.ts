// The preview's settings, shared by the floating panel and the popped-out
// window through local storage, and the sizes it can take: how many device
// rows a C64 line gets, what fits the room, and the CRT TV's 4:3 sizes.

import { createStore } from "zustand/vanilla";

export const PREVIEW_KEY = "zentaril.preview";

export type PreviewMode = "sharp" | "display" | "crt";
export type PreviewShape = "framed" | "pal" | "ntsc" | "square";

export interface PreviewSettings {
  open: boolean;
  x: number;
  y: number;
  scale: number;
  winScale: number;
  mode: PreviewMode;
  shape: PreviewShape;
  border: boolean;
  poppedOut: boolean;
  scan: number;
  soft: number;
  v: number;
}

export const PREVIEW_DEFAULTS: Readonly<PreviewSettings> = Object.freeze({
  open: false,
  x: 16,
  y: 16,
  scale: 0,
  winScale: 0,
  mode: "sharp",
  shape: "framed",
  border: true,
  poppedOut: false,
  scan: 0.45,
  soft: 0,
  v: 2,
});

export interface Look {
  id: string;
  name: string;
  short: string;
  scan: number;
  soft: number;
  title: string;
}

export const PREVIEW_LOOKS: readonly Look[] = [
  {
    id: "hdmi",
    name: "C64 Ultimate over HDMI, scan lines on",
    short: "Ultimate HDMI",
    scan: 0.45,
    soft: 0,
    title: "An approximation of a C64 Ultimate / Ultimate 64 on a flat screen over HDMI with its Scan lines setting on: sharp pixels, darkened gaps between the lines",
  },
  {
    id: "vice",
    name: "VICE's CRT emulation render filter",
    short: "VICE filter",
    scan: 0.33,
    soft: 0.5,
    title: "Close to VICE's default render filter: scan-line gaps at about two thirds of the line's brightness, some blur along each line",
  },
  { id: "light", name: "Light scan lines", short: "Light scan lines", scan: 0.18, soft: 0.15, title: "A gentle scan-line pattern" },
  {
    id: "sharp",
    name: "No scan lines",
    short: "No scan lines",
    scan: 0,
    soft: 0,
    title: "An Ultimate over HDMI with scan lines off, or VICE without a render filter: square, sharp pixels",
  },
];

export function currentLook(scan: number, soft: number): Look | null {
  return PREVIEW_LOOKS.find((l) => Math.abs(l.scan - scan) <= 0.005 && Math.abs(l.soft - soft) <= 0.005) ?? null;
}

export const ASPECTS: Record<string, number> = { square: 1, pal: 0.9365, ntsc: 0.75 };

// The pixel aspect of a shape; "framed" follows the picture's frame.
export function shapeAspect(shape: PreviewShape, frameAspect: string | undefined): number {
  if (shape === "framed") return ASPECTS[frameAspect ?? "square"] ?? 1;
  return ASPECTS[shape] ?? 1;
}

export interface PictureSize {
  w: number;
  h: number;
  px: [number, number];
}

export interface Layout {
  sw: number;
  sh: number;
  px0: number;
  py0: number;
  C: number;
  R: number;
  cssW: number;
  cssH: number;
}

const roundHalfUp = (v: number) => Math.floor(v + 0.5);

export function layout(pic: PictureSize, aspect: number, rows: number, border: boolean, dpr: number): Layout {
  const pw = pic.w * pic.px[0];
  const ph = pic.h * pic.px[1];
  const sw = border ? Math.max(pw, 320) + 64 : pw;
  const sh = border ? Math.max(ph, 200) + 72 : ph;
  const R = Math.max(1, roundHalfUp(rows));
  const C = Math.max(1, roundHalfUp(R * aspect));
  return { sw, sh, px0: roundHalfUp((sw - pw) / 2), py0: roundHalfUp((sh - ph) / 2), C, R, cssW: (sw * C) / dpr, cssH: (sh * R) / dpr };
}

export interface Room {
  w: number;
  h: number;
}

export const fitsRoom = (l: { cssW: number; cssH: number }, room: Room) => l.cssW <= room.w && l.cssH <= room.h;

export function fitScale(pic: PictureSize, aspect: number, border: boolean, room: Room, dpr: number): number {
  for (let r = 16; r >= 2; r--) if (fitsRoom(layout(pic, aspect, r, border, dpr), room)) return r;
  return 1;
}

export function rowSteps(dpr: number): number[] {
  const out = new Set<number>();
  for (const k of [1, 2, 3, 4]) out.add(Math.max(1, roundHalfUp(k * dpr)));
  if (dpr < 2) out.add(2);
  return [...out].sort((a, b) => a - b);
}

export function snapRows(stored: number, dpr: number): number {
  if (!stored) return 0;
  let best = 0;
  let bestD = Infinity;
  for (const r of rowSteps(dpr)) {
    const d = Math.abs(r - stored);
    if (d < bestD) {
      best = r;
      bestD = d;
    }
  }
  return best;
}

export function shownRows(chosen: number, fits: (rows: number) => boolean, auto: number, fallback: number): number {
  if (!chosen) return auto;
  return fits(chosen) ? chosen : fallback;
}

export function tubeAt(pic: PictureSize, rows: number, dpr: number): { w: number; h: number } {
  const h = layout(pic, 1, rows, true, dpr).cssH;
  return { w: (h * 4) / 3, h };
}

export function tubeFit(room: Room, least = 0, test: (h: number) => boolean = () => true): { w: number; h: number } {
  const max = Math.floor(Math.min(room.h, (room.w * 3) / 4));
  let h = max;
  while (h > least && !test(h)) h--;
  h = Math.max(least, Math.max(1, Math.min(h, max)));
  return { w: (h * 4) / 3, h };
}

export function sizeLabel(rows: number, dpr: number): string {
  return String(Math.round((rows / dpr) * 10) / 10) + "×";
}

function readStored(): Record<string, unknown> | null {
  try {
    const text = typeof localStorage !== "undefined" ? localStorage.getItem(PREVIEW_KEY) : null;
    if (text === null) return null;
    const v = JSON.parse(text);
    return v && typeof v === "object" && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

function write(obj: Record<string, unknown>): void {
  try {
    localStorage.setItem(PREVIEW_KEY, JSON.stringify(obj));
  } catch {
    // Not stored: the settings hold for this run.
  }
}

// The stored object over the defaults. An older stored form (no version 2)
// measured its sizes otherwise: they go back to Fit, and the object is
// written back in the new form.
export function loadPreview(): PreviewSettings {
  const stored = readStored();
  const out: Record<string, unknown> = { ...PREVIEW_DEFAULTS };
  if (!stored) return out as unknown as PreviewSettings;
  for (const k of Object.keys(PREVIEW_DEFAULTS)) if (k in stored) out[k] = stored[k];
  if (out.mode === "pixels") out.mode = "sharp";
  if (stored.v !== 2 && Object.keys(stored).length > 0) {
    out.scale = 0;
    out.winScale = 0;
    out.v = 2;
    write({ ...stored, scale: 0, winScale: 0, v: 2 });
  }
  return out as unknown as PreviewSettings;
}

export interface PreviewState extends PreviewSettings {
  set: (patch: Partial<PreviewSettings>) => void;
}

export const usePreview = createStore<PreviewState>()((set) => ({
  ...loadPreview(),
  set: (patch) => {
    set(patch);
    write({ ...(readStored() ?? {}), ...patch, v: 2 });
  },
}));

if (typeof window !== "undefined") {
  window.addEventListener("storage", (e) => {
    if (e.key === PREVIEW_KEY || e.key === null) usePreview.setState(loadPreview());
  });
}
