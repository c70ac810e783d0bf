// The option bars of the Pencil and the Eraser, hosted by the options bar:
// the Pencil's mode, its ramp or flow, the brush (or the picked-up brush's
// controls), the mirror, and what the brush paints.

import { keyText } from "../app/keyNames";
import { toolsStore } from "../app/toolsStore";
import { tileOrFirstMyPattern } from "../fills/myPatterns";
import { useStore } from "../app/useStore";
import { DitherPatternSelect } from "../fills/ditherControls";
import { DitherMixButton, GeneratedButton, PatternButton, TileButton } from "../fills/FillStyleSelect";
import { OptionSeparator } from "../fills/optionControls";
import { BrushSizeControl, CellsSelect, MirrorSelect } from "../fills/toolOptionControls";
import { loadRamps, rampPresets } from "../paint/ramps";
import { sketchStore } from "../paint/sketchStore";
import { Check, Segmented, type SegOption } from "../panels/controls";
import { brushStore, flipBrushH, flipBrushV, pickUpBrush, turnBrush, usualBrush } from "./brushStore";

export { tileOrFirstMyPattern } from "../fills/myPatterns";

type PaintsValue = "color" | "pattern" | "tile" | "dither" | "generated";

export const PAINTS_OPTIONS: { value: PaintsValue; label: string }[] = [
  { value: "color", label: "Primary color" },
  { value: "pattern", label: "Pattern" },
  { value: "tile", label: "Pattern in its own colors" },
  { value: "dither", label: "Dither mix" },
  { value: "generated", label: "Generated (maze, bricks…)" },
];

export function paintsValue(pencilPattern: boolean, kind: string): PaintsValue {
  if (!pencilPattern) return "color";
  return kind === "tile" || kind === "dither" || kind === "generated" ? kind : "pattern";
}

export function choosePaints(v: PaintsValue): void {
  const tools = toolsStore.getState();
  if (v === "color") {
    tools.setOptions({ pencilPattern: false });
    return;
  }
  tools.setOptions({ pencilPattern: true });
  if (v === "tile") tools.setFill("pencil", { kind: "tile", tile: tileOrFirstMyPattern(tools.fills.pencil.tile) });
  else tools.setFill("pencil", { kind: v });
}

const PAINTS_TITLE =
  "What the brush paints: the primary color (right button: the secondary); a pattern of the two; a pattern in its own colors (picked up from the selection; the right button erases); or the dither brush, a mix of the two at a level (Shift+[ and Shift+]: a level less or more)";

const RAMP_TITLE =
  "The colors shading steps through, darkest to lightest. Auto: the classic C64 ramp of the color a stroke starts on (grays, blues, purple, reds, browns to yellow, greens). A color not on the ramp joins it first, at its nearest step that way. Keeping the cell limits, a step goes on to the next color that way its cell can take.";

// The shade ramp choices: the automatic family, all 16 by lightness, the
// library's ramps, then the user's own.
export function shadeRampOptions(): { value: string; label: string }[] {
  const out = [
    { value: "", label: "Auto: the color's own family" },
    { value: ":lightness", label: "All 16 by the palette's lightness" },
  ];
  for (const p of rampPresets) if (p.colors && p.name !== "All 16 by brightness") out.push({ value: p.name, label: p.name });
  for (const name of Object.keys(loadRamps())) out.push({ value: name, label: `${name} (yours)` });
  return out;
}

function RampSelect() {
  const ramp = useStore(toolsStore, (s) => s.shadeRamp);
  return (
    <span class="opt-group" data-pri="with" title={RAMP_TITLE}>
      Ramp
      <select value={ramp} aria-label="Ramp" onChange={(e) => toolsStore.getState().setOptions({ shadeRamp: (e.currentTarget as HTMLSelectElement).value })}>
        {shadeRampOptions().map((o) => (
          <option value={o.value}>{o.label}</option>
        ))}
      </select>
    </span>
  );
}

function FlowSlider() {
  const flow = useStore(toolsStore, (s) => s.sprayFlow);
  const set = (v: number) => toolsStore.getState().setOptions({ sprayFlow: Math.min(100, Math.max(1, Math.round(v))) });
  return (
    <span class="opt-group" data-pri="with" title="How fast the airbrush puts pixels down: a share of the brush's area a second (double-click: 30%)">
      Flow
      <input type="range" min={1} max={100} step={1} value={flow} style={{ width: "116px" }} aria-label="Flow" onInput={(e) => set(Number((e.currentTarget as HTMLInputElement).value))} onDblClick={() => set(30)} />
      <span class="opt-value">{flow}%</span>
    </span>
  );
}

// Square or Round (left out for a soft brush above size 2), Soft, and the
// soft edge's dither unless the Pencil paints a dither mix.
function BrushShape() {
  const size = useStore(toolsStore, (s) => s.brush);
  const soft = useStore(toolsStore, (s) => s.soft);
  const mixing = useStore(toolsStore, (s) => s.pencilPattern && s.fills.pencil.kind === "dither");
  const dither = useStore(toolsStore, (s) => s.fills.pencil.dither);
  const round = useStore(brushStore, (s) => s.round);
  const shapes: SegOption<boolean>[] = [
    { value: false, label: "Square", title: "A square brush (in the format’s pixels: on wide pixels twice the lines, square on the screen)" },
    {
      value: true,
      label: "Round",
      disabled: size <= 2,
      title: size <= 2 ? "A round brush with hard edges: sizes 3 and up" : "A round brush with hard edges (a 3 is a plus)",
    },
  ];
  return (
    <>
      {!(soft && size > 2) && <Segmented pri="mid" value={round} options={shapes} onChange={(v) => brushStore.setState({ round: v })} />}
      <Check
        label="Soft"
        value={soft}
        title="A round brush with soft edges, dithered: the paint thins out toward its edge (sizes 3 and up)"
        onChange={(v) => toolsStore.getState().setOptions({ soft: v })}
      />
      {soft && !mixing && <DitherPatternSelect value={dither} title="The soft edge's dither" onChange={(v) => toolsStore.getState().setFill("pencil", { dither: v })} />}
    </>
  );
}

function PixelPerfectCheck() {
  const size = useStore(toolsStore, (s) => s.brush);
  const on = useStore(toolsStore, (s) => s.pixelPerfect);
  const title = "Pixel-perfect: a size 1 stroke leaves out the corner pixels freehand drawing makes, so its lines are one pixel thin" + (size === 1 ? "" : " (size 1 only)");
  return (
    <span class={size === 1 ? "opt-group" : "opt-group dim"}>
      <Check label="Pixel-perfect" value={on} title={title} onChange={(v) => toolsStore.getState().setOptions({ pixelPerfect: v })} />
    </span>
  );
}

function PickedUpBrushControls() {
  const b = useStore(brushStore, (s) => s.custom);
  const clear = useStore(toolsStore, (s) => s.secondaryClear);
  if (!b) return null;
  return (
    <>
      <span class="hint" title={keyText("The brush picked up from the selection (Ctrl+B); clear outside the selection. Right button: its shape in the secondary color.")}>
        Brush {b.w} × {b.h}
      </span>
      <span class="btn-group">
        <button type="button" title={keyText("Flip the brush left ↔ right (Shift+H)")} onClick={flipBrushH}>
          ⇆
        </button>
        <button type="button" title={keyText("Flip the brush top ↕ bottom (Shift+V)")} onClick={flipBrushV}>
          ⇅
        </button>
        <button
          type="button"
          title={keyText("Turn the brush 90° clockwise (Shift+R), in the format's own pixels as the selection's Rotate does: nothing is lost, but on wide pixels it comes out stretched")}
          onClick={turnBrush}
        >
          ↻
        </button>
      </span>
      <Check
        label="Secondary clear"
        value={clear}
        title="The secondary color is clear too, as Deluxe Paint's background color is: the brush paints only its other colors"
        onChange={(v) => toolsStore.getState().setOptions({ secondaryClear: v })}
      />
      <button type="button" title="Back to the usual brush (square, round or soft)" onClick={usualBrush}>
        Usual brush
      </button>
    </>
  );
}

function PaintsSelect() {
  const value = useStore(toolsStore, (s) => paintsValue(s.pencilPattern, s.fills.pencil.kind));
  return (
    <>
      <span class="opt-group" data-pri="high" title={keyText(PAINTS_TITLE)}>
        Paints
        <select value={value} aria-label="Paints" onChange={(e) => choosePaints((e.currentTarget as HTMLSelectElement).value as PaintsValue)}>
          {PAINTS_OPTIONS.map((o) => (
            <option value={o.value}>{o.label}</option>
          ))}
        </select>
      </span>
      {value === "pattern" && <PatternButton owner="pencil" glued />}
      {value === "tile" && <TileButton owner="pencil" glued />}
      {value === "dither" && <DitherMixButton owner="pencil" glued />}
      {value === "generated" && <GeneratedButton owner="pencil" glued />}
    </>
  );
}

function BrushFromSelection() {
  const has = useStore(toolsStore, (s) => !!s.sel.mask || !!s.sel.float);
  return (
    <button
      type="button"
      disabled={!has}
      title={keyText(has ? "Use the selected pixels as the brush (Ctrl+B)" : "Select pixels first, then use them as the brush (Ctrl+B)")}
      onClick={() => pickUpBrush()}
    >
      Brush from selection
    </button>
  );
}

const MODE_TITLES = {
  draw: "Paint with the brush",
  shade: "Each pass a step along a ramp: left button lighter, right button darker; a pixel steps once a stroke",
  shadeOnSketch: "Shade steps the picture’s own colors along a ramp: not on the sketch layer (S draws on the picture again)",
  spray: "The airbrush: pixels at random within the brush while the button is down, in what the brush paints",
};

export function PencilOptions() {
  const sketch = useStore(sketchStore, (s) => s.draw);
  const stored = useStore(toolsStore, (s) => s.pencilMode);
  const custom = useStore(brushStore, (s) => s.custom !== null);
  const mode = sketch && stored === "shade" ? "draw" : stored === "shade" || stored === "spray" ? stored : "draw";
  const modes: SegOption<string>[] = [
    { value: "draw", label: "Draw", title: MODE_TITLES.draw },
    { value: "shade", label: "Shade", title: sketch ? MODE_TITLES.shadeOnSketch : MODE_TITLES.shade, disabled: sketch },
    { value: "spray", label: "Spray", title: MODE_TITLES.spray },
  ];
  const picked = custom && mode === "draw";
  return (
    <>
      {!sketch && (
        <>
          <CellsSelect />
          <OptionSeparator />
        </>
      )}
      <Segmented value={mode} options={modes} onChange={(v) => toolsStore.getState().setOptions({ pencilMode: v })} />
      {mode === "shade" && <RampSelect />}
      {mode === "spray" && <FlowSlider />}
      <OptionSeparator />
      {picked ? (
        <PickedUpBrushControls />
      ) : (
        <>
          <BrushSizeControl />
          {mode !== "spray" && <BrushShape />}
          {mode === "draw" && <PixelPerfectCheck />}
        </>
      )}
      <OptionSeparator />
      <MirrorSelect />
      {mode !== "shade" && !picked && (
        <>
          <OptionSeparator />
          <PaintsSelect />
        </>
      )}
      {mode === "draw" && !custom && (
        <>
          <OptionSeparator />
          <BrushFromSelection />
        </>
      )}
    </>
  );
}

export function EraserOptions() {
  return (
    <>
      <BrushSizeControl />
      <BrushShape />
      <OptionSeparator />
      <MirrorSelect />
    </>
  );
}
