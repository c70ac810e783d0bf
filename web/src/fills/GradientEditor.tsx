// The gradient editor: the ramp of colours (following the paint colours or
// its own, edited entry by entry), presets and saved ramps, its dither,
// angle, repeat and cycles, bias and offset.

import { useState } from "preact/hooks";
import { mainStore } from "../app/mainStore";
import { toolsStore, type FillOwner, type FillStyle } from "../app/toolsStore";
import { useStore } from "../app/useStore";
import { autoRamp, loadRamps, rampPresets, saveRamps } from "../paint/ramps";
import { Check, NumberField, Row, Slider, rgbCss } from "../panels/controls";
import { DitherPatternSelect } from "./ditherControls";
import { paintRamp } from "./fillStyle";
import { RampStrip, usePalette } from "./FillStyleSelect";
import { Stepper } from "./optionControls";
import { colourName } from "./SwatchPicker";

export const RAMP_LIMIT = 32;

const ANGLES: [number, string][] = [
  [0, "→"],
  [45, "↘"],
  [90, "↓"],
  [135, "↙"],
  [180, "←"],
  [225, "↖"],
  [270, "↑"],
  [315, "↗"],
];

// A typed angle as a whole number of degrees 0-359.
export function normalAngle(v: number): number {
  const r = Math.round(v);
  return Number.isFinite(r) ? ((r % 360) + 360) % 360 : 0;
}

const painting = (owner: FillOwner) => owner === "gradient" || owner === "fill";

// Ramp edits on a list: they stop at one entry and at 32.
export function rampRemove(ramp: readonly number[], i: number): number[] {
  return ramp.length > 1 ? ramp.filter((_, k) => k !== i) : [...ramp];
}

export function rampAdd(ramp: readonly number[], c: number): number[] {
  return ramp.length >= RAMP_LIMIT ? [...ramp] : [...ramp, c];
}

export function rampMove(ramp: readonly number[], from: number, to: number): number[] {
  const out = [...ramp];
  const [c] = out.splice(from, 1);
  out.splice(to, 0, c);
  return out;
}

export function GradientEditor({ owner }: { owner: FillOwner }) {
  const style = useStore(toolsStore, (s) => s.fills[owner]);
  const reverse = useStore(toolsStore, (s) => s.gradReverse);
  const palette = usePalette();
  const primary = useStore(mainStore, (s) => s.primary);
  const secondary = useStore(mainStore, (s) => s.secondary);
  const allowed = useStore(mainStore, (s) => s.doc?.settings?.allowed);
  const names = useStore(mainStore, (s) => s.init?.color_names ?? []);
  const [saved, setSaved] = useState(loadRamps);
  const [name, setName] = useState("");
  if (!palette) return null;
  const tools = toolsStore.getState();
  const follows = painting(owner) && !!style.rampColors;
  const shown = follows ? autoRamp(palette, allowed, primary, secondary) : style.ramp;
  const set = (patch: Partial<FillStyle>) => tools.setFill(owner, patch);
  // Every edit of the ramp makes it the style's own.
  const setRamp = (ramp: number[]) => set({ ramp: ramp.length ? ramp : [primary], rampColors: false });
  const strip = painting(owner) ? paintRamp(style, palette, allowed, primary, secondary, false) : style;
  return (
    <div class="grad-editor">
      <h4>Gradient</h4>
      <RampStrip style={strip} width={296} height={22} />
      {painting(owner) && reverse && <p class="hint">Reverse is on: it paints from the right end of this ramp.</p>}
      {painting(owner) && (
        <Check
          label="From the primary to the secondary color"
          title="The gradient runs from the primary color to the secondary through the colors between them, and follows them as you pick others. An edit of its colors makes them the gradient's own."
          value={follows}
          onChange={(on) => (on ? set({ rampColors: true }) : setRamp(shown))}
        />
      )}
      <div class="ramp">
        {shown.map((c, i) => (
          <button
            type="button"
            draggable
            style={{ background: rgbCss(palette[c & 15]) }}
            title={`${colourName(names, c)}\nClick: make it the primary color · Shift+click: put the primary here · drag: move it · ×: remove it`}
            onClick={(e) => {
              if (e.shiftKey) {
                const next = [...shown];
                next[i] = primary;
                setRamp(next);
              } else {
                if (follows) setRamp(shown);
                mainStore.getState().set({ primary: c });
              }
            }}
            onContextMenu={(e) => {
              e.preventDefault();
              setRamp(rampRemove(shown, i));
            }}
            onDragStart={(e) => e.dataTransfer?.setData("text/x-ramp", String(i))}
            onDragOver={(e) => e.preventDefault()}
            onDrop={(e) => {
              e.preventDefault();
              const from = Number(e.dataTransfer?.getData("text/x-ramp"));
              if (Number.isInteger(from) && from !== i) setRamp(rampMove(shown, from, i));
            }}
          >
            {c}
            {shown.length > 1 && (
              <span
                class="x"
                title="Remove it"
                onClick={(e) => {
                  e.stopPropagation();
                  setRamp(rampRemove(shown, i));
                }}
              >
                ×
              </span>
            )}
          </button>
        ))}
        <button type="button" class="add" title="Add the primary color at the end" onClick={() => setRamp(rampAdd(shown, primary))}>
          +
        </button>
      </div>
      <p class="hint">Click a color to make it the primary · Shift+click puts the primary there · drag to move it · × removes it.</p>
      <div class="buttons">
        <button type="button" title="Add the primary color at the end" onClick={() => setRamp(rampAdd(shown, primary))}>
          + Primary
        </button>
        <button type="button" title="Add the secondary color at the end" onClick={() => setRamp(rampAdd(shown, secondary))}>
          + Secondary
        </button>
        <button type="button" title="From the primary to the secondary color through the colors between them" onClick={() => setRamp(autoRamp(palette, allowed, primary, secondary))}>
          Auto
        </button>
        {painting(owner) ? (
          <button
            type="button"
            class={reverse ? "on" : undefined}
            aria-pressed={reverse}
            title="Paint it from the other end (the bar's Reverse; the ramp stays as it is)"
            onClick={() => tools.setOptions({ gradReverse: !reverse })}
          >
            Reverse
          </button>
        ) : (
          <button type="button" title="Turn the ramp round" onClick={() => setRamp([...shown].reverse())}>
            Reverse
          </button>
        )}
      </div>
      <select
        onChange={(e) => {
          const sel = e.currentTarget as HTMLSelectElement;
          const i = Number(sel.value);
          if (sel.value !== "") setRamp([...(rampPresets[i]?.colors ?? autoRamp(palette, allowed, primary, secondary))]);
          sel.value = "";
        }}
      >
        <option value="">Ramps…</option>
        {rampPresets.map((p, i) => (
          <option value={String(i)}>{p.name}</option>
        ))}
      </select>
      <div class="saved">
        {Object.entries(saved).map(([n, ramp]) => (
          <span class="saved-ramp">
            <button type="button" onClick={() => setRamp([...ramp])}>
              ★ {n}
            </button>
            <button
              type="button"
              class="x"
              onClick={() => {
                const next = { ...saved };
                delete next[n];
                saveRamps(next);
                setSaved(next);
              }}
            >
              ×
            </button>
          </span>
        ))}
        <input type="text" placeholder="A name for this ramp" value={name} onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)} />
        <button
          type="button"
          title="Keep this ramp (in this browser)"
          disabled={!name.trim()}
          onClick={() => {
            const next = { ...saved, [name.trim()]: [...shown] };
            saveRamps(next);
            setSaved(next);
            setName("");
          }}
        >
          Save
        </button>
      </div>
      <Row label="Dither">
        <DitherPatternSelect value={style.dither} none="None (bands)" onChange={(d) => set({ dither: d })} />
      </Row>
      <Row
        label="Angle"
        title="Where the gradient points: a click places it so, a live gradient turns to it, and a drawn line sets it. Boxes, text and stamps use it too"
      >
        <NumberField value={style.angle} step={15} live={false} fix={normalAngle} onChange={(v) => set({ angle: normalAngle(v) })} />°
        <span class="angles">
          {ANGLES.map(([a, arrow]) => (
            <button type="button" class={style.angle === a ? "on" : undefined} onClick={() => set({ angle: a })}>
              {arrow}
            </button>
          ))}
        </span>
      </Row>
      <Row label="Ramp">
        <select value={style.repeat} onChange={(e) => set({ repeat: (e.currentTarget as HTMLSelectElement).value as FillStyle["repeat"] })}>
          <option value="clamp">Once</option>
          <option value="repeat">Repeats</option>
          <option value="mirror">There and back</option>
        </select>
        × <Stepper value={style.cycles} min={1} max={16} name="cycles" onChange={(v) => set({ cycles: v })} />
      </Row>
      <Slider label="Bias" title="Leans the ramp toward its start (−) or its end (+)" value={style.bias} min={-2} max={2} step={0.05} def={0} onChange={(v) => set({ bias: v })} />
      <Slider label="Offset" title="Shifts the ramp along" value={style.offset} min={0} max={1} step={0.01} def={0} onChange={(v) => set({ offset: v })} />
      <p class="hint">
        {painting(owner)
          ? "Drag where the gradient goes, then drag its ends to adjust; Enter applies it. A click uses the angle."
          : "A box, text or stamp: the gradient runs across it at the angle."}
      </p>
    </div>
  );
}
