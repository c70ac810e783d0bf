// The sprite sheet's colour roles as the back end tells them: the four role
// colours, each sprite column's own colour and, per column, what each C64
// colour becomes when painted there. Fetched for every new picture of a
// sprite sheet; answers for older pictures are dropped.

import { createStore } from "zustand/vanilla";
import { mainStore } from "../app/mainStore";
import { callBackend } from "../app/transport";
import type { PictureRecord } from "../app/types";

export const ROLE_NAMES = ["Transparent", "$D025", "Own", "$D026"] as const;

export const ROLE_TIPS = [
  "Transparent (00): what is behind the sprite shows; this color only shows it here",
  "Sprite multicolor 1 ($D025, 01), shared by all sprites",
  "The sprite’s own color (10): each sprite column its own; painted, a pixel takes its column’s (this is column 0’s)",
  "Sprite multicolor 2 ($D026, 11), shared by all sprites",
] as const;

export interface SheetRoles {
  pic: PictureRecord | null;
  colors: number[];
  owns: number[];
  luts: number[][];
}

export const sheetRoles = createStore<SheetRoles>()(() => ({ pic: null, colors: [], owns: [], luts: [] }));

function isSheet(): boolean {
  return mainStore.getState().doc?.settings?.format === "sprites";
}

// The colour painting gives at picture column x.
export function columnColour(x: number, colour: number): number {
  const luts = sheetRoles.getState().luts;
  if (!isSheet() || luts.length === 0) return colour;
  const lut = luts[Math.min(luts.length - 1, Math.floor(x / 12))];
  const c = lut?.[colour];
  return typeof c === "number" ? c : colour;
}

// The sheet's four role colours, or nothing.
export function sheetColors(pic: PictureRecord | null): number[] | null {
  if (!isSheet()) return null;
  const r = pic?.report?.colors;
  if (Array.isArray(r) && r.length === 4) return r;
  const c = sheetRoles.getState().colors;
  return c.length === 4 ? c : null;
}

mainStore.subscribe((s, prev) => {
  const pic = s.pic;
  if (!pic || pic === prev.pic || !isSheet() || !pic.report?.matches) return;
  // Asked straight, not behind queued edits: the roles belong to the
  // picture just rendered, and the back end's lock keeps the read whole.
  callBackend("sheet_roles").then(
    (r) => {
      if (mainStore.getState().pic !== pic) return;
      sheetRoles.setState({ pic, colors: r.json.colors ?? [], owns: r.json.owns ?? [], luts: r.json.luts ?? [] });
    },
    () => undefined,
  );
});
