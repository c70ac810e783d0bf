// The CRT settings: the C64 chip and border and the TV's signal options,
// which the back end needs for the signal, and the tube's options, which only
// the page's renderer uses. Kept in local storage so that a restart and the
// preview window see the same television.

import { createStore } from "zustand/vanilla";
import { tubeDefaults } from "./crtMath";

export const CRT_KEY = "zentaril.crt";

export type Vic = "6569" | "6567r8" | "6567r56a";
export type Connection = "composite" | "yc" | "rgb";
export type MaskKind = "slot" | "aperture" | "shadow" | "none";
export type Crawl = "animated" | "averaged" | "still";

export interface CrtSettings {
  vic: Vic;
  connection: Connection;
  decoder: "notch" | "comb";
  chroma: "tv" | "iq";
  delayLine: boolean;
  phaseError: number;
  saturation: number;
  brightness: number;
  contrast: number;
  border: number;
  mask: MaskKind;
  maskStrength: number;
  maskPitch: number;
  beam: number;
  glow: number;
  gamma: number;
  overscan: number;
  crawl: Crawl;
}

export const CRT_DEFAULTS: Readonly<CrtSettings> = Object.freeze({
  vic: "6569",
  connection: "composite",
  decoder: "notch",
  chroma: "tv",
  delayLine: true,
  phaseError: 0,
  saturation: 1,
  brightness: 0,
  contrast: 1,
  border: 14,
  // The tube's defaults are the renderer's own.
  mask: tubeDefaults.mask as MaskKind,
  maskStrength: tubeDefaults.maskStrength,
  maskPitch: tubeDefaults.maskPitch,
  beam: tubeDefaults.beam,
  glow: tubeDefaults.glow,
  gamma: tubeDefaults.gamma,
  overscan: tubeDefaults.overscan,
  crawl: "animated",
});

export interface TvSet {
  id: string;
  name: string;
  set: Partial<CrtSettings>;
}

export const TV_SETS: readonly TvSet[] = [
  { id: "tv", name: "TV (composite)", set: { connection: "composite", decoder: "notch", mask: "slot", maskStrength: 0.3, maskPitch: 1.15 } },
  { id: "comb", name: "TV with comb filter (NTSC)", set: { connection: "composite", decoder: "comb", mask: "shadow", maskStrength: 0.3, maskPitch: 1.15 } },
  { id: "monitor", name: "Monitor (S-Video, 1702-style)", set: { connection: "yc", decoder: "notch", mask: "slot", maskStrength: 0.3, maskPitch: 1.6 } },
  { id: "rgb", name: "Clean RGB (reference)", set: { connection: "rgb", decoder: "notch", mask: "none", maskStrength: 0.3, maskPitch: 1.6 } },
];

// The first set whose every value the settings hold exactly, else "custom".
export function currentSet(s: CrtSettings): string {
  for (const tv of TV_SETS) {
    if ((Object.keys(tv.set) as (keyof CrtSettings)[]).every((k) => s[k] === tv.set[k])) return tv.id;
  }
  return "custom";
}

// The fields that go to the back end with "crt_signal": a change of any of
// them needs a new signal, the others only a redraw.
export function signalKey(s: CrtSettings): string {
  return [s.vic, s.connection, s.decoder, s.chroma, s.delayLine, s.phaseError, s.saturation, s.brightness, s.contrast, s.border].join("|");
}

export function signalArgs(s: CrtSettings): Record<string, unknown> {
  return {
    vic: s.vic,
    border: s.border,
    options: {
      connection: s.connection,
      decoder: s.decoder,
      chroma: s.chroma,
      delayLine: s.delayLine,
      phaseError: s.phaseError,
      saturation: s.saturation,
      brightness: s.brightness,
      contrast: s.contrast,
    },
  };
}

function readStored(): Record<string, unknown> {
  try {
    const text = typeof localStorage !== "undefined" ? localStorage.getItem(CRT_KEY) : null;
    if (text === null) return {};
    const v = JSON.parse(text);
    return v && typeof v === "object" && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

// The stored object laid over the defaults; the store checks no ranges (the
// back end clamps what it is sent).
export function loadCrt(): CrtSettings {
  const out: Record<string, unknown> = { ...CRT_DEFAULTS };
  const stored = readStored();
  for (const k of Object.keys(CRT_DEFAULTS)) if (k in stored) out[k] = stored[k];
  return out as unknown as CrtSettings;
}

export interface CrtState extends CrtSettings {
  update: (patch: Partial<CrtSettings>) => void;
  reset: () => void;
}

export const crtStore = createStore<CrtState>()((set, get) => ({
  ...loadCrt(),
  // Only fields that were ever changed are stored: the patch goes over what
  // storage holds now (another window may have written since this one read).
  update: (patch) => {
    set(patch);
    try {
      localStorage.setItem(CRT_KEY, JSON.stringify({ ...readStored(), ...patch }));
    } catch {
      // Not stored: the settings hold for this run.
    }
  },
  reset: () => get().update({ ...CRT_DEFAULTS }),
}));

export function crtSettings(): CrtSettings {
  const { update: _u, reset: _r, ...s } = crtStore.getState();
  return s;
}

// Another window of the program changed the settings: take them over.
if (typeof window !== "undefined") {
  window.addEventListener("storage", (e) => {
    if (e.key === CRT_KEY || e.key === null) crtStore.setState(loadCrt());
  });
}
