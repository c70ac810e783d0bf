// The views store: the switches of the picture checks (brightness view,
// strays, specks, staircases, the trace) and of the checks card. Four of
// them survive a restart under "zentaril.views".

import { createStore } from "zustand/vanilla";

export const VIEWS_KEY = "zentaril.views";

export type LumaMode = "off" | "lstar" | "levels";
export type TraceMode = "over" | "under";

export interface ViewsState {
  luma: LumaMode;
  strays: boolean;
  specks: boolean;
  clickFix: boolean;
  jaggies: boolean;
  trace: boolean;
  traceOpacity: number;
  traceMode: TraceMode;
  folded: boolean;
  sidePanels: boolean;
  set: (partial: Partial<Omit<ViewsState, "set">>) => void;
}

type Kept = Pick<ViewsState, "traceOpacity" | "traceMode" | "specks" | "folded">;

export function loadViews(text: string | null): Kept {
  const out: Kept = { traceOpacity: 0.4, traceMode: "over", specks: false, folded: false };
  let v: any = null;
  try {
    v = text ? JSON.parse(text) : null;
  } catch {
    return out;
  }
  if (!v || typeof v !== "object") return out;
  if (typeof v.traceOpacity === "number" && Number.isFinite(v.traceOpacity)) out.traceOpacity = Math.min(1, Math.max(0.05, v.traceOpacity));
  out.traceMode = v.traceMode === "under" ? "under" : "over";
  out.specks = v.specks === true;
  out.folded = v.folded === true;
  return out;
}

function stored(): string | null {
  try {
    return localStorage.getItem(VIEWS_KEY);
  } catch {
    return null;
  }
}

export const viewsStore = createStore<ViewsState>()((set) => ({
  luma: "off",
  strays: false,
  clickFix: false,
  jaggies: false,
  trace: false,
  sidePanels: true,
  ...loadViews(stored()),
  set: (partial) => set(partial),
}));

viewsStore.subscribe((s) => {
  try {
    localStorage.setItem(VIEWS_KEY, JSON.stringify({ traceOpacity: s.traceOpacity, traceMode: s.traceMode, specks: s.specks, folded: s.folded }));
  } catch {
    // The switches still work for this run.
  }
});

if (typeof window !== "undefined") {
  window.addEventListener("storage", (e) => {
    if (e.key === VIEWS_KEY) viewsStore.setState(loadViews(e.newValue));
  });
}
