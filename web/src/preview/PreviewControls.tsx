// The preview's controls, in the floating panel and in its own window: the
// size, the mode and the options pop-over.

import { mainStore } from "../app/mainStore";
import { useStore } from "../app/useStore";
import { Popover } from "../fills/Popover";
import { Segmented, Slider } from "../panels/controls";
import { sideStore } from "../panels/sideStore";
import { currentLook, PREVIEW_LOOKS, rowSteps, sizeLabel, snapRows, usePreview, type PreviewMode, type PreviewShape } from "./previewStore";

const rowsText = (r: number) => `${r} screen row${r === 1 ? "" : "s"} per C64 line`;

export interface ControlsProps {
  field: "scale" | "winScale";
  rows: number;
  fits: (rows: number) => boolean;
  inWindow: boolean;
}

function SizeSelect({ field, rows, fits }: ControlsProps) {
  const p = useStore(usePreview, (s) => s);
  const dpr = window.devicePixelRatio || 1;
  const chosen = snapRows(p[field], dpr);
  const tv = p.mode === "crt";
  let fitTitle = tv ? "As big as fits (the TV picture scales to any size)" : "The largest sharp size that fits";
  if (!chosen && !tv) fitTitle += ` (now ${sizeLabel(rows, dpr)}, ${rows} screen row${rows === 1 ? "" : "s"} per C64 line)`;
  return (
    <select
      class="preview-size"
      aria-label="Size"
      value={String(chosen ? rows : 0)}
      onChange={(e) => p.set({ [field]: Number((e.currentTarget as HTMLSelectElement).value) })}
    >
      <option value="0" title={fitTitle}>
        Fit
      </option>
      {rowSteps(dpr).map((r) => {
        const ok = fits(r);
        let title = tv ? "The TV as tall as the sharp view at " + sizeLabel(r, dpr) : rowsText(r) + (dpr !== 1 ? ` (${sizeLabel(r, dpr)} at this display's scaling)` : "");
        if (!ok) title += ": too big for the room here";
        return (
          <option value={String(r)} disabled={!ok} title={title}>
            {sizeLabel(r, dpr)}
          </option>
        );
      })}
    </select>
  );
}

function ShapeAndBorder() {
  const p = useStore(usePreview, (s) => s);
  return (
    <>
      <label class="row">
        <span class="lbl">Shape</span>
        <select
          class="preview-shape"
          title="The pixels' shape: as the picture is framed, or a PAL or NTSC screen's"
          value={p.shape}
          onChange={(e) => p.set({ shape: (e.currentTarget as HTMLSelectElement).value as PreviewShape })}
        >
          <option value="framed">As framed</option>
          <option value="pal">PAL pixels</option>
          <option value="ntsc">NTSC pixels</option>
          <option value="square">Square pixels</option>
        </select>
      </label>
      <label class="check" title="The C64's border around the display window (its color: Border in the CRT view's Screen panel)">
        <input type="checkbox" checked={p.border} onChange={(e) => p.set({ border: (e.currentTarget as HTMLInputElement).checked })} />
        Border
      </label>
    </>
  );
}

function Options({ rows, fits, inWindow, field }: ControlsProps) {
  const p = useStore(usePreview, (s) => s);
  const dpr = window.devicePixelRatio || 1;
  const look = currentLook(p.scan, p.soft);
  const few = rows < 2;
  if (p.mode === "crt") {
    return (
      <Popover
        label="Options"
        class="preview-opts"
        width={300}
        title="Where the TV's settings are"
        content={(close) => (
          <div class="preview-opts-body">
            <p class="hint">The TV's settings (its signal, tube and border color) are in the CRT view's panel; a TV always shows the border.</p>
            {!inWindow && (
              <button
                type="button"
                class="btn"
                onClick={() => {
                  mainStore.getState().set({ view: "crt" });
                  sideStore.setState({ sidePanels: true });
                  close();
                }}
              >
                Show them
              </button>
            )}
          </div>
        )}
      />
    );
  }
  if (p.mode === "sharp") {
    return <Popover label="Options" class="preview-opts" width={300} title="The pixels' shape and the border" content={<ShapeAndBorder />} />;
  }
  const bigger = rowSteps(dpr).find((r) => r >= 2 && fits(r));
  const title =
    (look ? look.name : "Your own scan lines and softness") +
    (few ? " (no scan lines at this size: they need 2 screen rows per C64 line or more)" : "") +
    "; the pixels' shape and the border";
  return (
    <Popover
      label={<span class={few ? "greyed" : undefined}>{look ? look.short : "Custom look"}</span>}
      class="preview-opts"
      width={300}
      title={title}
      content={
        <div class="preview-opts-body">
          {PREVIEW_LOOKS.map((l) => (
            <button type="button" class="menu-item" title={l.title} onClick={() => p.set({ scan: l.scan, soft: l.soft })}>
              <span class="check-mark">{look?.id === l.id ? "✓" : ""}</span>
              {l.name}
            </button>
          ))}
          <Slider
            label="Scan lines"
            value={p.scan}
            min={0}
            max={1}
            step={0.01}
            def={0.45}
            title="How dark the gaps between the C64's lines are"
            format={(v) => `${Math.round(v * 100)}%`}
            parse={(v) => v / 100}
            onChange={(v) => p.set({ scan: v })}
          />
          <Slider
            label="Softness"
            value={p.soft}
            min={0}
            max={1}
            step={0.01}
            def={0}
            title="Blur along each line, as VICE's render filter does"
            format={(v) => `${Math.round(v * 100)}%`}
            parse={(v) => v / 100}
            onChange={(v) => p.set({ soft: v })}
          />
          {few && (
            <>
              <p class="hint">No scan lines at this size: they need 2 screen rows per C64 line or more.</p>
              {bigger !== undefined ? (
                <button type="button" class="btn" onClick={() => p.set({ [field]: bigger })}>
                  Show it at {sizeLabel(bigger, dpr)}
                </button>
              ) : (
                <p class="hint">{inWindow ? "Make the window bigger." : "Open the preview in its own window for a bigger size."}</p>
              )}
            </>
          )}
          <ShapeAndBorder />
        </div>
      }
    />
  );
}

export function PreviewControls(props: ControlsProps) {
  const mode = useStore(usePreview, (s) => s.mode);
  // The TV's signal comes from the back end, so it can't be asked for once
  // the back end has stopped.
  const gone = useStore(mainStore, (s) => s.backendGone);
  return (
    <div class="preview-controls">
      <SizeSelect {...props} />
      <Segmented<PreviewMode>
        value={mode}
        options={[
          { value: "sharp", label: "Sharp", title: "The C64's pixels, sharp" },
          { value: "display", label: "Modern screen", title: "On a flat LCD or OLED screen: a C64 Ultimate over HDMI, or VICE, with scan lines" },
          {
            value: "crt",
            label: "CRT TV",
            title: "On the TV set in View ▸ CRT (its Screen, Signal and Tube settings). It updates when a stroke ends, not while you paint it.",
            disabled: gone,
          },
        ]}
        onChange={(v) => usePreview.getState().set({ mode: v })}
      />
      <Options {...props} />
    </div>
  );
}
