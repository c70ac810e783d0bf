// The six menus built from the command registry, the two submenus built
// when their menu opens (Open recent, Load selection), and the small texts
// of the bar: the document's name and the notes that tell same-named recent
// files apart.

import { mainStore } from "../app/mainStore";
import { BACKEND_STOPPED } from "../app/transport";
import { baseName, folderOf, openRecent, recentFiles } from "../app/files";
import { command, isEnabled, type UiCommand } from "../commands/registry";
import { hasCellLimits } from "../commands/canvasCommands";
import { noLimitsText } from "../paint/cellRules";
import type { DocumentState } from "../app/types";
import { COMBINE_KEYS_HINT, lastClickMode, loadSelection, savedElsewhere, savedSelections } from "../select/namedSelections";

// A row the menu shows: a command, or a row made for the moment (a recent
// file, a saved selection) with a note beside its label.
export type MenuRow = UiCommand & { note?: string; tip?: string };

export interface Submenu {
  label: string;
  items: () => MenuItem[];
  radio?: boolean;
  enabled?: () => boolean;
  why?: () => string | undefined;
  empty?: string;
}

export type MenuItem = MenuRow | "-" | Submenu;

export interface Menu {
  name: string;
  items: MenuItem[];
}

export function isSubmenu(item: MenuItem): item is Submenu {
  return typeof item === "object" && "items" in item;
}

const c = command;
const sub = (label: string, ids: string[], extra: Partial<Submenu> = {}): Submenu => ({
  label,
  items: () => ids.map((id) => (id === "-" ? "-" : c(id))),
  ...extra,
});

// The notes of recent files: none for a name no other recent file has; the
// last folder's name when the others with that name lie in folders named
// otherwise; the whole folder when another one's last folder has that name
// too.
export function recentNotes(paths: string[]): string[] {
  const last = (p: string) => {
    const f = folderOf(p);
    return f ? baseName(f) : "";
  };
  return paths.map((p) => {
    const others = paths.filter((q) => q !== p && baseName(q) === baseName(p));
    if (others.length === 0) return "";
    const folder = folderOf(p) ?? "";
    return others.some((q) => last(q) === last(p)) ? folder : last(p);
  });
}

function recentRows(): MenuItem[] {
  const paths = recentFiles();
  const notes = recentNotes(paths);
  return paths.map((path, i) => ({
    id: "recent:" + path,
    label: baseName(path),
    note: notes[i] || undefined,
    tip: path,
    why: () => path,
    run: () => openRecent(path),
  }));
}

function selectionRows(): MenuItem[] {
  const list = savedSelections();
  const pic = mainStore.getState().pic;
  const tail = COMBINE_KEYS_HINT;
  return list.map((s) => {
    const other = !!pic && savedElsewhere(s, pic);
    const tip = other ? `Saved at ${s.w} × ${s.h} in another format: loads at the same spot of the screen.\n${tail}` : tail;
    return {
      id: "loadsel:" + s.name,
      label: s.name,
      note: other ? `${s.w} × ${s.h}` : undefined,
      tip,
      why: () => tip,
      run: () => loadSelection(s.name, lastClickMode()),
    };
  });
}

export const menus: Menu[] = [
  {
    name: "File",
    items: [
      c("new"), c("openPicture"), c("openProject"),
      { label: "Open recent", items: recentRows, empty: "No recent files yet" },
      "-", c("save"), c("saveAs"), c("exportFile"), "-", c("removeSource"), "-", c("prefs"), "-", c("exit"),
    ],
  },
  {
    name: "Edit",
    items: [
      c("undo"), c("redo"), "-", c("cut"), c("copy"), c("paste"), c("deleteSel"), c("revertSel"), "-",
      c("fillSecondary"), c("fillSel"), c("swapColors"), "-",
      sub("Transform", ["flipH", "flipV", "rotate", "rotateFree", "-", "scaleUp", "scaleDown", "-", "outline", "shadow"]),
      sub("Cell limits", ["cells-recolor", "cells-keep", "cells-allow"], {
        radio: true,
        enabled: hasCellLimits,
        why: () => (hasCellLimits() ? undefined : noLimitsText()),
      }),
      sub("Brush", ["brushBigger", "brushSmaller", "-", "roundBrush", "brushFromSel", "patternFromSel", "-", "mirrorCycle"]),
      c("cleanStrays"), c("recolorClashes"), "-", c("bake"), c("clearEdits"),
    ],
  },
  {
    name: "Select",
    items: [
      c("selectAll"), c("deselect"), c("invertSel"), c("selTransparent"), "-", c("selGrow"), c("selShrink"), "-",
      c("saveSel"), { label: "Load selection", items: selectionRows, empty: "No saved selections yet (Save selection… keeps one)" },
      "-", c("place"), c("stamp"), c("escape"),
    ],
  },
  {
    name: "View",
    items: [
      c("viewResult"), c("viewSource"), c("viewCompare"), c("viewCrt"), "-", c("preview"), c("previewOut"), c("sidePanels"), "-",
      sub("Zoom", ["zoomIn", "zoomOut", "-", "zoomFit", "zoom100"]),
      sub("Pixel aspect", ["aspectSquare", "aspectPal", "aspectNtsc"], { radio: true }),
      "-", c("grid"), c("cells"), c("spritesView"), "-",
      sub("Sketch layer", ["sketchDraw", "sketchShow", "-", "sketchOver", "sketchUnder", "-", "sketchClear"]),
      sub("Checks", ["lumaView", "lumaLevels", "-", "strays", "jaggies", "markEdits", "-", "trace"]),
    ],
  },
  { name: "Run", items: [c("runVice"), c("runUltimate")] },
  { name: "Help", items: [c("help"), c("shortcuts"), "-", c("about")] },
];

export interface SubmenuState {
  off: boolean;
  why: string | undefined;
  enterable: boolean;
}

export function submenuState(s: Submenu, items: MenuItem[] = s.items()): SubmenuState {
  const anyOn = items.some((i) => i !== "-" && !isSubmenu(i) && isEnabled(i));
  // Once the back end has stopped, a submenu of which nothing can act is off
  // itself, saying why, rather than a door to a list of rows that are all off.
  if (mainStore.getState().backendGone && !anyOn) return { off: true, why: BACKEND_STOPPED, enterable: false };
  const off = items.length === 0 || (s.enabled ? !s.enabled() : false);
  const why = off ? (s.why?.() || s.empty) : s.why?.();
  return { off, why, enterable: !off && anyOn };
}

export function documentName(doc: Pick<DocumentState, "path" | "source" | "imported"> | null): string {
  if (doc?.path) return baseName(doc.path);
  return doc?.source?.name ?? doc?.imported?.name ?? "Untitled";
}
