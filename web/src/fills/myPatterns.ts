// "My patterns": the last 48 tiles picked up from the picture, newest
// first, kept in this browser. Automatically named entries make way before
// the ones the user renamed. Also the command that turns the selection into
// the fill pattern of the tool in hand.

import { createStore } from "zustand/vanilla";
import { mainStore } from "../app/mainStore";
import { emptyTile, toolsStore, validTile, type FillOwner, type FillTile } from "../app/toolsStore";
import { showToast, type ToastAction } from "../app/toastStore";
import { chooseTool } from "../canvas/tools";
import { readStored, writeStored } from "../paint/ramps";
import { currentPiece, deselect, putBack, selectedPiece } from "../select/selection";
import { brushStore, usualBrush } from "../tools/brushStore";
import { asTwoColorPattern, cleanName, pickUpTile, placeTile, sameTile, tileColors, type TwoColorPattern } from "./patterns";

export const MY_PATTERNS_KEY = "zentaril.mypatterns";
export const MY_PATTERNS_MAX = 48;

export interface MyPattern {
  id: string;
  tile: FillTile;
}

const AUTO_NAME = /^Pattern \d+$/;

export function newPatternId(now = Date.now()): string {
  let tail = "";
  for (let i = 0; i < 5; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return now.toString(36) + "-" + tail;
}

export function loadMyPatterns(): MyPattern[] {
  const v = readStored<unknown>(MY_PATTERNS_KEY, []);
  if (!Array.isArray(v)) return [];
  const out: MyPattern[] = [];
  for (const e of v) {
    if (!e || typeof e !== "object" || typeof (e as { id?: unknown }).id !== "string") continue;
    const tile = validTile((e as { tile?: unknown }).tile);
    if (tile) out.push({ id: (e as { id: string }).id, tile });
  }
  return out;
}

export function saveMyPatterns(list: MyPattern[]): void {
  writeStored(MY_PATTERNS_KEY, list);
}

export function addMyPattern(list: MyPattern[], tile: FillTile): { list: MyPattern[]; id: string } {
  const same = list.findIndex((e) => sameTile(e.tile, tile));
  if (same >= 0) {
    const old = list[same];
    const moved = { id: old.id, tile: { ...tile, name: old.tile.name } };
    return { list: [moved, ...list.slice(0, same), ...list.slice(same + 1)], id: old.id };
  }
  let n = list.length + 1;
  while (list.some((e) => e.tile.name === `Pattern ${n}`)) n++;
  const id = newPatternId();
  const out = [{ id, tile: { ...tile, name: `Pattern ${n}` } }, ...list];
  while (out.length > MY_PATTERNS_MAX) {
    let drop = -1;
    for (let i = out.length - 1; i >= 1; i--) {
      if (AUTO_NAME.test(out[i].tile.name)) {
        drop = i;
        break;
      }
    }
    out.splice(drop >= 0 ? drop : out.length - 1, 1);
  }
  return { list: out, id };
}

export function renameMyPattern(list: MyPattern[], id: string, name: string): MyPattern[] {
  const n = cleanName(name);
  return list.map((e) => (e.id === id && n ? { ...e, tile: { ...e.tile, name: n } } : e));
}

export function forgetMyPattern(list: MyPattern[], id: string): MyPattern[] {
  return list.filter((e) => e.id !== id);
}

// The page's list, loaded once; every change goes through these and is
// saved at once.
export const myPatternsStore = createStore<{ list: MyPattern[] }>()(() => ({ list: loadMyPatterns() }));

// Another window's change of the list is taken over here.
if (typeof window !== "undefined") {
  window.addEventListener("storage", (e) => {
    if (e.key === MY_PATTERNS_KEY) myPatternsStore.setState({ list: loadMyPatterns() });
  });
}

function setList(list: MyPattern[]): void {
  myPatternsStore.setState({ list });
  saveMyPatterns(list);
}

const OWNERS: FillOwner[] = ["fill", "gradient", "shapes", "text", "image", "pencil"];

export function renameMyPatternEntry(id: string, name: string): void {
  const before = myPatternsStore.getState().list.find((e) => e.id === id);
  const list = renameMyPattern(myPatternsStore.getState().list, id, name);
  setList(list);
  const after = list.find((e) => e.id === id);
  if (!before || !after || after.tile.name === before.tile.name) return;
  // Every fill style painting that tile takes the new name too.
  const tools = toolsStore.getState();
  for (const owner of OWNERS) {
    const style = tools.fills[owner];
    if (style.tile && style.tile.w > 0 && sameTile(style.tile, after.tile)) tools.setFill(owner, { tile: { ...style.tile, name: after.tile.name } });
  }
}

export function forgetMyPatternEntry(id: string): void {
  setList(forgetMyPattern(myPatternsStore.getState().list, id));
}

// The style's own tile, else the newest of My patterns lined up with where
// it was picked up, else the empty tile.
export function tileOrFirstMyPattern(tile: FillTile): FillTile {
  if (tile.w > 0 && tile.h > 0) return tile;
  const first = myPatternsStore.getState().list[0];
  return first ? placeTile(first.tile, true) : emptyTile();
}

// Makes the owner's style the two-colour pattern and the paint colours its
// two; answers the action that gives the old colours back, or null when
// the paint colours were those already.
export function applyAsPattern(owner: FillOwner, conv: TwoColorPattern): ToastAction | null {
  toolsStore.getState().setFill(owner, { kind: "pattern", pattern: conv.pattern });
  const st = mainStore.getState();
  const primary = conv.ink;
  const secondary = conv.paper < 0 ? st.secondary : conv.paper;
  if (primary === st.primary && secondary === st.secondary) return null;
  const back = { primary: st.primary, secondary: st.secondary };
  st.set({ primary, secondary });
  return { label: "Keep my colors", run: () => mainStore.getState().set(back) };
}

const OWNER_WORDS: Record<string, string> = {
  fill: "the Fill tool",
  shapes: "the Shapes tool",
  text: "the Text tool",
  image: "the Image tool",
  pencil: "the Pencil",
};

const FILLED_SHAPES: Record<string, [string, string]> = {
  line: ["box", "Filled box"],
  curve: ["box", "Filled box"],
  rect: ["box", "Filled box"],
  rrect: ["rbox", "Filled rounded box"],
  ellipse: ["disc", "Filled ellipse"],
  poly: ["polyfill", "Filled polygon"],
};

const PAINTING_TOOLS = new Set(["fill", "shapes", "text", "image", "pencil"]);

export function useSelectionAsFill(owner: FillOwner | null = null, as: "tile" | "pattern" = "tile"): void {
  const piece = selectedPiece();
  const floatingNow = currentPiece();
  const any = !!piece && Array.prototype.some.call(piece.pix, (v: number) => v !== 255);
  if (!piece || !any) {
    showToast(floatingNow ? "The floating piece is all transparent: nothing to fill with." : "Select the pixels to fill with first.", { kind: "warn" });
    return;
  }
  const tile = pickUpTile(piece);
  if (typeof tile === "string") {
    showToast(tile, { kind: "warn" });
    return;
  }
  const added = addMyPattern(myPatternsStore.getState().list, tile);
  setList(added.list);
  const kept = added.list.find((e) => e.id === added.id)!.tile;
  const tools = toolsStore.getState();
  const inHand = tools.tool;
  const target: FillOwner = owner && owner !== "gradient" ? owner : PAINTING_TOOLS.has(inHand) ? (inHand as FillOwner) : "fill";
  const notes: string[] = [];
  if (floatingNow) {
    const hadPlace = !!floatingNow.from;
    putBack();
    deselect();
    notes.push(hadPlace ? "The piece is back where it was." : "The piece was not placed.");
  } else deselect();
  if (!owner && !OWNERS.includes(inHand as FillOwner)) chooseTool("fill");
  if (target === "shapes") {
    const filled = FILLED_SHAPES[toolsStore.getState().shape];
    if (filled) {
      toolsStore.getState().setOptions({ shape: filled[0] });
      notes.unshift(`Shape: ${filled[1]}.`);
    }
  } else if (target === "pencil") {
    toolsStore.getState().setOptions({ pencilPattern: true, ...(toolsStore.getState().pencilMode === "shade" ? { pencilMode: "draw" } : {}) });
    if (brushStore.getState().custom) {
      usualBrush();
      notes.unshift("The brush picked up from the selection is put down, so the Pencil paints the pattern.");
    }
  } else if (target === "image") {
    toolsStore.getState().setOptions({ image: { ...toolsStore.getState().image, colors: "fill" } });
  }
  const who = OWNER_WORDS[target];
  const size = `${kept.w} × ${kept.h}`;
  const st = mainStore.getState();
  const conv = asTwoColorPattern(kept, st.primary, st.secondary);
  const tail = notes.length ? " " + notes.join(" ") : "";
  if (as === "pattern" && conv) {
    const action = applyAsPattern(target, conv);
    const own = action ? ", now its own two" : "";
    showToast(`Fill pattern (${who}): ${size}, in the paint colors${own}, kept as “${kept.name}”.${tail}`, { actions: action ? [action] : [] });
    return;
  }
  toolsStore.getState().setFill(target, { kind: "tile", tile: kept });
  const n = tileColors(kept).colors.length;
  const two = conv ? " Two colors: its options make it a pattern of the paint colors." : "";
  showToast(`Fill pattern (${who}): ${size}, ${n} ${n === 1 ? "color" : "colors"} of its own, kept as “${kept.name}”.${two}${tail}`);
}
