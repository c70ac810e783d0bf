// The sketch part of the options bar: for the tools that can draw on the
// sketch layer a toggle and the layer's settings pop-over; for any other
// tool, while drawing on the layer is on, a notice that it paints the
// picture, with a button to turn sketching off.

import { mainStore } from "./mainStore";
import { useStore } from "./useStore";
import { toolById, toolsStore } from "../canvas/tools";
import { Popover } from "../fills/Popover";
import { setSketching, SKETCH_COLORS, SKETCH_TOOLS, SKETCH_UNDER_TITLE, sketchStore } from "../paint/sketchStore";
import { Check, Slider } from "../panels/controls";

const TOGGLE_TITLE =
  "Draw on sketch layer (S): construction lines and rough sketches in a free color, over or under the picture. They are saved with the project and never exported or sent to a C64.";

function blurred(e: Event): void {
  (e.currentTarget as HTMLElement).blur();
}

function Dot({ color }: { color: string }) {
  return <span class="sketch-dot" style={{ background: color }} />;
}

function SketchSettings() {
  const st = useStore(sketchStore, (s) => s);
  const count = useStore(mainStore, (s) => s.doc?.sketch ?? 0);
  return (
    <div class="sketch-pop">
      <div class="pop-heading">Sketch layer</div>
      <div class="sketch-colors">
        {SKETCH_COLORS.map((c) => (
          <button
            type="button"
            class={"sketch-color" + (st.color.toLowerCase() === c.hex ? " on" : "")}
            title={c.name}
            aria-label={c.name}
            style={{ background: c.hex }}
            onClick={() => st.set({ color: c.hex })}
          />
        ))}
        <input type="color" title="Another color" aria-label="Another color" value={st.color} onInput={(e) => st.set({ color: (e.currentTarget as HTMLInputElement).value })} />
      </div>
      <Slider label="Opacity" value={st.opacity} min={0.1} max={1} step={0.05} def={0.8} format={(v) => `${Math.round(v * 100)}%`} parse={(v) => v / 100} onChange={(v) => st.set({ opacity: v })} />
      <Check label=" Show sketch (Shift+S)" value={st.show} onChange={(v) => st.set({ show: v })} />
      <label class="radio" title="The sketch over every pixel">
        <input type="radio" name="sketch-under" checked={!st.under} onChange={() => st.set({ under: false })} /> Over the picture
      </label>
      <label class="radio" title={SKETCH_UNDER_TITLE}>
        <input type="radio" name="sketch-under" checked={st.under} onChange={() => st.set({ under: true })} /> Under: shows through the background color
      </label>
      <div class="sketch-clear-row">
        <button type="button" class="sketch-clear" title="Clear the whole sketch layer (Undo brings it back)" disabled={count === 0} onClick={() => void mainStore.getState().apply("sketch_clear")}>
          Clear sketch
        </button>
        <span class="hint">{count > 0 ? `${count.toLocaleString()} pixels` : "Empty"}</span>
      </div>
      <div class="hint">Strokes on it are colored lines over the picture, not C64 pixels: no cells, no palette. Undo takes them back with the rest.</div>
    </div>
  );
}

export function SketchControl() {
  const tool = useStore(toolsStore, (s) => s.tool);
  const draw = useStore(sketchStore, (s) => s.draw);
  const color = useStore(sketchStore, (s) => s.color);
  if (SKETCH_TOOLS.includes(tool)) {
    return (
      <span class="sketch-control">
        <button
          type="button"
          class={"sketch-toggle" + (draw ? " on" : "")}
          aria-pressed={draw}
          title={draw ? `${TOGGLE_TITLE}\nOn: this tool draws on the sketch layer.` : TOGGLE_TITLE}
          onClick={(e) => {
            setSketching(!draw);
            blurred(e);
          }}
        >
          <Dot color={color} />
          Sketch
        </button>
        <Popover label="" class="sketch-pop-btn" title="The sketch layer: color, opacity, show, over or under the picture" width={264} content={<SketchSettings />} />
      </span>
    );
  }
  if (!draw) return null;
  return (
    <span class="sketch-off" title="The sketch layer takes the Pencil, the Eraser, the Shapes and the Text: this tool paints the picture">
      <Dot color={color} />
      {`Sketch on: ${toolById(tool).name} paints the picture`}
      <button
        type="button"
        title="Stop drawing on the sketch layer (S)"
        onClick={(e) => {
          setSketching(false);
          blurred(e);
        }}
      >
        Off
      </button>
    </span>
  );
}
