// The view switches the canvas draws by and the checks card shows: the
// brightness view, the stray, speck and staircase marks, fixing a stray by
// a click, the trace of the source, the card's fold and the side column,
// and how an interlace picture shows (mixed, one frame, alternating) and
// which of its frames a stroke paints. Six of them survive a restart in
// local storage.

import { createStore } from "zustand/vanilla";
import type { LaceFrames, LaceView } from "../interlace/lace";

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
  lace: LaceView;
  laceFrames: LaceFrames;
  set: (patch: Partial<Omit<ViewsState, "set">>) => void;
}

export const VIEWS_KEY = "zentaril.views";

type Kept = Pick<ViewsState, "traceOpacity" | "traceMode" | "specks" | "folded" | "lace" | "laceFrames">;

const LACE_VIEW_IDS: readonly string[] = ["mixed", "a", "b", "alternate"];
const LACE_FRAME_IDS: readonly string[] = ["both", "a", "b"];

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
    lace: LACE_VIEW_IDS.includes(stored.lace as string) ? (stored.lace as LaceView) : "mixed",
    laceFrames: LACE_FRAME_IDS.includes(stored.laceFrames as string) ? (stored.laceFrames as LaceFrames) : "both",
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
    storage()?.setItem(VIEWS_KEY, JSON.stringify({
        traceOpacity: s.traceOpacity,
        traceMode: s.traceMode,
        specks: s.specks,
        folded: s.folded,
        lace: s.lace,
        laceFrames: s.laceFrames,
      }),);
  } catch {
    // A full or refused storage: the switches still work for this session.
  }
});
