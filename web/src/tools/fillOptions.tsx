// The option bars of the Fill, Replace color and Gradient tools: the cells
// control, what a click fills, the fill style and, for a gradient, the live
// gradient's Reverse, Apply and Cancel with its angle and length.

import { useEffect, useState } from "preact/hooks";
import { toolsStore } from "../app/toolsStore";
import { useStore } from "../app/useStore";
import { Icon } from "../canvas/icons";
import { isGradientKind } from "../fills/fillStyle";
import { FillStyleSelect } from "../fills/FillStyleSelect";
import { OptionSeparator } from "../fills/optionControls";
import { CellsSelect } from "../fills/toolOptionControls";
import { applyGradient, drop, gradientInfo, hasLiveGradient, onGradientChange, type GradientOwner } from "./gradient";

export const FILLS_OPTIONS: { value: string; label: string; title: string }[] = [
  { value: "contig", label: "The area clicked", title: "The area of one color clicked (in the selection)" },
  { value: "color", label: "That color everywhere", title: "Every pixel of the color clicked (in the selection)" },
  { value: "all", label: "The selection", title: "The selection, or the whole picture when nothing is selected" },
];

export function FillsSelect({ owner }: { owner: GradientOwner }) {
  const key = owner === "fill" ? "fillRegion" : "gradRegion";
  const value = useStore(toolsStore, (s) => s[key]);
  const what = owner === "fill" ? "What a click fills" : "What the gradient fills: a change shows at once on a live one";
  const title = `${what}: the area clicked, every pixel of that color, or the selection (the whole picture when nothing is selected)`;
  return (
    <span class="opt-group" title={title}>
      Fills
      <select value={value} aria-label="Fills" onChange={(e) => toolsStore.getState().setOptions({ [key]: (e.currentTarget as HTMLSelectElement).value })}>
        {FILLS_OPTIONS.map((o) => (
          <option value={o.value} title={o.title}>
            {o.label}
          </option>
        ))}
      </select>
    </span>
  );
}

function useGradientInfo(owner: GradientOwner) {
  const [, tick] = useState(0);
  useEffect(() => onGradientChange(() => tick((n) => n + 1)), []);
  return { live: hasLiveGradient(owner), info: gradientInfo(owner) };
}

const NONE_YET = "Draw a gradient first: drag where it goes";

export function GradientControls({ owner }: { owner: GradientOwner }) {
  const reverse = useStore(toolsStore, (s) => s.gradReverse);
  const { live, info } = useGradientInfo(owner);
  const hint = info ? `${info.angle}° · ${info.length} px · Enter applies` : "Drag where the gradient goes";
  const hintTitle = info
    ? "Drag an end to move it (Shift: whole 15° angles; Ctrl: a new line from there) · drag the line to move it · drag elsewhere in its area to draw it again · the colors, the ramp and Fills show at once · Enter or Apply puts it in, Esc or Cancel drops it"
    : "Press where the gradient starts and drag to where it ends (Shift: whole 15° angles); a click places it at its angle. Then drag its ends to adjust it.";
  return (
    <>
      <span class="btn-group opt-group" data-pri="high">
        <button
          type="button"
          class={reverse ? "on" : undefined}
          aria-pressed={reverse}
          title="Reverse: the ramp's other end first (the right button reverses one gradient too)"
          onClick={() => toolsStore.getState().setOptions({ gradReverse: !reverse })}
        >
          <Icon name="reverse" />
        </button>
        <button type="button" class="grad-apply" disabled={!live} title={live ? "Apply: put the gradient in (Enter, or a click outside what it fills)" : NONE_YET} onClick={applyGradient}>
          <Icon name="apply" />
        </button>
        <button type="button" class="grad-cancel" disabled={!live} title={live ? "Cancel: drop the gradient (Esc)" : NONE_YET} onClick={() => drop()}>
          <Icon name="cancel" />
        </button>
      </span>
      <span class="hint" title={hintTitle}>
        {hint}
      </span>
    </>
  );
}

export function FillOptions() {
  const gradient = useStore(toolsStore, (s) => isGradientKind(s.fills.fill.kind));
  return (
    <>
      <CellsSelect />
      <OptionSeparator />
      <FillsSelect owner="fill" />
      <OptionSeparator />
      <FillStyleSelect owner="fill" />
      {gradient && (
        <>
          <OptionSeparator />
          <GradientControls owner="fill" />
        </>
      )}
    </>
  );
}

export function ReplaceOptions() {
  return <CellsSelect />;
}

export function GradientOptions() {
  return (
    <>
      <CellsSelect priority="mid" />
      <OptionSeparator />
      <FillsSelect owner="gradient" />
      <OptionSeparator />
      <FillStyleSelect owner="gradient" gradients title="The gradient: its kind, and its colors and settings" />
      <OptionSeparator />
      <GradientControls owner="gradient" />
    </>
  );
}
