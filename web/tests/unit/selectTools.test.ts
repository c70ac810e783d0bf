// The selection tools and the Move tool driven through their tool records,
// as the canvas drives them.

import { beforeEach, describe, expect, it, vi } from "vitest";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { toolsStore } from "../../src/app/toolsStore";
import { toastStore } from "../../src/app/toastStore";
import { toolById, type ToolPointer } from "../../src/canvas/tools";
import { checkPictureChange, combineSelection, currentMask, currentPiece } from "../../src/select/selection";
import { gripCursor, lassoMask, rectangleMask } from "../../src/select/selectTools";
import { outlineTitle, xformStore } from "../../src/select/transform";
import { statusText } from "../../src/select/SelectOptions";
import { openDocument, pictureOf } from "./paintFixture";

const ptr = (x: number, y: number, mods: Partial<ToolPointer> = {}): ToolPointer => ({
  fx: x + 0.5,
  fy: y + 0.5,
  x,
  y,
  inside: x >= 0 && y >= 0 && x < 6 && y < 6,
  button: 0,
  shift: false,
  alt: false,
  ctrl: false,
  ...mods,
});

const selected = () => [...(currentMask() ?? [])].flatMap((v, i) => (v ? [i] : []));

beforeEach(() => {
  resetMainStoreForTests();
  const pic = pictureOf(["001100", "001100", "222222", "000000", "110011", "000000"]);
  openDocument({ format: "hires16" }, pic);
  mainStore.setState({ paint: vi.fn(async () => true) } as any);
  toolsStore.setState({ sel: { mask: null, float: null }, selMode: "new", wandAll: false, cellMode: "allow", tool: "marquee" });
  toastStore.setState({ t: null });
  checkPictureChange(pic, "hires16");
});

function gesture(id: string, points: ToolPointer[]) {
  const t = toolById(id);
  const pic = mainStore.getState().pic!;
  t.down!(points[0], pic);
  for (const p of points.slice(1)) t.drag?.(p, pic);
  t.up?.(points[points.length - 1], pic);
}

describe("Rectangle select", () => {
  it("a drag selects the rectangle; a click without modifiers selects nothing; with Shift it adds one pixel", () => {
    gesture("marquee", [ptr(1, 1), ptr(2, 2)]);
    expect(selected()).toEqual([7, 8, 13, 14]);
    gesture("marquee", [ptr(4, 4)]);
    expect(currentMask()).toBeNull();
    gesture("marquee", [ptr(4, 4, { shift: true })]);
    expect(selected()).toEqual([28]);
  });
  it("a right-button press does nothing at all", () => {
    gesture("marquee", [ptr(1, 1, { button: 2 }), ptr(3, 3, { button: 2 })]);
    expect(currentMask()).toBeNull();
  });
  it("Ctrl on a selected pixel drags it; a press outside a floating piece places it and selects anew", () => {
    combineSelection(rectangleMask(6, 6, [2, 0], [3, 1]), "new");
    gesture("marquee", [ptr(2, 0, { ctrl: true }), ptr(2, 0, { ctrl: true })]);
    expect(currentPiece()).toBeNull();
    gesture("marquee", [ptr(2, 0, { ctrl: true }), ptr(3, 0, { ctrl: true })]);
    expect([currentPiece()!.x, currentPiece()!.y]).toEqual([3, 0]);
    gesture("marquee", [ptr(0, 5), ptr(1, 5)]);
    expect(currentPiece()).toBeNull();
    expect(selected()).toEqual([30, 31]);
  });
});

describe("Lasso", () => {
  it("two points with new removes the selection, with add adds nothing", () => {
    combineSelection(rectangleMask(6, 6, [0, 0], [0, 0]), "new");
    gesture("lasso", [ptr(1, 1), ptr(3, 3)]);
    expect(currentMask()).toBeNull();
    combineSelection(rectangleMask(6, 6, [0, 0], [0, 0]), "new");
    gesture("lasso", [ptr(1, 1, { shift: true }), ptr(3, 3, { shift: true })]);
    expect(selected()).toEqual([0]);
  });
  it("a self-overlapping loop leaves the overlap unselected (even-odd)", () => {
    const m = lassoMask(6, 1, [[0, 0], [4, 0], [4, 1], [2, 1], [2, 0], [6, 0], [6, 1], [0, 1]]);
    expect([...m]).toEqual([1, 1, 0, 0, 1, 1]);
  });
});

describe("Magic wand", () => {
  it("contiguous takes the area around the click; off takes that colour everywhere", () => {
    gesture("wand", [ptr(2, 0)]);
    expect(selected()).toEqual([2, 3, 8, 9]);
    toolsStore.setState({ wandAll: true });
    gesture("wand", [ptr(0, 4)]);
    expect(selected()).toEqual([2, 3, 8, 9, 24, 25, 28, 29]);
  });
});

describe("Move", () => {
  beforeEach(() => toolsStore.setState({ tool: "move" }));
  it("a press far from the selection drags it by the pointer's movement; a press without movement lifts nothing", () => {
    combineSelection(rectangleMask(6, 6, [2, 0], [3, 1]), "new");
    gesture("move", [ptr(5, 5), ptr(5, 5)]);
    expect(currentPiece()).toBeNull();
    gesture("move", [ptr(5, 5), ptr(4, 5), ptr(3, 5)]);
    const f = currentPiece()!;
    expect([f.x, f.y, f.label]).toEqual([0, 0, "Move"]);
    expect(statusText()).toBe("Floating 2 × 2 at 0, 0 · Enter places it, Esc puts it back");
  });
  it("Alt+drag floats a copy labelled Duplicate", () => {
    combineSelection(rectangleMask(6, 6, [2, 0], [3, 1]), "new");
    gesture("move", [ptr(2, 0, { alt: true }), ptr(2, 1, { alt: true })]);
    expect(currentPiece()!.label).toBe("Duplicate");
    expect(currentPiece()!.from).toBeNull();
  });
  it("with nothing selected a press says what Move needs", () => {
    gesture("move", [ptr(1, 1)]);
    expect(toastStore.getState().t?.text).toBe("Move moves the selected pixels: select something first (Ctrl+A selects everything).");
  });
});

describe("controls", () => {
  it("the status line counts the selected pixels", () => {
    expect(statusText()).toBe("Nothing selected");
    combineSelection(rectangleMask(6, 6, [0, 0], [0, 0]), "new");
    expect(statusText()).toBe("1 pixel selected");
  });
  it("the outline button's title follows Where and Touching", () => {
    xformStore.getState().set({ outlineWhere: "inside", outlineConn: 4 });
    expect(outlineTitle()).toBe("A 1-px outline along the inside of the selected pixels (but the see-through color), 4-connected, in the secondary color");
    xformStore.getState().set({ outlineWhere: "outside", outlineConn: 8 });
    expect(outlineTitle()).toBe("A 1-px outline around the selected pixels (but the see-through color), 8-connected, in the secondary color");
  });
  it("a grip's cursor turns with the piece in 45-degree steps", () => {
    expect(gripCursor("n", 0)).toBe("ns-resize");
    expect(gripCursor("n", 44)).toBe("nesw-resize");
    expect(gripCursor("e", 90)).toBe("ns-resize");
  });
});
