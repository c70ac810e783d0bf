// The "Colors & dither" panel: how the sixteen colours look, how hard the
// converter works, which colours it may use, and the dithering.

import { autoRefineOn, formatInfo, mainStore } from "../app/mainStore";
import { useStore } from "../app/useStore";
import type { Settings } from "../app/types";
import { Check, Row, Segmented, SidePanel, Slider, rgbCss } from "./controls";
import { rec, up } from "./settingsEdit";
import { loadVicePalette, paletteName } from "./vicePalette";

export const DITHER_METHODS: { id: string; name: string; title: string }[] = [
  { id: "none", name: "None", title: "Each pixel its nearest color: flat areas, banding" },
  {
    id: "pair2",
    name: "Two-color mix, fine",
    title: "Each area mixes its two best colors in a fine, even pattern (2×2 on square pixels; on multicolor's wide pixels one made for them, without columns): the default, clean and C64-style",
  },
  { id: "pair4", name: "Two-color mix, more tones", title: "Two colors mixed in a pattern with more in-between steps (4×4 on square pixels, 8×8 on multicolor's wide pixels)" },
  {
    id: "bayer2",
    name: "Ordered 2×2",
    title: "Each area the mix of its cell's colors whose light matches it, laid out in a 2×2 Bayer pattern (Knoll pattern dithering; on multicolor's wide pixels a pattern made for them, without columns)",
  },
  {
    id: "bayer4",
    name: "Ordered 4×4",
    title: "Each area the mix of its cell's colors whose light matches it, laid out in a 4×4 Bayer pattern (Knoll pattern dithering; on multicolor's wide pixels a pattern made for them, without columns)",
  },
  {
    id: "bayer8",
    name: "Ordered 8×8",
    title: "Each area the mix of its cell's colors whose light matches it, laid out in an 8×8 Bayer pattern (on multicolor's wide pixels a pattern made for them): the finest steps",
  },
  { id: "blue", name: "Blue noise", title: "Mixes as the ordered dithers do, laid out in a random-looking but even pattern: no visible grid" },
  { id: "floyd", name: "Floyd–Steinberg", title: "Error diffusion: the most detail, a grainy look" },
  { id: "atkinson", name: "Atkinson", title: "Error diffusion that keeps more contrast (passes on 3/4 of the error)" },
  { id: "sierra3", name: "Sierra", title: "Error diffusion over three lines: smooth" },
  { id: "sierra2", name: "Sierra two-row", title: "Error diffusion over two lines" },
  { id: "sierra", name: "Sierra Lite", title: "Error diffusion to three neighbors: light and fast" },
  { id: "jjn", name: "Jarvis–Judice–Ninke", title: "Error diffusion over a wide area: smooth" },
  { id: "stucki", name: "Stucki", title: "Error diffusion over three lines, a little sharper than Jarvis–Judice–Ninke" },
  { id: "burkes", name: "Burkes", title: "Error diffusion over two lines" },
];

const DIFFUSION = new Set(["floyd", "atkinson", "sierra", "sierra2", "sierra3", "jjn", "stucki", "burkes"]);
const ORDERED = new Set(["bayer2", "bayer4", "bayer8", "blue"]);
export const QUALITY_FORMATS = new Set([
  "koala", "hires", "hiresfli", "koalafli", "afli", "fli", "koalascpu", "drazlace", "mci",
]);
const LOAD = "\u0000load";


function setAutoRefine(on: boolean): void {
  try {
    localStorage.setItem("zentaril.autoRefine", on ? "1" : "0");
  } catch {
    // Counts as on.
  }
}

// Auto and Fast store whether to refine after a pause; then the wanted
// quality is set, or, when it is already that, the picture renders again so
// refining starts or stops.
export function chooseQuality(q: "auto" | "fast" | "best"): void {
  if (q !== "best") setAutoRefine(q === "auto");
  const st = mainStore.getState();
  const current = st.doc?.settings?.quality ?? "fast";
  const wanted = q === "best" ? "best" : "fast";
  if (wanted !== current) st.updateSettings((x) => void (x.quality = wanted), "Quality: " + q);
  else void st.render();
}

// Flips one allowed colour, never leaving none.
export function flipAllowed(allowed: boolean[], c: number): boolean[] {
  const next = Array.from({ length: 16 }, (_, i) => allowed[i] !== false);
  next[c] = !next[c];
  if (!next.some(Boolean)) next[c] = true;
  return next;
}

async function choosePalette(id: string, names: Map<string, string>): Promise<void> {
  const st = mainStore.getState();
  if (id !== LOAD) {
    if (id === "custom") return;
    up((x) => void (x.palette = id), "Palette: " + (names.get(id) || id));
    return;
  }
  const rgb = await loadVicePalette();
  if (!rgb) return;
  const name = paletteName(rgb);
  up((x) => {
    x.palette = "custom";
    x.custom_palette = { rgb };
  }, "Palette: " + (name ?? "loaded from a file"));
  st.say("Loaded " + (name ?? "the palette") + ".");
}

function Quality() {
  const quality = useStore(mainStore, (s) => s.doc?.settings?.quality ?? "fast");
  const refined = useStore(mainStore, (s) => !!s.pic?.refined);
  const held = useStore(mainStore, (s) => !!s.doc?.refine_held);
  // Auto refinement lives in local storage; the picture's renders bring the
  // panel round again after a choice.
  useStore(mainStore, (s) => s.pic);
  const shown = quality === "best" ? "best" : autoRefineOn() ? "auto" : "fast";
  return (
    <>
      <Row
        label="Quality"
        title="How hard the converter works on the colors of each cell. Best tries every background and refines each cell against the source: clearly better, and slower (a quarter to half a second for Koala and hires, up to about two seconds for the FLI formats)."
      >
        <Segmented
          value={shown}
          onChange={chooseQuality}
          options={[
            { value: "auto", label: "Auto", title: "Fast while you adjust, refined to Best when you pause" },
            { value: "fast", label: "Fast", title: "Always the fast conversion" },
            { value: "best", label: "Best", title: "Best on every change (slower to follow a slider)" },
          ]}
        />
      </Row>
      {shown === "auto" && (
        <div class="hint">
          {refined
            ? "Showing the refined picture (Best)."
            : held
              ? "Not refined: you painted over this conversion, and Best would recolor the cells under your edits. A settings change refines again."
              : "Refines to Best when you pause."}
        </div>
      )}
    </>
  );
}

function Dither({ s }: { s: Settings }) {
  const fmt = formatInfo(s.format ?? "koala");
  const d = s.dither ?? {};
  const e = s.edges ?? {};
  const method: string = d.method ?? "pair2";
  if ((s.frame?.filter ?? "lanczos") === "majority") {
    return (
      <>
        <Row label="Dither" title="Downscale: Majority keeps flat colors: no dither (choose another Downscale, in the Frame panel, to dither)">
          <select disabled aria-label="Dither">
            <option>None (Majority keeps flat colors)</option>
          </select>
        </Row>
        <div class="hint">
          Downscale: Majority gives each pixel the color most of its area has, so there is nothing to dither. Another Downscale (Frame panel) dithers again.
        </div>
      </>
    );
  }
  const m = DITHER_METHODS.find((x) => x.id === method);
  const diffusion = DIFFUSION.has(method);
  const ordered = ORDERED.has(method);
  const pair = method.startsWith("pair");
  const px = fmt?.px ?? [1, 1];
  const wideShown = (px[0] > px[1] || fmt?.id === "koalaspr") && (pair || (ordered && method !== "blue"));
  const cellsKind = fmt?.cells?.kind ?? "none";
  const spreadShown = pair || ordered || (diffusion && cellsKind !== "none");
  const spreadTitle = pair
    ? "Mix only similar colors: low allows any pair (black and white for gray: noisy), high keeps mixes between neighboring colors (smoother)"
    : ordered
      ? "Keep far colors out of each area's mix: low lets a lone dark dot into a flat light area when its light helps, high keeps mixes to the colors nearest the area's"
      : "How each cell's colors are chosen before the error diffusion: low lets a cell take colors far apart (more contrast, more grain), high keeps a cell's colors near each other (smoother)";
  const protect = Number(e.protect ?? 0);
  return (
    <>
      <Row label="Dither">
        <select value={method} aria-label="Dither" title={m?.title} onChange={(ev) => {
          const v = (ev.currentTarget as HTMLSelectElement).value;
          const name = DITHER_METHODS.find((x) => x.id === v)?.name ?? v;
          up((x) => void (rec(x, "dither").method = v), "Dither: " + name);
        }}>
          {DITHER_METHODS.map((x) => (
            <option value={x.id} title={x.title}>
              {x.name}
            </option>
          ))}
        </select>
      </Row>
      {m && <div class="hint">{m.title}</div>}
      {wideShown && (
        <Row label="Wide pixels" title="On multicolor's wide pixels every regular pattern makes some lines at the in-between levels: choose the ones that suit the picture">
          <Segmented
            value={d.wide ?? "diagonal"}
            onChange={(v) => up((x) => void (rec(x, "dither").wide = v), "Wide pixels: " + v)}
            options={[
              { value: "diagonal", label: "Diagonal", title: "A checkerboard at half, diagonal lines at the quarters, no rows or columns: the finest texture, for photos and smooth gradients" },
              { value: "classic", label: "Classic", title: "The Bayer pattern as on square pixels: columns at the quarters, the look most multicolor art has" },
              {
                value: "rows",
                label: "Rows",
                title: "Whole lines first: horizontal lines at the in-between levels. A PAL screen (and the CRT view in PAL) blends the color of neighboring lines, not their brightness: lines of two colors of similar brightness read as one tone, lines of different brightness stay visible",
              },
            ]}
          />
        </Row>
      )}
      {(diffusion || ordered) && (
        <Slider
          label="Strength"
          value={Number(d.strength ?? 1)}
          min={0}
          max={2}
          def={1}
          title={diffusion ? "How much of each pixel's error passes to its neighbors" : "How far each pixel's mix of colors reaches: 0 is no dither"}
          onChange={(v, live) => up((x) => void (rec(x, "dither").strength = v), "Dither strength", live)}
        />
      )}
      {spreadShown && (
        <Slider
          label="Similar only"
          value={Number(d.spread ?? 0.15)}
          min={0}
          max={1}
          def={0.15}
          title={spreadTitle}
          onChange={(v, live) => up((x) => void (rec(x, "dither").spread = v), "Similar only", live)}
        />
      )}
      {diffusion && (
        <Check
          label="Serpentine (alternate direction each row)"
          title="Every other row is dithered from right to left, which breaks up the diagonal streaks error diffusion leaves"
          value={d.serpentine !== false}
          onChange={(v) => up((x) => void (rec(x, "dither").serpentine = v), "Serpentine")}
        />
      )}
      {method !== "none" && (
        <Slider
          label="Protect outlines"
          value={protect}
          min={0}
          max={1}
          def={0}
          title="Pixels on hard edges get no dither, so outlines stay clean"
          onChange={(v, live) => up((x) => void (rec(x, "edges").protect = v), "Protect outlines", live)}
        />
      )}
      {method !== "none" && protect > 0 && (
        <Slider
          label="Outline width"
          value={Number(e.grow ?? 0)}
          min={0}
          max={3}
          step={1}
          def={0}
          format={(v) => `${Math.round(v)} px`}
          parse={(v) => Math.round(v)}
          title="How far beside the hard edges the pixels stay undithered"
          onChange={(v, live) => up((x) => void (rec(x, "edges").grow = Math.round(v)), "Outline width", live)}
        />
      )}
    </>
  );
}

function Allowed({ s }: { s: Settings }) {
  const palette = useStore(mainStore, (st) => st.pic?.palette ?? null);
  const names = useStore(mainStore, (st) => st.init?.color_names ?? []);
  const allowed: boolean[] = Array.from({ length: 16 }, (_, i) => !Array.isArray(s.allowed) || s.allowed[i] !== false);
  return (
    <>
      <Row label="Allowed colors" title="The colors the converter may use (painting can use any). Click a color to leave it out.">
        <button type="button" class="btn small" onClick={() => up((x) => void (x.allowed = new Array(16).fill(true)), "Allow all colors")}>
          All
        </button>
        <button
          type="button"
          class="btn small"
          title="Only black (then click colors to add them)"
          onClick={() => up((x) => void (x.allowed = Array.from({ length: 16 }, (_, i) => i === 0)), "Allow only black")}
        >
          None
        </button>
      </Row>
      {palette && (
        <div class="swatches allowed">
          {palette.slice(0, 16).map((rgb, c) => {
            const name = names[c] || String(c);
            return (
              <button
                type="button"
                class={"swatch" + (allowed[c] ? "" : " off")}
                style={{ background: rgbCss(rgb) }}
                title={`${name}: ${allowed[c] ? "used" : "left out"}`}
                onClick={() => {
                  const cur: boolean[] = Array.from({ length: 16 }, (_, i) => {
                    const a = mainStore.getState().doc?.settings?.allowed;
                    return !Array.isArray(a) || a[i] !== false;
                  });
                  up((x) => void (x.allowed = flipAllowed(cur, c)), (cur[c] ? "Leave out " : "Use ") + name);
                }}
              >
                <span class="corner">{c}</span>
              </button>
            );
          })}
        </div>
      )}
    </>
  );
}

export function ColorsPanel() {
  const init = useStore(mainStore, (st) => st.init);
  const hasPic = useStore(mainStore, (st) => !!st.pic);
  const s = useStore(mainStore, (st) => st.doc?.settings ?? null);
  const hasSource = useStore(mainStore, (st) => !!st.doc?.source);
  if (!init || !hasPic || !s) return null;
  const format = s.format ?? "koala";
  const names = new Map(init.palettes.map((p) => [p.id, p.name]));
  const custom = s.custom_palette && Array.isArray(s.custom_palette.rgb) ? s.custom_palette.rgb : null;
  return (
    <SidePanel title="Colors & dither">
      <Row label="Palette" title="How the 16 colors look: measurements differ between C64 models and emulators">
        <select
          value={s.palette ?? "colodore"}
          aria-label="Palette"
          onChange={(e) => {
            const el = e.currentTarget as HTMLSelectElement;
            const v = el.value;
            // The loading entry is an action, not a value: the select keeps
            // showing the palette in use until a file is read.
            el.value = s.palette ?? "colodore";
            void choosePalette(v, names);
          }}
        >
          {init.palettes.map((p) => (
            <option value={p.id}>{p.name}</option>
          ))}
          {custom && <option value="custom">{paletteName(custom) ?? "Loaded palette"}</option>}
          <option value={LOAD}>Load a VICE palette (.vpl)…</option>
        </select>
      </Row>
      {hasSource && QUALITY_FORMATS.has(format) && <Quality />}
      {format === "ecm" && (
        <div class="hint">
          A charset logo has two colors: the letter shape and the ink around it. The shape comes from the source by brightness or transparency (Format panel).
        </div>
      )}
      {format === "sprites" && <div class="hint">A sprite sheet paints in four roles, set in the Format panel; each source color goes to the nearest role.</div>}
      {hasSource && format !== "ecm" && format !== "sprites" && (
        <>
          <Allowed s={s} />
          <Dither s={s} />
        </>
      )}
    </SidePanel>
  );
}
