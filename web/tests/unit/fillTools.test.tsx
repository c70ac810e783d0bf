// The Fill, Replace color and Gradient tools, the live gradient and the
// fill-style chooser.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { defaultOptions, toolsStore } from "../../src/app/toolsStore";
import { toastStore } from "../../src/app/toastStore";
import { toolById, type ToolPointer } from "../../src/canvas/tools";
import { DitherMixEditor, FillStyleSelect, PatternEditor } from "../../src/fills/FillStyleSelect";
import { myPatternsStore } from "../../src/fills/myPatterns";
import { setPixelGeometry } from "../../src/paint/fillGrid";
import "../../src/tools/fill";
import { angleAndLength, constrainEnd, hasLiveGradient, liveGradient, setGradientGeometry } from "../../src/tools/gradient";
import { settle } from "./fakeBackend";
import { openDocument, paintBackend, paintedRows, pictureOf, repeatRows } from "./paintFixture";

const W = 8;
const H = 6;

function open(rows: string[], format = "hires16", px: [number, number] = [1, 1]) {
  const settings = { format, w: rows[0].length, h: rows.length };
  openDocument(settings, pictureOf(rows, { px }));
  mainStore.setState({ init: { ...mainStore.getState().init!, color_names: ["black", "white", "red", "cyan", "purple", "green", "blue", "yellow"] } });
  return paintBackend(settings);
}

function at(x: number, y: number, extra: Partial<ToolPointer> = {}): ToolPointer {
  const inside = x >= 0 && y >= 0 && x < W && y < H;
  return { x: Math.floor(x), y: Math.floor(y), fx: x + 0.5, fy: y + 0.5, inside, button: 0, shift: false, alt: false, ctrl: false, ...extra };
}

const pic = () => mainStore.getState().pic!;
const frame = () => new Promise((r) => setTimeout(r, 40));

function click(tool: string, x: number, y: number, extra: Partial<ToolPointer> = {}) {
  const t = toolById(tool);
  t.down!(at(x, y, extra), pic());
  t.up?.(at(x, y, extra), pic());
}

function dragWith(tool: string, path: [number, number][], extra: Partial<ToolPointer> = {}) {
  const t = toolById(tool);
  t.down!(at(...path[0], extra), pic());
  for (const p of path.slice(1)) t.drag!(at(...p, extra), pic());
  t.up!(at(...path[path.length - 1], extra), pic());
}

beforeEach(() => {
  resetMainStoreForTests();
  setPixelGeometry(1, 1, false, false, 1);
  toastStore.setState({ t: null });
  toolsStore.setState({ ...defaultOptions(), tool: "fill", cellMode: "allow", sel: { mask: null, float: null } });
  mainStore.setState({ primary: 7, secondary: 0 });
});

describe("the Fill tool", () => {
  it("fills the 4-connected area: a one-pixel checkerboard fills one pixel", async () => {
    const fb = open(repeatRows("12121212", 3).map((r, i) => (i % 2 ? "21212121" : r)).concat(repeatRows("33333333", 3)));
    click("fill", 2, 0);
    await settle();
    const sent = paintedRows(fb, W, H);
    expect(sent.length).toBe(1);
    expect(sent[0].label).toBe("Fill");
    expect(sent[0].rows.join("").replace(/\./g, "").length).toBe(1);
  });

  it("in the colour mode with a selection changes only selected pixels of that colour", async () => {
    const fb = open(repeatRows("11221122", H));
    const m = new Uint8Array(W * H);
    for (let i = 0; i < W; i++) m[i] = 1;
    toolsStore.setState({ fillRegion: "color", sel: { mask: m, float: null } });
    click("fill", 1, 3);
    await settle();
    expect(paintedRows(fb, W, H)[0].rows).toEqual(["77..77..", ...repeatRows("........", H - 1)]);
  });

  it("leaves the clear cells of a see-through pattern as they were", async () => {
    const fb = open(repeatRows("11111111", H));
    toolsStore.getState().setFill("fill", { kind: "pattern", pattern: { ...toolsStore.getState().fills.fill.pattern, rows: ["#."], clear: true, ox: 0, oy: 0 } });
    toolsStore.setState({ fillRegion: "all" });
    click("fill", 0, 0);
    await settle();
    expect(paintedRows(fb, W, H)[0].rows[0]).toBe("7.7.7.7.");
  });

  it("does nothing on a press outside the picture, even filling the selection", async () => {
    const fb = open(repeatRows("11111111", H));
    toolsStore.setState({ fillRegion: "all" });
    click("fill", -2, 1);
    await settle();
    expect(fb.names()).not.toContain("paint");
  });

  it("warns about a pattern in its own colours without a tile", async () => {
    const fb = open(repeatRows("11111111", H));
    toolsStore.getState().setFill("fill", { kind: "tile" });
    click("fill", 1, 1);
    await settle();
    expect(toastStore.getState().t?.text).toMatch(/^No pattern of its own colors yet/);
    expect(fb.names()).not.toContain("paint");
  });

  it("in keep mode leaves out what a cell can't take, after its question", async () => {
    const rows = repeatRows("0000000000000000", 8);
    rows[0] = "1000000000000000";
    const fb = open(rows, "hires");
    toolsStore.setState({ cellMode: "keep", fillRegion: "color" });
    click("fill", 5, 5);
    await settle();
    const t = toastStore.getState().t!;
    expect(t.text).toBe("63 pixels of 127 don't fit their cells.");
    t.actions.find((a) => a.label === "Keep what fits")!.run();
    await settle();
    const sent = paintedRows(fb, 16, 8)[0].rows;
    expect(sent.every((r) => r.slice(0, 8) === "........" && r.slice(8) === "77777777")).toBe(true);
  });
});

describe("Replace color", () => {
  it("turns the pressed colour into the primary everywhere, labelled by colour names", async () => {
    const fb = open(repeatRows("11221122", H));
    click("replace", 2, 0);
    await settle();
    const sent = paintedRows(fb, W, H);
    expect(sent[0].label).toBe("Replace red with yellow");
    expect(sent[0].rows[0]).toBe("..77..77");
  });

  it("does nothing when the pixel already shows the colour", async () => {
    const fb = open(repeatRows("77777777", H));
    click("replace", 2, 0);
    await settle();
    expect(fb.names()).not.toContain("paint");
  });
});

describe("the live gradient", () => {
  beforeEach(() => {
    toolsStore.setState({ tool: "gradient", gradRegion: "all" });
    toolsStore.getState().setFill("gradient", { kind: "linear", angle: 0, rampColors: false, ramp: [0, 1], dither: "bayer4" });
  });
  afterEach(() => {
    toolById("gradient").onKey!(new KeyboardEvent("keydown", { key: "Escape" }));
  });

  it("measures the angle as seen and constrains ends to 15° steps, on wide pixels too", () => {
    expect(angleAndLength([0, 0], [4, 4], [1, 1])).toEqual({ angle: 45, length: 6 });
    expect(angleAndLength([0, 0], [0, -3], [1, 1]).angle).toBe(270);
    const b = constrainEnd([0, 0], [10, 19], [2, 1], true);
    expect(b[0] * 2).toBeCloseTo(b[1], 9);
    expect(constrainEnd([3, 3], [3, 3], [2, 1], false)).toEqual([3.5, 3]);
  });

  it("places a click across the region's box at the style's angle, a radial one from the middle", () => {
    open(repeatRows("11111111", H));
    click("gradient", 2, 2);
    expect(liveGradient()!.a).toEqual([0, 3]);
    expect(liveGradient()!.b).toEqual([8, 3]);
    toolById("gradient").onKey!(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(hasLiveGradient()).toBe(false);
    toolsStore.getState().setFill("gradient", { kind: "radial", angle: 90 });
    click("gradient", 2, 2);
    expect(liveGradient()!.a).toEqual([4, 3]);
  });

  it("a drag draws it, Enter applies it as one Gradient step", async () => {
    const fb = open(repeatRows("11111111", H));
    dragWith("gradient", [[0, 0], [4, 0], [7, 0]]);
    expect(liveGradient()!.a).toEqual([0.5, 0.5]);
    expect(liveGradient()!.b).toEqual([7.5, 0.5]);
    expect(toolsStore.getState().fills.gradient.angle).toBe(0);
    toolById("gradient").onKey!(new KeyboardEvent("keydown", { key: "Enter" }));
    await settle();
    const sent = paintedRows(fb, W, H);
    expect(sent.length).toBe(1);
    expect(sent[0].label).toBe("Gradient");
    expect(sent[0].rows[0][0]).toBe("0");
    expect(hasLiveGradient()).toBe(false);
  });

  it("dragging the line moves both ends; an end dragged with Ctrl starts a new line", () => {
    open(repeatRows("11111111", H));
    // Ten screen pixels a picture pixel.
    setGradientGeometry({ ox: 0, oy: 0, sw: 10, sh: 10, W: 80, H: 60 }, [1000, 1000]);
    const t = toolById("gradient");
    const exact = (fx: number, fy: number, extra: Partial<ToolPointer> = {}) => ({ ...at(Math.floor(fx), Math.floor(fy)), fx, fy, ...extra });
    click("gradient", 1, 1);
    const { a, b } = liveGradient()!;
    expect([a, b]).toEqual([[0, 3], [8, 3]]);
    t.down!(exact(4, 2.8), pic());
    t.drag!(exact(4, 4.8), pic());
    t.drag!(exact(5, 5.8), pic());
    t.up!(exact(5, 5.8), pic());
    expect(liveGradient()!.a).toEqual([1, 6]);
    expect(liveGradient()!.b).toEqual([9, 6]);
    t.down!(exact(9, 6, { ctrl: true }), pic());
    t.drag!(exact(4, 6, { ctrl: true }), pic());
    t.up!(exact(4, 6), pic());
    expect(liveGradient()!.a).toEqual([9, 6]);
    expect(liveGradient()!.b).toEqual([4, 6]);
    // A press on an end that doesn't move changes nothing.
    t.down!(exact(4.2, 6), pic());
    t.up!(exact(4.2, 6), pic());
    expect(liveGradient()!.b).toEqual([4, 6]);
  });

  it("outside a selection in the mode 'all' a click applies it, and a tool change applies it too", async () => {
    const fb = open(repeatRows("11111111", H));
    const m = new Uint8Array(W * H);
    m[0] = m[1] = 1;
    toolsStore.setState({ sel: { mask: m, float: null } });
    click("gradient", 0, 0);
    expect(liveGradient()!.region).toEqual([0, 1]);
    click("gradient", 6, 4);
    await settle();
    expect(paintedRows(fb, W, H).length).toBe(1);
    toolsStore.getState().setFill("gradient", { ramp: [2, 3] });
    click("gradient", 0, 0);
    toolsStore.getState().setTool("pencil");
    await settle();
    expect(hasLiveGradient()).toBe(false);
    expect(paintedRows(fb, W, H).length).toBe(2);
  });

  it("turns about its start when the style's angle changes", async () => {
    const fb = open(repeatRows("11111111", H));
    click("gradient", 2, 2);
    const { a } = liveGradient()!;
    toolsStore.getState().setFill("gradient", { angle: 90 });
    const g = liveGradient()!;
    expect(g.a).toEqual(a);
    expect(g.b[0]).toBeCloseTo(a[0], 9);
    expect(g.b[1]).toBeCloseTo(a[1] + 8, 9);
    toolById("gradient").onKey!(new KeyboardEvent("keydown", { key: "Enter" }));
    await settle();
    expect(paintedRows(fb, W, H)[0].rows[0]).toBe("00000000");
    expect(paintedRows(fb, W, H)[0].rows[5]).toMatch(/1/);
  });

  it("after a full rendering over 60 ms, drags in that format render quick and the release renders fully", async () => {
    open(repeatRows("11111111", H));
    let clock = 0;
    const now = vi.spyOn(performance, "now").mockImplementation(() => (clock += 100));
    click("gradient", 2, 2);
    await frame();
    expect(liveGradient()!.slow).toBe(true);
    const t = toolById("gradient");
    t.down!(at(0, 0), pic());
    t.drag!(at(5, 0), pic());
    await frame();
    expect(liveGradient()!.quick).toBe(true);
    t.up!(at(5, 0), pic());
    await frame();
    expect(liveGradient()!.quick).toBe(false);
    now.mockRestore();
  });

  it("is dropped with its message when the style stops being a gradient", async () => {
    open(repeatRows("11111111", H));
    click("gradient", 2, 2);
    toolsStore.getState().setFill("gradient", { kind: "solid" });
    await frame();
    expect(hasLiveGradient()).toBe(false);
    expect(mainStore.getState().message?.text).toBe("The gradient was dropped: the fill style is no longer a gradient.");
  });
});

describe("the fill-style chooser", () => {
  let root: HTMLElement;
  beforeEach(() => {
    root = document.createElement("div");
    document.body.appendChild(root);
    open(repeatRows("11111111", H));
  });
  afterEach(() => {
    render(null, root);
    root.remove();
  });

  it("switches to the Gradient tool for a gradient kind, leaving the Fill tool's style", () => {
    toolsStore.getState().setFill("fill", { kind: "pattern" });
    toolsStore.setState({ fillRegion: "color" });
    act(() => render(<FillStyleSelect owner="fill" />, root));
    const select = root.querySelector<HTMLSelectElement>("select[aria-label='Fill style']")!;
    expect([...select.options].map((o) => o.text)).toContain("Radial gradient (Gradient tool)");
    select.value = "radial";
    act(() => void select.dispatchEvent(new Event("change")));
    const t = toolsStore.getState();
    expect([t.tool, t.fills.gradient.kind, t.fills.fill.kind, t.gradRegion]).toEqual(["gradient", "radial", "pattern", "color"]);
  });

  it.each([
    ["bayer8", 17, 64],
    ["checker", 3, 2],
  ])("offers the level buttons of %s", (dither, buttons, levels) => {
    toolsStore.getState().setFill("fill", { kind: "dither", dither, level: 0.5 });
    act(() => render(<DitherMixEditor owner="fill" />, root));
    expect(root.querySelectorAll(".levels button").length).toBe(buttons);
    expect(root.querySelector("h4")!.textContent).toBe(`Dither mix: ${levels / 2}/${levels} (50%)`);
  });

  it("resizes a pattern by tiling it, takes a named one, and says when a My patterns tile stays in its own colours", () => {
    toolsStore.getState().setFill("fill", { kind: "pattern" });
    myPatternsStore.setState({ list: [{ id: "a", tile: { name: "Blob", w: 2, h: 1, pix: "55", scale: 1, ox: 0, oy: 0, from: null, wide: false, tied: false } }] });
    act(() => render(<PatternEditor owner="fill" />, root));
    const selects = root.querySelectorAll<HTMLSelectElement>(".pattern-editor select");
    const choose = (el: HTMLSelectElement, v: string) =>
      act(() => {
        el.value = v;
        el.dispatchEvent(new Event("change"));
      });
    choose(selects[1], "4x2");
    expect(toolsStore.getState().fills.fill.pattern).toMatchObject({ rows: ["#.#.", ".#.#"], name: "yours" });
    expect(root.querySelector("h4")!.textContent).toBe("Pattern: yours (4 × 2)");
    choose(selects[0], "Bricks");
    expect(toolsStore.getState().fills.fill.pattern).toMatchObject({ name: "Bricks", ox: 0, oy: 0, from: null });
    act(() => root.querySelector<HTMLButtonElement>(".mypat button")!.click());
    expect(toolsStore.getState().fills.fill).toMatchObject({ kind: "tile", tile: { name: "Blob", pix: "55" } });
    expect(toastStore.getState().t?.text).toBe("“Blob” has 1 color: it paints them as a pattern in its own colors.");
  });

  it("shows a generated style's generator by name, and a solid one's chip", async () => {
    const { GENERATORS } = await import("../../src/fills/gen/generatedField");
    toolsStore.getState().setFill("fill", { kind: "generated", gen: { ...toolsStore.getState().fills.fill.gen, id: GENERATORS[1].id } });
    act(() => render(<FillStyleSelect owner="fill" />, root));
    expect(root.querySelector(".pop-btn")!.textContent).toContain(GENERATORS[1].name);
    act(() => toolsStore.getState().setFill("fill", { kind: "solid" }));
    expect(root.querySelector(".fill-chip")!.getAttribute("title")).toBe("The primary color (right button: the secondary)");
  });
});
