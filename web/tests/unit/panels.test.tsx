import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import type { Catalogue, FormatEntry, Settings } from "../../src/app/types";
import { SideColumn } from "../../src/panels/SideColumn";
import { NewPictureDialog } from "../../src/panels/NewPictureDialog";

const PALETTE = Array.from({ length: 16 }, (_, i) => [i * 16, i * 8, 255 - i * 16]);
const NAMES = ["black", "white", "red", "cyan", "purple", "green", "blue", "yellow", "orange", "brown", "light red", "dark gray", "gray", "light green", "light blue", "light gray"];

function fmt(id: string, extra: Partial<FormatEntry> = {}): FormatEntry {
  return {
    id, name: id.toUpperCase(), summary: "s", group: "standard", w: 160, h: 200, px: [2, 1],
    size: { kind: "fixed" }, cells: { kind: "background", cw: 4, ch: 8, colors: 4 }, raced: false, clocks: [], band: 0, ...extra,
  };
}

const CATALOGUE: Catalogue = {
  version: "t",
  formats: [
    fmt("koala", { name: "Multicolor bitmap" }),
    fmt("hires", { name: "Hires bitmap", px: [1, 1], cells: { kind: "free" } }),
    fmt("koalaspr", { group: "enhanced" }),
    fmt("koalascpu", { group: "supercpu" }),
    fmt("drazlace", { group: "interlace", px: [1, 1] }),
    fmt("mci", { group: "interlace", px: [1, 1] }),
    fmt("mixed", { group: "ultimate", raced: true, clocks: [64, 48], size: { kind: "free", step_w: 8, max_w: 384, step_h: 8, max_h: 272 } }),
    fmt("chunky80", { group: "ultimate", px: [4, 4], raced: true, clocks: [64, 48], size: { kind: "free", step_w: 2, max_w: 96, step_h: 2, max_h: 68 } }),
    fmt("ecm", { group: "elements", px: [1, 1] }),
    fmt("sprites", { group: "elements" }),
    fmt("hireschars", { group: "elements", px: [1, 1] }),
  ],
  palettes: [
    { id: "colodore", name: "Colodore", rgb: PALETTE as any },
    { id: "pepto", name: "Pepto", rgb: PALETTE as any },
  ],
  color_names: NAMES,
};

const SOURCE = { name: "sky.png", path: "/p/sky.png", w: 640, h: 400, alpha: false };

interface Call {
  label: string;
  merge: boolean;
  settle: boolean;
  s: Settings;
}
let calls: Call[] = [];
let applied: { cmd: string; args: any }[] = [];

function setUp(settings: Settings, opts: { source?: boolean; report?: any; edits?: number } = {}) {
  const base: Settings = { format: "koala", w: 160, h: 200, frame: { mode: "fill", zoom: 1, pan: [0.5, 0.5], place: null, rotate: 0, aspect: "square", filter: "lanczos", matte: "#000000" }, tone: {}, palette: "colodore", quality: "fast", dither: { method: "pair2" }, ...settings };
  mainStore.setState({
    init: CATALOGUE,
    doc: {
      settings: base, source: opts.source === false ? null : SOURCE, history: [], can_undo: false, can_redo: false,
      path: null, dirty: false, edits: opts.edits ?? 0, sketch: 0,
    },
    pic: { w: base.w ?? 160, h: base.h ?? 200, px: [2, 1], clash: [], usage: null, report: opts.report ?? null, bg: 6, crop: [0, 0, 1, 1], src_size: [640, 400], palette: PALETTE as any, used: [], ms: 1, refined: false, edges: null, has_sketch: false, shown: new Uint8Array(0), base: new Uint8Array(0), layer: new Uint8Array(0), sketch: null, doc: 0 },
    // The panels' one road to the back end, recorded: each change is laid
    // over the shown settings as the real store does.
    updateSettings: (edit, label, merge = false, settle = false) => {
      const doc = mainStore.getState().doc!;
      const copy = structuredClone(doc.settings);
      const s = (edit(copy) as Settings | undefined) ?? copy;
      calls.push({ label, merge, settle, s });
      mainStore.setState({ doc: { ...doc, settings: s } });
    },
    apply: async (cmd, args = {}) => {
      applied.push({ cmd, args });
      return true;
    },
  });
}

let root: HTMLElement;
beforeEach(() => {
  resetMainStoreForTests();
  localStorage.clear();
  calls = [];
  applied = [];
  document.body.innerHTML = "";
  root = document.createElement("div");
  document.body.appendChild(root);
});
afterEach(() => {
  act(() => render(null, root));
  vi.unstubAllGlobals();
});

function mount() {
  act(() => render(<SideColumn />, root));
}
function q<T extends HTMLElement = HTMLElement>(sel: string): T {
  const el = root.querySelector<T>(sel);
  if (!el) throw new Error("no " + sel);
  return el;
}
// The slider whose label reads `label`, and its parts.
function slider(label: string) {
  const box = [...root.querySelectorAll<HTMLElement>(".slider")].find((b) => b.querySelector(".lbl")?.textContent === label);
  if (!box) throw new Error("no slider " + label);
  return { box, range: box.querySelector<HTMLInputElement>('input[type="range"]')!, val: box.querySelector<HTMLInputElement>(".val")!, lbl: box.querySelector<HTMLElement>(".lbl")! };
}
function button(text: string): HTMLButtonElement {
  const b = [...root.querySelectorAll<HTMLButtonElement>("button")].find((x) => x.textContent?.trim() === text);
  if (!b) throw new Error("no button " + text);
  return b;
}
function selectBy(label: string): HTMLSelectElement {
  return q<HTMLSelectElement>(`select[aria-label="${label}"]`);
}
function field(label: string): HTMLInputElement {
  return q<HTMLInputElement>(`input[aria-label="${label}"]`);
}
function fire(el: Element, type: string) {
  act(() => void el.dispatchEvent(new Event(type, { bubbles: true })));
}
function setValue(el: HTMLInputElement | HTMLSelectElement, v: string, type = "input") {
  act(() => {
    el.value = v;
    el.dispatchEvent(new Event(type, { bubbles: true }));
  });
}
function key(el: Element, k: string, mods: { shift?: boolean; ctrl?: boolean } = {}) {
  act(() => void el.dispatchEvent(new KeyboardEvent("keydown", { key: k, shiftKey: !!mods.shift, ctrlKey: !!mods.ctrl, bubbles: true, cancelable: true })));
}
function focus(el: HTMLElement) {
  act(() => el.focus());
}
function typeInto(el: HTMLInputElement, ...texts: string[]) {
  focus(el);
  for (const t of texts) setValue(el, t);
}
function check(el: HTMLInputElement, on: boolean) {
  act(() => {
    el.checked = on;
    el.dispatchEvent(new Event("change", { bubbles: true }));
  });
}
function checkBox(text: string): HTMLInputElement {
  const l = [...root.querySelectorAll("label.check")].find((x) => x.textContent?.includes(text));
  if (!l) throw new Error("no check box " + text);
  return l.querySelector("input")!;
}

type Want = [label: string, merge: boolean, settle: boolean];
interface Case {
  control: string;
  settings?: Settings;
  source?: boolean;
  report?: any;
  act: () => void;
  want: Want[];
  then?: (last: any) => void;
}

const PLACE = [0.1, 0.2, 0.6, 0.7];

const CASES: Case[] = [
  { control: "Brightness slider, a first movement", act: () => setValue(slider("Brightness").range, "0.3"), want: [["Brightness", false, false]], then: (s) => expect(s.tone.brightness).toBe(0.3) },
  { control: "Brightness slider, a drag", act: () => { fire(slider("Brightness").range, "pointerdown"); setValue(slider("Brightness").range, "0.3"); setValue(slider("Brightness").range, "0.4"); }, want: [["Brightness", false, false], ["Brightness", true, false]], then: (s) => expect(s.tone.brightness).toBe(0.4) },
  { control: "Brightness slider, the release", act: () => setValue(slider("Brightness").range, "0.3", "change"), want: [["Brightness", false, false]] },
  { control: "Contrast label, a double-click", settings: { tone: { contrast: 2 } }, act: () => fire(slider("Contrast").lbl, "dblclick"), want: [["Contrast", false, false]], then: (s) => expect(s.tone.contrast).toBe(1) },
  { control: "Gamma track, a double-click", settings: { tone: { gamma: 2 } }, act: () => fire(slider("Gamma").range, "dblclick"), want: [["Gamma", false, false]], then: (s) => expect(s.tone.gamma).toBe(1) },
  {
    control: "Hue value box, 200 and Enter (past the range: refused, not clamped)",
    act: () => {
      const v = slider("Hue").val;
      typeInto(v, "200");
      key(v, "Enter");
      act(() => v.blur());
    },
    want: [],
  },
  {
    control: "Hue value box, the end of the range with its unit, and Enter",
    act: () => {
      const v = slider("Hue").val;
      typeInto(v, "-180°");
      key(v, "Enter");
    },
    want: [["Hue", false, false]],
    then: (s) => expect(s.tone.hue).toBe(-180),
  },
  {
    control: "Saturation value box, text that isn't a number",
    act: () => {
      const v = slider("Saturation").val;
      typeInto(v, "abc");
      act(() => v.blur());
    },
    want: [],
  },
  {
    control: "Sharpen value box, Escape",
    act: () => {
      const v = slider("Sharpen").val;
      typeInto(v, "2");
      key(v, "Escape");
    },
    want: [],
  },
  { control: "Adjust Reset", settings: { tone: { hue: 20 } }, act: () => button("Reset").click(), want: [["Reset adjustments", false, false]], then: (s) => expect(s.tone).toEqual({ brightness: 0, contrast: 1, gamma: 1, saturation: 1, hue: 0, sharpen: 0, black: 0 }) },
  { control: "Format select", act: () => setValue(selectBy("Format"), "hires", "change"), want: [["Format: Hires bitmap", false, false]], then: (s) => expect([s.format, s.w, s.h]).toEqual(["hires", 0, 0]) },
  {
    control: "Width field on commit, 400 and Enter (clamped to the maximum)",
    settings: { format: "chunky80", w: 80, h: 50 },
    act: () => {
      const w = field("Width");
      typeInto(w, "400");
      key(w, "Enter");
    },
    want: [["Width", false, false]],
    then: (s) => expect(s.w).toBe(96),
  },
  {
    control: "Height field, Shift+Up (ten steps)",
    settings: { format: "chunky80", w: 80, h: 50 },
    act: () => {
      const h = field("Height");
      focus(h);
      key(h, "ArrowUp", { shift: true });
    },
    want: [["Height", false, false]],
    then: (s) => expect(s.h).toBe(68),
  },
  {
    control: "Width field, text that isn't a number",
    settings: { format: "chunky80", w: 80, h: 50 },
    act: () => {
      const w = field("Width");
      typeInto(w, "wide");
      act(() => w.blur());
    },
    want: [],
  },
  { control: "Mixed width select", settings: { format: "mixed", w: 320, h: 200 }, act: () => setValue(selectBy("Width"), "384", "change"), want: [["Width", false, false]], then: (s) => expect(s.w).toBe(384) },
  {
    control: "Turbo segment",
    settings: { format: "mixed", w: 320, h: 200, clock: "64", clock_choice: "64" },
    act: () => button("48 MHz").click(),
    want: [["Turbo 48 MHz", false, false]],
    then: (s) => {
      expect(s.clock).toBe("48");
      expect("clock_choice" in s).toBe(false);
    },
  },
  { control: "Framing segment", act: () => button("Fit inside").click(), want: [["Framing: Fit inside", false, false]], then: (s) => expect(s.frame.mode).toBe("fit") },
  {
    control: "Framing segment with a free placement",
    settings: { frame: { mode: "fill", zoom: 2, pan: [0.2, 0.9], place: PLACE } },
    act: () => button("Crop to fill").click(),
    want: [["Framing: back to Crop to fill", false, false]],
    then: (s) => expect([s.frame.place, s.frame.zoom, s.frame.pan]).toEqual([null, 1, [0.5, 0.5]]),
  },
  {
    control: "Scale value box, 2 (the zoom itself)",
    act: () => {
      const v = slider("Scale").val;
      typeInto(v, "2");
      act(() => v.blur());
    },
    want: [["Scale", false, false]],
    then: (s) => expect(s.frame.zoom).toBeCloseTo(2, 12),
  },
  { control: "Offset X slider, a first movement", settings: { frame: { zoom: 2 } }, act: () => setValue(slider("Offset X").range, "0.25"), want: [["Offset", false, false]], then: (s) => expect(s.frame.pan).toEqual([0.25, 0.5]) },
  {
    control: "Free placement X, typing 1, 2, 5 then Escape",
    settings: { frame: { mode: "fill", place: PLACE } },
    act: () => {
      const x = field("X");
      typeInto(x, "1", "12", "125");
      key(x, "Escape");
    },
    want: [
      ["Free placement", false, false],
      ["Free placement", true, false],
      ["Free placement", true, false],
      ["Free placement", true, true],
    ],
    then: (s) => expect(s.frame.place).toEqual(PLACE),
  },
  {
    control: "Free placement W, 0 (at least one pixel)",
    settings: { frame: { mode: "fill", place: PLACE } },
    act: () => typeInto(field("W"), "0"),
    want: [["Free placement", false, false]],
    then: (s) => expect(s.frame.place[2] - s.frame.place[0]).toBeCloseTo(1 / 160, 12),
  },
  { control: "Rotate slider, a first movement", act: () => setValue(slider("Rotate").range, "12.5"), want: [["Rotate", false, false]] },
  { control: "Flip button", act: () => button("⇆ Horizontal").click(), want: [["Flip horizontally", false, false]], then: (s) => expect(s.frame.flip_h).toBe(true) },
  { control: "Pixel aspect select", act: () => setValue(selectBy("Pixel aspect"), "pal", "change"), want: [["Pixel aspect: PAL TV", false, false]] },
  { control: "Downscale select", act: () => setValue(selectBy("Downscale"), "majority", "change"), want: [["Downscale: Majority (flat and pixel art)", false, false]] },
  { control: "Fill color input", settings: { frame: { mode: "fit" } }, act: () => setValue(field("Fill color"), "#123456"), want: [["Fill color", true, false]], then: (s) => expect(s.frame.matte).toBe("#123456") },
  {
    control: "Fill color swatch",
    settings: { frame: { mode: "fit" } },
    act: () => act(() => q<HTMLButtonElement>('.fill-swatches button[title="Fill color: 2 red"]').click()),
    want: [["Fill color: red", false, false]],
    then: (s) => expect(s.frame.matte).toBe("#2010df"),
  },
  { control: "Palette select", act: () => setValue(selectBy("Palette"), "pepto", "change"), want: [["Palette: Pepto", false, false]] },
  { control: "Quality segment, Best", act: () => button("Best").click(), want: [["Quality: best", false, false]] },
  { control: "Quality segment, Auto while Best", settings: { quality: "best" }, act: () => button("Auto").click(), want: [["Quality: auto", false, false]], then: (s) => expect(s.quality).toBe("fast") },
  { control: "Allowed colors None", act: () => button("None").click(), want: [["Allow only black", false, false]] },
  { control: "Allowed colors All", settings: { allowed: new Array(16).fill(false) }, act: () => button("All").click(), want: [["Allow all colors", false, false]] },
  {
    control: "Allowed swatch of the only allowed colour",
    settings: { allowed: Array.from({ length: 16 }, (_, i) => i === 0) },
    act: () => act(() => q<HTMLButtonElement>('.swatches.allowed button[title="black: used"]').click()),
    want: [["Leave out black", false, false]],
    then: (s) => expect(s.allowed[0]).toBe(true),
  },
  { control: "Allowed swatch left out", settings: { allowed: Array.from({ length: 16 }, (_, i) => i !== 5) }, act: () => act(() => q<HTMLButtonElement>('.swatches.allowed button[title="green: left out"]').click()), want: [["Use green", false, false]] },
  { control: "Dither select", act: () => setValue(selectBy("Dither"), "floyd", "change"), want: [["Dither: Floyd–Steinberg", false, false]] },
  { control: "Serpentine check box", settings: { dither: { method: "floyd" } }, act: () => check(checkBox("Serpentine"), false), want: [["Serpentine", false, false]] },
  { control: "Dither strength slider", settings: { dither: { method: "bayer4" } }, act: () => setValue(slider("Strength").range, "1.5"), want: [["Dither strength", false, false]] },
  { control: "Wide pixels segment", settings: { dither: { method: "bayer8" } }, act: () => button("Rows").click(), want: [["Wide pixels: rows", false, false]] },
  { control: "Koala background colour select", act: () => setValue(selectBy("Background"), "6", "change"), want: [["Background color", false, false]], then: (s) => expect(s.cells.bg).toBe(6) },
  { control: "Koala shared colour back to none", settings: { cells: { reserve: 3 } }, act: () => setValue(selectBy("Shared color"), "", "change"), want: [["Shared color", false, false]], then: (s) => expect(s.cells.reserve).toBeNull() },
  { control: "SuperCPU VIC-II segment", settings: { format: "koalascpu" }, act: () => button("C64C").click(), want: [["VIC-II: C64C", false, false]], then: (s) => expect(s.scpu).toEqual({ vic: "c64c" }) },
  { control: "MCI flicker limit slider", settings: { format: "mci", w: 320, h: 200 }, act: () => setValue(slider("Flicker limit").range, "12"), want: [["Flicker limit", false, false]], then: (s) => expect(s.interlace).toEqual({ flicker: 12 }) },
  { control: "Drazlace flicker limit slider", settings: { format: "drazlace", w: 320, h: 200, interlace: { flicker: 40 } }, act: () => setValue(slider("Flicker limit").range, "3"), want: [["Flicker limit", false, false]], then: (s) => expect(s.interlace.flicker).toBe(3) },
  { control: "Sprite count slider, a first movement", settings: { format: "koalaspr" }, act: () => setValue(slider("Sprites").range, "12"), want: [["Sprite count", false, false]] },
  { control: "Sprite kinds segment", settings: { format: "koalaspr" }, act: () => button("Multicolor").click(), want: [["Sprite kinds", false, false]] },
  { control: "Sprite colour 1 select", settings: { format: "koalaspr" }, act: () => setValue(selectBy("Sprite color 1"), "2", "change"), want: [["Sprite shared color", false, false]], then: (s) => expect(s.ks.d025).toBe(2) },
  {
    control: "Mixed hires lines, 160 into the first field",
    settings: { format: "mixed", w: 320, h: 200, mixed: { y0: 64, y1: 128 } },
    act: () => {
      const f = field("Hires lines from");
      typeInto(f, "160");
      key(f, "Enter");
    },
    want: [["Hires lines", false, false]],
    then: (s) => expect([s.mixed.y0, s.mixed.y1]).toEqual([160, 168]),
  },
  {
    control: "Mixed hires lines, 0 into the second field",
    settings: { format: "mixed", w: 320, h: 200, mixed: { y0: 0, y1: 128 } },
    act: () => {
      const f = field("Hires lines to");
      typeInto(f, "0");
      act(() => f.blur());
    },
    want: [["Hires lines", false, false]],
    then: (s) => expect([s.mixed.y0, s.mixed.y1]).toEqual([0, 8]),
  },
  { control: "Mixed block segment", settings: { format: "mixed", w: 320, h: 200 }, act: () => button("4×4").click(), want: [["Block size", false, false]] },
  { control: "Charset logo mode", settings: { format: "ecm" }, act: () => button("Charset (256)").click(), want: [["Charset mode: charset", false, false]], then: (s) => expect([s.ecm.mode, s.ecm.limit]).toEqual(["charset", 256]) },
  { control: "Charset logo threshold", settings: { format: "ecm" }, act: () => setValue(slider("Threshold").range, "0.7"), want: [["Threshold", false, false]] },
  { control: "Charset logo specks", settings: { format: "ecm" }, act: () => check(checkBox("Clean single-pixel specks"), false), want: [["Clean specks", false, false]] },
  { control: "Charset logo letter shape", settings: { format: "ecm" }, act: () => setValue(selectBy("Letters are"), "dark", "change"), want: [["Letter shape", false, false]] },
  {
    control: "Character format Fit into, with 10 kept free (11 at least)",
    settings: { format: "hireschars", w: 320, h: 200, chars: { reserved: 10, limit: 200 } },
    act: () => {
      const f = field("Fit into");
      typeInto(f, "3");
      key(f, "Enter");
    },
    want: [["Fit into", false, false]],
    then: (s) => expect(s.chars.limit).toBe(11),
  },
  { control: "Character format background", settings: { format: "hireschars", chars: { colors: [null] } }, act: () => setValue(selectBy("Background"), "1", "change"), want: [["Background", false, false]], then: (s) => expect(s.chars.colors).toEqual([1, null, null, null]) },
  { control: "Character format colours per character", settings: { format: "hireschars" }, act: () => button("Per character").click(), want: [["One color per character", false, false]] },
  {
    control: "Sprite sheet See-through while automatic",
    settings: { format: "sprites", w: 48, h: 21, sprites: { auto: true } },
    report: { colors: [0, 2, 5, 7], owns: [3, 4], matches: ["#000000", "#111111", "#222222", "#333333"] },
    act: () => setValue(selectBy("See-through"), "3", "change"),
    want: [["See-through parts", false, false]],
    then: (s) => expect(s.sprites).toEqual({ auto: false, colors: [0, 2, 5, 7], owns: [3, 4], matches: ["#000000", "#111111", "#222222", "#333333"], clear: 3 }),
  },
  { control: "Sprite sheet automatic check box", settings: { format: "sprites", sprites: { auto: true } }, act: () => check(checkBox("Choose colors automatically"), false), want: [["Sprite colors: by hand", false, false]] },
];

describe("every panel control hands updateSettings its label, merge and settle", () => {
  it.each(CASES.map((c) => [c.control, c] as const))("%s", (_name, c) => {
    setUp(c.settings ?? {}, { source: c.source, report: c.report });
    mount();
    c.act();
    expect(calls.map((x) => [x.label, x.merge, x.settle])).toEqual(c.want);
    if (c.then) c.then(calls[calls.length - 1].s);
  });

  it("with colours by hand, a sprite-sheet change goes through set_sheet_roles with the whole settings", async () => {
    setUp({ format: "sprites", w: 48, h: 21, sprites: { auto: false, colors: [4, 0, 12, 1], clear: 0 } });
    mount();
    setValue(selectBy("See-through"), "2", "change");
    expect(calls).toEqual([]);
    expect(applied.length).toBe(1);
    expect(applied[0].cmd).toBe("set_sheet_roles");
    expect(applied[0].args.label).toBe("See-through parts");
    expect(applied[0].args.settings.sprites).toEqual({ auto: false, colors: [4, 0, 12, 1], clear: 2 });
    expect(applied[0].args.settings.format).toBe("sprites");
  });
});

describe("what the panels show", () => {
  const texts = () => root.textContent ?? "";
  const titles = () => [...root.querySelectorAll(".panel")].map((p) => p.getAttribute("data-panel"));

  it("shows Adjust only with a source; the panels in their order", () => {
    setUp({}, { source: false });
    mount();
    expect(titles()).toEqual(["Format", "Frame", "Colors & dither", "Paint palette", "History"]);
    expect(texts()).toContain("No source: a blank picture to paint on. Open a picture to convert it.");
    act(() => mainStore.setState({ doc: { ...mainStore.getState().doc!, source: SOURCE } }));
    expect(titles()).toEqual(["Format", "Frame", "Adjust", "Colors & dither", "Paint palette", "History"]);
    expect(texts()).toContain("sky.png · 640 × 400");
  });
  it("says why a lost source is missing, and what an imported picture is", () => {
    setUp({}, { source: false });
    act(() => mainStore.setState({ doc: { ...mainStore.getState().doc!, source_lost: { name: "a.png", path: "/a.png", why: "access denied." } } }));
    mount();
    expect(texts()).toContain("The source picture a.png couldn't be read: access denied.");
    expect(texts()).toContain("Find it…");
    act(() => mainStore.setState({ doc: { ...mainStore.getState().doc!, source_lost: null, imported: { name: "x.kla", read_as: "Koala", path: "/x.kla" } } }));
    expect(texts()).toContain("x.kla, opened as it is (Koala): there is no source to frame. Open a picture to convert it instead.");
  });
  it("words the Presets hint with no presets yet as one sentence, ending at the button it names", () => {
    setUp({});
    act(() => mainStore.setState({ doc: { ...mainStore.getState().doc!, presets: { list: [], for_new: null } } }));
    mount();
    const hint = root.querySelector('[data-panel="Presets"] .hint');
    expect(hint?.textContent).toBe("Keep the adjustments, dithering and other settings that suit a kind of picture, to start the next pictures from: Save…");
  });
  it("names the chosen background beside Automatic; FLI has no shared colour", () => {
    setUp({});
    mount();
    expect(selectBy("Background").options[0].textContent).toBe("Automatic (6)");
    act(() => render(null, root));
    CATALOGUE.formats.push(fmt("fli", { name: "FLI" }));
    setUp({ format: "fli" });
    mount();
    expect(root.querySelector('select[aria-label="Shared color"]')).toBeNull();
    CATALOGUE.formats.pop();
  });
  it("gives a one-clock format a hint instead of Turbo buttons", () => {
    CATALOGUE.formats.push(fmt("hires240", { group: "ultimate", raced: true, clocks: [48], px: [1, 1] }));
    setUp({ format: "hires240", w: 320, h: 200, clock: "64" });
    mount();
    expect(texts()).toContain("Its viewer races the beam at 48 MHz.");
    expect(texts()).not.toContain("48 MHz viewer");
    expect(root.querySelector(".badge[title]")!.getAttribute("title")).toMatch(/at 48 MHz/);
    CATALOGUE.formats.pop();
  });
  it("hides every dither control under Majority; shows Wide pixels for wide pixels with patterned mixes only", () => {
    setUp({ frame: { filter: "majority" }, dither: { method: "floyd" } });
    mount();
    expect(selectBy("Dither").disabled).toBe(true);
    expect(texts()).toContain("None (Majority keeps flat colors)");
    expect(root.querySelector('.panel[data-panel="Colors & dither"] .slider')).toBeNull();
    act(() => render(null, root));
    const wide = (format: string, method: string) => {
      setUp({ format, dither: { method } });
      mount();
      const has = texts().includes("Wide pixels");
      act(() => render(null, root));
      return has;
    };
    expect([wide("koala", "bayer8"), wide("koala", "blue"), wide("hires", "bayer8"), wide("koala", "floyd")]).toEqual([true, false, false, false]);
  });
  it("shows Quality for the refining formats with its hint, and the hints of the logo and the sheet", () => {
    setUp({});
    mount();
    expect(texts()).toContain("Refines to Best when you pause.");
    act(() => mainStore.setState({ doc: { ...mainStore.getState().doc!, refine_held: true } }));
    expect(texts()).toContain("Not refined: you painted over this conversion");
    act(() => render(null, root));
    setUp({ format: "ecm" });
    mount();
    expect(texts()).not.toContain("Quality");
    expect(texts()).toContain("A charset logo has two colors");
    expect(texts()).not.toContain("Allowed colors");
  });
  it("turns off auto refinement with Fast and only renders again when the quality is already fast", () => {
    setUp({});
    const render = vi.fn(async () => undefined);
    mainStore.setState({ render });
    mount();
    button("Fast").click();
    expect(localStorage.getItem("zentaril.autoRefine")).toBe("0");
    expect(calls).toEqual([]);
    expect(render).toHaveBeenCalledTimes(1);
  });
});

describe("New picture dialog", () => {
  it("opens on zentaril-new with the formats in their groups, and a click starts a blank picture", async () => {
    setUp({}, { source: false });
    const made: string[] = [];
    mainStore.setState({ newPicture: async (f: string) => {
      made.push(f);
      return true;
    } });
    act(() => render(<NewPictureDialog />, root));
    expect(root.querySelector(".new-dialog")).toBeNull();
    act(() => void window.dispatchEvent(new Event("zentaril-new")));
    expect(root.querySelector(".new-dialog")!.getAttribute("aria-label")).toBe("New picture");
    expect([...root.querySelectorAll(".group-title")].map((g) => g.textContent)).toEqual([
      "Standard (any C64)",
      "Enhanced (any C64, sprites and FLI)",
      "Logos & sprites",
      "C64 Ultimate / U64 Elite-II (turbo: 64 or 48 MHz)",
      "SuperCPU (20 MHz)",
    ]);
    act(() => (root.querySelector('.format-option[data-format="hires"]') as HTMLButtonElement).click());
    expect(root.querySelector(".new-dialog")).toBeNull();
    await new Promise((r) => setTimeout(r, 0));
    expect(made).toEqual(["hires"]);
  });
});
