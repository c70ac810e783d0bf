// The "Characters" panel: the charset the picture needs against its limit,
// the characters that don't fit and the near-duplicates, the glyph grid in
// three orders, merges, and an 8 × 8 editor that redraws a character in
// every cell that uses it (one undo step). Character formats send their
// changes as a paint stroke, the charset logo as "charset_merge" and
// "charset_set".

import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { mainStore } from "../app/mainStore";
import { showToast } from "../app/toastStore";
import type { PictureRecord, Rgb } from "../app/types";
import { useStore } from "../app/useStore";
import { canvasBus, flashPixels, showStrokePreview } from "../canvas/canvasBus";
import { toolsStore } from "../app/toolsStore";
import { applyStroke, countWord } from "../paint/paintEngine";
import { Segmented, SidePanel, rgbCss } from "../panels/controls";
import { pieceOverlay } from "../select/selection";
import {
  charDistance,
  charsetCountText,
  charsetFormat,
  charsetOf,
  charsetSelection,
  codeColour,
  editsFromPixels,
  glyphBit,
  glyphEditPixels,
  glyphCount,
  glyphKey,
  glyphLabel,
  hoverChar,
  isCharsetReport,
  mergeSavings,
  mergedColours,
  nearChars,
  nearGroups,
  pixelCode,
  sameGlyphChar,
  selectChar,
  selectedChar,
  setPixelCode,
  type CharEntry,
  type Charset,
} from "./charModel";

type Order = "charset" | "uses" | "near";

interface PanelReport {
  reserved: number;
  limit: number;
  max: number;
  ecm: boolean;
}

function reportOf(r: any): PanelReport {
  const max = Number(r.max) || 256;
  return {
    reserved: Number(r.reserved) || 0,
    limit: typeof r.limit === "number" ? r.limit : max,
    max,
    ecm: r.mode === "ecm",
  };
}

// The colour each pixel of an entry's glyph shows, row by row, 8 × 8 (a
// multicolor pixel twice).
function glyphColours(cs: Charset, e: CharEntry, palette: Rgb[]): Rgb[] {
  const out: Rgb[] = [];
  const m = cs.model;
  for (let row = 0; row < 8; row++) {
    for (let x = 0; x < 8; x++) {
      if (!m) out.push(palette[glyphBit(e.bytes, x, row) ? 0 : 1] ?? [0, 0, 0]);
      else {
        const multi = m.mode === "multi";
        const code = pixelCode(e.bytes, multi ? x >> 1 : x, row, multi);
        const colour = e.colors ? e.colors[e.bank] ?? e.colors.find((c) => c !== null) ?? e.color : e.color;
        out.push(palette[codeColour(m, code, colour, e.bank)] ?? [0, 0, 0]);
      }
    }
  }
  return out;
}

function Thumb({ cs, entry, palette, size }: { cs: Charset; entry: CharEntry; palette: Rgb[]; size: number }) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const g = ref.current?.getContext("2d");
    if (!g) return;
    const img = g.createImageData(8, 8);
    glyphColours(cs, entry, palette).forEach(([r, gg, b], i) => img.data.set([r, gg, b, 255], i * 4));
    g.putImageData(img, 0, 0);
  });
  return <canvas ref={ref} width={8} height={8} style={{ width: `${size}px`, height: `${size}px`, imageRendering: "pixelated" }} />;
}

function cellPixelsOf(cs: Charset, pic: PictureRecord, cells: number[]): number[] {
  const out: number[] = [];
  for (const c of cells) {
    const x0 = (c % cs.cols) * cs.cw;
    const y0 = Math.floor(c / cs.cols) * 8;
    for (let y = y0; y < y0 + 8; y++) for (let x = x0; x < x0 + cs.cw; x++) out.push(y * pic.w + x);
  }
  return out;
}

function coloursOf(e: CharEntry): (number | null)[] {
  return e.colors ? e.colors.slice() : [e.color];
}

// The laid-over pixels of the canvas: a paint preview and an unplaced piece.
function useCanvasOverlay(pic: PictureRecord | null): Map<number, number> | null {
  const [overlay, setOverlay] = useState<Map<number, number> | null>(null);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const refresh = () => {
      timer = null;
      if (!pic) return setOverlay(null);
      const maps = [pieceOverlay(pic), canvasBus.preview && !canvasBus.sketch ? canvasBus.preview : null].filter((m) => m && m.size > 0) as Map<number, number>[];
      if (maps.length === 0) return setOverlay(null);
      const all = new Map<number, number>();
      for (const m of maps) for (const [i, c] of m) all.set(i, c);
      setOverlay(all);
    };
    const on = () => {
      if (!timer) timer = setTimeout(refresh, 120);
    };
    window.addEventListener("zentaril-frame", on);
    return () => {
      window.removeEventListener("zentaril-frame", on);
      if (timer) clearTimeout(timer);
    };
  }, [pic]);
  return overlay;
}

function plural(n: number, word: string): string {
  return countWord(n, word);
}

export function CharactersPanel() {
  const pic = useStore(mainStore, (s) => s.pic);
  const format = useStore(mainStore, (s) => s.doc?.settings?.format);
  const report = pic?.report;
  if (!pic || !charsetFormat(format) || !isCharsetReport(report)) return null;
  return <CharactersBody pic={pic} format={format!} />;
}

function CharactersBody({ pic, format }: { pic: PictureRecord; format: string }) {
  const [order, setOrder] = useState<Order>("charset");
  const [version, setVersion] = useState(0);
  const [pending, setPending] = useState<{ index: number; bytes: number[] } | null>(null);
  const sel = useStore(charsetSelection, (s) => s.sel);
  const hover = useStore(charsetSelection, (s) => s.hover);
  const reveal = useStore(charsetSelection, (s) => s.reveal);
  const cellsShown = useStore(mainStore, (s) => s.cells);
  const tool = useStore(toolsStore, (s) => s.tool);
  const overlay = useCanvasOverlay(pic);
  const editorRef = useRef<HTMLDivElement>(null);
  const r = pic.report;
  const rep = reportOf(r);
  const modelKey = JSON.stringify([r.mode, r.per_char, r.fallback, r.shared]);

  const cs = useMemo(() => charsetOf(pic, null, format), [pic, version, modelKey, format]);
  const near = useMemo(() => nearChars(cs, 2), [cs]);
  const groups = useMemo(() => nearGroups(near), [near]);
  const saving = mergeSavings(cs, groups);
  const laid = useMemo(() => {
    if (pending) return glyphEditPixels(cs, pic.w, [[pending.index, pending.bytes]], pic.shown);
    return overlay;
  }, [cs, pending, overlay]);
  const total = useMemo(() => glyphCount(laid && laid.size ? charsetOf(pic, laid, format) : cs, rep.reserved), [cs, laid]);
  const index = selectedChar(cs, sel);

  // The red-outlined cells: characters that don't fit, and cells that can't
  // show as painted.
  const { red, cantShow } = useMemo(() => {
    const red = new Set<number>();
    let cantShow = 0;
    for (const c of pic.clash) {
      if (c.cx >= cs.cols || c.cy >= cs.rows) continue;
      const cell = c.cy * cs.cols + c.cx;
      if (cs.codes?.[cell]?.clash) cantShow += 1;
      else red.add(cs.byCell[cell]);
    }
    return { red, cantShow };
  }, [cs, pic.clash]);

  useEffect(() => {
    if (reveal) editorRef.current?.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  }, [reveal]);

  const what = rep.ecm ? "an ECM charset" : "a charset";
  const count = charsetCountText(total, rep.limit, rep.max, rep.ecm);
  const colourClass = total > rep.max ? " error" : total > rep.limit ? " warn" : "";
  const headTitle = rep.limit < rep.max ? `Characters / your limit (${what} holds ${rep.max})` : "Characters / what the charset holds";
  const logo = !cs.model;
  const lineTitle =
    `The characters the ${logo ? "logo" : "picture"} needs (` +
    (rep.reserved ? `${rep.reserved} reserved for the program, ` : "") +
    (logo ? "the blank and full ones" : "the blank one") +
    ` included) and what ${what} holds`;

  const nearCount = near.filter((l) => l.length > 0).length;
  const hints: string[] = [];
  if (red.size > 0) hints.push(`${plural(red.size, "character")} don't fit the charset (red here, their cells outlined red on the picture). Merge near-duplicates, or edit them to match others.`);
  if (cantShow > 0) hints.push(`${plural(cantShow, "cell")} can't show as painted (outlined red on the picture): Edit ▸ Recolor clashing cells gives each the nearest it can show.`);
  if (groups.length > 0) {
    const fits = total > rep.limit && total - saving <= rep.limit;
    hints.push(`${plural(nearCount, "character")} have near-duplicates (1–2 pixels apart, marked ≈): merging them could save up to ${saving}${fits ? ", enough to fit" : ""}.`);
  } else hints.push("No two characters are within 2 pixels of each other.");

  const all = cs.chars.map((_, i) => i);
  const shownGroups: number[][] =
    order === "charset" ? [all] : order === "uses" ? [all.slice().sort((a, b) => cs.chars[a].cells.length - cs.chars[b].cells.length || a - b)] : groups;

  const flashCells = (cells: number[]) => flashPixels(cellPixelsOf(cs, pic, cells));
  const bump = () => setVersion((v) => v + 1);

  // Merging the entries `from` into `into`.
  const merge = (from: number[], into: number) => {
    const T = cs.chars[into];
    const colours = cs.model ? mergedColours(cs, into, from) : [];
    const px = glyphEditPixels(cs, pic.w, from.map((f, k) => [f, T.bytes, colours[k]]), pic.shown);
    const edits = editsFromPixels(pic, px, !logo);
    const label = from.length === 1 ? "Merge characters" : `Merge ${from.length} characters`;
    const cells = from.reduce((s, f) => s + cs.chars[f].cells.length, 0);
    const before = from.filter((f) => f < into).length;
    const g = rep.reserved + into - before;
    const target = T.fixed ? `the ${T.fixed} character` : g < rep.max ? `glyph ${g}` : "its near-duplicate";
    const after = total - from.length;
    const done = (ok: boolean) => {
      if (!ok) return;
      bump();
      showToast(
        `${plural(from.length, "character")} merged into ${target}: ${plural(cells, "cell")} repainted (${plural(px.size, "pixel")}). ${after} / ${rep.limit} characters` +
          (after <= rep.limit && total > rep.limit ? ": it fits now" : "") +
          ".",
      );
    };
    if (!logo) {
      void applyStroke(pic, edits, label).then(done);
      return;
    }
    showStrokePreview(edits);
    void mainStore
      .getState()
      .apply("charset_merge", { from: from.map((f) => cs.chars[f].bytes), into: T.bytes })
      .then((ok) => {
        showStrokePreview(null);
        done(ok);
      });
  };

  // The editor's stroke ends: every cell of the character takes the new
  // pattern.
  const commitEdit = (idx: number, bytes: number[]) => {
    setPending(null);
    const e = cs.chars[idx];
    if (glyphKey(bytes) === glyphKey(e.bytes)) {
      showStrokePreview(null);
      return;
    }
    const px = glyphEditPixels(cs, pic.w, [[idx, bytes, coloursOf(e)]], pic.shown);
    const edits = editsFromPixels(pic, px, !logo);
    const same = sameGlyphChar(cs, idx, bytes);
    const oldSel = charsetSelection.getState().sel;
    const newKey = glyphKey(bytes) + e.key.slice(16);
    selectChar({ key: newKey, cell: e.cells[0] ?? oldSel?.cell ?? -1 });
    const done = (ok: boolean) => {
      if (!ok) {
        selectChar(oldSel);
        return;
      }
      bump();
      if (same >= 0) {
        const o = cs.chars[same];
        const g = rep.reserved + same;
        const name = o.fixed ? `the ${o.fixed} character` : g < rep.max ? `glyph ${g}` : "another character";
        showToast(`It is now the same as ${name}: one character fewer.`);
      }
    };
    if (!logo) {
      void applyStroke(pic, edits, "Edit character").then(done);
      return;
    }
    showStrokePreview(edits);
    void mainStore
      .getState()
      .apply("charset_set", { pairs: [[e.bytes, bytes]], label: "Edit character" })
      .then((ok) => {
        showStrokePreview(null);
        done(ok);
      });
  };

  const preview = (idx: number, bytes: number[] | null) => {
    if (!bytes) {
      setPending(null);
      showStrokePreview(null);
      return;
    }
    setPending({ index: idx, bytes });
    showStrokePreview(glyphEditPixels(cs, pic.w, [[idx, bytes, coloursOf(cs.chars[idx])]], pic.shown));
  };

  return (
    <div style={{ display: "contents" }} onMouseLeave={() => hoverChar(null)}>
    <SidePanel
      title="Characters"
      extra={
        <span class={"cs-total" + colourClass} title={headTitle}>
          {count.head}
        </span>
      }
    >
      <div class={"cs-count" + colourClass} title={lineTitle}>
        {count.line}
      </div>
      {hints.map((h) => (
        <p class="hint cs-hint">{h}</p>
      ))}
      <Segmented<Order>
        value={order}
        onChange={setOrder}
        options={[
          { value: "charset", label: "Charset", title: `In charset order: ${logo ? "blank and full" : "blank"} first, then the glyphs as the .bin has them` },
          { value: "uses", label: "Fewest uses", title: "The rarest first: each costs a glyph for few cells" },
          { value: "near", label: "Near-duplicates", title: "Only the characters with near-duplicates, in groups" },
        ]}
      />
      <div class="cs-grid" onMouseLeave={() => hoverChar(null)}>
        {shownGroups.map((grp) => (
          <div class="cs-group">
            {grp.map((i) => {
              const e = cs.chars[i];
              const n = e.cells.length;
              const k = near[i].length;
              const cls =
                "cs-char" +
                (i === index ? " sel" : "") +
                (hover === e.key ? " hover" : "") +
                (red.has(i) ? " clash" : "") +
                (n === 1 ? " lone" : "") +
                (e.fixed ? " fixed" : "");
              const title =
                glyphLabel(i, rep.reserved, rep.max) +
                (e.fixed ? ` (${e.fixed}: always in the charset)` : "") +
                ` · ${plural(n, "cell")}` +
                (k ? ` · ${plural(k, "near-duplicate")} (≈)` : "") +
                (red.has(i) ? " · doesn't fit" : "");
              return (
                <button
                  type="button"
                  class={cls}
                  data-key={e.key}
                  title={title}
                  onMouseEnter={() => {
                    hoverChar(e.key);
                    if (!cellsShown && tool !== "snap") flashCells(e.cells);
                  }}
                  onClick={() => {
                    selectChar(i === index ? null : { key: e.key, cell: e.cells[0] ?? -1 });
                    if (i !== index) editorRef.current?.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
                  }}
                >
                  <Thumb cs={cs} entry={e} palette={pic.palette} size={24} />
                  <span class="n">
                    {n}
                    {k ? "≈" : ""}
                  </span>
                </button>
              );
            })}
          </div>
        ))}
      </div>
      <div ref={editorRef}>
        {index >= 0 && (
          <CharEditor
            key={cs.chars[index].key}
            cs={cs}
            index={index}
            pic={pic}
            rep={rep}
            total={total}
            near={near[index]}
            onPreview={preview}
            onCommit={commitEdit}
            onMerge={merge}
            onFlash={flashCells}
          />
        )}
      </div>
    </SidePanel>
    </div>
  );
}

interface EditorProps {
  cs: Charset;
  index: number;
  pic: PictureRecord;
  rep: PanelReport;
  total: number;
  near: number[];
  onPreview: (index: number, bytes: number[] | null) => void;
  onCommit: (index: number, bytes: number[]) => void;
  onMerge: (from: number[], into: number) => void;
  onFlash: (cells: number[]) => void;
}

const CODE_NAMES = ["%00", "%01", "%10", "%11"];

function CharEditor({ cs, index, pic, rep, total, near, onPreview, onCommit, onMerge, onFlash }: EditorProps) {
  const e = cs.chars[index];
  const m = cs.model;
  const multi = m?.mode === "multi";
  const logo = !m;
  const [code, setCode] = useState(3);
  const [bytes, setBytes] = useState<number[] | null>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const drag = useRef<{ paint: number; last: [number, number]; bytes: number[] } | null>(null);
  const shownBytes = bytes ?? e.bytes;
  const cols = multi ? 4 : 8;
  const n = e.cells.length;

  useEffect(() => {
    const c = canvas.current;
    const g = c?.getContext("2d");
    if (!c || !g) return;
    const ratio = window.devicePixelRatio || 1;
    c.width = Math.round(160 * ratio);
    c.height = Math.round(160 * ratio);
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    const colours = glyphColours(cs, { ...e, bytes: shownBytes }, pic.palette);
    for (let row = 0; row < 8; row++) for (let x = 0; x < 8; x++) {
      g.fillStyle = rgbCss(colours[row * 8 + x]);
      g.fillRect(x * 20, row * 20, 20, 20);
    }
    g.strokeStyle = "rgba(124,140,255,.45)";
    g.lineWidth = 1;
    g.beginPath();
    for (let k = 0; k <= 8; k++) {
      g.moveTo(0, k * 20 + 0.5);
      g.lineTo(160, k * 20 + 0.5);
    }
    for (let k = 0; k <= cols; k++) {
      const X = k * (160 / cols) + 0.5;
      g.moveTo(X, 0);
      g.lineTo(X, 160);
    }
    g.stroke();
  });

  const at = (ev: PointerEvent): [number, number] => {
    const box = (ev.currentTarget as HTMLCanvasElement).getBoundingClientRect();
    const x = Math.floor(((ev.clientX - box.left) / box.width) * cols);
    const y = Math.floor(((ev.clientY - box.top) / box.height) * 8);
    return [Math.min(cols - 1, Math.max(0, x)), Math.min(7, Math.max(0, y))];
  };
  const paintAt = (b: number[], x: number, y: number, v: number) => setPixelCode(b, x, y, multi, v);

  const down = (ev: PointerEvent) => {
    if (ev.button !== 0) return;
    if (e.fixed) {
      showToast(`The ${e.fixed} character is always in the charset${logo ? " and fills most of a logo" : ""}: paint a cell with the Pencil to make a new character.`);
      return;
    }
    (ev.currentTarget as HTMLCanvasElement).setPointerCapture?.(ev.pointerId);
    const [x, y] = at(ev);
    const now = pixelCode(e.bytes, x, y, multi);
    const paint = multi ? (now === code ? 0 : code) : now ? 0 : 1;
    const next = paintAt(e.bytes, x, y, paint);
    drag.current = { paint, last: [x, y], bytes: next };
    setBytes(next);
    onPreview(index, next);
  };
  const move = (ev: PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const [x, y] = at(ev);
    const [lx, ly] = d.last;
    if (x === lx && y === ly) return;
    const steps = Math.max(Math.abs(x - lx), Math.abs(y - ly));
    let b = d.bytes;
    for (let k = 1; k <= steps; k++) {
      const px = Math.floor(lx + ((x - lx) * k) / steps + 0.5);
      const py = Math.floor(ly + ((y - ly) * k) / steps + 0.5);
      b = paintAt(b, px, py, d.paint);
    }
    d.bytes = b;
    d.last = [x, y];
    setBytes(b);
    onPreview(index, b);
  };
  const up = () => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    setBytes(null);
    onCommit(index, d.bytes);
  };
  const cancel = () => {
    if (!drag.current) return;
    drag.current = null;
    setBytes(null);
    onPreview(index, null);
  };

  const fixedNote = logo ? "Blank and full are always in the charset" : "The blank character is always in the charset";
  const perCell = !logo && !m!.perChar && n > 1;
  const hint = e.fixed
    ? `${fixedNote}: it isn't edited here.`
    : `A stroke here changes ${n === 1 ? "the 1 cell that uses" : `all ${n} cells that use`} it${perCell ? ", each in its own colors" : ""} (one undo step).${multi ? " Starting on a pixel already the chosen code paints %00." : ""}`;

  const after1 = total - 1;
  const fits1 = after1 <= rep.limit && total > rep.limit;
  const unfixed = near.filter((j) => !cs.chars[j].fixed);
  const fitsAll = total - unfixed.length <= rep.limit && total > rep.limit;
  const codeWhat = (k: number) =>
    k === 0 ? "$D021" : k === 1 ? "$D022" : k === 2 ? "$D023" : m?.perChar ? "the character's color" : "each cell's own color";

  return (
    <div class="cs-editor">
      <div class="cs-editor-head">
        <b>{glyphLabel(index, rep.reserved, rep.max)}</b>
        <span class="hint">{(e.fixed ? `${e.fixed}, always in the charset · ` : "") + countWord(n, "cell")}</span>
        <button type="button" class="btn small" title="Flash the cells that use it" disabled={n === 0} onClick={() => onFlash(e.cells)}>
          Show
        </button>
      </div>
      <canvas
        ref={canvas}
        class="cs-canvas"
        style={{ width: "160px", height: "160px", touchAction: "none" }}
        onPointerDown={down}
        onPointerMove={move}
        onPointerUp={up}
        onPointerCancel={cancel}
      />
      {multi && !e.fixed && (
        <div class="cs-codes" role="radiogroup" aria-label="Paints">
          Paints
          {CODE_NAMES.map((name, k) => {
            const colour = codeColour(m!, k, e.colors ? e.colors[e.bank] ?? e.color : e.color, e.bank);
            return (
              <button type="button" role="radio" aria-checked={code === k} class={code === k ? "on" : ""} title={`Paint ${name}: ${codeWhat(k)}`} onClick={() => setCode(k)}>
                <span class="sw" style={{ background: rgbCss(pic.palette[colour]) }} />
                {name}
              </button>
            );
          })}
        </div>
      )}
      <p class="hint">{hint}</p>
      {near.length > 0 && (
        <div class="cs-near">
          <div class="cs-near-head">
            Near-duplicates
            {unfixed.length >= 2 && (
              <button type="button" class="btn small" title="Their cells all take this character's pattern (one undo step)" onClick={() => onMerge(unfixed, index)}>
                {`Merge all ${unfixed.length} into this one${fitsAll ? " (fits)" : ""}`}
              </button>
            )}
          </div>
          {near.map((j) => {
            const o = cs.chars[j];
            const d = charDistance(cs, index, j);
            const name = o.fixed === "blank" ? "Blank (always in)" : o.fixed === "full" ? "Full (always in)" : glyphLabel(j, rep.reserved, rep.max);
            const preferInto = !o.fixed && (!!e.fixed || o.cells.length <= e.cells.length);
            const fits = fits1 ? " (fits)" : "";
            return (
              <div
                class="cs-near-row"
                onMouseEnter={() => {
                  hoverChar(o.key);
                  onFlash(o.cells);
                }}
                onMouseLeave={() => hoverChar(null)}
              >
                <Thumb cs={cs} entry={o} palette={pic.palette} size={32} />
                <span class="cs-near-name">
                  {name}
                  <span class="hint">{` ${countWord(d, "pixel")} off · ${countWord(o.cells.length, "cell")}`}</span>
                </span>
                {!o.fixed && (
                  <button
                    type="button"
                    class={"btn small" + (preferInto ? " primary" : "")}
                    title={`Its ${countWord(o.cells.length, "cell")} take this character's pattern: ${after1} / ${rep.limit} characters`}
                    onClick={() => onMerge([j], index)}
                  >
                    {"Merge into this one" + fits}
                  </button>
                )}
                {!e.fixed && (
                  <button
                    type="button"
                    class={"btn small" + (!preferInto ? " primary" : "")}
                    title={`This character's ${countWord(e.cells.length, "cell")} take ${o.fixed ? `the ${o.fixed} character's` : "its"} pattern: ${after1} / ${rep.limit} characters`}
                    onClick={() => onMerge([index], j)}
                  >
                    {"Merge this into it" + fits}
                  </button>
                )}
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
