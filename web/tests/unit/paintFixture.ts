// Pictures for the paint tests: a picture record built from rows of colour
// digits (hexadecimal, one a pixel), and the store set up as if the back end
// had opened a document of a format.

import { vi } from "vitest";
import { mainStore } from "../../src/app/mainStore";
import { docState, fakeBackend, Raw } from "./fakeBackend";
import type { FormatEntry, PictureRecord, Rgb } from "../../src/app/types";

// The Pepto palette, so that distances are the ones users see.
export const PEPTO: Rgb[] = [
  [0, 0, 0], [255, 255, 255], [104, 55, 43], [112, 164, 178], [111, 61, 134], [88, 141, 67], [53, 40, 121], [184, 199, 111],
  [111, 79, 37], [67, 57, 0], [154, 103, 89], [68, 68, 68], [108, 108, 108], [154, 210, 132], [108, 94, 181], [149, 149, 149],
];

const cells = (kind: string, cw?: number, ch?: number, colors?: number) => ({ kind, cw, ch, colors });

export const FORMATS: FormatEntry[] = [
  ["hires", "Hires bitmap", [1, 1], cells("free", 8, 8, 2)],
  ["koala", "Multicolor bitmap (Koala)", [2, 1], cells("background", 4, 8, 3)],
  ["afli", "Hires FLI (AFLI)", [1, 1], cells("free", 8, 1, 2)],
  ["fli", "Multicolor FLI", [2, 1], cells("special")],
  ["koalascpu", "SuperCPU multicolor", [2, 1], cells("special")],
  ["hireschars", "Hires characters", [1, 1], cells("special")],
  ["mcchars", "Multicolor characters", [2, 1], cells("special")],
  ["ecmchars", "ECM characters", [1, 1], cells("special")],
  ["hiresfli", "Hires FLI + sprites", [1, 1], cells("free", 8, 2, 2)],
  ["koalaspr", "Multicolor + sprites", [1, 1], cells("special")],
  ["hiresspr", "Hires + sprites", [1, 1], cells("special")],
  ["koalafli", "Multicolor FLI + sprites", [2, 1], cells("special")],
  ["ecm", "Charset logo (ECM)", [1, 1], cells("special")],
  ["sprites", "Sprite sheet (multicolor)", [2, 1], cells("special")],
  ["hires16", "Hires, 16 colors per pixel", [1, 1], cells("none")],
  ["mixed", "Hires band + chunky", [1, 1], cells("none")],
  ["hires240", "Hires 240", [1, 1], cells("none")],
  ["chunky80", "Chunky 80 × 50", [4, 4], cells("none")],
].map(([id, name, px, c]) => ({
  id: id as string,
  name: name as string,
  summary: "",
  group: "standard",
  w: 320,
  h: 200,
  px: px as [number, number],
  size: { kind: "fixed" },
  cells: c as FormatEntry["cells"],
  raced: false,
  clocks: [],
  band: 0,
}));

// A picture from rows of hexadecimal digits; "." is colour 0. Edits are
// given the same way, "-" for no edit.
export function pictureOf(rows: string[], extra: Partial<PictureRecord> = {}, edits?: string[]): PictureRecord {
  const h = rows.length;
  const w = rows[0].length;
  const base = new Uint8Array(w * h);
  const layer = new Uint8Array(w * h).fill(255);
  rows.forEach((r, y) => [...r].forEach((ch, x) => (base[y * w + x] = ch === "." ? 0 : parseInt(ch, 16))));
  edits?.forEach((r, y) => [...r].forEach((ch, x) => ch !== "-" && (layer[y * w + x] = parseInt(ch, 16))));
  const shown = base.map((c, i) => (layer[i] !== 255 ? layer[i] : c));
  return {
    w,
    h,
    px: [1, 1],
    clash: [],
    usage: null,
    report: null,
    bg: 0,
    crop: [0, 0, w, h],
    src_size: [w, h],
    palette: PEPTO,
    used: [],
    ms: 1,
    refined: false,
    edges: null,
    has_sketch: false,
    shown,
    base,
    layer,
    sketch: null,
    doc: 0,
    ...extra,
  };
}

// Rows of one repeated pattern.
export function repeatRows(row: string, n: number): string[] {
  return Array.from({ length: n }, () => row);
}

export function openDocument(settings: Record<string, unknown>, pic: PictureRecord | null = null): void {
  mainStore.setState({
    init: { version: "test", formats: FORMATS, palettes: [{ id: "pepto", name: "Pepto", rgb: PEPTO }], color_names: [] },
    doc: {
      settings,
      source: null,
      history: [],
      can_undo: false,
      can_redo: false,
      path: null,
      dirty: false,
      edits: 0,
      sketch: 0,
    },
    pic,
  });
}

// A fake back end that answers strokes with the document's state and keeps
// the test's picture through the render that follows, put in place of fetch.
export function paintBackend(settings: Record<string, unknown>): ReturnType<typeof fakeBackend> {
  const fb = fakeBackend({
    paint: () => docState(settings),
    sketch_paint: () => docState(settings),
    undo: () => docState(settings),
    render: () => {
      const p = mainStore.getState().pic!;
      return new Raw({ ...p, shown: undefined, base: undefined, layer: undefined }, new Uint8Array([...p.shown, ...p.base, ...p.layer]));
    },
  });
  vi.stubGlobal("fetch", fb.fetch);
  return fb;
}

// The strokes the back end was sent: label and the painted pixels as rows
// of colour digits ("." unpainted, "e" for an erased pixel).
export function paintedRows(fb: ReturnType<typeof fakeBackend>, w: number, h: number): { label: string; rows: string[] }[] {
  return fb.calls
    .filter((c) => c.cmd === "paint")
    .map((c) => {
      const rows = Array.from({ length: h }, () => Array(w).fill("."));
      const view = new DataView(c.body.buffer, c.body.byteOffset, c.body.byteLength);
      for (let at = 0; at + 5 <= c.body.length; at += 5) {
        const i = view.getUint32(at, true);
        const v = c.body[at + 4];
        rows[Math.floor(i / w)][i % w] = v === 255 ? "e" : v.toString(16);
      }
      return { label: c.args.label as string, rows: rows.map((r) => r.join("")) };
    });
}
