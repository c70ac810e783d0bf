// The "Adjust" panel: the tone of the source before it is converted. It
// shows only when there is a source to adjust.

import { mainStore, type MainState } from "../app/mainStore";
import { useStore } from "../app/useStore";
import { SidePanel, Slider } from "./controls";

export const NEUTRAL_TONE = { brightness: 0, contrast: 1, gamma: 1, saturation: 1, hue: 0, sharpen: 0, black: 0 };

const two = (v: number) => v.toFixed(2);

export const TONE_SLIDERS: { label: string; key: keyof typeof NEUTRAL_TONE; min: number; max: number; format: (v: number) => string; title: string }[] = [
  { label: "Brightness", key: "brightness", min: -1, max: 1, format: two, title: "Lighter or darker" },
  { label: "Contrast", key: "contrast", min: 0.2, max: 3, format: two, title: "Spread the tones apart or together, around mid-gray" },
  { label: "Gamma", key: "gamma", min: 0.3, max: 3, format: two, title: "Lift or sink the midtones, keeping black and white" },
  { label: "Saturation", key: "saturation", min: 0, max: 3, format: two, title: "More or less color" },
  { label: "Hue", key: "hue", min: -180, max: 180, format: (v) => `${Math.floor(v + 0.5)}°`, title: "Turn every color around the color wheel" },
  { label: "Black point", key: "black", min: 0, max: 0.6, format: two, title: "Everything darker than this becomes black: cleans up dark noise" },
  { label: "Sharpen", key: "sharpen", min: 0, max: 3, format: two, title: "Crisper edges and detail before the colors are chosen" },
];

export function AdjustPanel() {
  const hasSource = useStore(mainStore, (s) => !!s.doc?.source);
  const tone = useStore(mainStore, (s) => s.doc?.settings?.tone ?? null);
  if (!hasSource) return null;
  const t = tone ?? {};
  const up: MainState["updateSettings"] = (...a) => mainStore.getState().updateSettings(...a);
  return (
    <SidePanel
      title="Adjust"
      extra={
        <button
          type="button"
          class="btn small"
          title="Put every adjustment back to neutral (one undo step)"
          onClick={() => up((x) => void (x.tone = { ...(x.tone ?? {}), ...NEUTRAL_TONE }), "Reset adjustments")}
        >
          Reset
        </button>
      }
    >
      {TONE_SLIDERS.map((d) => (
        <Slider
          label={d.label}
          value={Number(t[d.key] ?? NEUTRAL_TONE[d.key])}
          min={d.min}
          max={d.max}
          step={0.01}
          def={NEUTRAL_TONE[d.key]}
          format={d.format}
          title={d.title}
          onChange={(v, live) =>
            up((x) => {
              x.tone = { ...(x.tone ?? {}), [d.key]: v };
            }, d.label, live)
          }
        />
      ))}
    </SidePanel>
  );
}
