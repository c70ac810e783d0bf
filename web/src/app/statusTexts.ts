// The short texts of the status bar, built from the last render: where the
// pointer is on the C64 screen, how many cells clash and why, the sprites
// in use and the viewer's raster time; the list of recent notes; and the
// rule by which status items give way when the bar is too narrow.

import type { PictureRecord } from "./types";

export const NOTES_LIMIT = 8;

const count = (n: number) => n.toLocaleString("en-US");
export const plural = (n: number, word: string) => `${count(n)} ${word}${n === 1 ? "" : "s"}`;

export function share(part: number, whole: number): string {
  if (!whole) return "0.0%";
  return ((100 * part) / whole).toFixed(1) + "%";
}

// ---------------------------------------------------------------- screen

export interface ScreenPlace {
  top: number;
  left: number;
}

export function screenOf(pic: Pick<PictureRecord, "screen" | "frame" | "px">): ScreenPlace {
  if (pic.screen) return pic.screen;
  return { top: 51, left: (pic.frame?.band ?? 0) * pic.px[0] };
}

export const rasterLineOf = (s: ScreenPlace, pic: Pick<PictureRecord, "px">, row: number) => s.top + row * pic.px[1];
export const charColumnOf = (s: ScreenPlace, pic: Pick<PictureRecord, "px">, x: number) => Math.floor((s.left + x * pic.px[0]) / 8);
export const charRowOf = (line: number) => Math.floor((line - 51) / 8);
export const hexText = (n: number) => "$" + n.toString(16).toUpperCase().padStart(2, "0");

export function screenPositionText(pic: Pick<PictureRecord, "screen" | "frame" | "px">, x: number, y: number): string {
  const s = screenOf(pic);
  const col = charColumnOf(s, pic, x);
  const line = rasterLineOf(s, pic, y);
  const where = col >= 0 && col <= 39 ? `col ${col}` : "border";
  return `${where}, row ${charRowOf(line)} · line ${line} ${hexText(line)}`;
}

// ---------------------------------------------------------------- clashes

const CHARACTER_FORMATS = new Set(["hireschars", "mcchars", "ecmchars"]);
const CELL_PAINT_FORMATS = new Set(["koalaspr", "hiresspr", "hiresfli", "koalafli", "koalascpu", "drazlace", "mci"]);

export function clashText(format: string | undefined, n: number, report: any): string {
  if (format === "ecm") return plural(n, "cell") + " don't fit the charset";
  if (CHARACTER_FORMATS.has(format ?? "")) {
    if (report && report.kind === "chars") {
      const c = Number(report.clashes) || 0;
      const o = Number(report.overflow) || 0;
      const parts: string[] = [];
      if (c > 0) parts.push(plural(c, "cell") + " can't show as painted");
      if (o > 0) parts.push(plural(o, "cell") + " don't fit the charset");
      return parts.length ? parts.join(", ") : plural(n, "cell") + " can't show as painted";
    }
    return plural(n, "cell") + " can't show as painted or don't fit the charset";
  }
  if (format === "sprites") return plural(n, "sprite") + " with colors their roles can't show";
  if (CELL_PAINT_FORMATS.has(format ?? "")) return plural(n, "cell") + " can't show as painted";
  return `${count(n)} color clash${n === 1 ? "" : "es"}`;
}

// ---------------------------------------------------------------- sprites

export interface SpriteUsage {
  hardware: number;
  placed: number;
  most: number;
  roles: string[];
  bands: [number, number, number][];
}

export function spriteUseText(u: SpriteUsage): string {
  const base = `${u.hardware} sprite${u.hardware === 1 ? "" : "s"}`;
  return u.placed > u.hardware ? `${base} · ${u.placed} placed` : base;
}

export function spriteUseTooltip(u: SpriteUsage): string {
  const multiplexed = u.placed > u.hardware;
  const lines = [
    `${u.hardware} of the 8 hardware sprites` +
      (multiplexed ? `, placed ${u.placed} times: multiplexed (used again down the screen)` : ""),
    ...(u.roles ?? []).map((r) => "· " + r),
    `Most on one line: ${u.most}`,
  ];
  const bands = u.bands ?? [];
  if (multiplexed && bands.length > 0) {
    lines.push("Sprites on each line (the picture’s lines):");
    for (const [a, b, n] of bands.slice(0, 12)) lines.push(`  ${a === b ? a : `${a}–${b}`}: ${n}`);
    if (bands.length > 12) lines.push(`  … ${bands.length - 12} more bands`);
  }
  return lines.join("\n");
}

// ---------------------------------------------------------------- raster

export interface FrameCycles {
  frame: number;
  kernel: number;
  left: number;
  vic?: number | null;
}

export interface FrameUsage {
  clock: string;
  per_phi2: number;
  pal: FrameCycles;
  ntsc: FrameCycles;
  whole: boolean;
  how: string;
}

export type RasterStd = "pal" | "ntsc" | "both";

export function rasterStandard(aspect: string | undefined, raced: boolean, viceNtsc: boolean): { std: RasterStd; why: string } {
  if (aspect === "pal" || aspect === "ntsc") return { std: aspect, why: `the picture’s ${aspect.toUpperCase()} pixel shape` };
  if (raced) return { std: "both", why: "the Ultimate runs either" };
  return viceNtsc ? { std: "ntsc", why: "VICE runs NTSC (Preferences)" } : { std: "pal", why: "VICE runs PAL (Preferences)" };
}

function rasterShare(u: FrameUsage, c: FrameCycles): string {
  return u.whole ? "100%" : share(c.kernel, c.frame);
}

export function rasterText(u: FrameUsage, std: RasterStd): string {
  if (std === "both") return `Raster ${rasterShare(u, u.pal)} PAL · ${rasterShare(u, u.ntsc)} NTSC`;
  return `Raster ${rasterShare(u, u[std])} ${std.toUpperCase()}`;
}

export function rasterTooltip(u: FrameUsage, shownFor: { std: RasterStd; why: string }): string {
  const per = Number(u.per_phi2) || 1;
  const unit = per === 1 ? "cycles" : per === 20 ? "SuperCPU cycles" : "turbo cycles";
  const lines = [
    `The viewer’s raster time (its display code, the kernel) at ${u.clock}` + (per > 1 && per !== 20 ? `, ${per} ${unit} a phi2 cycle:` : ":"),
  ];
  for (const [name, c] of [["PAL", u.pal], ["NTSC", u.ntsc]] as const) {
    lines.push(
      `${name}: ${count(c.kernel)} of ${count(c.frame)} ${unit} a frame (${share(c.kernel, c.frame)}); ${count(c.left)} left for other code (${share(c.left, c.frame)})`,
    );
  }
  if (u.pal.vic != null || u.ntsc.vic != null) {
    lines.push(`The VIC takes ${count(u.pal.vic ?? 0)} cycles a frame on PAL, ${count(u.ntsc.vic ?? 0)} on NTSC (badlines, sprite fetches).`);
  }
  if (u.whole) lines.push("The kernel holds the whole frame by construction.");
  if (u.how) lines.push(u.how);
  const what = shownFor.std === "both" ? `PAL and NTSC: ${shownFor.why}` : `${shownFor.std.toUpperCase()}: ${shownFor.why}`;
  lines.push(`Shown for ${what}.`);
  return lines.join("\n");
}

// The render's figures of the tune chosen for the viewer: its worst call on
// each standard beside the free cycles the viewer leaves, the interrupt's
// own cycles, and why the export would refuse it (null when it fits).
export interface TuneSide {
  worst: number;
  mean: number;
  period: number;
  left: number;
}

export interface TuneUsage {
  pal: TuneSide;
  ntsc: TuneSide;
  interrupt: number;
  fits: boolean;
  why: string | null;
}

export function tuneText(u: TuneUsage, std: RasterStd): string {
  const side = (name: "pal" | "ntsc") => `${count(u[name].worst)} of ${count(u[name].left)} ${name.toUpperCase()}`;
  const figures = std === "both" ? `${side("pal")} · ${side("ntsc")}` : side(std);
  return `${u.fits ? "" : "⚠ "}Tune ${figures}`;
}

export function tuneTooltip(u: TuneUsage): string {
  const lines = ["The tune’s play in the viewer, its worst call beside the free cycles the viewer leaves a frame:"];
  for (const [name, c] of [["PAL", u.pal], ["NTSC", u.ntsc]] as const) {
    const every = c.period ? `, a call every ${count(c.period)} cycles` : "";
    lines.push(
      `${name}: up to ${count(c.worst)} cycles a call (${count(c.worst + u.interrupt)} with its interrupt), ${count(c.mean)} on average${every}; ${count(c.left)} left by the viewer`,
    );
  }
  lines.push(u.fits ? "It fits: the export puts it into the viewer." : `The export refuses it: ${u.why}.`);
  return lines.join("\n");
}

// ---------------------------------------------------------------- notes

export interface Note {
  text: string;
  kind: "info" | "error";
  at: number;
}

export function addNote(notes: Note[], message: Note, limit = NOTES_LIMIT): Note[] {
  if (notes.length > 0 && notes[0].text === message.text && notes[0].kind === message.kind) return notes;
  return [message, ...notes.filter((n) => !(n.text === message.text && n.kind === message.kind))].slice(0, limit);
}

// ---------------------------------------------------------------- giving way

export interface StatusItem {
  key: string;
  width: number;
  rank: number;
}

export const STATUS_RANKS: Record<string, number> = { ms: 1, bg: 2, colors: 3, frame: 4, tune: 4, sprites: 5, edits: 6, format: 7, clash: 8 };
export const MESSAGE_RESERVE = 120;

export function itemsToHide(items: StatusItem[], room: number, gap: number): Set<string> {
  let total = items.reduce((s, it) => s + it.width + gap, 0);
  const hide = new Set<string>();
  const order = items.map((it, i) => ({ it, i })).sort((a, b) => a.it.rank - b.it.rank || a.i - b.i);
  for (const { it } of order) {
    if (total <= room) break;
    hide.add(it.key);
    total -= it.width + gap;
  }
  return hide;
}
