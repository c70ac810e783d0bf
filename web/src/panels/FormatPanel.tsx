// The "Format" panel: which of the C64 formats the picture is in, what that
// format is, its size when the size is free, the turbo clock of the formats
// that offer two, and the format's own options below.

import { formatInfo, mainStore, type MainState } from "../app/mainStore";
import { useStore } from "../app/useStore";
import type { FormatEntry, Settings } from "../app/types";
import { NumberField, Row, Segmented, SidePanel } from "./controls";
import { ModeOptions } from "./ModeOptions";

export const FORMAT_GROUPS: { id: string; heading: string }[] = [
  { id: "standard", heading: "Standard (any C64)" },
  { id: "enhanced", heading: "Enhanced (any C64, sprites and FLI)" },
  { id: "elements", heading: "Logos & sprites" },
  { id: "ultimate", heading: "C64 Ultimate / U64 Elite-II (turbo: 64 or 48 MHz)" },
  { id: "supercpu", heading: "SuperCPU (20 MHz)" },
];

export const CARRIED_OVER = "Hand edits were carried over to the new format. Undo (Ctrl+Z) brings back the format they were painted in.";

// The clock the viewer runs at, as text: the user's choice or the set
// clock, brought to one the format offers.
export function effectiveClock(s: Settings, f: FormatEntry): string {
  const clocks = f.clocks ?? [];
  let c: string | undefined = clocks.length > 1 ? (s.clock_choice ?? s.clock) : s.clock;
  if (c === undefined || c === null) c = "64";
  if (!clocks.includes(Number(c))) c = String(clocks.length > 0 ? clocks[0] : 64);
  return String(c);
}

export function formatBadges(f: FormatEntry, clock: string): { text: string; title?: string }[] {
  const out: { text: string; title?: string }[] = [];
  const [pw, ph] = f.px ?? [1, 1];
  if (pw > ph) out.push({ text: "wide pixels" });
  else if (pw === ph && pw > 1) out.push({ text: `${pw} × ${pw} blocks` });
  if (f.raced) {
    out.push({
      text: "Needs C64U / U64 Elite-II",
      title: `Shown by racing the beam at ${clock} MHz: needs a C64 Ultimate or Ultimate 64 Elite-II with Turbo Control set to its turbo registers (the viewer says so when it can't run)`,
    });
  }
  if (f.group === "supercpu") {
    out.push({
      text: "Needs SuperCPU",
      title: "Its viewer rewrites the background color 40 times a line at 20 MHz: needs a SuperCPU (VICE's xscpu64 runs it)",
    });
  }
  return out;
}

export function chooseFormat(id: string): void {
  const st = mainStore.getState();
  const f = formatInfo(id);
  if (st.doc && st.doc.edits > 0) st.say(CARRIED_OVER);
  st.updateSettings((s) => {
    s.format = id;
    s.w = 0;
    s.h = 0;
  }, "Format: " + (f?.name || id));
}

function stepClamp(step: number, max: number) {
  return (v: number) => Math.min(max, Math.max(step, Math.round(v)));
}

function SizeFields({ s, f }: { s: Settings; f: FormatEntry }) {
  const up: MainState["updateSettings"] = (...a) => mainStore.getState().updateSettings(...a);
  const z = f.size;
  const stepW = z.step_w ?? 1;
  const maxW = z.max_w ?? 320;
  const stepH = z.step_h ?? 1;
  const maxH = z.max_h ?? 200;
  const w = Number(s.w) || 0;
  const h = Number(s.h) || 0;
  return (
    <Row
      label="Size"
      class="size-fields"
      title="The picture's size in its own pixels: applied on Enter, on leaving the field, or with the Up and Down keys (Shift: ten steps)"
    >
      {f.id === "mixed" ? (
        <select
          value={w > 320 ? "384" : "320"}
          title="Width: the screen's 320, or 384 border to border"
          aria-label="Width"
          onChange={(e) => {
            const v = Number((e.currentTarget as HTMLSelectElement).value);
            up((x) => void (x.w = v), "Width");
          }}
        >
          <option value="320">320</option>
          <option value="384">384</option>
        </select>
      ) : (
        <NumberField
          value={w}
          live={false}
          step={stepW}
          fix={stepClamp(stepW, maxW)}
          label="Width"
          title={`Width: ${stepW} to ${maxW}, in steps of ${stepW}`}
          onChange={(v) => up((x) => void (x.w = v), "Width")}
        />
      )}
      <span class="times">×</span>
      <NumberField
        value={h}
        live={false}
        step={stepH}
        fix={stepClamp(stepH, maxH)}
        label="Height"
        title={`Height: ${stepH} to ${maxH}, in steps of ${stepH}`}
        onChange={(v) => up((x) => void (x.h = v), "Height")}
      />
    </Row>
  );
}

function Turbo({ s, f }: { s: Settings; f: FormatEntry }) {
  const clocks = f.clocks ?? [];
  const clock = effectiveClock(s, f);
  if (clocks.length === 1) {
    return (
      <div class="hint">
        {`Its viewer races the beam at ${clocks[0]} MHz` + (clocks[0] === 64 ? " (a C64 Ultimate or Ultimate 64 Elite-II)" : "") + "."}
      </div>
    );
  }
  if (clocks.length < 2) return null;
  const choose = (c: string) =>
    mainStore.getState().updateSettings((x) => {
      x.clock = c;
      delete x.clock_choice;
    }, `Turbo ${c} MHz`);
  return (
    <Row label="Turbo" title="The clock the viewer program races the beam at">
      <Segmented
        value={clock}
        onChange={choose}
        options={[
          {
            value: "64",
            label: "64 MHz",
            title: "The 64 MHz viewer: a C64 Ultimate or Ultimate 64 Elite-II. A mixed picture's band has every hires pixel.",
          },
          {
            value: "48",
            label: "48 MHz",
            title:
              "The 48 MHz viewer: made for the C64 Ultimate (tested) and Ultimate 64 Elite-II (untested, as is any other machine); it tells you on the screen when it can't run. A mixed picture's band has Hires 240's pixels, 1, 1, 2 hires pixels wide.",
          },
        ]}
      />
    </Row>
  );
}

export function FormatPanel() {
  const s = useStore(mainStore, (st) => st.doc?.settings ?? null);
  const init = useStore(mainStore, (st) => st.init);
  if (!s || !init) return null;
  const id = s.format ?? "koala";
  const f = init.formats.find((x) => x.id === id);
  if (!f) return null;
  const clock = effectiveClock(s, f);
  return (
    <SidePanel title="Format">
      <select
        class="field wide format-select"
        value={id}
        aria-label="Format"
        title="The C64 picture format: its screen mode, its size and the colors each cell can have"
        onChange={(e) => chooseFormat((e.currentTarget as HTMLSelectElement).value)}
      >
        {FORMAT_GROUPS.map((g) => {
          const members = init.formats.filter((x) => x.group === g.id);
          if (members.length === 0) return null;
          return (
            <optgroup label={g.heading}>
              {members.map((x) => (
                <option value={x.id}>{x.name}</option>
              ))}
            </optgroup>
          );
        })}
      </select>
      <div class="format-card">
        <div class="format-line">
          <span class="format-size">
            {s.w} × {s.h}
          </span>
          {formatBadges(f, clock).map((b) => (
            <span class="badge" title={b.title}>
              {b.text}
            </span>
          ))}
        </div>
        <div class="format-summary">{f.summary}</div>
      </div>
      {f.size?.kind === "free" && <SizeFields s={s} f={f} />}
      <Turbo s={s} f={f} />
      <ModeOptions s={s} f={f} />
    </SidePanel>
  );
}
