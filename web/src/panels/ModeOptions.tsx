// The last rows of the Format panel: the options of the chosen format itself
// (shared colours, the SuperCPU's VIC-II, the interlace formats' flicker
// limit, the mixed format's hires band, the sprites of the
// bitmap-with-sprites formats, the charset logo, the character formats'
// registers and limits, and the sprite sheet's colour roles).

import { mainStore } from "../app/mainStore";
import { useStore } from "../app/useStore";
import type { FormatEntry, Settings } from "../app/types";
import { NONE_HATCH, SwatchPicker, colourName } from "../fills/SwatchPicker";
import { Check, NumberField, Row, Segmented, Slider, rgbCss } from "./controls";
import { rec, up } from "./settingsEdit";
import { FixedSetRows } from "../chars/FixedSetRows";



const colourOf = (v: unknown): number | null => (typeof v === "number" && v >= 0 && v <= 15 ? v : null);

// A single colour or none: a swatch beside a select of the none text and the
// sixteen colours.
export function ColorSelect({ value, none, onChange, title, label }: { value: number | null; none: string; onChange: (c: number | null) => void; title?: string; label?: string }) {
  const palette = useStore(mainStore, (s) => s.pic?.palette ?? s.init?.palettes?.[0]?.rgb ?? null);
  const names = useStore(mainStore, (s) => s.init?.color_names ?? []);
  return (
    <span class="color-select" title={title}>
      <span class="sw-chip" style={{ background: value === null || !palette ? NONE_HATCH : rgbCss(palette[value]) }} />
      <select
        value={value === null ? "" : String(value)}
        aria-label={label}
        onChange={(e) => {
          const v = (e.currentTarget as HTMLSelectElement).value;
          onChange(v === "" ? null : Number(v));
        }}
      >
        <option value="">{none}</option>
        {Array.from({ length: 16 }, (_, c) => (
          <option value={String(c)}>{colourName(names, c)}</option>
        ))}
      </select>
    </span>
  );
}

const RESERVE_FORMATS = new Set(["koala", "koalaspr"]);

function Backgrounds({ s, f }: { s: Settings; f: FormatEntry }) {
  const bg = useStore(mainStore, (st) => st.pic?.bg ?? null);
  const cells = s.cells ?? {};
  const set = colourOf(cells.bg);
  const auto = "Automatic" + (set === null && bg !== null && bg !== undefined ? ` (${bg})` : "");
  return (
    <>
      <Row label="Background" title="The one color every cell shares ($D021)">
        <ColorSelect label="Background" value={set} none={auto} onChange={(c) => up((x) => void (rec(x, "cells").bg = c), "Background color")} />
      </Row>
      {RESERVE_FORMATS.has(f.id) && (
        <Row
          label="Shared color"
          title="A third color every cell has (the color RAM filled with one color): each cell then picks only two of its own. Some demos need this; usually leave it off."
        >
          <ColorSelect label="Shared color" value={colourOf(cells.reserve)} none="None" onChange={(c) => up((x) => void (rec(x, "cells").reserve = c), "Shared color")} />
        </Row>
      )}
    </>
  );
}

function SuperCpu({ s }: { s: Settings }) {
  const vic = s.scpu?.vic === "c64c" ? "c64c" : "c64";
  return (
    <>
      <Row
        label="Shared color"
        title="A color every 4 × 8 cell has (the color RAM filled with one color): each cell then picks only two of its own, besides its lines' backgrounds. Usually leave it off."
      >
        <ColorSelect label="Shared color" value={colourOf(s.cells?.reserve)} none="None" onChange={(c) => up((x) => void (rec(x, "cells").reserve = c), "Shared color")} />
      </Row>
      <Row
        label="VIC-II"
        title="The C64C's VIC-II (8565 / 8562) shows a light gray dot for one hires pixel at each background write, where that pixel shows the background: on each 4 × 1 cell's last pixel and the picture's first column. For a C64C the converter keeps the background off those pixels, and the preview shows the dots that remain."
      >
        <Segmented
          value={vic}
          onChange={(v) => up((x) => void (x.scpu = { ...(x.scpu ?? {}), vic: v }), v === "c64" ? "VIC-II: C64" : "VIC-II: C64C")}
          options={[
            { value: "c64", label: "C64", title: "The C64's VIC-II (6569 PAL, 6567 NTSC)" },
            { value: "c64c", label: "C64C", title: "The C64C's VIC-II (8565 PAL, 8562 NTSC)" },
          ]}
        />
      </Row>
    </>
  );
}

// The interlace formats' flicker limit: the most the lightness (L*) of a
// pixel's two colours may differ.
function Interlace({ s }: { s: Settings }) {
  return (
    <Slider
      label="Flicker limit"
      value={Number(s.interlace?.flicker ?? 25)}
      min={0}
      max={100}
      step={1}
      def={25}
      title="How far apart in brightness (L*) a pixel's two colours may be: the two frames alternate 25 or 30 times a second, and a pair far apart flickers on a real screen. Lower flickers less and mixes fewer shades; 100 mixes any pair."
      onChange={(v, live) => up((x) => void (rec(x, "interlace").flicker = v), "Flicker limit", live)}
    />
  );
}

// The band must stay at least one line: a moved first line pushes the last
// one along, a moved last line pulls the first one.
export function setBand(x: Settings, which: "y0" | "y1", v: number): void {
  const h = Number(x.h) || 0;
  const m = rec(x, "mixed");
  m[which] = v;
  let y0 = Number(m.y0 ?? 64);
  let y1 = Number(m.y1 ?? 128);
  if (y1 <= y0) {
    if (which === "y0") {
      y1 = Math.min(h, y0 + 8);
      y0 = Math.min(y0, Math.max(0, y1 - 8));
    } else {
      y0 = Math.max(0, y1 - 8);
      y1 = Math.max(y1, Math.min(h, y0 + 8));
    }
    m.y0 = y0;
    m.y1 = y1;
  }
}

function Mixed({ s }: { s: Settings }) {
  const m = s.mixed ?? {};
  const h = Number(s.h) || 0;
  const fix = (v: number) => Math.min(h, Math.max(0, Math.floor(v / 8 + 0.5) * 8));
  return (
    <>
      <Row label="Hires lines">
        <NumberField
          value={Number(m.y0 ?? 64)}
          live={false}
          step={8}
          fix={fix}
          label="Hires lines from"
          title="The band's first line (a multiple of 8; Up and Down: 8 lines)"
          onChange={(v) => up((x) => setBand(x, "y0", v), "Hires lines")}
        />
        <span class="times">to</span>
        <NumberField
          value={Number(m.y1 ?? 128)}
          live={false}
          step={8}
          fix={fix}
          label="Hires lines to"
          title="The line after the band (a multiple of 8; Up and Down: 8 lines)"
          onChange={(v) => up((x) => setBand(x, "y1", v), "Hires lines")}
        />
      </Row>
      <Row label="Blocks" title="The size of the blocks above and below the hires band: pixels across × lines down">
        <Segmented
          value={m.chunky ?? "2x2"}
          onChange={(v) => up((x) => void (rec(x, "mixed").chunky = v), "Block size")}
          options={[
            { value: "2x1", label: "2×1" },
            { value: "2x2", label: "2×2" },
            { value: "4x4", label: "4×4" },
          ]}
        />
      </Row>
    </>
  );
}

function KoalaSprites({ s }: { s: Settings }) {
  const ks = s.ks ?? {};
  return (
    <>
      <Slider
        label="Sprites"
        value={Number(ks.auto ?? 64)}
        min={0}
        max={64}
        step={1}
        def={64}
        format={(v) => `≤ ${Math.round(v)}`}
        parse={(v) => Math.round(v)}
        title="The most sprites the converter may place"
        onChange={(v, live) => up((x) => void (rec(x, "ks").auto = Math.round(v)), "Sprite count", live)}
      />
      <Row
        label="Kinds"
        title="The sprites the converter may place: hires (one color of its own, sharp pixels), multicolor (two shared colors and its own, wide pixels), or both"
      >
        <Segmented
          value={ks.kinds ?? "both"}
          onChange={(v) => up((x) => void (rec(x, "ks").kinds = v), "Sprite kinds")}
          options={[
            { value: "both", label: "Both" },
            { value: "hires", label: "Hires" },
            { value: "mc", label: "Multicolor" },
          ]}
        />
      </Row>
      <Slider
        label="Edge blend"
        value={Number(ks.blend ?? 0.5)}
        min={0}
        max={1}
        step={0.01}
        def={0.5}
        title="How far in a sprite's edge is dithered into the cells under it (0: a hard edge), and how much sprites keep out of even areas, where an edge would show"
        onChange={(v, live) => up((x) => void (rec(x, "ks").blend = v), "Edge blend", live)}
      />
    </>
  );
}

function SpriteColours({ s, record }: { s: Settings; record: "ks" | "fli" }) {
  const r = s[record] ?? {};
  const row = (reg: "d025" | "d026", label: string, title: string) => (
    <Row label={label} title={title}>
      <ColorSelect label={label} value={colourOf(r[reg])} none="Automatic" onChange={(c) => up((x) => void (rec(x, record)[reg] = c), "Sprite shared color")} />
    </Row>
  );
  return (
    <>
      {row("d025", "Sprite color 1", "Sprite multicolor 1 ($D025), shared by all sprites")}
      {row("d026", "Sprite color 2", "Sprite multicolor 2 ($D026), shared by all sprites")}
    </>
  );
}

function CharsetLogo({ s }: { s: Settings }) {
  const e = s.ecm ?? {};
  const mode = e.mode === "charset" ? "charset" : "ecm";
  const n = mode === "charset" ? 256 : 64;
  const reduce = e.reduce !== false;
  const clamp = (lo: number, hi: number) => (v: number) => Math.min(hi, Math.max(lo, Math.round(v)));
  return (
    <>
      <Row label="Mode" title="Extended color mode: 64 characters, the background shows one of four colors. Plain characters: 256 characters.">
        <Segmented
          value={mode}
          onChange={(v) =>
            up((x) => {
              const r = rec(x, "ecm");
              r.mode = v;
              r.limit = v === "charset" ? 256 : 64;
            }, "Charset mode: " + v)
          }
          options={[
            { value: "ecm", label: "ECM (64)" },
            { value: "charset", label: "Charset (256)" },
          ]}
        />
      </Row>
      <Row label="Letters are" title="Which part of the source is the logo">
        <select value={e.shape ?? "auto"} aria-label="Letters are" onChange={(ev) => {
          const v = (ev.currentTarget as HTMLSelectElement).value;
          up((x) => void (rec(x, "ecm").shape = v), "Letter shape");
        }}>
          <option value="auto">Found automatically</option>
          <option value="alpha">The opaque parts</option>
          <option value="dark">The dark parts</option>
          <option value="light">The light parts</option>
        </select>
      </Row>
      <Slider
        label="Threshold"
        value={Number(e.cut ?? 0.5)}
        min={0.05}
        max={0.95}
        step={0.01}
        def={0.5}
        format={(v) => `${Math.floor(v * 100 + 0.5)}%`}
        parse={(v) => v / 100}
        title="How much of a pixel must be letter to count"
        onChange={(v, live) => up((x) => void (rec(x, "ecm").cut = v), "Threshold", live)}
      />
      <Check
        label="Clean single-pixel specks"
        title="Lone pixels in and around the letters are cleaned away before the logo is cut into characters"
        value={e.clean !== false}
        onChange={(v) => up((x) => void (rec(x, "ecm").clean = v), "Clean specks")}
      />
      <Row label="Fit into" title="Merge the rarest character patterns until the logo fits this many characters">
        <input type="checkbox" checked={reduce} aria-label="Fit into the charset" onChange={(ev) => {
          const v = (ev.currentTarget as HTMLInputElement).checked;
          up((x) => void (rec(x, "ecm").reduce = v), "Fit into the charset");
        }} />
        <NumberField
          value={Number(e.limit ?? 64)}
          live={false}
          fix={clamp(2, n)}
          disabled={!reduce}
          label="Fit into"
          title={`2 to ${n} characters`}
          onChange={(v) => up((x) => void (rec(x, "ecm").limit = v), "Fit into")}
        />
        <span>characters</span>
      </Row>
      <Row label="Keep free" title="Characters at the start of the charset left blank for your program's own use">
        <NumberField
          value={Number(e.reserved ?? 0)}
          live={false}
          fix={clamp(0, n - 2)}
          label="Keep free"
          title={`0 to ${n - 2} characters`}
          onChange={(v) => up((x) => void (rec(x, "ecm").reserved = v), "Keep free")}
        />
      </Row>
    </>
  );
}

const REGISTERS: Record<string, { row: string; title: string }[]> = {
  hireschars: [{ row: "Background", title: "The color of every glyph’s 0 bits ($D021), the same in every cell" }],
  mcchars: [
    { row: "Background", title: "The %00 pixels’ color ($D021), the same in every cell" },
    { row: "Color 1", title: "The %01 pixels’ color ($D022), the same in every cell" },
    { row: "Color 2", title: "The %10 pixels’ color ($D023), the same in every cell" },
  ],
  ecmchars: [
    { row: "Background 1", title: "The first of the four backgrounds ($D021): each cell shows one of them in its 0 bits" },
    { row: "Background 2", title: "The second background ($D022)" },
    { row: "Background 3", title: "The third background ($D023)" },
    { row: "Background 4", title: "The fourth background ($D024)" },
  ],
};

function CharFormats({ s, f }: { s: Settings; f: FormatEntry }) {
  const report = useStore(mainStore, (st) => st.pic?.report ?? null);
  const names = useStore(mainStore, (st) => st.init?.color_names ?? []);
  const c = s.chars ?? {};
  const ecm = f.id === "ecmchars";
  const size = ecm ? 64 : 256;
  const colours: (number | null)[] = Array.isArray(c.colors) ? c.colors : [];
  const shared: unknown[] = report && report.kind === "chars" && Array.isArray(report.shared) ? report.shared : [];
  const reserved = Number(c.reserved ?? 0);
  const lower = Math.min(reserved, size - 1) + 1;
  const limit = Math.min(size, Math.max(lower, Number(c.limit ?? 256)));
  const reduce = c.reduce !== false;
  const perChar = !!c.per_char;
  const clamp = (lo: number, hi: number) => (v: number) => Math.min(hi, Math.max(lo, Math.round(v)));
  return (
    <>
      <FixedSetRows s={s} ecm={ecm} />
      {REGISTERS[f.id].map((r, i) => {
        const set = colourOf(colours[i]);
        const chosen = colourOf(shared[i]);
        const none = "Automatic" + (set === null && chosen !== null ? ` (${colourName(names, chosen)})` : "");
        return (
          <Row label={r.row} title={r.title}>
            <ColorSelect
              label={r.row}
              value={set}
              none={none}
              onChange={(v) =>
                up((x) => {
                  const ch = rec(x, "chars");
                  const list: (number | null)[] = Array.isArray(ch.colors) ? [...ch.colors] : [];
                  while (list.length < 4) list.push(null);
                  list[i] = v;
                  ch.colors = list;
                }, r.row)
              }
            />
          </Row>
        );
      })}
      {/* A fixed set has no charset of the picture's own to fit or keep codes free in. */}
      {!(s.chars && s.chars.set) && (
        <>
          <Row
            label="Colors"
            title={
              "Each cell's own color: per cell (color RAM, any cell any color), or per character (each character always in its color" +
              (ecm ? " on each background" : "") +
              ", as CharPad's per-character coloring has it; then a glyph in two colors" +
              (ecm ? " on one background" : "") +
              " is two characters)"
            }
          >
            <Segmented
              value={perChar}
              onChange={(v) => up((x) => void (rec(x, "chars").per_char = v), v ? "One color per character" : "Colors per cell")}
              options={[
                { value: false, label: "Per cell", title: "Each cell its own color (color RAM): cells of one shape in different colors share a character" },
                {
                  value: true,
                  label: "Per character",
                  title: ecm
                    ? "Each character in one color on each background (CharPad’s per-character coloring): the CharPad export always fits"
                    : "Each character in one color everywhere (CharPad’s per-character coloring): the CharPad export always fits",
                },
              ]}
            />
          </Row>
          <Row label="Fit into" title="Merge the rarest characters until the picture fits this many">
            <input type="checkbox" checked={reduce} aria-label="Fit into the charset" onChange={(ev) => {
              const v = (ev.currentTarget as HTMLInputElement).checked;
              up((x) => void (rec(x, "chars").reduce = v), "Fit into the charset");
            }} />
            <NumberField
              value={limit}
              live={false}
              fix={clamp(lower, size)}
              disabled={!reduce}
              label="Fit into"
              title={`${lower} to ${size} characters (the ones kept free and the blank one count)`}
              onChange={(v) => up((x) => void (rec(x, "chars").limit = v), "Fit into")}
            />
            <span>characters</span>
          </Row>
          <Row label="Keep free" title="Characters at the start of the charset left blank for your program's own use">
            <NumberField
              value={reserved}
              live={false}
              fix={clamp(0, size - 1)}
              label="Keep free"
              title={`0 to ${size - 1} characters`}
              onChange={(v) => up((x) => void (rec(x, "chars").reserved = v), "Keep free")}
            />
          </Row>
        </>
      )}
    </>
  );
}

const DEFAULT_ROLES = [4, 0, 12, 1];

// A role change of the sprite sheet. While the converter picks the colours,
// the change first takes over what it picked and turns that off, as one
// settings step; with colours by hand the back end also moves the hand edits
// to the new roles.
export function changeSheet(report: any, label: string, change: (sp: Record<string, any>) => void): void {
  const st = mainStore.getState();
  const doc = st.doc;
  if (!doc) return;
  const auto = doc.settings.sprites?.auto !== false;
  if (auto) {
    st.updateSettings((x) => {
      const sp = rec(x, "sprites");
      sp.auto = false;
      if (report && Array.isArray(report.colors)) sp.colors = [...report.colors];
      if (report && Array.isArray(report.owns)) sp.owns = [...report.owns];
      if (report && Array.isArray(report.matches)) sp.matches = [...report.matches];
      change(sp);
    }, label);
    return;
  }
  const copy = structuredClone(doc.settings) as Settings;
  change(rec(copy, "sprites"));
  void st.apply("set_sheet_roles", { settings: copy, label });
}

function SpriteSheet({ s }: { s: Settings }) {
  const report = useStore(mainStore, (st) => st.pic?.report ?? null);
  const sp = s.sprites ?? {};
  const auto = sp.auto !== false;
  const fromReport = (k: string) => (auto && report && Array.isArray(report[k]) ? report[k] : null);
  const roles: number[] = fromReport("colors") ?? (Array.isArray(sp.colors) ? sp.colors : DEFAULT_ROLES);
  const owns: number[] = fromReport("owns") ?? (Array.isArray(sp.owns) ? sp.owns : new Array(8).fill(12));
  const columns = Math.max(1, Math.floor((Number(s.w) || 0) / 12));
  const role = (i: number, label: string, title: string) => (
    <Row label={label} title={title}>
      <SwatchPicker
        value={colourOf(roles[i])}
        heading={label}
        title={title}
        onChange={(c) => {
          if (c === null) return;
          changeSheet(report, label, (x) => {
            const list = Array.isArray(x.colors) ? [...x.colors] : [...DEFAULT_ROLES];
            list[i] = c;
            x.colors = list;
          });
        }}
      />
    </Row>
  );
  const shared = new Set([roles[0], roles[1], roles[3]]);
  return (
    <>
      <Check
        label="Choose colors automatically"
        title="The converter picks the shared colors and each column's own color from the source"
        value={auto}
        onChange={(v) => up((x) => void (rec(x, "sprites").auto = v), v ? "Sprite colors: automatic" : "Sprite colors: by hand")}
      />
      {role(0, "Transparent", "The color transparent pixels are shown in here (on the C64 they show what is behind)")}
      {role(1, "Color 1 ($D025)", "Shared by all sprites")}
      {role(3, "Color 2 ($D026)", "Shared by all sprites")}
      <Row label="Own colors" class="top" title="Each sprite column's own color ($D027-$D02E)">
        <div class="own-colors">
          {Array.from({ length: columns }, (_, j) => {
            const k = j + 1;
            const own = colourOf(owns[j]) ?? colourOf(roles[2]);
            return (
              <SwatchPicker
                value={own}
                heading={`Column ${k}`}
                title={`Column ${k}'s own color`}
                off={(c) => (shared.has(c) ? "already a shared role color" : null)}
                onChange={(c) => {
                  if (c === null) return;
                  changeSheet(report, `Column ${k} color`, (x) => {
                    const list: number[] = Array.isArray(x.owns) ? [...x.owns] : [];
                    const fill = colourOf((x.colors ?? DEFAULT_ROLES)[2]) ?? 12;
                    while (list.length < k) list.push(fill);
                    list[j] = c;
                    x.owns = list;
                  });
                }}
              />
            );
          })}
        </div>
      </Row>
      <Row label="See-through" title="What the source's transparent parts become">
        <select value={String(sp.clear ?? 0)} aria-label="See-through" onChange={(ev) => {
          const v = Number((ev.currentTarget as HTMLSelectElement).value);
          changeSheet(report, "See-through parts", (x) => void (x.clear = v));
        }}>
          <option value="0">Transparent</option>
          <option value="1">Color 1 ($D025)</option>
          <option value="3">Color 2 ($D026)</option>
          <option value="2">Own color</option>
        </select>
      </Row>
    </>
  );
}

export function ModeOptions({ s, f }: { s: Settings; f: FormatEntry }) {
  switch (f.id) {
    case "koala":
    case "fli":
      return <Backgrounds s={s} f={f} />;
    case "koalaspr":
      return (
        <>
          <Backgrounds s={s} f={f} />
          <KoalaSprites s={s} />
          <SpriteColours s={s} record="ks" />
        </>
      );
    case "hiresspr":
      return (
        <>
          <KoalaSprites s={s} />
          <SpriteColours s={s} record="ks" />
        </>
      );
    case "koalafli":
      return (
        <>
          <Backgrounds s={s} f={f} />
          <SpriteColours s={s} record="fli" />
        </>
      );
    case "hiresfli":
      return <SpriteColours s={s} record="fli" />;
    case "koalascpu":
      return <SuperCpu s={s} />;
    case "drazlace":
    case "mci":
      return <Interlace s={s} />;
    case "mixed":
      return <Mixed s={s} />;
    case "ecm":
      return <CharsetLogo s={s} />;
    case "hireschars":
    case "mcchars":
    case "ecmchars":
      return <CharFormats s={s} f={f} />;
    case "sprites":
      return <SpriteSheet s={s} />;
    default:
      return null;
  }
}
