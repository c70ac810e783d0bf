// The "Frame" panel: which picture is the source and how it is framed into
// the C64 picture (cropped or fitted, scaled and moved, or stretched to a
// free rectangle), turned, flipped, for which pixel shape, scaled down with
// which filter, and the fill colour where the source doesn't reach.

import { useRef } from "preact/hooks";
import { formatInfo, mainStore } from "../app/mainStore";
import { useStore } from "../app/useStore";
import type { DocumentState, Settings } from "../app/types";
import { colourName } from "../fills/SwatchPicker";
import { NumberField, Row, Segmented, SidePanel, Slider, rgbCss } from "./controls";
import { rec, up } from "./settingsEdit";
import { openPicture } from "../app/files";
import { pixelUnitText } from "../frame/frameGeometry";

export const ASPECT_FACTOR: Record<string, number> = { square: 1, pal: 0.9365, ntsc: 0.75 };

const frameOf = (x: Settings) => rec(x, "frame");

export function sourceLine(doc: DocumentState): { button: string; buttonTitle: string; line: string; title?: string; keep: boolean } {
  if (doc.source) {
    const s = doc.source;
    return {
      button: "Replace source…",
      buttonTitle: "Use another picture as the source; hand edits stay",
      line: `${s.name} · ${s.w} × ${s.h}` + (s.alpha ? " · has transparency" : ""),
      title: s.path ?? undefined,
      keep: true,
    };
  }
  if (doc.source_lost) {
    const l = doc.source_lost;
    const why = l.why ? "couldn't be read: " + l.why.replace(/\.$/, "") + "." : "wasn't found.";
    return {
      button: "Find it…",
      buttonTitle: `Find ${l.name}, or another picture, as the source; hand edits stay`,
      line: `The source picture ${l.name} ${why}`,
      title: l.path,
      keep: true,
    };
  }
  if (doc.imported) {
    return {
      button: "Open…",
      buttonTitle: "Open a picture to convert",
      line: `${doc.imported.name}, opened as it is (${doc.imported.read_as}): there is no source to frame. Open a picture to convert it instead.`,
      keep: false,
    };
  }
  return {
    button: "Open…",
    buttonTitle: "Open a picture to convert",
    line: "No source: a blank picture to paint on. Open a picture to convert it.",
    keep: false,
  };
}

function quarterTurn(rotate: number): boolean {
  const m = ((rotate % 90) + 90) % 90;
  return m <= 1e-6;
}

// Which offset sliders can move anything, and why not. A slider whose
// movement can change nothing is disabled with the reason as its tip.
export function offsetLocks(
  s: Settings,
  px: [number, number],
  src: [number, number] | null,
): { x: string | null; y: string | null } {
  const f = s.frame ?? {};
  const zoom = Number(f.zoom ?? 1);
  const rotate = Number(f.rotate ?? 0);
  if (!src || f.place || Math.abs(zoom - 1) > 1e-6 || !quarterTurn(rotate)) return { x: null, y: null };
  const aspect = ASPECT_FACTOR[f.aspect ?? "square"] ?? 1;
  const r = ((Number(s.w) || 1) * px[0] * aspect) / ((Number(s.h) || 1) * px[1]);
  // A quarter turn stands the source on its side: its shape on the screen
  // is then its height over its width.
  const odd = Math.round((((rotate % 360) + 360) % 360) / 90) % 2 === 1;
  const sr = odd ? src[1] / src[0] : src[0] / src[1];
  const fill = (f.mode ?? "fill") !== "fit";
  const lockX = fill
    ? "Crop to fill takes in the source's whole width at Scale 1: nothing to move across (scale up to move it)"
    : "Fit inside shows the source's whole width edge to edge at Scale 1: nothing to move across";
  const lockY = fill
    ? "Crop to fill takes in the source's whole height at Scale 1: nothing to move up or down (scale up to move it)"
    : "Fit inside shows the source's whole height edge to edge at Scale 1: nothing to move up or down";
  if (Math.abs(sr - r) < 1e-6 * r) return { x: lockX, y: lockY };
  const wider = sr > r;
  if (fill) return wider ? { x: null, y: lockY } : { x: lockX, y: null };
  return wider ? { x: lockX, y: null } : { x: null, y: lockY };
}

export function placementUnits(px: [number, number]): { across: string; down: string } {
  const across = pixelUnitText(px);
  return { across, down: px[1] === 1 ? "lines" : across };
}

type Place = [number, number, number, number];

// The free rectangle after one typed value in the format's own pixels.
export function placeWith(p: Place, field: "X" | "Y" | "W" | "H", v: number, fw: number, fh: number, band: number): Place {
  const [l, t, r, b] = p;
  switch (field) {
    case "X": {
      const x = Math.min(8 * fw, Math.max(-8 * fw, v));
      const left = (x + band) / fw;
      return [left, t, left + (r - l), b];
    }
    case "Y": {
      const y = Math.min(8 * fh, Math.max(-8 * fh, v));
      const top = y / fh;
      return [l, top, r, top + (b - t)];
    }
    case "W":
      return [l, t, l + Math.max(1, Math.min(8 * fw, v)) / fw, b];
    case "H":
      return [l, t, r, t + Math.max(1, Math.min(8 * fh, v)) / fh];
  }
}

function FreePlacement({ s, place }: { s: Settings; place: Place }) {
  const f = formatInfo(s.format ?? "koala");
  const band = f?.band ?? 0;
  const px = (f?.px ?? [1, 1]) as [number, number];
  const fw = (Number(s.w) || 0) + band;
  const fh = Number(s.h) || 0;
  const started = useRef<Place | null>(null);
  const units = placementUnits(px);
  const [l, t, r, b] = place;
  const field = (name: "X" | "Y" | "W" | "H", value: number, title: string) => (
    <label class="place-field">
      {name}
      <NumberField
        value={Math.floor(value + 0.5)}
        label={name}
        title={title}
        onChange={(v, merge, settle) => {
          const cur = ((mainStore.getState().doc?.settings.frame ?? {}).place ?? place) as Place;
          if (!merge) started.current = [...cur] as Place;
          const next = settle && started.current ? started.current : placeWith(cur, name, v, fw, fh, band);
          up((x) => void (frameOf(x).place = [...next]), "Free placement", merge, settle);
        }}
      />
    </label>
  );
  return (
    <>
      <Row
        label="Placement"
        title="The source stretched to a rectangle of the screen (the Frame tool, C: drag its corners and edges). Crop to fill or Fit inside go back to framing it in its own shape."
      >
        <span class="badge">free</span>
        <span class="hint" title={`In ${units.across}, from the picture's top left, as the status bar counts`}>
          {" pixels from its top left"}
        </span>
      </Row>
      <div class="place-fields">
        {field("X", l * fw - band, `Its left edge: ${units.across} from the picture's left` + (band > 0 ? ` (negative: behind the FLI bug, which takes ${band})` : ""))}
        {field("Y", t * fh, `Its top edge: ${units.down} from the picture's top`)}
        {field("W", (r - l) * fw, `Its width, ${units.across}`)}
        {field("H", (b - t) * fh, `Its height, ${units.down}`)}
      </div>
    </>
  );
}

const FILTERS: [string, string, string?][] = [
  ["lanczos", "Lanczos (sharp)"],
  ["lanczosclean", "Lanczos, no halos", "As sharp as Lanczos, without the light and dark halos it puts beside hard edges"],
  ["bilinear", "Bilinear (soft)"],
  ["box", "Box (average)"],
  ["nearest", "Nearest"],
  ["majority", "Majority (flat and pixel art)"],
];
const ASPECTS: [string, string][] = [
  ["square", "Square pixels"],
  ["pal", "PAL TV"],
  ["ntsc", "NTSC TV"],
];

function hex2(n: number): string {
  return Math.max(0, Math.min(255, n | 0)).toString(16).padStart(2, "0");
}

function FillColor({ s }: { s: Settings }) {
  const palette = useStore(mainStore, (st) => st.pic?.palette ?? null);
  const names = useStore(mainStore, (st) => st.init?.color_names ?? []);
  const matte = String(s.frame?.matte ?? "#000000").toLowerCase();
  return (
    <Row
      label="Fill color"
      title="The color transparent parts of the source become, and the picture around it where the source doesn't reach (Fit inside, a free placement, Scale below 1, a turn's corners). It keeps its color whatever the Adjust sliders do."
    >
      <input
        type="color"
        value={matte}
        aria-label="Fill color"
        onInput={(e) => {
          const v = (e.currentTarget as HTMLInputElement).value;
          up((x) => void (frameOf(x).matte = v), "Fill color", true);
        }}
      />
      {palette && (
        <div class="fill-swatches" title="Fill with one of the C64's colors: it converts to exactly that color">
          {palette.slice(0, 16).map((rgb, c) => {
            const hex = "#" + hex2(rgb[0]) + hex2(rgb[1]) + hex2(rgb[2]);
            return (
              <button
                type="button"
                class={"swatch small" + (hex === matte ? " picked" : "")}
                style={{ background: rgbCss(rgb) }}
                title={`Fill color: ${colourName(names, c)}`}
                onClick={() => up((x) => void (frameOf(x).matte = hex), "Fill color: " + (names[c] || String(c)))}
              />
            );
          })}
        </div>
      )}
    </Row>
  );
}

export function FramePanel() {
  const doc = useStore(mainStore, (st) => st.doc);
  const srcSize = useStore(mainStore, (st) => st.pic?.src_size ?? null);
  if (!doc || !doc.settings) return null;
  const s = doc.settings;
  const f = s.frame ?? {};
  const head = sourceLine(doc);
  const fmt = formatInfo(s.format ?? "koala");
  const px = (fmt?.px ?? [1, 1]) as [number, number];
  const place = Array.isArray(f.place) && f.place.length === 4 ? (f.place as Place) : null;
  const mode = f.mode === "fit" ? "fit" : "fill";
  const zoom = Number(f.zoom ?? 1);
  const pan: [number, number] = Array.isArray(f.pan) ? [Number(f.pan[0]), Number(f.pan[1])] : [0.5, 0.5];
  const rotate = Number(f.rotate ?? 0);
  const src = srcSize && srcSize.length >= 2 ? ([srcSize[0], srcSize[1]] as [number, number]) : doc.source ? ([doc.source.w, doc.source.h] as [number, number]) : null;
  const locks = offsetLocks(s, px, src);
  const showFill = !!doc.source?.alpha || mode === "fit" || !!place || zoom < 1 || !quarterTurn(rotate);
  const chooseMode = (m: "fill" | "fit") => {
    const name = m === "fill" ? "Crop to fill" : "Fit inside";
    if (place) {
      up((x) => {
        const fr = frameOf(x);
        fr.mode = m;
        fr.place = null;
        fr.zoom = 1;
        fr.pan = [0.5, 0.5];
      }, "Framing: back to " + name);
    } else {
      up((x) => void (frameOf(x).mode = m), "Framing: " + name);
    }
  };
  return (
    <SidePanel
      title="Frame"
      extra={
        <button type="button" class="btn small" title={head.buttonTitle} onClick={() => void openPicture(head.keep)}>
          {head.button}
        </button>
      }
    >
      <div class="hint source-line" title={head.title}>
        {head.line}
      </div>
      {doc.source && (
        <>
          <Row label="Framing">
            <Segmented
              value={place ? null : mode}
              onChange={chooseMode}
              options={[
                {
                  value: "fill",
                  label: "Crop to fill",
                  title: place ? "Back from the free placement: the picture filled, the source cropped" : "The picture fills the frame; the source is cropped",
                },
                {
                  value: "fit",
                  label: "Fit inside",
                  title: place ? "Back from the free placement: the whole source, the fill color around it" : "The whole source shows, with the fill color around it",
                },
              ]}
            />
          </Row>
          {place ? (
            <FreePlacement s={s} place={place} />
          ) : (
            <>
              <Slider
                label="Scale"
                value={Math.log2(zoom > 0 ? zoom : 1)}
                min={-2}
                max={4}
                step={0.01}
                def={0}
                format={(v) => (2 ** v).toFixed(2) + "×"}
                parse={(v) => Math.log2(v)}
                title="How much of the source the frame takes in: above 1 a part of it, larger. (The Frame tool, C, places the source freely instead: drag its edges, or scale it with the wheel.)"
                onChange={(v, live) => up((x) => void (frameOf(x).zoom = 2 ** v), "Scale", live)}
              />
              {([0, 1] as const).map((i) => (
                <Slider
                  label={i === 0 ? "Offset X" : "Offset Y"}
                  value={pan[i]}
                  min={0}
                  max={1}
                  step={0.001}
                  def={0.5}
                  format={(v) => v.toFixed(2)}
                  disabled={(i === 0 ? locks.x : locks.y) !== null}
                  title={(i === 0 ? locks.x : locks.y) ?? (i === 0 ? "Where the frame sits across the source" : "Where the frame sits down the source")}
                  onChange={(v, live) =>
                    up((x) => {
                      const fr = frameOf(x);
                      const p = Array.isArray(fr.pan) ? [...fr.pan] : [0.5, 0.5];
                      p[i] = v;
                      fr.pan = p;
                    }, "Offset", live)
                  }
                />
              ))}
            </>
          )}
          <Slider
            label="Rotate"
            value={rotate}
            min={-180}
            max={180}
            step={0.5}
            def={0}
            format={(v) => `${Math.round(v * 10) / 10}°`}
            title="Turn the source before it is framed; the corners a turn leaves take the fill color"
            onChange={(v, live) => up((x) => void (frameOf(x).rotate = v), "Rotate", live)}
          />
          <Row label="Flip">
            <div class="seg">
              <button type="button" class={f.flip_h ? "on" : undefined} title="Mirror the source left to right" onClick={() => up((x) => void (frameOf(x).flip_h = !frameOf(x).flip_h), "Flip horizontally")}>
                ⇆ Horizontal
              </button>
              <button type="button" class={f.flip_v ? "on" : undefined} title="Mirror the source top to bottom" onClick={() => up((x) => void (frameOf(x).flip_v = !frameOf(x).flip_v), "Flip vertically")}>
                ⇅ Vertical
              </button>
            </div>
          </Row>
          <Row label="Pixel aspect" title="The shape of a pixel on the screen the picture is for: framing keeps the source's proportions for it">
            <select value={f.aspect ?? "square"} aria-label="Pixel aspect" onChange={(e) => {
              const v = (e.currentTarget as HTMLSelectElement).value;
              const text = ASPECTS.find((a) => a[0] === v)?.[1] ?? v;
              up((x) => void (frameOf(x).aspect = v), "Pixel aspect: " + text);
            }}>
              {ASPECTS.map(([v, t]) => (
                <option value={v}>{t}</option>
              ))}
            </select>
          </Row>
          <Row
            label="Downscale"
            title="How the source is scaled down to the format's pixels. Majority suits flat art and pixel art: each pixel takes the color most of its area has, with no blends."
          >
            <select value={f.filter ?? "lanczos"} aria-label="Downscale" onChange={(e) => {
              const v = (e.currentTarget as HTMLSelectElement).value;
              const text = FILTERS.find((a) => a[0] === v)?.[1] ?? v;
              up((x) => void (frameOf(x).filter = v), "Downscale: " + text);
            }}>
              {FILTERS.map(([v, t, tip]) => (
                <option value={v} title={tip}>
                  {t}
                </option>
              ))}
            </select>
          </Row>
          {showFill && <FillColor s={s} />}
        </>
      )}
    </SidePanel>
  );
}
