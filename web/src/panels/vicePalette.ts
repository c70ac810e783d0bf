// VICE palette files (.vpl): a text file with one colour a line as three
// hexadecimal numbers (red, green, blue), "#" starting a comment. The file
// names of loaded palettes are remembered under their colours, so the
// palette select can name them again.

import { mainStore } from "../app/mainStore";
import type { Rgb } from "../app/types";
import { chooseFile } from "./openSource";

const NAMES_KEY = "zentaril.paletteNames";
const MAX_NAMES = 30;

export type VplResult = { ok: true; rgb: Rgb[] } | { ok: false; error: string };

const HEX = /^[0-9a-fA-F]+$/;

export function parseVicePalette(name: string, text: string): VplResult {
  const head = text.slice(0, 512);
  for (let i = 0; i < head.length; i++) {
    const c = head.charCodeAt(i);
    if ((c >= 0 && c <= 8) || (c >= 14 && c <= 31)) return { ok: false, error: notText(name) };
  }
  if (text.startsWith("\uFFFDPNG")) return { ok: false, error: notText(name) };
  const rgb: Rgb[] = [];
  for (const raw of text.split(/\r?\n/)) {
    const hash = raw.indexOf("#");
    const line = (hash >= 0 ? raw.slice(0, hash) : raw).trim();
    if (line === "") continue;
    const words = line.split(/\s+/);
    const nums = words.slice(0, 3).map((w) => (HEX.test(w) ? parseInt(w, 16) : NaN));
    if (words.length < 3 || nums.some((n) => !Number.isFinite(n) || n < 0 || n > 255)) {
      return { ok: false, error: `${name} isn't a VICE palette file (a line reads "${line.slice(0, 30)}").` };
    }
    rgb.push([nums[0], nums[1], nums[2]]);
  }
  if (rgb.length !== 16) return { ok: false, error: `${name} has ${rgb.length} colors; a C64 palette has 16.` };
  return { ok: true, rgb };
}

function notText(name: string): string {
  return `${name} isn't a VICE palette file (it isn't text: a .vpl has a line "RR GG BB" for each of the 16 colors).`;
}

export function paletteNames(): Record<string, string> {
  try {
    const v = JSON.parse(localStorage.getItem(NAMES_KEY) ?? "{}");
    return v && typeof v === "object" && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

// Remembers a file name under its colours: the 30 newest palettes by when
// they were first stored, a palette stored before keeping its place.
export function rememberPaletteName(rgb: Rgb[], name: string): void {
  const names = paletteNames();
  names[JSON.stringify(rgb)] = name;
  const keys = Object.keys(names);
  const kept: Record<string, string> = {};
  for (const k of keys.slice(Math.max(0, keys.length - MAX_NAMES))) kept[k] = names[k];
  try {
    localStorage.setItem(NAMES_KEY, JSON.stringify(kept));
  } catch {
    // Names are simply not remembered.
  }
}

export function paletteName(rgb: unknown): string | null {
  const n = paletteNames()[JSON.stringify(rgb)];
  return typeof n === "string" ? n : null;
}

// Asks for a file and reads it; a bad file is reported on the message line.
export async function loadVicePalette(): Promise<Rgb[] | null> {
  const file = await chooseFile(".vpl,text/plain");
  if (!file) return null;
  const r = parseVicePalette(file.name, await file.text());
  if (!r.ok) {
    mainStore.getState().say(r.error, "error");
    return null;
  }
  rememberPaletteName(r.rgb, file.name);
  return r.rgb;
}
