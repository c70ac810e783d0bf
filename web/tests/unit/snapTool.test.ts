import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { toastStore } from "../../src/app/toastStore";
import { toolById } from "../../src/canvas/tools";
import { snapAllCells } from "../../src/chars/snapTool";
import { docState, fakeBackend, Raw, settle } from "./fakeBackend";
import { openDocument, paintBackend, paintedRows, pictureOf } from "./paintFixture";

beforeEach(() => resetMainStoreForTests());
afterEach(() => vi.unstubAllGlobals());

const toast = () => toastStore.getState().t?.text;
const press = (x: number, y: number, alt = false) =>
  toolById("snap").down!({ fx: x, fy: y, x, y, inside: true, button: 0, shift: false, alt, ctrl: false }, mainStore.getState().pic!);

// Hires characters, one row of cells given by a letter each: "a" the left
// half set, "b" the same with one more pixel, "." blank.
function charsPicture(cells: string) {
  const row = (c: string, r: number) => (c === "." ? "........" : c === "a" || r > 0 ? "1111...." : "1111...1");
  const rows = Array.from({ length: 8 }, (_, r) => [...cells].map((c) => row(c, r)).join(""));
  const settings = { format: "hireschars" };
  openDocument(settings);
  const pic = pictureOf(rows, { report: { kind: "chars", mode: "hires", shared: [0], per_char: false, fallback: 1, glyphs: 3, lone: [], max: 256, limit: 256 } });
  mainStore.setState({ pic });
  return { fb: paintBackend(settings), w: rows[0].length };
}

describe("the Snap tool in characters", () => {
  it("leaves a cell whose character another cell has, and the only blank cell, as they are", async () => {
    const { fb } = charsPicture("aab.");
    press(2, 2);
    expect(toast()).toBe("Cell 0, 0 already shares its character with 1 other cell.");
    press(25, 2);
    expect(toast()).toBe("Cell 3, 0 is blank: that character is always there.");
    await settle();
    expect(fb.names()).not.toContain("paint");
  });

  it("gives a lone cell the nearest character another cell has, as one stroke", async () => {
    const { fb, w } = charsPicture("aab..");
    press(17, 3);
    await settle();
    const strokes = paintedRows(fb, w, 8);
    expect(strokes.map((s) => s.label)).toEqual(["Snap cell"]);
    expect(strokes[0].rows[0]).toBe(".".repeat(23) + "0" + ".".repeat(16));
    expect(toast()).toBe("Cell 2, 0: 1 pixel changed, now like 2 other cells.");
  });

  it("Snap all: a toast and no step without lone cells, else every lone cell in one step", async () => {
    const none = charsPicture("aa..");
    snapAllCells();
    expect(toast()).toBe("No cell has a character of its own.");
    await settle();
    expect(none.fb.names()).not.toContain("paint");
    const some = charsPicture("aab..");
    snapAllCells();
    await settle();
    expect(paintedRows(some.fb, some.w, 8).map((s) => s.label)).toEqual(["Snap all lone cells"]);
    expect(toast()).toBe("1 cell snapped to characters other cells have: 1 pixel changed.");
  });

  it("Alt+click chooses the cell's character for the Characters panel", async () => {
    charsPicture("aab.");
    const { charsetSelection } = await import("../../src/chars/charModel");
    press(18, 1, true);
    expect(charsetSelection.getState().sel).toEqual({ key: expect.any(String), cell: 2 });
    expect(charsetSelection.getState().reveal).toBeGreaterThan(0);
  });
});

describe("the Snap tool in the charset logo", () => {
  it("lays the back end's levels on the picture shown when the answer comes", async () => {
    const settings = { format: "ecm" };
    openDocument(settings);
    const rows = Array.from({ length: 8 }, () => "1".repeat(16));
    const pic = pictureOf(rows, { report: { glyphs: 3, lone: [[1, 0]], max: 64, limit: 64, mode: "ecm" } });
    mainStore.setState({ pic });
    const px = Array(64).fill(1);
    px[0] = 0;
    const fb = fakeBackend({
      ecm_snap: () => ({ cx: 1, cy: 0, px, changed: 1, like: 2 }),
      paint: () => docState(settings),
      render: () => new Raw({ ...pic, shown: undefined, base: undefined, layer: undefined }, new Uint8Array([...pic.shown, ...pic.base, ...pic.layer])),
    });
    vi.stubGlobal("fetch", fb.fetch);
    press(9, 1);
    await settle();
    expect(fb.calls[0]).toMatchObject({ cmd: "ecm_snap", args: { x: 9, y: 1 } });
    const strokes = paintedRows(fb, 16, 8);
    expect(strokes.map((s) => s.label)).toEqual(["Snap cell"]);
    expect(strokes[0].rows[0]).toBe("........0.......");
    expect(toast()).toBe("Cell 1, 0: 1 pixel changed, now like 2 other cells.");
  });
});
