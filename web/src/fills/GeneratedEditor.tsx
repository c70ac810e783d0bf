// The generated-fill editor: a large preview, the gallery of the 26
// generators, the scale (snapped to the colour cells when aligned), the
// seed, the generator's own parameters, alignment, and the two colours or
// the ramp with its options.

import { mainStore } from "../app/mainStore";
import { toolsStore, type FillOwner, type FillStyle, type GenSpec } from "../app/toolsStore";
import type { Rgb } from "../app/types";
import { useStore } from "../app/useStore";
import { cellPlan, fillGrid, formatColumn } from "../paint/fillGrid";
import { autoRamp, rampPresets } from "../paint/ramps";
import { Check, NumberField, Row, Segmented, Slider } from "../panels/controls";
import { DitherPatternSelect } from "./ditherControls";
import { GENERATORS, alignedScale, alignedScales, defaultScale, generatedColorAt, generatorById, generatorParams, recolorShare, throughRamp, type GeneratorDef } from "./gen/generatedField";
import type { GenParamDef } from "./gen/genTable";
import { Preview, RampStrip, usePalette } from "./FillStyleSelect";
import { Stepper, stepperButtonNames } from "./optionControls";

const SHADED_TWO_COLOURS = (gen: GeneratorDef, a: number) =>
  gen.id === "plasma" || gen.id === "bevel" || gen.id === "tartan" || (gen.id === "cubes" && a === 0) || (gen.id === "floor" && a === 1);

function setGen(owner: FillOwner, patch: Partial<GenSpec>): void {
  const tools = toolsStore.getState();
  tools.setFill(owner, { gen: { ...tools.fills[owner].gen, ...patch } });
}

// The generator's whole parameter set, stored under its id.
function setParams(owner: FillOwner, gen: GeneratorDef, patch: Partial<{ scale: number; a: number; b: number }>): void {
  const spec = toolsStore.getState().fills[owner].gen;
  const now = generatorParams(spec, gen.id);
  setGen(owner, { sets: { ...spec.sets, [gen.id]: { scale: now.scale, a: now.a, b: now.b, ...patch } } });
}

// What a preview of w x h screen cells shows: the format pixels of a window
// of the picture, its top left corner or round the generator's focus.
export function previewAt(style: FillStyle, w: number, h: number, primary: number, secondary: number): (c: number, r: number) => number {
  const gen = generatorById(style.gen.id);
  const tie = fillGrid.tie;
  const ax = tie ? 1 : fillGrid.ax;
  const col = (c: number) => (tie ? formatColumn(c) : Math.floor(c / ax));
  const across = col(w - 1) + 1;
  let wx = 0;
  let wy = 0;
  if (gen.focus) {
    const p = generatorParams(style.gen);
    const [fx, fy] = gen.focus(fillGrid.pw, fillGrid.ph, p.a, p.b);
    wx = Math.max(0, Math.min(fillGrid.pw - across, Math.round(fx - across / 2)));
    wy = Math.max(0, Math.min(fillGrid.ph - h, Math.round(fy - h / 2)));
  }
  return (c, r) => generatedColorAt(style, wx + col(c), wy + r, primary, secondary);
}

function GenPreview({ style, w, h, k, palette, cls }: { style: FillStyle; w: number; h: number; k: number; palette: Rgb[]; cls: string }) {
  const p = useStore(mainStore, (s) => s.primary);
  const q = useStore(mainStore, (s) => s.secondary);
  // Redrawn with the grid: a new format, picture size or cells.
  useStore(mainStore, (s) => s.pic);
  return <Preview class={cls} cols={w} rows={h} cw={k} ch={k} palette={palette} at={previewAt(style, w, h, p, q)} />;
}

function ParamControl({ def, value, onChange }: { def: GenParamDef; value: number; onChange: (v: number) => void }) {
  if (def.options) {
    return (
      <Row label={def.label} title={def.title}>
        <Segmented value={value} options={def.options.map((label, i) => ({ value: i, label }))} onChange={onChange} />
      </Row>
    );
  }
  if (def.max - def.min <= 24 && def.unit !== "%") {
    return (
      <Row label={def.label} title={def.title}>
        <Stepper value={value} min={def.min} max={def.max} name={def.label.toLowerCase()} onChange={onChange} /> {def.unit?.trimStart()}
      </Row>
    );
  }
  return <Slider label={def.label} title={def.title} value={value} min={def.min} max={def.max} step={1} def={def.def} format={(v) => `${v}${def.unit ?? ""}`} onChange={onChange} />;
}

// The scale: with alignment the steps go to the next aligned scale and a
// typed value to the nearest.
function ScaleControl({ owner, gen, style }: { owner: FillOwner; gen: GeneratorDef; style: FillStyle }) {
  const spec = style.gen;
  const params = generatorParams(spec);
  const cell = fillGrid.cell;
  const aligned = !!spec.align && !!cell && !!gen.pitch;
  const ax = fillGrid.tie ? 1 : fillGrid.ax;
  const shown = alignedScale(gen, params, aligned ? cell : null, ax, aligned);
  const scales = aligned ? alignedScales(gen, params, cell, ax) : [];
  const set = (s: number) => setParams(owner, gen, { scale: Math.min(gen.scale.max, Math.max(gen.scale.min, Math.round(s))) });
  const step = (dir: number) => {
    if (!aligned) return set(shown + dir);
    const next = dir > 0 ? scales.find((s) => s > shown) : [...scales].reverse().find((s) => s < shown);
    if (next !== undefined) set(next);
  };
  const [less, more] = stepperButtonNames("scale");
  const title = aligned ? `${gen.scale.title}. Aligned: the scales whose structure repeats on the cells` : gen.scale.title;
  return (
    <Row label="Scale" title={title}>
      <span class="stepper">
        <button type="button" aria-label={less} onClick={() => step(-1)}>
          −
        </button>
        <NumberField
          value={shown}
          live={false}
          fix={(v) => (aligned ? alignedScale(gen, { ...params, scale: v }, cell, ax, true) : Math.min(gen.scale.max, Math.max(gen.scale.min, Math.round(v))))}
          onChange={set}
        />
        <button type="button" aria-label={more} onClick={() => step(1)}>
          +
        </button>
      </span>
    </Row>
  );
}

// The characters this fill needs over an ECM picture: the reserved ones and
// the distinct 8 x 8 cells with the primary colour as the ink.
function ecmCharacters(style: FillStyle, primary: number, secondary: number): { n: number; limit: number } | null {
  const s = mainStore.getState();
  const pic = s.pic;
  const report = pic?.report as { limit?: number; reserved?: number } | undefined;
  if (!pic || s.doc?.settings?.format !== "ecm" || typeof report?.limit !== "number" || typeof report?.reserved !== "number") return null;
  if (pic.w % 8 || pic.h % 8) return null;
  const glyphs = new Set<string>(["0".repeat(16), "f".repeat(16)]);
  for (let cy = 0; cy < pic.h; cy += 8) {
    for (let cx = 0; cx < pic.w; cx += 8) {
      let key = "";
      for (let y = cy; y < cy + 8; y++) {
        let row = 0;
        for (let x = cx; x < cx + 8; x++) row = (row << 1) | (generatedColorAt(style, formatColumn(x, y), Math.floor(y / fillGrid.gy), primary, secondary) === primary ? 1 : 0);
        key += row.toString(16).padStart(2, "0");
      }
      glyphs.add(key);
    }
  }
  return { n: report.reserved + glyphs.size, limit: report.limit };
}

function newSeed(now: number): number {
  for (;;) {
    const s = 1 + Math.floor(Math.random() * 99999);
    if (s !== now) return s;
  }
}

export function GeneratedEditor({ owner }: { owner: FillOwner }) {
  const style = useStore(toolsStore, (s) => s.fills[owner]);
  const palette = usePalette();
  const primary = useStore(mainStore, (s) => s.primary);
  const secondary = useStore(mainStore, (s) => s.secondary);
  const allowed = useStore(mainStore, (s) => s.doc?.settings?.allowed);
  useStore(mainStore, (s) => s.pic);
  if (!palette) return null;
  const spec = style.gen;
  const gen = generatorById(spec.id);
  const params = generatorParams(spec);
  const ramp = throughRamp(spec);
  const cell = fillGrid.cell;
  const plan = cellPlan();
  const canAlign = !!cell && !!gen.pitch;
  const alignTitle = !gen.pitch
    ? "Nothing in this fill repeats to align to the cells: it is made for the picture"
    : !cell
      ? "This format has no color cells to align to"
      : `The scale snapped so the structure repeats on the ${cell[0]} × ${cell[1]} color cells: each cell then holds the same piece of it, so a tile recolored later recolors whole cells, and a charset reuses its characters. Two-color fills don't clash either way.`;
  const keepTitle = plan.cell
    ? `Each ${plan.cell[0]} × ${plan.cell[1]} color cell keeps to the ramp colors it may have (${plan.limit}${plan.free ? " and the free ones" : ""}): those its values need most, dithered between, so nothing is recolored when it is painted. Off: every pixel takes its own ramp color, and the cells' limits recolor what doesn't fit.`
    : "This format has no color cells: every pixel takes its own ramp color";
  const keeps = ramp && spec.keep !== false && !!plan.cell;
  const share = ramp && !keeps ? recolorShare(style) : 0;
  const ecm = ecmCharacters(style, primary, secondary);
  const toggleRamp = (on: boolean) => {
    const stored = (spec.sets?.[gen.id] as { scale?: number } | undefined)?.scale;
    const ax = fillGrid.ax;
    const patch: Partial<GenSpec> = { ramp: on };
    if (stored !== undefined && stored === defaultScale(gen, ax, !!spec.ramp && gen.ramp))
      patch.sets = { ...spec.sets, [gen.id]: { ...params, scale: defaultScale(gen, ax, on && gen.ramp) } };
    setGen(owner, patch);
  };
  const setParam = (which: "a" | "b", v: number) => {
    const patch: Partial<{ scale: number; a: number; b: number }> = { [which]: v };
    // Seigaiha needs room: three rings and more raise the scale.
    if (gen.id === "scales" && which === "a" && params.a < 3 && v >= 3) patch.scale = Math.max(params.scale, Math.round(16 / fillGrid.ax));
    setParams(owner, gen, patch);
  };
  const hint = keeps
    ? `Its values take the ramp's colors, dithered: in each color cell the ${plan.limit} it may have that show them best.`
    : ramp
      ? "Its values take the ramp's colors, dithered, every pixel its own."
      : "The primary color on the lines and shapes.";
  return (
    <div class="gen-editor">
      <h4>Generated: {gen.name}</h4>
      <GenPreview style={style} w={148} h={44} k={2} palette={palette} cls="tile gen-big" />
      <div class="gens">
        {GENERATORS.map((g) => (
          <button type="button" class={g.id === gen.id ? "on" : undefined} title={`${g.name}: ${g.title}`} onClick={() => setGen(owner, { id: g.id })}>
            <GenPreview style={{ ...style, gen: { ...spec, id: g.id } }} w={52} h={30} k={1} palette={palette} cls="gen-thumb" />
            <span>{g.name}</span>
          </button>
        ))}
      </div>
      <ScaleControl owner={owner} gen={gen} style={style} />
      <Row label="Seed" title="The same seed makes the same fill">
        <NumberField value={spec.seed} live={false} fix={(v) => Math.min(99999, Math.max(1, Math.round(v) || 1))} onChange={(v) => setGen(owner, { seed: v })} />
        <button type="button" title="A new seed" onClick={() => setGen(owner, { seed: newSeed(spec.seed) })}>
          🎲 New
        </button>
      </Row>
      {gen.a && <ParamControl def={gen.a} value={params.a} onChange={(v) => setParam("a", v)} />}
      {gen.b && <ParamControl def={gen.b} value={params.b} onChange={(v) => setParam("b", v)} />}
      <Check label="Align to cells" title={alignTitle} value={canAlign && !!spec.align} disabled={!canAlign} onChange={(v) => setGen(owner, { align: v })} />
      {gen.ramp && <Check label="Through the ramp" title="Its value through the gradient's ramp of colors, dithered, instead of the two paint colors" value={!!spec.ramp} onChange={toggleRamp} />}
      {ecm && (
        <p
          class={"hint" + (ecm.n > ecm.limit ? " warn" : "")}
          title="The characters this fill needs over the whole picture (the primary color as the ink), the blank and full ones and those reserved for the program included, and the charset's limit"
        >
          {ecm.n} of {ecm.limit} characters over the whole picture{ecm.n > ecm.limit ? `: ${ecm.n - ecm.limit} too many` : ""}
        </p>
      )}
      {ramp ? (
        <>
          <RampStrip style={style} width={296} height={14} />
          <select
            title="The gradient's ramp (the gradient fills share it)"
            onChange={(e) => {
              const i = Number((e.currentTarget as HTMLSelectElement).value);
              const preset = rampPresets[i];
              const colours = preset?.colors ?? autoRamp(palette, allowed, primary, secondary);
              toolsStore.getState().setFill(owner, { ramp: [...colours] });
              (e.currentTarget as HTMLSelectElement).value = "";
            }}
          >
            <option value="">Ramps…</option>
            {rampPresets.map((p, i) => (
              <option value={String(i)}>{p.name}</option>
            ))}
          </select>
          <DitherPatternSelect value={style.dither} none="None (bands)" onChange={(d) => toolsStore.getState().setFill(owner, { dither: d })} />
          <Check label="Keep to the cell" title={keepTitle} value={keeps} disabled={!plan.cell} onChange={(v) => setGen(owner, { keep: v })} />
          <Check label="Reverse" title="The ramp the other way round" value={!!spec.invert} onChange={(v) => setGen(owner, { invert: v })} />
          {share >= 0.0005 && (
            <p
              class="hint warn"
              title="Painted over the whole picture, this share of the pixels would leave their cells over the limit: the Cells option recolors them (or refuses them). Keep to the cell avoids it."
            >
              ~{share < 0.01 ? "<1" : Math.round(share * 100)}% will be recolored in this format
            </p>
          )}
        </>
      ) : (
        <>
          <Check label="Secondary is see-through" title="The secondary color doesn't paint: only the lines and shapes change pixels" value={!!spec.clear} onChange={(v) => setGen(owner, { clear: v })} />
          <Check label="Invert" title="The two colors swapped" value={!!spec.invert} onChange={(v) => setGen(owner, { invert: v })} />
          {SHADED_TWO_COLOURS(gen, params.a) && (
            <Row label="Dither" title="How the shades between the two colors are dithered">
              <DitherPatternSelect value={style.dither} onChange={(d) => toolsStore.getState().setFill(owner, { dither: d })} />
            </Row>
          )}
        </>
      )}
      <p class="hint">
        {gen.tiles} From the picture's top left corner, in the format's own pixels, so fills side by side line up. {hint}
      </p>
    </div>
  );
}
