// The fill-style chooser of every tool that paints with a fill style: the
// kind select and the button of the kind's editor in a pop-over (a pattern,
// a tile in its own colours, a dither mix). Every preview is drawn with the
// fill evaluation the tools paint with, over the current palette, so what
// an editor shows is what the tool paints.

import { useEffect, useRef, useState } from "preact/hooks";
import { mainStore } from "../app/mainStore";
import { showToast } from "../app/toastStore";
import { toolsStore, type FillOwner, type FillPattern, type FillStyle, type FillTile } from "../app/toolsStore";
import type { Rgb } from "../app/types";
import { useStore } from "../app/useStore";
import { chooseTool } from "../canvas/tools";
import { fillGrid } from "../paint/fillGrid";
import { ditherLevels, ditherPatterns, mixPatternName, snapLevel } from "../paint/thresholds";
import { Check, rgbCss, Slider } from "../panels/controls";
import { hasSelection } from "../select/selection";
import { DitherPatternSelect } from "./ditherControls";
import { fillColorAt, isGradientKind, paintRamp, patternAt, rampColorAt, tileAt } from "./fillStyle";
import {
  applyAsPattern,
  forgetMyPatternEntry,
  myPatternsStore,
  renameMyPatternEntry,
  tileOrFirstMyPattern,
  useSelectionAsFill,
  type MyPattern,
} from "./myPatterns";
import { Stepper } from "./optionControls";
import {
  alignedToPickup,
  asTwoColorPattern,
  cleanName,
  forgetPattern,
  linedUp,
  loadSavedPatterns,
  namedPatterns,
  placeTile,
  resizeRows,
  savePattern,
  tileColors,
} from "./patterns";
import { generatedColorAt, generatorById } from "./gen/generatedField";
import { GeneratedEditor } from "./GeneratedEditor";
import { GradientEditor } from "./GradientEditor";
import { Popover } from "./Popover";

const KINDS: { value: string; label: string }[] = [
  { value: "solid", label: "Primary color" },
  { value: "pattern", label: "Pattern" },
  { value: "tile", label: "Pattern in its own colors" },
  { value: "dither", label: "Dither mix" },
  { value: "linear", label: "Linear gradient" },
  { value: "radial", label: "Radial gradient" },
  { value: "diamond", label: "Diamond gradient" },
  { value: "conical", label: "Conical gradient" },
  { value: "generated", label: "Generated (maze, bricks…)" },
];

// The palette of the open picture, else the catalogue's first.
export function usePalette(): Rgb[] | null {
  const pic = useStore(mainStore, (s) => s.pic?.palette ?? null);
  const init = useStore(mainStore, (s) => s.init?.palettes?.[0]?.rgb ?? null);
  return pic ?? init;
}

function useStyle(owner: FillOwner): FillStyle {
  return useStore(toolsStore, (s) => s.fills[owner]);
}

function useColours(): [number, number] {
  const p = useStore(mainStore, (s) => s.primary);
  const q = useStore(mainStore, (s) => s.secondary);
  return [p, q];
}

const set = (owner: FillOwner, partial: Partial<FillStyle>) => toolsStore.getState().setFill(owner, partial);

export function chooseKind(owner: FillOwner, kind: string): void {
  const tools = toolsStore.getState();
  if (owner === "fill" && isGradientKind(kind)) {
    tools.setFill("gradient", { kind });
    tools.setOptions({ gradRegion: tools.fillRegion });
    chooseTool("gradient");
    return;
  }
  if (kind === "tile") set(owner, { kind, tile: tileOrFirstMyPattern(tools.fills[owner].tile) });
  else set(owner, { kind });
}

// ---------------------------------------------------------------- previews

const CHECKER = ["#2a2a2a", "#3a3a3a"];

// A canvas of cols x rows cells, each cw x ch screen pixels, in the colour
// `at` gives (-1: a dark checker, so see-through cells show).
export function Preview({ cols, rows, cw, ch, at, palette, class: cls, onClick }: {
  cols: number;
  rows: number;
  cw: number;
  ch: number;
  at: (c: number, r: number) => number;
  palette: Rgb[];
  class?: string;
  onClick?: (c: number, r: number) => void;
}) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const cv = ref.current;
    if (!cv) return;
    const g = cv.getContext("2d");
    if (!g) return;
    for (let r = 0; r < rows; r++) {
      for (let c = 0; c < cols; c++) {
        const v = at(c, r);
        g.fillStyle = v < 0 ? CHECKER[(c + r) & 1] : rgbCss(palette[v & 15]);
        g.fillRect(c * cw, r * ch, cw, ch);
      }
    }
  });
  return (
    <canvas
      ref={ref}
      class={cls ?? "fill-preview"}
      width={cols * cw}
      height={rows * ch}
      onClick={onClick ? (e) => {
        const r = (e.currentTarget as HTMLCanvasElement).getBoundingClientRect();
        onClick(Math.floor((e.clientX - r.left) / cw), Math.floor((e.clientY - r.top) / ch));
      } : undefined}
    />
  );
}

export function RampStrip({ style, width, height }: { style: FillStyle; width: number; height: number }) {
  const palette = usePalette();
  if (!palette) return null;
  return <Preview class="ramp-strip" cols={width} rows={height} cw={1} ch={1} palette={palette} at={(x, row) => rampColorAt(style, width > 1 ? x / (width - 1) : 0, x, row)} />;
}

function patternStyle(style: FillStyle, pattern: FillPattern): FillStyle {
  return { ...style, pattern };
}

// ---------------------------------------------------------------- offsets

function OffsetControls({ item, w, h, onChange }: { item: FillPattern | FillTile; w: number; h: number; onChange: (p: Partial<FillPattern & FillTile>) => void }) {
  const mod = (a: number, n: number) => ((a % n) + n) % n;
  return (
    <>
      {alignedToPickup(item) && (
        <Check
          label=" Lined up with where it was picked up"
          value={linedUp(item, w, h)}
          title="On: the pattern repeats from where it was picked up, so a fill continues it. Off: from the picture's top left corner."
          onChange={(on) => {
            const placed = placeTile(item, on);
            onChange({ ox: placed.ox, oy: placed.oy });
          }}
        />
      )}
      <div class="row" title="Where its top left corner lands, in the format's pixels from the picture's top left corner (it repeats every width, height from there)">
        <span class="lbl">Offset</span>
        <Stepper value={mod(item.ox, w)} min={0} max={w - 1} cyclic name="horizontal offset" onChange={(v) => onChange({ ox: v })} />
        <Stepper value={mod(item.oy, h)} min={0} max={h - 1} cyclic name="vertical offset" onChange={(v) => onChange({ oy: v })} />
      </div>
    </>
  );
}

// ---------------------------------------------------------------- My patterns

function MyPatternsList({ owner, asPattern }: { owner: FillOwner; asPattern: boolean }) {
  const list = useStore(myPatternsStore, (s) => s.list);
  const style = useStyle(owner);
  const palette = usePalette();
  const [p, q] = useColours();
  const [renaming, setRenaming] = useState<string | null>(null);
  if (!palette) return null;
  const use = (e: MyPattern) => {
    const tile = placeTile(e.tile, true);
    const conv = asPattern ? asTwoColorPattern(tile, p, q) : null;
    if (conv) {
      const action = applyAsPattern(owner, conv);
      if (action) showToast(`“${tile.name}” in the paint colors, now its own two.`, { actions: [action] });
      return;
    }
    set(owner, { kind: "tile", tile });
    if (asPattern) {
      const n = tileColors(tile).colors.length;
      showToast(`“${tile.name}” has ${n} ${n === 1 ? "color" : "colors"}: it paints them as a pattern in its own colors.`);
    }
  };
  const isOn = (e: MyPattern) => {
    if (!asPattern) return style.kind === "tile" && style.tile.w > 0 && style.tile.pix === e.tile.pix && style.tile.w === e.tile.w && style.tile.h === e.tile.h && style.tile.wide === e.tile.wide && style.tile.tied === e.tile.tied;
    const conv = asTwoColorPattern(e.tile, p, q);
    return style.kind === "pattern" && !!conv && style.pattern.name === e.tile.name && style.pattern.rows.join("/") === conv.pattern.rows.join("/");
  };
  return (
    <div class="mypatterns">
      <h4>My patterns</h4>
      {list.length === 0 ? (
        <p class="hint">None yet: select a tile you painted and use it as the fill pattern. Each one picked up is kept here (in this browser).</p>
      ) : (
        list.map((e) => {
          const t = e.tile;
          const ax = t.wide ? 2 : 1;
          const k = Math.max(1, Math.floor(36 / Math.max(t.w * ax, t.h)));
          const n = tileColors(t).colors.length;
          return (
            <div class={"mypat" + (isOn(e) ? " on" : "")}>
              <button type="button" title={`Use “${t.name}” (${t.w} × ${t.h}, ${n} ${n === 1 ? "color" : "colors"})`} onClick={() => use(e)}>
                <Preview cols={t.w} rows={t.h} cw={ax * k} ch={k} palette={palette} at={(c, r) => tileAt({ ...style, tile: { ...t, ox: 0, oy: 0, scale: 1 } }, c, r)} />
              </button>
              {renaming === e.id ? (
                <input
                  class="field"
                  type="text"
                  value={t.name}
                  ref={(el) => el?.focus()}
                  onBlur={(ev) => {
                    renameMyPatternEntry(e.id, (ev.currentTarget as HTMLInputElement).value);
                    setRenaming(null);
                  }}
                  onKeyDown={(ev) => {
                    if (ev.key === "Enter") (ev.currentTarget as HTMLInputElement).blur();
                  }}
                />
              ) : (
                <span class="name" title={`${t.name}: double-click to rename it`} onDblClick={() => setRenaming(e.id)}>
                  {t.name}
                </span>
              )}
              <button type="button" title="Rename it" onClick={() => setRenaming(e.id)}>
                ✎
              </button>
              <button type="button" title="Forget it (a fill style using it keeps it)" onClick={() => forgetMyPatternEntry(e.id)}>
                ×
              </button>
            </div>
          );
        })
      )}
    </div>
  );
}

function UseSelectionButton({ owner, as }: { owner: FillOwner; as: "tile" | "pattern" }) {
  const has = useStore(toolsStore, (s) => !!s.sel.mask || !!s.sel.float) && hasSelection();
  const title = !has
    ? "Select pixels first (a small tile you painted), then use them as the fill pattern"
    : as === "tile"
      ? "The selected pixels become the fill pattern, in their own colors, lined up with where they are"
      : "The selected pixels become the fill pattern (two colors: of the paint colors, which become its two; more: in their own colors), lined up with where they are";
  return (
    <button type="button" class="btn" disabled={!has} title={title} onClick={() => useSelectionAsFill(owner, as)}>
      Use selection as fill pattern
    </button>
  );
}

// ---------------------------------------------------------------- pattern editor

const SIZES: [number, number][] = [[2, 2], [4, 4], [8, 8], [16, 16], [8, 4], [4, 8], [4, 2], [2, 4]];

export function PatternEditor({ owner }: { owner: FillOwner }) {
  const style = useStyle(owner);
  const palette = usePalette();
  const [p, q] = useColours();
  const [saved, setSaved] = useState(loadSavedPatterns);
  const [name, setName] = useState("");
  if (!palette) return null;
  const pat = style.pattern;
  const rows = pat.rows;
  const cols = rows[0]?.length ?? 1;
  const k = Math.max(3, Math.min(24, Math.floor(Math.min(288 / cols, 192 / rows.length))));
  const change = (partial: Partial<FillPattern>) => set(owner, { pattern: { ...pat, ...partial } });
  const take = (r: string[], n: string) => change({ rows: r, name: n, ox: 0, oy: 0, from: null });
  const save = () => {
    const n = savePattern(name, rows);
    if (!n) return;
    change({ name: n });
    setSaved(loadSavedPatterns());
    setName("");
  };
  return (
    <div class="pattern-editor">
      <h4>
        Pattern: {pat.name} ({cols} × {rows.length})
      </h4>
      <div class="cells" style={{ display: "grid", gridTemplateColumns: `repeat(${cols}, ${k}px)`, gap: "1px" }}>
        {rows.flatMap((row, r) =>
          [...row].map((ch, c) => {
            const on = (ch === "#") !== pat.invert;
            const bg = on ? rgbCss(palette[p]) : pat.clear ? "#333" : rgbCss(palette[q]);
            return (
              <button
                type="button"
                class="cell"
                style={{ width: `${k}px`, height: `${k}px`, background: bg, padding: 0, border: 0 }}
                onClick={() => {
                  const next = rows.map((s, y) => (y === r ? s.slice(0, c) + (ch === "#" ? "." : "#") + s.slice(c + 1) : s));
                  change({ rows: next, name: "yours" });
                }}
              />
            );
          }),
        )}
      </div>
      <p class="hint">Click a cell to flip it. The primary color on the set cells, the secondary on the rest.</p>
      <div class="row">
        <select
          value=""
          onChange={(e) => {
            const n = namedPatterns.find((x) => x.name === (e.currentTarget as HTMLSelectElement).value);
            if (n) take(n.rows, n.name);
          }}
        >
          <option value="">Patterns…</option>
          {namedPatterns.map((n) => (
            <option value={n.name}>{n.name}</option>
          ))}
        </select>
        <select
          value=""
          title="A new size: the pattern tiled into it"
          onChange={(e) => {
            const [w, h] = (e.currentTarget as HTMLSelectElement).value.split("x").map(Number);
            if (w && h) change({ rows: resizeRows(rows, w, h), name: "yours" });
          }}
        >
          <option value="">Size…</option>
          {SIZES.map(([w, h]) => (
            <option value={`${w}x${h}`}>
              {w} × {h}
            </option>
          ))}
        </select>
      </div>
      <div class="row">
        <span class="lbl">Scale</span>
        <Stepper value={pat.scale} min={1} max={8} name="scale" title="Each pattern cell this many pixels" onChange={(v) => change({ scale: v })} />
      </div>
      <Check label="Secondary is see-through" value={pat.clear} title="The secondary color doesn't paint: only the set cells change pixels" onChange={(v) => change({ clear: v })} />
      <Check label="Invert" value={pat.invert} title="Set and clear cells swapped" onChange={(v) => change({ invert: v })} />
      <div class="saved-patterns">
        {Object.entries(saved).map(([n, r]) => (
          <span class="saved">
            <button type="button" title="Use it" onClick={() => take(r, n)}>
              ★ {n}
            </button>
            <button
              type="button"
              title="Forget it"
              onClick={() => {
                forgetPattern(n);
                setSaved(loadSavedPatterns());
              }}
            >
              ×
            </button>
          </span>
        ))}
      </div>
      <div class="row">
        <input
          class="field"
          type="text"
          placeholder="A name for this pattern"
          value={name}
          onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") save();
          }}
        />
        <button type="button" class="btn" disabled={cleanName(name) === ""} title="Keep this pattern (in this browser)" onClick={save}>
          Save
        </button>
      </div>
      <OffsetControls item={pat} w={cols * pat.scale} h={rows.length * pat.scale} onChange={(c) => change(c)} />
      <UseSelectionButton owner={owner} as="pattern" />
      <p class="hint">
        Tiled from the picture's top left corner (moved by the offset), so fills side by side line up. A selection of two colors picked up stays a pattern of the paint colors (which become its two); one of more paints its own colors.
      </p>
      <MyPatternsList owner={owner} asPattern />
    </div>
  );
}

// ---------------------------------------------------------------- tile editor

// The notes on how a picked-up tile shows on this format's grid.
export function tileGridHints(t: FillTile): string {
  const out: string[] = [];
  if (t.wide !== fillGrid.wide) {
    out.push(
      t.wide
        ? "Picked up in multicolor's wide pixels: here each is one of this format's pixels as it is, so it shows half as wide."
        : "Picked up in narrow pixels: here each is one of this format's wide pixels as it is, so it shows twice as wide.",
    );
  }
  const band = fillGrid.band;
  if (fillGrid.tie && !t.tied) {
    out.push("Picked up in pixels all one width: here every 4 hires columns are Hires 240's 3 pixels (1, 1, 2 wide), so every third of its pixels shows twice as wide.");
  }
  if (band) {
    const a = `lines ${band[0]} to ${band[1] - 1}`;
    out.push(
      t.tied
        ? `Picked up in the hires band's tied pixels (1, 1, 2 wide): outside the band (${a}) each is one pixel, so its 2-wide ones show narrow there.`
        : `In the hires band (${a}) every 4 columns are 3 pixels (1, 1, 2 wide): there every third of its pixels shows twice as wide.`,
    );
  }
  if (!fillGrid.tie && !band && t.tied) {
    out.push("Picked up in Hires 240's tied pixels (1, 1, 2 wide): here each is one of this format's pixels, so its 2-wide ones show narrow.");
  }
  return out.join(" ");
}

export function TileEditor({ owner }: { owner: FillOwner }) {
  const style = useStyle(owner);
  const palette = usePalette();
  const [p, q] = useColours();
  if (!palette) return null;
  const t = style.tile;
  const has = t.w > 0 && t.h > 0;
  const n = has ? tileColors(t).colors.length : 0;
  const ax = fillGrid.ax;
  const k = has ? Math.max(1, Math.min(16, Math.floor(Math.min(296 / (t.w * ax), 120 / t.h)))) : 1;
  const change = (partial: Partial<FillTile>) => set(owner, { tile: { ...t, ...partial } });
  const conv = has ? asTwoColorPattern(t, p, q) : null;
  const hints = has ? tileGridHints(t) : "";
  return (
    <div class="tile-editor">
      <h4>
        Pattern in its own colors{has ? `: ${t.name || "picked up"} (${t.w} × ${t.h}, ${n} ${n === 1 ? "color" : "colors"})` : ""}
      </h4>
      {has ? (
        <Preview cols={t.w * t.scale} rows={t.h * t.scale} cw={ax * k} ch={k} palette={palette} at={(c, r) => tileAt({ ...style, tile: { ...t, ox: 0, oy: 0 } }, c, r)} />
      ) : (
        <p class="hint">No pattern yet: select a small tile you painted, then use it as the fill pattern.</p>
      )}
      <UseSelectionButton owner={owner} as="tile" />
      {has && (
        <>
          <div class="row">
            <span class="lbl">Scale</span>
            <Stepper value={t.scale} min={1} max={8} name="scale" title="Each tile pixel this many pixels" onChange={(v) => change({ scale: v })} />
          </div>
          <OffsetControls item={t} w={t.w * t.scale} h={t.h * t.scale} onChange={(c) => change(c)} />
          {conv && (
            <button
              type="button"
              class="btn"
              title="The same pixels as a pattern of the two paint colors, which become its two (the primary on its set cells), to recolor it"
              onClick={() => {
                const action = applyAsPattern(owner, conv);
                if (action) showToast("A pattern of the paint colors, now its own two.", { actions: [action] });
              }}
            >
              As a pattern of the paint colors
            </button>
          )}
          {hints && <p class="hint">{hints}</p>}
          <p class="hint">It paints its own colors (clear pixels paint nothing), in the format's own pixels (up to 64 × 64), and keeps to the color cells like any paint (the Cells option).</p>
        </>
      )}
      <MyPatternsList owner={owner} asPattern={false} />
    </div>
  );
}

// ---------------------------------------------------------------- dither mix editor

function MixPreview({ style, cols, rows, k, palette }: { style: FillStyle; cols: number; rows: number; k: number; palette: Rgb[] }) {
  const [p, q] = useColours();
  const pic = useStore(mainStore, (s) => s.pic);
  const shape = pic?.px ?? [1, 1];
  const cw = Math.max(1, Math.round((k * shape[0] * fillGrid.gx) / shape[1]));
  return <Preview cols={cols} rows={rows} cw={cw} ch={k} palette={palette} at={(c, r) => fillColorAt(style, shape, c * fillGrid.gx, r * fillGrid.gy, p, q, null)} />;
}

export function DitherMixEditor({ owner }: { owner: FillOwner }) {
  const style = useStyle(owner);
  const palette = usePalette();
  const pic = useStore(mainStore, (s) => s.pic);
  if (!palette) return null;
  const n = ditherLevels(style.dither);
  const k = Math.round(style.level * n);
  const pct = Math.round((k / n) * 100);
  const m = Math.min(16, n);
  const px0 = pic?.px[0] ?? 1;
  return (
    <div class="dither-editor">
      <h4>
        Dither mix: {k}/{n} ({pct}%)
      </h4>
      <MixPreview style={style} cols={Math.max(8, Math.round(56 / (px0 * fillGrid.gx)))} rows={16} k={5} palette={palette} />
      <p class="hint">The primary color on the level's share of the pixels, the secondary on the rest (the right button swaps them).</p>
      <div class="levels">
        {Array.from({ length: m + 1 }, (_, j) => {
          const level = j / m;
          return (
            <button type="button" class={Math.abs(style.level - level) < 1e-6 ? "on" : undefined} title={`${Math.round(level * 100)}%`} onClick={() => set(owner, { level: snapLevel(style.dither, level) })}>
              <MixPreview style={{ ...style, level }} cols={8} rows={8} k={2} palette={palette} />
            </button>
          );
        })}
      </div>
      <Slider
        label="Level"
        value={style.level * 100}
        min={0}
        max={100}
        step={100 / n}
        def={50}
        format={(v) => `${Math.round(v)}%`}
        title="The primary color's share (Shift+[ and Shift+]: a step less or more)"
        onChange={(v) => set(owner, { level: snapLevel(style.dither, v / 100) })}
      />
      <div class="row">
        <span class="lbl">Dither</span>
        <DitherPatternSelect value={style.dither} onChange={(v) => set(owner, { dither: v, level: snapLevel(v, style.level) })} />
      </div>
      <Check
        label="Secondary is see-through (mix over the picture)"
        value={style.mixClear}
        title="The secondary color doesn't paint: the primary is mixed into what is there at the level"
        onChange={(v) => set(owner, { mixClear: v })}
      />
      <p class="hint">Tiled from the picture's top left corner, in the format's own pixels, so mixes side by side line up and painting over one again changes nothing.</p>
    </div>
  );
}

// ---------------------------------------------------------------- buttons

export function PatternButton({ owner, glued }: { owner: FillOwner; glued?: boolean }) {
  const style = useStyle(owner);
  const palette = usePalette();
  const [p, q] = useColours();
  const scaled = patternStyle(style, style.pattern);
  const face = palette ? <Preview cols={24} rows={8} cw={2} ch={2} palette={palette} at={(c, r) => patternAt(scaled, c, r, p, q)} /> : "Pattern";
  return <Popover label={face} title="Edit the pattern" width={320} priority={glued ? "with" : undefined} content={palette ? <PatternEditor owner={owner} /> : null} />;
}

export function TileButton({ owner, glued }: { owner: FillOwner; glued?: boolean }) {
  const style = useStyle(owner);
  const palette = usePalette();
  const t = style.tile;
  const ax = fillGrid.ax;
  const face =
    palette && t.w > 0 ? (
      <Preview cols={Math.max(8, Math.round(24 / ax))} rows={8} cw={2 * ax} ch={2} palette={palette} at={(c, r) => tileAt(style, c, r)} />
    ) : (
      "None yet"
    );
  return <Popover label={face} title="Edit the pattern" width={330} priority={glued ? "with" : undefined} content={palette ? <TileEditor owner={owner} /> : null} />;
}

export function ditherMixTitle(style: FillStyle): string {
  const n = ditherLevels(style.dither);
  const k = Math.round(style.level * n);
  const p = Math.round((k / n) * 100);
  const label = ditherPatterns.find((d) => d.value === mixPatternName(style.dither))?.label ?? style.dither;
  return `Edit the dither mix: ${k}/${n} (${p}%), ${label}`;
}

export function DitherMixButton({ owner, glued }: { owner: FillOwner; glued?: boolean }) {
  const style = useStyle(owner);
  const palette = usePalette();
  const pct = Math.round(Math.round(style.level * ditherLevels(style.dither)) / ditherLevels(style.dither) * 100);
  const face = (
    <>
      {palette && <MixPreview style={style} cols={12} rows={8} k={2} palette={palette} />}
      <span>{pct}%</span>
    </>
  );
  return <Popover label={face} title={ditherMixTitle(style)} width={320} priority={glued ? "with" : undefined} content={palette ? <DitherMixEditor owner={owner} /> : null} />;
}

// The face shows the generated fill and its generator's name.
export function GeneratedButton({ owner, glued }: { owner: FillOwner; glued?: boolean }) {
  const style = useStyle(owner);
  const palette = usePalette();
  const [p, q] = useColours();
  const face = (
    <>
      {palette && <Preview cols={24} rows={8} cw={2} ch={2} palette={palette} at={(c, r) => generatedColorAt(style, c, r, p, q)} />}
      <span>{generatorById(style.gen.id).name}</span>
    </>
  );
  return <Popover label={face} title="Edit the generated fill" width={330} priority={glued ? "with" : undefined} content={<GeneratedEditor owner={owner} />} />;
}

function GradientButton({ owner }: { owner: FillOwner }) {
  const style = useStyle(owner);
  const palette = usePalette();
  const [p, q] = useColours();
  const reverse = useStore(toolsStore, (s) => s.gradReverse);
  const allowed = useStore(mainStore, (s) => s.doc?.settings?.allowed);
  const painted = owner === "gradient" || owner === "fill" ? paintRamp(style, palette, allowed, p, q, reverse) : style;
  return (
    <Popover
      label={<RampStrip style={painted} width={96} height={14} />}
      title="Edit the gradient"
      // Wide enough for the eight angle buttons and the ramp's repeat and
      // count on one line each: narrower, they wrap, and at the window's
      // smallest size the pop-over's last lines no longer fit under the bar.
      width={390}
      content={<GradientEditor owner={owner} />}
    />
  );
}

export function FillStyleSelect({ owner, title, gradients }: { owner: FillOwner; title?: string; gradients?: boolean }) {
  const style = useStyle(owner);
  const palette = usePalette();
  const [p] = useColours();
  const kinds = gradients ? KINDS.filter((k) => isGradientKind(k.value)).map((k) => ({ ...k, label: k.label.replace(" gradient", "") })) : KINDS;
  const options = owner === "fill" ? kinds.map((k) => (isGradientKind(k.value) ? { ...k, label: `${k.label} (Gradient tool)` } : k)) : kinds;
  const kind = style.kind;
  return (
    <span class="opt-group" data-pri="high" title={title ?? "The fill style (each tool has its own)"}>
      <select value={kind} aria-label="Fill style" title={title ?? "What it paints: the fill style (each tool has its own)"} onChange={(e) => chooseKind(owner, (e.currentTarget as HTMLSelectElement).value)}>
        {options.map((o) => (
          <option value={o.value}>{o.label}</option>
        ))}
      </select>
      {kind === "solid" && <span class="fill-chip" title="The primary color (right button: the secondary)" style={{ background: palette ? rgbCss(palette[p]) : undefined }} />}
      {kind === "pattern" && <PatternButton owner={owner} />}
      {kind === "tile" && <TileButton owner={owner} />}
      {kind === "dither" && <DitherMixButton owner={owner} />}
      {kind === "generated" && <GeneratedButton owner={owner} />}
      {isGradientKind(kind) && <GradientButton owner={owner} />}
    </span>
  );
}
