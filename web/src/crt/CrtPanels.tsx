// The three panels of the CRT view at the top of the side column: the TV set
// and the C64 ("Screen"), the cable and the decoder ("Signal") and the tube
// ("Tube"). They edit the CRT settings store only: no history step, no
// settings request; every change is stored at once and the view follows.

import { mainStore } from "../app/mainStore";
import { useStore } from "../app/useStore";
import { Check, Row, Segmented, SidePanel, Slider, rgbCss } from "../panels/controls";
import { crtStore, currentSet, CRT_DEFAULTS, TV_SETS, type CrtSettings, type CrtState } from "./crtStore";

function useCrt(): CrtState {
  // Any field's change re-renders: the panels show most of them.
  useStore(crtStore, (s) => s);
  return crtStore.getState();
}

function Choice<T extends string | number>({
  value,
  options,
  label,
  onChange,
}: {
  value: T | string;
  options: [T | string, string][];
  label: string;
  onChange: (v: string) => void;
}) {
  return (
    <select class="full" aria-label={label} value={String(value)} onChange={(e) => onChange((e.currentTarget as HTMLSelectElement).value)}>
      {options.map(([v, t]) => (
        <option value={String(v)}>{t}</option>
      ))}
    </select>
  );
}

const upd = (patch: Partial<CrtSettings>) => crtStore.getState().update(patch);

function slider(s: CrtSettings, key: keyof CrtSettings, label: string, min: number, max: number, opts: { step?: number; title?: string; format?: (v: number) => string; parse?: (v: number) => number } = {}) {
  return (
    <Slider
      label={label}
      value={s[key] as number}
      min={min}
      max={max}
      step={opts.step ?? 0.01}
      def={CRT_DEFAULTS[key] as number}
      title={opts.title}
      format={opts.format}
      parse={opts.parse}
      onChange={(v) => upd({ [key]: v } as Partial<CrtSettings>)}
    />
  );
}

export function ScreenPanel() {
  const s = useCrt();
  const palette = useStore(mainStore, (m) => m.pic?.palette ?? null);
  const names = useStore(mainStore, (m) => m.init?.color_names ?? null);
  const set = currentSet(s);
  const crawlShown = s.vic === "6567r8" && s.connection === "composite";
  const border = s.border & 15;
  return (
    <SidePanel
      title="Screen"
      extra={
        <button type="button" class="linkish" title="Put every CRT setting back as it was at first, those of Signal and Tube too" onClick={() => crtStore.getState().reset()}>
          Reset
        </button>
      }
    >
      <Row label="Set" title="A signal path and the tube that usually came with it">
        <Choice
          label="Set"
          value={set}
          options={[...TV_SETS.map((t): [string, string] => [t.id, t.name]), ...(set === "custom" ? [["custom", "Custom"] as [string, string]] : [])]}
          onChange={(v) => {
            const tv = TV_SETS.find((t) => t.id === v);
            if (tv) upd({ ...tv.set });
          }}
        />
      </Row>
      <Row label="C64" title="The VIC-II chip decides the TV standard, the clock and the dot crawl">
        <Choice
          label="C64"
          value={s.vic}
          options={[
            ["6569", "PAL (6569)"],
            ["6567r8", "NTSC (6567R8)"],
            ["6567r56a", "NTSC, early (6567R56A)"],
          ]}
          onChange={(v) => upd({ vic: v as CrtSettings["vic"] })}
        />
      </Row>
      <Row label="Border" title="The C64's border color around the picture on the tube">
        <div class="crt-border">
          <span class="swatch small" style={{ background: rgbCss(palette?.[border]) }} />
          <Choice
            label="Border"
            value={border}
            options={Array.from({ length: 16 }, (_, n): [number, string] => [n, `${n} ${names?.[n] ?? ""}`.trim()])}
            onChange={(v) => upd({ border: Number(v) })}
          />
        </div>
      </Row>
      {crawlShown && (
        <Row label="Dot crawl" title="On NTSC composite the color fringes move every frame">
          <Segmented
            value={s.crawl}
            options={[
              { value: "animated", label: "Moving" },
              { value: "averaged", label: "Blended" },
              { value: "still", label: "Still" },
            ]}
            onChange={(v) => upd({ crawl: v as CrtSettings["crawl"] })}
          />
        </Row>
      )}
    </SidePanel>
  );
}

export function SignalPanel() {
  const s = useCrt();
  const ntsc = s.vic !== "6569";
  const rgb = s.connection === "rgb";
  return (
    <SidePanel title="Signal" defaultOpen={false}>
      <Row label="Cable" title="How the C64 reaches the set: composite mixes brightness and color on one wire, S-Video keeps them apart, RGB sends the colors as they are">
        <Choice
          label="Cable"
          value={s.connection}
          options={[
            ["composite", "Composite"],
            ["yc", "S-Video (Y/C)"],
            ["rgb", "RGB (no encoding)"],
          ]}
          onChange={(v) => upd({ connection: v as CrtSettings["connection"] })}
        />
      </Row>
      {s.vic === "6567r8" && s.connection === "composite" && (
        <Row label="Decoder" title="How the NTSC set takes the color out of the signal: a comb filter leaves fewer fringes at fine detail">
          <Choice
            label="Decoder"
            value={s.decoder}
            options={[
              ["notch", "Notch filter (most TVs)"],
              ["comb", "Comb filter (better TVs)"],
            ]}
            onChange={(v) => upd({ decoder: v as CrtSettings["decoder"] })}
          />
        </Row>
      )}
      {ntsc && !rgb && (
        <Row label="Color bandwidth" title="How much color detail the NTSC signal carries: a consumer set smears color wider than broadcast I/Q">
          <Choice
            label="Color bandwidth"
            value={s.chroma}
            options={[
              ["tv", "Consumer TV (0.6 MHz)"],
              ["iq", "Broadcast I/Q (1.3/0.5 MHz)"],
            ]}
            onChange={(v) => upd({ chroma: v as CrtSettings["chroma"] })}
          />
        </Row>
      )}
      {!ntsc && !rgb && (
        <Check
          label="PAL delay line"
          value={s.delayLine}
          title="PAL sets average each line's color with the line before: hides phase errors"
          onChange={(v) => upd({ delayLine: v })}
        />
      )}
      {!rgb &&
        slider(s, "phaseError", "Phase error", -30, 30, {
          step: 0.5,
          title: "A badly adjusted set: hues shift (NTSC) or bars appear (PAL without the delay line)",
          format: (v) => `${v}°`,
        })}
      {slider(s, "saturation", "Color", 0, 2, { title: "The set's color knob: how strong the colors are" })}
      {slider(s, "brightness", "Brightness", -0.3, 0.3, { title: "The set's brightness knob" })}
      {slider(s, "contrast", "Contrast", 0.5, 1.5, { title: "The set's contrast knob" })}
    </SidePanel>
  );
}

export function TubePanel() {
  const s = useCrt();
  const masked = s.mask !== "none";
  return (
    <SidePanel title="Tube" defaultOpen={false}>
      <Row label="Mask" title="The pattern of the tube's phosphors: a TV's slot mask, a Trinitron's aperture grille, a monitor's shadow dots">
        <Choice
          label="Mask"
          value={s.mask}
          options={[
            ["slot", "Slot mask (TV)"],
            ["aperture", "Aperture grille"],
            ["shadow", "Shadow mask (dots)"],
            ["none", "None"],
          ]}
          onChange={(v) => upd({ mask: v as CrtSettings["mask"] })}
        />
      </Row>
      {masked && slider(s, "maskStrength", "Mask strength", 0, 1, { title: "How much the mask darkens the light between its phosphors" })}
      {masked &&
        slider(s, "maskPitch", "Mask pitch", 0.8, 2.5, {
          title: "Phosphor triads per pixel: a TV about 1.15, a 13-14 inch monitor about 1.6",
        })}
      {slider(s, "beam", "Beam", 0.2, 1.5, { title: "The spot size: bigger beams fill the gaps between lines (bright lines grow more)" })}
      {slider(s, "glow", "Glow", 0, 0.5, { title: "Halation: light spreading in the glass" })}
      {slider(s, "gamma", "Gamma", 1.8, 3, { title: "2.2 keeps the palette's colors; higher darkens the midtones like an older tube" })}
      {slider(s, "overscan", "Overscan", 0, 0.12, {
        title: "How much of the picture the tube's edges hide",
        format: (v) => `${Math.round(v * 100)}%`,
        parse: (v) => v / 100,
      })}
    </SidePanel>
  );
}

export function CrtPanels() {
  const view = useStore(mainStore, (m) => m.view);
  if (view !== "crt") return null;
  return (
    <>
      <ScreenPanel />
      <SignalPanel />
      <TubePanel />
    </>
  );
}
