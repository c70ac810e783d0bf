// The Shapes tool's option bar: the cells control (not on the sketch
// layer), the ten shape buttons, the angle set and Snap for the line kinds,
// the outline's brush size or the filled shapes' fill, the rounded boxes'
// radius, a curve's bends and the mirror.

import { mainStore } from "../app/mainStore";
import { toolsStore } from "../app/toolsStore";
import { useStore } from "../app/useStore";
import { Icon, type IconKey } from "../canvas/icons";
import { FillStyleSelect } from "../fills/FillStyleSelect";
import { OptionSeparator, Stepper } from "../fills/optionControls";
import { BrushSizeControl, CellsSelect, MirrorSelect } from "../fills/toolOptionControls";
import { ANGLE_SETS, angleSet } from "../paint/pixelLine";
import { RADIUS_TITLE, shownRadius, stepRadius } from "../paint/shapeGeometry";
import { SKETCH_TOOLS, sketchStore } from "../paint/sketchStore";
import { Check, Segmented } from "../panels/controls";
import { LINE_KINDS, SHAPES, shapesStore } from "./shapesStore";

const ANGLES_TITLE =
  "The slopes Shift snaps lines to (a polygon's sides, a curve's line), measured as seen: every step of a snapped line is the same length.";

const BENDS_TITLE =
  "A curve's bends: drag its line, let go, and move the pointer: the curve passes through it. One bend: a click ends it. Two: the first click fixes one bend, then the curve passes through it and the pointer, and the second click ends it. Enter ends it as shown, Backspace takes a bend back";

function ShapeButtons() {
  const shape = useStore(toolsStore, (s) => s.shape);
  return (
    <span class="opt-group shape-buttons" data-pri="high" role="radiogroup" aria-label="Shape">
      {SHAPES.map((s) => (
        <button
          type="button"
          role="radio"
          aria-checked={shape === s.id}
          class={"icon-btn" + (shape === s.id ? " on" : "")}
          data-shape={s.id}
          title={`${s.name} (Shift+U: the next shape)`}
          onClick={() => toolsStore.getState().setOptions({ shape: s.id })}
        >
          <Icon name={s.id as IconKey} size={18} />
        </button>
      ))}
    </span>
  );
}

function AngleGroup() {
  const angles = useStore(shapesStore, (s) => s.angles);
  const snap = useStore(shapesStore, (s) => s.snap);
  return (
    <span class="opt-group" data-pri="mid">
      <label title={`${ANGLES_TITLE}\n${angleSet(angles).title}`}>
        Angles
        <select value={angles} aria-label="Angles" onChange={(e) => shapesStore.setState({ angles: (e.currentTarget as HTMLSelectElement).value as typeof angles })}>
          {ANGLE_SETS.map((a) => (
            <option value={a.value} title={a.title}>
              {a.label}
            </option>
          ))}
        </select>
      </label>
      <Check label="Snap" value={snap} title="Snap lines to these angles without Shift" onChange={(v) => shapesStore.setState({ snap: v })} />
    </span>
  );
}

function RadiusControl() {
  const radius = useStore(shapesStore, (s) => s.radius);
  const pic = useStore(mainStore, (s) => s.pic);
  const px: [number, number] = pic ? [pic.px[0], pic.px[1]] : [1, 1];
  return (
    <span class="opt-group" data-pri="mid" title={RADIUS_TITLE}>
      Radius
      <Stepper value={shownRadius(radius, px)} min={0} max={64} title={RADIUS_TITLE} name="radius" onChange={(v) => shapesStore.setState({ radius: stepRadius(radius, v, px) })} />
    </span>
  );
}

function BendsControl() {
  const bends = useStore(shapesStore, (s) => s.bends);
  return (
    <span class="opt-group" data-pri="mid" title={BENDS_TITLE}>
      Bends
      <Segmented
        value={bends}
        options={[
          { value: 1 as const, label: "1", title: "One bend (a quadratic curve)" },
          { value: 2 as const, label: "2", title: "Two bends: an S or a wave (a cubic curve)" },
        ]}
        onChange={(v) => shapesStore.setState({ bends: v })}
      />
    </span>
  );
}

export function ShapesOptions() {
  const shape = useStore(toolsStore, (s) => s.shape);
  const tool = useStore(toolsStore, (s) => s.tool);
  const draw = useStore(sketchStore, (s) => s.draw);
  const onSketch = draw && SKETCH_TOOLS.includes(tool);
  const filled = SHAPES.find((s) => s.id === shape)?.filled ?? false;
  return (
    <>
      {!onSketch && <CellsSelect />}
      {!onSketch && <OptionSeparator />}
      <ShapeButtons />
      {LINE_KINDS.includes(shape) && <OptionSeparator />}
      {LINE_KINDS.includes(shape) && <AngleGroup />}
      <OptionSeparator />
      {filled ? <FillStyleSelect owner="shapes" /> : <BrushSizeControl />}
      {(shape === "rrect" || shape === "rbox") && <OptionSeparator />}
      {(shape === "rrect" || shape === "rbox") && <RadiusControl />}
      {shape === "curve" && <OptionSeparator />}
      {shape === "curve" && <BendsControl />}
      <OptionSeparator />
      <MirrorSelect />
    </>
  );
}
