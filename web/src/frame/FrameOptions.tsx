// The Frame tool's option bar: the two standard framings, the free
// placement's badge (or the frame's Scale), Reset, and the hint of what the
// canvas does with the tool.

import { formatInfo, mainStore } from "../app/mainStore";
import { keyText } from "../app/keyNames";
import type { Settings } from "../app/types";
import { useStore } from "../app/useStore";
import { NumberField, Segmented } from "../panels/controls";
import { pixelUnitText } from "./frameGeometry";

export const FRAME_HINT =
  "Drag corners and edges to stretch (Shift: keep the shape · Alt: no snapping) · drag inside to move · wheel to scale · Ctrl+wheel: zoom the view · Esc: call a drag off";

function frameOf(s: Settings): Record<string, any> {
  if (!s.frame || typeof s.frame !== "object") s.frame = {};
  return s.frame;
}

function roundHalfUp(v: number): number {
  return Math.floor(v + 0.5);
}

// The badge of a free placement in the picture's pixels.
export function freeBadge(place: readonly number[], width: number, height: number, band: number): string {
  const x = roundHalfUp(place[0] * (width + band) - band);
  const y = roundHalfUp(place[1] * height);
  const w = roundHalfUp((place[2] - place[0]) * (width + band));
  const h = roundHalfUp((place[3] - place[1]) * height);
  return `Free ${w} × ${h} px at ${x}, ${y}`;
}

export function freeBadgeTitle(px: readonly number[], band: number): string {
  const note = band > 0 ? " (negative x: behind the FLI bug)" : "";
  return `The source is stretched to a rectangle of the screen: its size and its top left corner, in ${pixelUnitText(px)} from the picture's top left${note}, as the status bar counts (Frame panel: its numbers). Crop to fill or Fit inside go back to its own shape.`;
}

// The picture's size from the last render, else from the settings.
function pictureSize(size: string, settings: Settings): [number, number] {
  if (size) {
    const [w, h] = size.split("x").map(Number);
    return [w, h];
  }
  return [Number(settings.w) || 0, Number(settings.h) || 0];
}

export function clampScale(v: number): number {
  return Math.min(64, Math.max(0.05, v));
}

export function FrameOptions() {
  const settings = useStore(mainStore, (s) => s.doc?.settings ?? null);
  const size = useStore(mainStore, (s) => (s.pic ? `${s.pic.w}x${s.pic.h}` : ""));
  if (!settings) return <span class="hint">{keyText(FRAME_HINT)}</span>;
  const f = settings.frame ?? {};
  const info = formatInfo(settings.format);
  const band = info?.band ?? 0;
  const px = info?.px ?? [1, 1];
  const place: number[] | null = Array.isArray(f.place) && f.place.length === 4 ? f.place : null;
  const mode = f.mode === "fit" ? "fit" : "fill";
  const up = mainStore.getState().updateSettings;
  const choose = (m: "fill" | "fit") => {
    const name = m === "fill" ? "Crop to fill" : "Fit inside";
    if (!place) {
      up((x) => void (frameOf(x).mode = m), `Framing: ${name}`);
      return;
    }
    up((x) => {
      const fr = frameOf(x);
      fr.mode = m;
      delete fr.place;
      fr.zoom = 1;
      fr.pan = [0.5, 0.5];
    }, `Framing: back to ${name}`);
  };
  return (
    <>
      <span class="opt-group" data-pri="high">
      <Segmented
        value={place ? null : mode}
        options={[
          {
            value: "fill" as const,
            label: "Crop to fill",
            title: place ? "Back from the free placement: the picture filled, the source cropped" : "The picture fills the frame; the source is cropped",
          },
          {
            value: "fit" as const,
            label: "Fit inside",
            title: place ? "Back from the free placement: the whole source, the fill color around it" : "The whole source shows, with the fill color around it",
          },
        ]}
        onChange={choose}
      />
      </span>
      {place ? (
        <span class="badge frame-badge" title={freeBadgeTitle(px, band)}>
          {freeBadge(place, ...pictureSize(size, settings), band)}
        </span>
      ) : (
        <label class="opt-group" title="How much of the source the frame takes in, as the Frame panel's Scale: above 1 a part of it, larger (Enter applies; Up and Down: 0.05)">
          Scale
          <NumberField
            class="narrow"
            value={Number(f.zoom ?? 1)}
            digits={2}
            step={0.05}
            live={false}
            fix={clampScale}
            label="Scale"
            onChange={(v) => up((x) => void (frameOf(x).zoom = clampScale(v)), "Scale")}
          />
        </label>
      )}
      <button
        type="button"
        title="Back to the framing's own shape, unrotated and unflipped"
        onClick={() =>
          up((x) => {
            const fr = frameOf(x);
            fr.zoom = 1;
            fr.pan = [0.5, 0.5];
            delete fr.place;
            fr.rotate = 0;
            fr.flip_h = false;
            fr.flip_v = false;
          }, "Reset frame")
        }
      >
        Reset
      </button>
      <span class="hint">{keyText(FRAME_HINT)}</span>
    </>
  );
}
