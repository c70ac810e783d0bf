// The operations behind the menu commands that act on the picture as a
// whole or on the canvas: running the picture in VICE or on a C64 Ultimate,
// recolouring clashing cells, removing the source picture, the pixel aspect,
// zooming and the cell-limit modes, with the availability tests and texts
// that many commands share. The run preferences live here too.

import { askChoice, askConfirm } from "../app/askStore";
import { formatInfo, mainStore, placePending } from "../app/mainStore";
import { toolsStore, type CellMode } from "../app/toolsStore";
import { callBackend, enqueue } from "../app/transport";
import { canvasBus } from "../canvas/canvasBus";
import { currentTool } from "../canvas/tools";
import { deviceRatio } from "../canvas/viewFit";
import { nextZoom, zoomLabel, zoomSteps } from "../canvas/zoom";
import { cellLimits } from "../paint/cellRules";
import { clashQuestionPending, resolveClashQuestion } from "../paint/paintEngine";

export const RUN_KEY = "zentaril.run";

export interface RunPrefs {
  vice: string;
  ntsc: boolean;
  host: string;
}

const RUN_DEFAULTS: RunPrefs = { vice: "", ntsc: false, host: "" };

export function readRunPrefs(): RunPrefs {
  try {
    const v = JSON.parse(localStorage.getItem(RUN_KEY) ?? "{}");
    return v && typeof v === "object" && !Array.isArray(v) ? { ...RUN_DEFAULTS, ...v } : { ...RUN_DEFAULTS };
  } catch {
    return { ...RUN_DEFAULTS };
  }
}

export function writeRunPrefs(partial: Partial<RunPrefs>): void {
  try {
    localStorage.setItem(RUN_KEY, JSON.stringify({ ...readRunPrefs(), ...partial }));
  } catch {
    // Not stored: the change still holds for this run's listeners.
  }
  window.dispatchEvent(new Event("zentaril-runprefs"));
}

// ---------------------------------------------------------------- tests

export function hasPicture(): boolean {
  return mainStore.getState().pic !== null;
}

export function hasSelection(): boolean {
  const sel = toolsStore.getState().sel;
  return sel.mask !== null || sel.float !== null;
}

export function floating(): boolean {
  return toolsStore.getState().sel.float !== null;
}

function format(): string | undefined {
  return mainStore.getState().doc?.settings?.format;
}

export function isTurboFormat(): boolean {
  return !!formatInfo(format())?.raced;
}

export function isSuperCpuFormat(): boolean {
  return formatInfo(format())?.group === "supercpu";
}

export function hasCellLimits(): boolean {
  return cellLimits(mainStore.getState().pic) !== null;
}

const CHARACTER_FORMATS = new Set(["hireschars", "mcchars", "ecmchars"]);

export function charsOnlyOverflow(): boolean {
  const report = mainStore.getState().pic?.report;
  return CHARACTER_FORMATS.has(format() ?? "") && report?.kind === "chars" && Number(report.clashes) === 0;
}

export function needsSelection(text?: string): string | undefined {
  if (hasSelection()) return text;
  return hasPicture() ? "Select something first (Ctrl+A selects everything)" : "Open or start a picture first";
}

export function needsFloatingPiece(text?: string): string | undefined {
  return floating() ? text : "No floating piece: paste one, or drag the selection with the Move tool";
}

export function toolBusy(): boolean {
  return !!currentTool().busy?.();
}

// A synthetic Escape that the shortcut handler leaves alone: the canvas
// takes it and calls its drag off.
export const SYNTHETIC_ESCAPE = "zentarilSynthetic";

export function sendEscape(): void {
  const e = new KeyboardEvent("keydown", { key: "Escape", code: "Escape", bubbles: true, cancelable: true });
  (e as any)[SYNTHETIC_ESCAPE] = true;
  window.dispatchEvent(e);
}

export function escapeTool(): void {
  const e = new KeyboardEvent("keydown", { key: "Escape", code: "Escape", bubbles: true, cancelable: true });
  currentTool().onKey?.(e);
}

export function dragging(): boolean {
  return canvasBus.dragging;
}

export function previewFlag(key: "open" | "poppedOut"): boolean {
  try {
    const v = JSON.parse(localStorage.getItem("zentaril.preview") ?? "{}");
    return !!(v && v[key] === true);
  } catch {
    return false;
  }
}

// ---------------------------------------------------------------- running

export async function runInVice(): Promise<void> {
  const st = mainStore.getState();
  const f = formatInfo(format());
  if (f?.raced) {
    st.say(`${f.name} needs a C64 Ultimate or Ultimate 64 in turbo mode: VICE can't show it. Use Run ▸ On C64 Ultimate.`, "error");
    return;
  }
  await placePending();
  st.say("Starting the picture in VICE…");
  const prefs = readRunPrefs();
  try {
    const r = await enqueue(() => callBackend("run_vice", { ntsc: !!prefs.ntsc, vice: prefs.vice ? prefs.vice : null }));
    const name = r.json?.machine === "xscpu64" ? "VICE's SuperCPU emulator (xscpu64)" : "VICE";
    const how = String(r.json?.how ?? "");
    mainStore.getState().say(how.startsWith("Launched") ? `${name} is starting with the picture (its window opens in the background).` : `Sent to ${name}.`);
  } catch (e) {
    // The back end speaks of "the settings"; the page's dialog for VICE's
    // path is called Preferences, so the user is sent there by its name.
    const text = (e instanceof Error ? e.message : String(e)).replace(
      "set VICE's path in the settings",
      "set VICE's path in File ▸ Preferences",
    );
    mainStore.getState().say("VICE: " + text, "error");
  }
}

export async function runOnUltimate(): Promise<void> {
  const st = mainStore.getState();
  if (isSuperCpuFormat()) {
    st.say("This picture needs a SuperCPU: the C64 Ultimate has none. Use Run ▸ In VICE (xscpu64).", "error");
    return;
  }
  const host = readRunPrefs().host.trim();
  if (!host) {
    st.say("Set your C64 Ultimate's address first (File ▸ Preferences).", "error");
    window.dispatchEvent(new Event("zentaril-prefs"));
    return;
  }
  await placePending();
  st.say(`Sending the picture to the Ultimate at ${host}…`);
  try {
    await enqueue(() => callBackend("run_ultimate", { host }));
    const turbo = isTurboFormat()
      ? " It needs Turbo Control set to the turbo registers; the picture appears after a few seconds' turbo hold."
      : "";
    mainStore.getState().say(`Running on the Ultimate at ${host}.${turbo}`);
  } catch (e) {
    mainStore.getState().say("Ultimate: " + (e instanceof Error ? e.message : String(e)), "error");
  }
}

export async function confirmRunOnUltimate(): Promise<void> {
  const host = readRunPrefs().host.trim();
  if (!host) return runOnUltimate();
  const yes = await askConfirm({
    title: "Run on the C64 Ultimate?",
    text: `This resets the C64 Ultimate at ${host} and runs the picture. Whatever it is running now stops.`,
    ok: "Reset and run",
    danger: true,
  });
  if (yes) await runOnUltimate();
}

// ---------------------------------------------------------------- picture

export async function recolorClashes(): Promise<boolean> {
  if (clashQuestionPending()) resolveClashQuestion("keep");
  return mainStore.getState().apply("recolor_clashes");
}

export async function askRemoveSource(): Promise<void> {
  const doc = mainStore.getState().doc;
  if (!doc?.source) return;
  const s = doc.settings ?? {};
  let freeze = false;
  if (doc.edits < (Number(s.w) || 0) * (Number(s.h) || 0)) {
    const answer = await askChoice({
      title: "Remove the source picture?",
      text: "The conversion goes, and the picture keeps only your hand edits. Freeze and remove keeps the conversion as hand edits first.",
      ok: "Remove",
      alt: "Freeze and remove",
      danger: true,
    });
    if (answer === false) return;
    freeze = answer === "alt";
  }
  if (await mainStore.getState().apply("remove_source", { freeze })) {
    mainStore.getState().say("Removed the source picture. Undo (Ctrl+Z) brings it back.", "info", true);
  }
}

export function setPixelAspect(aspect: "square" | "pal" | "ntsc"): void {
  mainStore.getState().updateSettings((s) => {
    s.frame = { ...(s.frame ?? {}), aspect };
  }, "Pixel aspect: " + (aspect === "square" ? "square" : aspect.toUpperCase()));
}

export function zoomBy(direction: 1 | -1): void {
  const st = mainStore.getState();
  if (st.view === "crt") {
    window.dispatchEvent(new CustomEvent("zentaril-crt-zoom", { detail: direction }));
    return;
  }
  const z = nextZoom(st.zoom, direction, deviceRatio());
  const k = z / st.zoom;
  st.set({ zoom: z, fit: false, pan: [st.pan[0] * k, st.pan[1] * k] });
}

export function actualPixelsZoom(ratio = deviceRatio()): number {
  let best = 2;
  let dist = Infinity;
  for (const z of zoomSteps(ratio)) {
    const d = Math.abs(z - 2);
    if (d < dist - 1e-9) {
      best = z;
      dist = d;
    }
  }
  return best;
}

export function actualPixelsTitle(): string {
  return `Actual pixels (${zoomLabel(actualPixelsZoom())})`;
}

export const CELL_MODES: { mode: CellMode; label: string; tip: string }[] = [
  {
    mode: "recolor",
    label: "Recolor cells",
    tip: "A color a full cell can’t take replaces the cell color that loses least; its pixels take their nearest remaining color. Fills, gradients, stamps, text and pastes: each cell keeps the colors that lose least, every pixel its nearest color the cell can have. Pixels outside the selection stay as they are",
  },
  { mode: "keep", label: "Keep cell colors", tip: "A pixel that would give its cell one color too many is left out" },
  { mode: "allow", label: "Allow clashes", tip: "Paint anything; cells with too many colors are outlined red and recolored on export" },
];
