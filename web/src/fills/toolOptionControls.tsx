// The options-bar controls bound to the tool options: the brush size, the
// mirror choice and how painting treats the format's cell limits.

import { mainStore } from "../app/mainStore";
import { toolsStore, type CellMode, type Mirror } from "../app/toolsStore";
import { useStore } from "../app/useStore";
import { cellLimits, noLimitsText } from "../paint/cellRules";
import { Segmented } from "../panels/controls";
import { brushStore } from "../tools/brushStore";
import { Stepper } from "./optionControls";

export function BrushSizeControl() {
  const brush = useStore(toolsStore, (s) => s.brush);
  const title = "The brush's size in pixels ([ and ])";
  return (
    <span class="opt-group" data-pri="high" title={title}>
      Size
      <Stepper value={brush} min={1} max={32} title={title} name="size" onChange={(v) => toolsStore.getState().setOptions({ brush: v })} />
    </span>
  );
}

export const MIRROR_OPTIONS: { value: Mirror; label: string; title: string }[] = [
  { value: "none", label: "Off", title: "No mirror" },
  { value: "h", label: "↔", title: "Left ↔ right" },
  { value: "v", label: "↕", title: "Top ↕ bottom" },
  { value: "hv", label: "✣", title: "Both: four ways" },
  { value: "r4", label: "↻4", title: "Turned 4 ways around the center (90° each)" },
  { value: "r8", label: "↻8", title: "Turned 8 ways around the center (45° each)" },
];

// While a mirror is on and its centre has been moved, "Center" puts the
// centre back in the picture's middle.
export function MirrorSelect() {
  const mirror = useStore(toolsStore, (s) => s.mirror);
  const moved = useStore(brushStore, (s) => s.center !== null);
  return (
    <span
      class="opt-group"
      data-pri="low"
      title="Mirror painting about the center (the picture's middle until its handle is dragged with the Pencil or the Eraser): left and right, top and bottom, four ways, or turned around it 4 or 8 ways"
    >
      Mirror
      <Segmented value={mirror} options={MIRROR_OPTIONS} onChange={(v) => toolsStore.getState().setOptions({ mirror: v })} />
      {mirror !== "none" && moved && (
        <button type="button" title="The center back to the picture's middle (drag its handle to move it)" onClick={() => brushStore.setState({ center: null })}>
          Center
        </button>
      )}
    </span>
  );
}

export const CELL_MODES: { value: CellMode; label: string; title: string }[] = [
  {
    value: "recolor",
    label: "Recolor cells",
    title:
      "A color a full cell can’t take replaces the cell color that loses least; its pixels take their nearest remaining color. Fills, gradients, stamps, text and pastes: each cell keeps the colors that lose least, every pixel its nearest color the cell can have. Pixels outside the selection stay as they are",
  },
  { value: "keep", label: "Keep cell colors", title: "A pixel that would give its cell one color too many is left out" },
  { value: "allow", label: "Allow clashes", title: "Paint anything; cells with too many colors are outlined red and recolored on export" },
];

// The cells control's tip: the format's rule, then the chosen option's.
export function cellsTitle(rule: string | null, mode: CellMode): string {
  if (rule === null) return noLimitsText();
  const option = CELL_MODES.find((m) => m.value === mode) ?? CELL_MODES[0];
  const text = rule.charAt(0).toUpperCase() + rule.slice(1);
  return `${text}.\n${option.title}`;
}

export function CellsSelect({ priority = "low" }: { priority?: string }) {
  const mode = useStore(toolsStore, (s) => s.cellMode);
  const pic = useStore(mainStore, (s) => s.pic);
  useStore(mainStore, (s) => s.doc?.settings?.format);
  const limits = cellLimits(pic);
  const title = cellsTitle(limits ? limits.what : null, mode);
  return (
    <span class={"opt-group" + (limits ? "" : " disabled")} data-pri={priority} title={title}>
      Cells
      {limits ? (
        <select value={mode} aria-label="Cells" onChange={(e) => toolsStore.getState().setOptions({ cellMode: (e.currentTarget as HTMLSelectElement).value as CellMode })}>
          {CELL_MODES.map((m) => (
            <option value={m.value} title={m.title}>
              {m.label}
            </option>
          ))}
        </select>
      ) : (
        <select disabled aria-label="Cells">
          <option>No limits</option>
        </select>
      )}
    </span>
  );
}
