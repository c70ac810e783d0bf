// Selections kept by name in the project, and the selection of the pixels
// where the source picture is see-through. The masks of saved selections
// stay in the back end (it maps one saved at another size or pixel shape to
// the same spot of the screen); the page holds only their list, from the
// document state. The Select menu and the Selections panel both run these.

import { askConfirm, askText } from "../app/askStore";
import { mainStore, onNewDocument } from "../app/mainStore";
import { toolsStore } from "../app/toolsStore";
import { showToast } from "../app/toastStore";
import { callBackend, enqueue } from "../app/transport";
import type { PictureRecord } from "../app/types";
import { CLEAR } from "./pieceOps";
import { combineSelection, currentMask, currentPiece, placePiece, SELECT_FIRST, seeThroughColour } from "./selection";
import { lastClickModifiers } from "./selectTools";

export type CombineMode = "new" | "add" | "sub" | "and";

export interface SavedSelection {
  name: string;
  w: number;
  h: number;
  px: [number, number];
}

export const COMBINE_KEYS_HINT =
  "Click: replace the selection. Shift-click: add to it. Alt-click: take it away. Shift+Alt-click: keep only what both have";

// The combine mode of a click's modifier keys.
export function keysCombineMode(shift: boolean, alt: boolean): CombineMode {
  if (shift && alt) return "and";
  if (shift) return "add";
  if (alt) return "sub";
  return "new";
}

// The mode of the latest click anywhere in the window (menu items pass on
// the keys they were clicked with).
export function lastClickMode(): CombineMode {
  return keysCombineMode(lastClickModifiers.shift, lastClickModifiers.alt);
}

function isPair(v: unknown): v is [number, number] {
  return Array.isArray(v) && v.length === 2 && v.every((n) => typeof n === "number" && Number.isFinite(n));
}

// The saved selections of the document state, in its order; entries that
// aren't selections are left out.
export function savedSelections(): SavedSelection[] {
  const list = mainStore.getState().doc?.selections;
  if (!Array.isArray(list)) return [];
  const out: SavedSelection[] = [];
  for (const e of list) {
    if (!e || typeof e !== "object") continue;
    const r = e as Record<string, unknown>;
    if (typeof r.name !== "string" || typeof r.w !== "number" || typeof r.h !== "number" || !isPair(r.px)) continue;
    out.push({ name: r.name, w: r.w, h: r.h, px: [r.px[0], r.px[1]] });
  }
  return out;
}

// Names compare trimmed and ignoring case.
export function sameSelectionName(a: string, b: string): boolean {
  return a.trim().toLowerCase() === b.trim().toLowerCase();
}

// Whether a selection was saved in a picture of another size or pixel shape
// (the back end then maps it to the same spot of the screen).
export function savedElsewhere(s: SavedSelection, pic: PictureRecord): boolean {
  return s.w !== pic.w || s.h !== pic.h || s.px[0] !== pic.px[0] || s.px[1] !== pic.px[1];
}

export function findSelection(name: string): SavedSelection | undefined {
  return savedSelections().find((s) => sameSelectionName(s.name, name));
}

// The first free "Selection {n}", counting up from the number saved + 1.
export function proposedSelectionName(): string {
  const list = savedSelections();
  for (let n = list.length + 1; ; n++) {
    const name = `Selection ${n}`;
    if (!list.some((s) => sameSelectionName(s.name, name))) return name;
  }
}

// The mask to save: the selection mask (when it fits the picture) with every
// shown pixel of the floating piece over it; null when nothing is marked.
export function maskToSave(pic: PictureRecord | null = mainStore.getState().pic): Uint8Array | null {
  if (!pic) return null;
  const { w, h } = pic;
  const out = new Uint8Array(w * h);
  let any = false;
  const mask = currentMask();
  if (mask && mask.length === out.length) {
    for (let i = 0; i < out.length; i++) {
      if (mask[i]) {
        out[i] = 1;
        any = true;
      }
    }
  }
  const f = currentPiece();
  if (f) {
    const clear = seeThroughColour();
    for (let y = 0; y < f.h; y++) {
      const py = f.y + y;
      if (py < 0 || py >= h) continue;
      for (let x = 0; x < f.w; x++) {
        const px = f.x + x;
        if (px < 0 || px >= w) continue;
        const v = f.pix[y * f.w + x];
        if (v === CLEAR || v === clear) continue;
        out[py * w + px] = 1;
        any = true;
      }
    }
  }
  return any ? out : null;
}

export function canSaveSelection(): boolean {
  const s = toolsStore.getState().sel;
  return mainStore.getState().pic !== null && (s.mask !== null || s.float !== null);
}

function pictureArgs(pic: PictureRecord): { w: number; h: number; px: [number, number] } {
  return { w: pic.w, h: pic.h, px: [pic.px[0], pic.px[1]] };
}

async function save(name: string, mask: Uint8Array, pic: PictureRecord): Promise<boolean> {
  return mainStore.getState().apply("save_selection", { name, ...pictureArgs(pic) }, mask);
}

export async function saveSelectionAs(): Promise<void> {
  const pic = mainStore.getState().pic;
  const mask = maskToSave(pic);
  if (!pic || !mask) {
    showToast(SELECT_FIRST, { kind: "warn" });
    return;
  }
  let value = proposedSelectionName();
  for (;;) {
    const name = await askText({
      title: "Save selection",
      text: "A name to load it by later (Select ▸ Load selection, or the Selections panel).",
      label: "Selection name",
      value,
      ok: "Save",
    });
    if (name === null) return;
    const there = findSelection(name);
    if (there) {
      const yes = await askConfirm({
        title: "Replace the selection?",
        text: `There's already a selection called ${there.name}. Replace it with the current selection?`,
        ok: "Replace",
      });
      if (!yes) {
        value = name;
        continue;
      }
    }
    if (await save(name, mask, pic)) mainStore.getState().say(`Saved the selection ${name}.`);
    return;
  }
}

export async function updateSelection(name: string): Promise<void> {
  const pic = mainStore.getState().pic;
  const mask = maskToSave(pic);
  if (!pic || !mask) {
    showToast(SELECT_FIRST, { kind: "warn" });
    return;
  }
  if (await save(name, mask, pic)) mainStore.getState().say(`Updated the selection ${name}.`);
}

function failure(e: unknown): void {
  mainStore.getState().say(e instanceof Error ? e.message : String(e), "error");
}

export async function loadSelection(name: string, mode: CombineMode): Promise<void> {
  if (!mainStore.getState().pic) return;
  if (currentPiece()) placePiece(false);
  const pic = mainStore.getState().pic!;
  try {
    const r = await enqueue(() => callBackend("load_selection", { name, ...pictureArgs(pic) }));
    const now = mainStore.getState().pic;
    if (!now || r.bytes.length !== now.w * now.h) return;
    if (!r.bytes.some((v) => v !== 0)) {
      showToast(`Nothing of ${name} is inside this picture.`);
      return;
    }
    combineSelection(new Uint8Array(r.bytes), mode);
  } catch (e) {
    failure(e);
  }
}

export async function renameSelection(name: string): Promise<void> {
  let text = `A new name for ${name}.`;
  let value = name;
  for (;;) {
    const to = await askText({ title: "Rename selection", text, label: "Selection name", value, ok: "Rename" });
    if (to === null || to === name) return;
    const other = savedSelections().find((s) => sameSelectionName(s.name, to) && !sameSelectionName(s.name, name));
    if (other) {
      text = `There's already a selection called ${other.name}. Another name for ${name}?`;
      value = to;
      continue;
    }
    await mainStore.getState().apply("rename_selection", { name, to });
    return;
  }
}

export async function deleteSelection(name: string): Promise<void> {
  await mainStore.getState().apply("delete_selection", { name });
}

// ---------------------------------------------------------------- see-through

// The source a project named but didn't find, kept until a source is there
// or another document opens.
let missingSource: string | null = null;

onNewDocument(() => {
  missingSource = null;
});
mainStore.subscribe((s, prev) => {
  if (s.doc === prev.doc || !s.doc) return;
  if (s.doc.source) missingSource = null;
  else if (typeof s.doc.missing_source === "string") missingSource = s.doc.missing_source;
});

export function transparentUnavailable(): string | null {
  const { pic, doc } = mainStore.getState();
  if (!pic || !doc) return "No picture";
  if (!doc.source) {
    if (missingSource) return `The source picture ${missingSource} wasn't found (Replace source… finds it)`;
    if (doc.imported) return "An opened C64 file has no source picture";
    return "No source picture";
  }
  if (doc.see_through === false) return "The source is opaque and covers the whole picture";
  return null;
}

export const TRANSPARENT_TITLE =
  "The pixels where the source is see-through or doesn't reach (fit borders, a turn's corners), as the Downscale setting samples it, whatever their color now. " +
  COMBINE_KEYS_HINT;

export async function selectTransparent(mode: CombineMode): Promise<void> {
  if (transparentUnavailable()) return;
  if (currentPiece()) placePiece(false);
  try {
    const r = await enqueue(() => callBackend("transparent_mask"));
    const now = mainStore.getState().pic;
    if (!now || r.json?.w !== now.w || r.json?.h !== now.h || r.bytes.length !== now.w * now.h) return;
    if (Number(r.json.count) === 0) {
      showToast("Nothing in this framing is transparent in the source.");
      return;
    }
    combineSelection(new Uint8Array(r.bytes), mode);
  } catch (e) {
    failure(e);
  }
}
