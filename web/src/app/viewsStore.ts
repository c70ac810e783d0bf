// The view switches the canvas draws by and the checks card shows: the
// brightness view, the stray, speck and staircase marks, fixing a stray by
// a click, the trace of the source, the card's fold and the side column.
// Four of them survive a restart in local storage.

import { createStore } from "zustand/vanilla";

export type LumaView = "off" | "lstar" | "levels";

export interface ViewsState {
  luma: LumaView;
  strays: boolean;
  specks: boolean;
  clickFix: boolean;
  jaggies: boolean;
  trace: boolean;
  traceOpacity: number;
  traceMode: "over" | "under";
  folded: boolean;
  sidePanels: boolean;
  set: (patch: Partial<Omit<ViewsState, "set">>) => void;
}

export const VIEWS_KEY = "zentaril.views";

type Kept = Pick<ViewsState, "traceOpacity" | "traceMode" | "specks" | "folded">;

export function readViews(text: string | null): Kept {
  let stored: Record<string, unknown> = {};
  try {
    const v = text ? JSON.parse(text) : {};
    if (v && typeof v === "object") stored = v;
  } catch {
    // Unreadable: the defaults.
  }
  const o = stored.traceOpacity;
  return {
    traceOpacity: typeof o === "number" && Number.isFinite(o) ? Math.min(1, Math.max(0.05, o)) : 0.4,
    traceMode: stored.traceMode === "under" ? "under" : "over",
    specks: stored.specks === true,
    folded: stored.folded === true,
  };
}

function storage(): Storage | null {
  try {
    return typeof localStorage !== "undefined" ? localStorage : null;
  } catch {
    return null;
  }
}

function initial(): Kept {
  try {
    return readViews(storage()?.getItem(VIEWS_KEY) ?? null);
  } catch {
    return readViews(null);
  }
}

export const viewsStore = createStore<ViewsState>()((set) => ({
  luma: "off",
  strays: false,
  clickFix: false,
  jaggies: false,
  trace: false,
  sidePanels: true,
  ...initial(),
  set: (patch) => set(patch),
}));

viewsStore.subscribe((s) => {
  try {
    storage()?.setItem(VIEWS_KEY, JSON.stringify({ traceOpacity: s.traceOpacity, traceMode: s.traceMode, specks: s.specks, folded: s.folded }));
  } catch {
    // A full or refused storage: the switches still work for this session.
  }
});
