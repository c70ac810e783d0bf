import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { command } from "../../src/commands/registry";
import { ShapesOptions } from "../../src/tools/shapesOptions";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { defaultOptions, toolsStore } from "../../src/app/toolsStore";
import { toastStore } from "../../src/app/toastStore";
import { toolById, type ToolPointer } from "../../src/canvas/tools";
import { sketchStore } from "../../src/paint/sketchStore";
import { brushStore } from "../../src/tools/stroke";
import { setShapesGeometry, shapesBusy, shapesCancel, shapesKey } from "../../src/tools/shapes";
import { loadShapes, nextShape, shapesStore, SHAPES_DEFAULTS } from "../../src/tools/shapesStore";
import { settle } from "./fakeBackend";
import { openDocument, paintBackend, paintedRows, pictureOf, repeatRows } from "./paintFixture";

const W = 16;
const H = 12;

function open(px: [number, number] = [1, 1]) {
  const settings = { format: px[0] === 2 ? "koala" : "hires" };
  openDocument(settings, pictureOf(repeatRows(".".repeat(W), H), { px }));
  return paintBackend(settings);
}

const sent = (fb: ReturnType<typeof paintBackend>) => paintedRows(fb, W, H);

function at(x: number, y: number, extra: Partial<ToolPointer> = {}): ToolPointer {
  return { x, y, fx: x + 0.5, fy: y + 0.5, inside: true, button: 0, shift: false, alt: false, ctrl: false, ...extra };
}

const tool = () => toolById("shapes");

function press(x: number, y: number, extra: Partial<ToolPointer> = {}, clicks = 1) {
  window.dispatchEvent(new MouseEvent("mousedown", { detail: clicks }));
  tool().down!(at(x, y, extra), mainStore.getState().pic!);
}

function release(x: number, y: number, extra: Partial<ToolPointer> = {}) {
  tool().up!(at(x, y, extra), mainStore.getState().pic!);
}

function click(x: number, y: number, clicks = 1) {
  press(x, y, {}, clicks);
  release(x, y);
}

function dragTo(path: [number, number][], extra: Partial<ToolPointer> = {}) {
  press(path[0][0], path[0][1], extra);
  for (const [x, y] of path.slice(1)) tool().drag!(at(x, y, extra), mainStore.getState().pic!);
  const [x, y] = path[path.length - 1];
  release(x, y, extra);
}

beforeEach(() => {
  resetMainStoreForTests();
  toastStore.setState({ t: null });
  toolsStore.setState({ ...defaultOptions(), tool: "shapes", shape: "line", cellMode: "allow", sel: { mask: null, float: null } });
  brushStore.setState({ round: false, center: null, custom: null });
  shapesStore.setState({ ...SHAPES_DEFAULTS });
  sketchStore.setState({ draw: false });
  mainStore.setState({ primary: 2, secondary: 5 });
  setShapesGeometry(null);
});
afterEach(() => {
  shapesCancel();
  vi.unstubAllGlobals();
});

describe("the Shapes tool", () => {
  it("a click with the Line commits a single stamp labelled Line", async () => {
    const fb = open();
    click(3, 4);
    await settle();
    const s = sent(fb);
    expect(s.map((x) => x.label)).toEqual(["Line"]);
    expect(s[0].rows.join("").replace(/\./g, "")).toBe("2");
  });

  it("a snapped line with clean angles keeps even steps; without Shift it follows the pointer", async () => {
    const fb = open();
    dragTo([[0, 0], [9, 3]], { shift: true });
    dragTo([[0, 6], [9, 9]]);
    await settle();
    const [snapped, free] = sent(fb);
    // Shift: 2:1 in runs of exactly two.
    expect(snapped.rows.slice(0, 5)).toEqual(["22..............", "..22............", "....22..........", "......22........", "........22......"]);
    expect(free.rows[9][9]).toBe("2");
  });

  it("a Shift rectangle on multicolor pixels is square as seen: twice the lines", async () => {
    const fb = open([2, 1]);
    toolsStore.setState({ shape: "rect" });
    dragTo([[0, 0], [3, 2]], { shift: true });
    await settle();
    const rows = sent(fb)[0].rows;
    // Three pixels across from the start, six lines down.
    expect(rows.filter((r) => r.includes("2")).length).toBe(7);
    expect(rows[0].slice(0, 5)).toBe("2222.");
  });

  it("a polygon finished by a double click starts no new polygon with the second click", async () => {
    const fb = open();
    toolsStore.setState({ shape: "poly" });
    click(1, 1);
    tool().hover!(at(8, 1), mainStore.getState().pic!);
    click(8, 1);
    click(8, 8);
    click(8, 8, 2);
    expect(shapesBusy()).toBe(false);
    // The double click's second press and release, as the browser sends
    // them for a triple-speed user: nothing new starts.
    click(8, 8, 2);
    expect(shapesBusy()).toBe(false);
    await settle();
    expect(sent(fb).map((s) => s.label)).toEqual(["Polygon"]);
  });

  it("clicking the first corner of a 3-corner polygon shows Click: close and closes it", async () => {
    const fb = open();
    toolsStore.setState({ shape: "poly" });
    setShapesGeometry({ ox: 0, oy: 0, sw: 10, sh: 10, W: 160, H: 120 });
    click(1, 1);
    click(10, 1);
    click(10, 9);
    tool().hover!(at(1, 1), mainStore.getState().pic!);
    const texts: string[] = [];
    const g = { save() {}, restore() {}, fillRect() {}, strokeRect() {}, beginPath() {}, moveTo() {}, lineTo() {}, stroke() {}, setLineDash() {}, measureText: (t: string) => ({ width: t.length * 6 }), fillText: (t: string) => texts.push(t) } as unknown as CanvasRenderingContext2D;
    tool().overlay!(g, { ox: 0, oy: 0, sw: 10, sh: 10, W: 160, H: 120 }, mainStore.getState().pic!);
    expect(texts).toContain("Click: close");
    click(1, 1);
    expect(shapesBusy()).toBe(false);
    await settle();
    const rows = sent(fb)[0].rows;
    expect(rows[1].slice(1, 11)).toBe("2222222222");
    expect(rows[5][5]).toBe("2");
  });

  it("switching Polygon to Filled polygon fills at once; to Line it is kept as drawn", async () => {
    const fb = open();
    toolsStore.setState({ shape: "poly" });
    click(1, 1);
    click(10, 1);
    click(10, 9);
    toolsStore.getState().setOptions({ shape: "polyfill" });
    expect(shapesBusy()).toBe(true);
    toolsStore.getState().setOptions({ shape: "line" });
    expect(shapesBusy()).toBe(false);
    // Said once the back end has the polygon.
    expect(toastStore.getState().t).toBeNull();
    await settle();
    expect(toastStore.getState().t?.text).toBe("Filled polygon kept as drawn.");
    const s = sent(fb);
    expect(s[0].label).toBe("Filled polygon");
    expect(s[0].rows[3][8]).toBe("2");
  });

  it("a tool change keeps a polygon as drawn with Undo, says Polygon, and drops one of a single corner", async () => {
    const fb = open();
    toolsStore.setState({ shape: "poly" });
    click(1, 1);
    click(6, 1);
    shapesCancel();
    await settle();
    expect(toastStore.getState().t?.text).toBe("Polygon kept as drawn.");
    expect(toastStore.getState().t?.actions.map((a) => a.label)).toEqual(["Undo"]);
    toastStore.setState({ t: null });
    click(1, 5);
    shapesCancel();
    await settle();
    expect(toastStore.getState().t).toBeNull();
    expect(sent(fb).map((s) => s.label)).toEqual(["Polygon"]);
  });

  it("a curve with two bends: Enter before the second click commits it as shown; Backspace gives the bend back", async () => {
    const fb = open();
    toolsStore.setState({ shape: "curve" });
    shapesStore.setState({ bends: 2 });
    dragTo([[0, 6], [15, 6]]);
    expect(shapesBusy()).toBe(true);
    tool().hover!(at(4, 2), mainStore.getState().pic!);
    click(4, 2);
    tool().hover!(at(11, 10), mainStore.getState().pic!);
    const key = (k: string) => shapesKey(new KeyboardEvent("keydown", { key: k }));
    expect(key("Backspace")).toBe(true);
    expect(shapesBusy()).toBe(true);
    click(4, 2);
    tool().hover!(at(11, 10), mainStore.getState().pic!);
    expect(key("Enter")).toBe(true);
    expect(shapesBusy()).toBe(false);
    await settle();
    const [curve] = sent(fb);
    expect(curve.label).toBe("Curve");
    expect(curve.rows[2][4]).toBe("2");
    expect(curve.rows[10][11]).toBe("2");
    expect(curve.rows[6][0]).toBe("2");
    expect(curve.rows[6][15]).toBe("2");
  });

  it("an outline of size 3 stamps a 3 × 3 block at every pixel, also on wide pixels", async () => {
    const fb = open([2, 1]);
    toolsStore.setState({ brush: 3 });
    click(5, 5);
    await settle();
    const rows = sent(fb)[0].rows;
    expect(rows.slice(4, 7).map((r) => r.slice(4, 7))).toEqual(["222", "222", "222"]);
  });
});

describe("the Shapes store", () => {
  it("reads its keys over the defaults and ignores what it can't hold", () => {
    expect(loadShapes('{"radius":9,"angles":"iso","snap":true,"bends":2}')).toEqual({ radius: 9, angles: "iso", snap: true, bends: 2 });
    expect(loadShapes('{"radius":"x","angles":"odd","bends":3}')).toEqual(SHAPES_DEFAULTS);
    expect(loadShapes("{nope")).toEqual(SHAPES_DEFAULTS);
  });

  it("Next shape walks the table and wraps around", () => {
    toolsStore.setState({ shape: "polyfill" });
    nextShape();
    expect(toolsStore.getState().shape).toBe("line");
    nextShape();
    expect(toolsStore.getState().shape).toBe("curve");
  });
});

describe("the Shapes option bar", () => {
  let root: HTMLElement;
  beforeEach(() => {
    open();
    root = document.createElement("div");
    document.body.appendChild(root);
  });
  afterEach(() => {
    act(() => render(null, root));
    root.remove();
  });

  // Each group by its label: a separator as "|".
  const groups = () =>
    [...root.children].map((c) => {
      if (c.classList.contains("opt-sep")) return "|";
      if (c.getAttribute("aria-label")) return c.getAttribute("aria-label");
      const lead = c.firstElementChild;
      if (lead?.tagName === "SELECT" && lead.getAttribute("aria-label")) return lead.getAttribute("aria-label");
      const walk = document.createTreeWalker(c, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) if (n.textContent!.trim()) return n.textContent!.trim();
      return "";
    });

  it.each<[string, boolean, string[]]>([
    ["line", false, ["Cells", "|", "Shape", "|", "Angles", "|", "Size", "|", "Mirror"]],
    ["rbox", false, ["Cells", "|", "Shape", "|", "Fill style", "|", "Radius", "|", "Mirror"]],
    ["curve", true, ["Shape", "|", "Angles", "|", "Size", "|", "Bends", "|", "Mirror"]],
  ])("%s (sketching %s) shows its groups in order", (shape, sketch, want) => {
    toolsStore.setState({ shape });
    sketchStore.setState({ draw: sketch });
    act(() => render(<ShapesOptions />, root));
    expect(groups()).toEqual(want);
  });

  it("the radius control steps by the radius list and the shape buttons choose", () => {
    openDocument({ format: "koala" }, pictureOf(repeatRows(".".repeat(W), H), { px: [2, 1] }));
    toolsStore.setState({ shape: "rrect" });
    shapesStore.setState({ radius: 4 });
    act(() => render(<ShapesOptions />, root));
    // The second stepper: the first is the outline's size.
    const radius = root.querySelectorAll(".stepper")[1];
    act(() => (radius.querySelector('button[aria-label="Increase radius"]') as HTMLButtonElement).click());
    expect(shapesStore.getState().radius).toBe(6);
    act(() => (root.querySelector('[data-shape="polyfill"]') as HTMLButtonElement).click());
    expect(toolsStore.getState().shape).toBe("polyfill");
  });

  it("Next shape chooses the Shapes tool", () => {
    toolsStore.setState({ tool: "pencil", shape: "line" });
    void command("nextShape").run();
    expect(toolsStore.getState()).toMatchObject({ tool: "shapes", shape: "curve" });
  });
});
