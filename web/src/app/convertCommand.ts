// The zentaril-convert command line that gives other pictures the current
// settings and the chosen export, for a user who wants "the same for the
// next fifty": the format first (the converter resets the size with it, as
// the Format list does), then one --set for every setting that differs from
// what a new picture starts from, then the export and its options.

import type { Settings } from "./types";

export interface ConvertExport {
  target: string;
  // The export's options, as the dialog sends them.
  scale?: number;
  aspect?: string;
  asm?: string;
  // A program unpacked (false); packed is the converter's default.
  pack?: boolean;
  // The tune the viewer plays, by its file's name, and its song.
  sid?: string;
  song?: number;
}

export interface ConvertCommandInput {
  settings: Settings;
  // The settings a new picture starts from (the catalogue's defaults).
  defaults: Settings;
  // A preset chosen for new pictures stands between the defaults and what
  // the command sets, so then every setting is given.
  presetForNew: boolean;
  // The format's size is the user's to choose.
  freeSize: boolean;
  // The page refines the picture once the user pauses.
  autoRefine: boolean;
  exp: ConvertExport;
  // Where the files go and what is converted.
  out: string;
  inputs: string;
}

// One word of a POSIX shell: as it stands when it holds only characters no
// shell treats specially, else in single quotes.
export function shellWord(text: string): string {
  if (text !== "" && /^[A-Za-z0-9_./:=,+@%-]+$/.test(text)) return text;
  return "'" + text.replace(/'/g, "'\\''") + "'";
}

function same(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

function isObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

// The changes from `base` to `value` as key paths and values, down to the
// leaves; an object that lost a key its base has is given whole.
function changes(path: string[], value: unknown, base: unknown, out: [string, unknown][]): void {
  if (same(value, base)) return;
  if (isObject(value) && isObject(base) && Object.keys(base).every((k) => k in value)) {
    for (const k of Object.keys(value).sort()) changes([...path, k], value[k], base[k], out);
    return;
  }
  out.push([path.join("."), value]);
}

// A number as short as it can be written while it reads back as the same
// value: the back end keeps most settings in single precision, so 0.8 is
// 0.800000011920929 in its reply and the same 0.8 again once read.
function shortNumber(v: number): string {
  if (Number.isInteger(v) || Math.fround(v) !== v) return JSON.stringify(v);
  for (let digits = 1; digits <= 9; digits++) {
    const text = String(Number(v.toPrecision(digits)));
    if (Math.fround(Number(text)) === v) return text;
  }
  return JSON.stringify(v);
}

function jsonText(value: unknown): string {
  if (typeof value === "number") return shortNumber(value);
  if (Array.isArray(value)) return "[" + value.map(jsonText).join(",") + "]";
  if (isObject(value)) return "{" + Object.keys(value).map((k) => JSON.stringify(k) + ":" + jsonText(value[k])).join(",") + "}";
  return JSON.stringify(value);
}

// A --set value: JSON, except a text that doesn't read as JSON, which the
// converter takes as the text itself.
function setValue(value: unknown): string {
  if (typeof value === "string") {
    try {
      JSON.parse(value);
    } catch {
      return value;
    }
  }
  return jsonText(value);
}

// The settings keys the command gives by options of their own or not at all.
const OWN_OPTIONS = new Set(["format", "w", "h"]);

export function convertCommand(input: ConvertCommandInput): string {
  const { settings } = input;
  const words = ["zentaril-convert", "--format", shellWord(String(settings.format ?? "koala"))];
  if (!input.autoRefine && settings.quality !== "best") words.push("--quality", "fast");
  const sets: [string, unknown][] = [];
  for (const key of Object.keys(settings).sort()) {
    if (OWN_OPTIONS.has(key)) continue;
    if (input.presetForNew) sets.push([key, settings[key]]);
    else changes([key], settings[key], input.defaults[key], sets);
  }
  if (input.freeSize) sets.push(["w", settings.w], ["h", settings.h]);
  for (const [key, value] of sets) words.push("--set", shellWord(`${key}=${setValue(value)}`));
  const e = input.exp;
  words.push("--to", shellWord(e.target));
  if (e.scale !== undefined) words.push("--scale", String(e.scale));
  if (e.aspect !== undefined) words.push("--aspect", shellWord(e.aspect));
  if (e.asm !== undefined) words.push("--asm", shellWord(e.asm));
  if (e.pack === false) words.push("--no-pack");
  if (e.sid !== undefined) {
    words.push("--sid", shellWord(e.sid));
    if (e.song !== undefined) words.push("--song", String(e.song));
  }
  words.push("-o", shellWord(input.out), input.inputs);
  return words.join(" ");
}
