// The Snap tool: a cell whose character no other cell has takes the nearest
// character another cell already has, so the charset loses a glyph; Snap
// all does it for every lone cell in one undo step. The character formats
// snap on the page from the charset model; the charset logo asks the back
// end ("ecm_snap").

import { mainStore } from "../app/mainStore";
import { showFailureToast, showToast } from "../app/toastStore";
import { callBackend, enqueue } from "../app/transport";
import type { PictureRecord } from "../app/types";
import { useStore } from "../app/useStore";
import { flashPixels, redrawCanvas } from "../canvas/canvasBus";
import { registerTool, toolById } from "../canvas/tools";
import { OptionSeparator } from "../fills/optionControls";
import { applyStroke, countWord } from "../paint/paintEngine";
import { cellPixels, charCellWidth, drawChangedCells, drawLoneCells } from "./cellMarks";
import {
  charFormat,
  charsetOf,
  drawCharsetOverlay,
  editsFromPixels,
  glyphEditPixels,
  isCharsetReport,
  mergedColours,
  nearestOtherChar,
  selectCharAt,
  type Charset,
  type GlyphEdit,
} from "./charModel";

const state: { hover: [number, number] | null; busy: boolean } = { hover: null, busy: false };

function format(): string | undefined {
  return mainStore.getState().doc?.settings?.format;
}

function currentPic(): PictureRecord | null {
  return mainStore.getState().pic;
}

// The charset with one entry's cells cut down to one cell: an edit of that
// entry then changes only that cell.
function onlyCell(cs: Charset, entry: number, cell: number): Charset {
  const chars = cs.chars.slice();
  chars[entry] = { ...chars[entry], cells: [cell] };
  return { ...cs, chars };
}

function coloursOf(cs: Charset, entry: number): (number | null)[] {
  const e = cs.chars[entry];
  return e.colors ? e.colors.slice() : [e.color];
}

export function snapCell(pic: PictureRecord, x: number, y: number): void {
  if (format() === "ecm") {
    snapLogoCell(x, y);
    return;
  }
  if (!charFormat(format())) return;
  const cs = charsetOf(pic);
  const cx = Math.floor(x / cs.cw);
  const cy = Math.floor(y / 8);
  if (x < 0 || y < 0 || cx >= cs.cols || cy >= cs.rows) return;
  const cell = cy * cs.cols + cx;
  const near = nearestOtherChar(cs, cell);
  if (!near) {
    const others = cs.chars[cs.byCell[cell]].cells.length - 1;
    showToast(others > 0 ? `Cell ${cx}, ${cy} already shares its character with ${countWord(others, "other cell")}.` : `Cell ${cx}, ${cy} is blank: that character is always there.`);
    return;
  }
  const own = cs.byCell[cell];
  const target = cs.chars[near.entry];
  const px = glyphEditPixels(onlyCell(cs, own, cell), pic.w, [[own, target.bytes, coloursOf(cs, near.entry)]], pic.shown);
  const now = target.fixed === "blank" ? "now blank" : `now like ${countWord(target.cells.length, "other cell")}`;
  void applyStroke(pic, editsFromPixels(pic, px, true), "Snap cell").then((ok) => {
    if (ok) showToast(`Cell ${cx}, ${cy}: ${countWord(px.size, "pixel")} changed, ${now}.`);
  });
}

// The pixel changes a snap of the logo gives, laid on the picture shown now:
// a level 0 or 1 where the shown pixel's level differs, no edit where the
// conversion already has that level.
function logoChanges(pic: PictureRecord, levels: Iterable<[number, number]>): Map<number, number> {
  const out = new Map<number, number>();
  for (const [i, level] of levels) {
    if (i < 0 || i >= pic.shown.length) continue;
    if ((pic.shown[i] !== 0 ? 1 : 0) === level) continue;
    out.set(i, (pic.base[i] !== 0 ? 1 : 0) === level ? 255 : level);
  }
  return out;
}

function snapLogoCell(x: number, y: number): void {
  if (state.busy) return;
  state.busy = true;
  // Queued: the back end chooses from the characters the other cells have,
  // so it must see every edit sent before the click (a cell snapped a
  // moment ago among them), or it snaps to a pattern that is gone.
  enqueue(() => callBackend("ecm_snap", { x, y }))
    .then(
      (r) => {
        const a = r.json as { cx: number; cy: number; px: number[]; changed: number; like: number } | null;
        const pic = currentPic();
        if (!a || !pic) return;
        if (a.changed === 0) {
          showToast(a.like !== 0 ? `Cell ${a.cx}, ${a.cy} already shares its pattern with ${countWord(a.like, "other cell")}.` : `Cell ${a.cx}, ${a.cy} is blank or full: those glyphs are always there.`);
          return;
        }
        const levels: [number, number][] = a.px.map((v, k) => [(8 * a.cy + (k >> 3)) * pic.w + 8 * a.cx + (k & 7), v ? 1 : 0]);
        const now = a.like !== 0 ? `now like ${countWord(a.like, "other cell")}` : a.px.every((v) => v === 1) ? "now blank" : "now full";
        void applyStroke(pic, logoChanges(pic, levels), "Snap cell").then((ok) => {
          if (ok) showToast(`Cell ${a.cx}, ${a.cy}: ${countWord(a.changed, "pixel")} changed, ${now}.`);
        });
      },
      (e) => showFailureToast(e),
    )
    .finally(() => {
      state.busy = false;
    });
}

const undoAction = { label: "Undo", run: () => void mainStore.getState().apply("undo") };

export function snapAllCells(): void {
  const pic = currentPic();
  if (!pic) return;
  if (format() === "ecm") {
    snapAllLogo();
    return;
  }
  if (!charFormat(format())) return;
  const cs = charsetOf(pic);
  const groups = new Map<number, number[]>();
  cs.chars.forEach((e, i) => {
    if (e.fixed === "blank" || e.cells.length !== 1) return;
    const near = nearestOtherChar(cs, e.cells[0], true);
    if (!near) return;
    const list = groups.get(near.entry) ?? [];
    list.push(i);
    groups.set(near.entry, list);
  });
  if (groups.size === 0) {
    showToast("No cell has a character of its own.");
    return;
  }
  const edits: GlyphEdit[] = [];
  let cells = 0;
  for (const [target, lone] of groups) {
    const colours = mergedColours(cs, target, lone);
    lone.forEach((i, k) => edits.push([i, cs.chars[target].bytes, colours[k]]));
    cells += lone.length;
  }
  const px = glyphEditPixels(cs, pic.w, edits, pic.shown);
  void applyStroke(pic, editsFromPixels(pic, px, true), "Snap all lone cells").then((ok) => {
    if (ok) showToast(`${countWord(cells, "cell")} snapped to characters other cells have: ${countWord(px.size, "pixel")} changed.`, { actions: [undoAction] });
  });
}

function snapAllLogo(): void {
  if (state.busy) return;
  state.busy = true;
  // Queued for the same reason as one cell's snap.
  enqueue(() => callBackend("ecm_snap", { all: true }))
    .then(
      (r) => {
        const a = r.json as { changes: [number, number][]; cells: number; pixels: number } | null;
        const pic = currentPic();
        if (!a || !pic) return;
        if (a.cells === 0) {
          showToast("No cell has a pattern of its own.");
          return;
        }
        void applyStroke(pic, logoChanges(pic, a.changes.map(([i, v]) => [i, v ? 1 : 0])), "Snap all lone cells").then((ok) => {
          if (ok) showToast(`${countWord(a.cells, "cell")} snapped to patterns other cells have: ${countWord(a.pixels, "pixel")} changed.`);
        });
      },
      (e) => showFailureToast(e),
    )
    .finally(() => {
      state.busy = false;
    });
}

export function showCells(pic: PictureRecord, cells: [number, number][]): void {
  flashPixels(cellPixels(pic, cells, format()));
  redrawCanvas();
}

function hoverCell(x: number, y: number, pic: PictureRecord): [number, number] | null {
  const cw = charCellWidth(format());
  const wMax = Math.floor(pic.w / cw) * cw;
  const hMax = Math.floor(pic.h / 8) * 8;
  if (x < 0 || y < 0 || x >= wMax || y >= hMax) return null;
  return [Math.floor(x / cw), Math.floor(y / 8)];
}

// ---------------------------------------------------------------------------
// The options bar.

function cellList(v: unknown): [number, number][] {
  return Array.isArray(v) ? (v as [number, number][]) : [];
}

function SnapOptions() {
  const pic = useStore(mainStore, (s) => s.pic);
  const fmt = useStore(mainStore, (s) => s.doc?.settings?.format);
  const r = pic?.report;
  if (!pic || !isCharsetReport(r)) return <span class="hint">Converting…</span>;
  const glyphs = Number(r.glyphs) || 0;
  const max = Number(r.max) || 0;
  const limit = typeof r.limit === "number" ? r.limit : max;
  const over = Number(r.over) || 0;
  const reserved = Number(r.reserved) || 0;
  let count = `Glyphs ${glyphs.toLocaleString()} / ${max.toLocaleString()}`;
  if (limit < max) count += ` · limit ${limit.toLocaleString()}`;
  if (over !== 0) count += ` · ${over.toLocaleString()} too many`;
  const blanks = fmt === "ecm" ? "the blank and full ones" : "the blank one";
  const charset = r.mode === "ecm" ? "ECM charset" : "charset";
  const title = `The glyphs the picture needs (${reserved !== 0 ? `${reserved} reserved, ` : ""}${blanks} included) and what the ${charset} holds`;
  const colour = over !== 0 ? "var(--error, #ff5050)" : glyphs > limit ? "var(--warn, #e0b040)" : undefined;
  const lone = cellList(r.lone);
  const changed = cellList(r.changed);
  return (
    <>
      <span class={"opt-group snap-count" + (over !== 0 ? " error" : glyphs > limit ? " warn" : "")} data-pri="high" title={title} style={{ fontVariantNumeric: "tabular-nums", color: colour }}>
        {count}
      </span>
      <OptionSeparator />
      <span class="opt-group snap-lone" title="Cells whose character no other cell has: each costs a glyph of its own (outlined orange, dashed)">
        {`${countWord(lone.length, "cell")} with a character of ${lone.length === 1 ? "its" : "their"} own`}
        <button type="button" class="snap-show" disabled={lone.length === 0} onClick={() => showCells(pic, lone)}>
          Show
        </button>
        <button type="button" class="snap-all" disabled={lone.length === 0} title="Each of them takes the nearest character other cells have (one undo step)" onClick={snapAllCells}>
          Snap all
        </button>
      </span>
      {changed.length > 0 && (
        <>
          <OptionSeparator />
          <span class="opt-group snap-changed" title="Cells the conversion changed to fit the picture into its characters (Fit into): Show flashes them">
            {`${countWord(changed.length, "cell")} changed to fit`}
            <button type="button" onClick={() => showCells(pic, changed)}>
              Show
            </button>
          </span>
        </>
      )}
      <span class="hint">Click a cell: it takes the nearest character another cell has.</span>
    </>
  );
}

registerTool({
  ...toolById("snap"),
  down: (p, pic) => {
    if (!p.inside || p.button === 2) return;
    if (p.alt) selectCharAt(pic, p.x, p.y);
    else snapCell(pic, p.x, p.y);
  },
  hover: (p, pic) => {
    const next = p && pic && p.inside ? hoverCell(p.x, p.y, pic) : null;
    if (next?.[0] !== state.hover?.[0] || next?.[1] !== state.hover?.[1]) {
      state.hover = next;
      redrawCanvas();
    }
  },
  cancel: () => {
    state.hover = null;
    redrawCanvas();
  },
  busy: () => state.busy,
  overlay: (g, geo, pic) => {
    const fmt = format();
    if (!mainStore.getState().cells) {
      drawChangedCells(g, geo, pic, fmt);
      drawLoneCells(g, geo, pic, fmt);
      drawCharsetOverlay(g, geo, pic);
    }
    const hv = state.hover;
    if (hv) {
      const cw = charCellWidth(fmt);
      g.save();
      g.strokeStyle = "#fff";
      g.lineWidth = 2;
      g.strokeRect(geo.ox + hv[0] * cw * geo.sw + 1, geo.oy + hv[1] * 8 * geo.sh + 1, cw * geo.sw - 2, 8 * geo.sh - 2);
      g.restore();
    }
  },
  Options: SnapOptions,
});
