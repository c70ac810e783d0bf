// The picture checks: which lone pixels and specks count as strays, the
// colour each is fixed to, the clean-up and fixing by a click, the
// staircase finder, and the views store's memory.

import { beforeEach, describe, expect, it, vi } from "vitest";
import { answerQuestion, askStore } from "../../src/app/askStore";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { toastStore } from "../../src/app/toastStore";
import { toolsStore } from "../../src/app/toolsStore";
import type { PictureRecord } from "../../src/app/types";
import { readViews, viewsStore } from "../../src/app/viewsStore";
import { brightnessPalette, markRect } from "../../src/checks/marks";
import { findStaircases } from "../../src/checks/staircases";
import { buildFix, cleanUpStrays, findStrays, fixColour, fixStrayAt } from "../../src/checks/strays";
import { PEPTO, openDocument, pictureOf, repeatRows } from "./paintFixture";

let painted: { label: string; changes: Map<number, number> }[];

function open(pic: PictureRecord) {
  resetMainStoreForTests();
  openDocument({ format: "hires16" }, pic);
  painted = [];
  mainStore.setState({ paint: vi.fn(async (changes: Map<number, number>, label: string) => (painted.push({ label, changes: new Map(changes) }), true)) } as any);
  toolsStore.setState({ sel: { mask: null, float: null }, cellMode: "allow" });
  toastStore.setState({ t: null });
  viewsStore.getState().set({ strays: true, specks: false, clickFix: true });
}

const field = (w: number, h: number, c: string) => repeatRows(c.repeat(w), h);

function put(rows: string[], x: number, y: number, c: string): string[] {
  return rows.map((r, yy) => (yy === y ? r.slice(0, x) + c + r.slice(x + 1) : r));
}

beforeEach(() => open(pictureOf(field(16, 16, "0"))));

describe("strays and specks", () => {
  it("a lone pixel in a plain field is a stray, fixed to the field; an ordered dither is not marked", () => {
    const pic = pictureOf(put(field(16, 16, "0"), 7, 7, "1"));
    expect(findStrays(pic, null, false).strays).toEqual([7 * 16 + 7]);
    expect(fixColour(pic, 7 * 16 + 7)).toBe(0);
    const dither = pictureOf(Array.from({ length: 16 }, (_, y) => (y % 2 ? "0".repeat(16) : "10".repeat(8))));
    expect(findStrays(dither, null, true)).toEqual({ strays: [], specks: [] });
  });

  it("a pixel between its neighbours in lightness passes; one lighter than all around is a stray", () => {
    // Mid grey (12) among five black and three white.
    let rows = field(16, 16, "0");
    rows = put(rows, 7, 7, "c");
    for (const [x, y] of [
      [6, 6],
      [7, 6],
      [8, 6],
    ])
      rows = put(rows, x, y, "1");
    const between = findStrays(pictureOf(rows), null, false).strays;
    expect(between).not.toContain(7 * 16 + 7);
    expect(findStrays(pictureOf(put(field(16, 16, "0"), 7, 7, "1")), null, false).strays).toEqual([7 * 16 + 7]);
  });

  it("grain in a crowd of lone pixels passes", () => {
    let rows = field(16, 16, "0");
    for (const [x, y] of [
      [5, 5],
      [8, 5],
      [5, 8],
      [8, 8],
      [11, 8],
    ])
      rows = put(rows, x, y, "1");
    expect(findStrays(pictureOf(rows), null, false).strays).not.toContain(8 * 16 + 8);
  });

  it("two touching pixels are a speck only when specks are wanted, both fixed to the field", () => {
    const pic = pictureOf(put(put(field(16, 16, "6"), 7, 7, "5"), 8, 7, "5"));
    expect(findStrays(pic, null, false)).toEqual({ strays: [], specks: [] });
    const found = findStrays(pic, null, true);
    expect(found.specks).toEqual([[7 * 16 + 7, 7 * 16 + 8]]);
    open(pic);
    const fix = buildFix(pic, found);
    expect([...fix.engine.changes]).toEqual([
      [7 * 16 + 7, 6],
      [7 * 16 + 8, 6],
    ]);
    expect(fix.fixed).toBe(1);
  });

  it("the fix colour: most neighbours, then more orthogonal ones, then the nearest lightness, then the lower number", () => {
    // Around (1, 1): 2 x colour 2 on diagonals, 2 x colour 3 orthogonal.
    const pic = pictureOf(["203", "383", "204"].map((r) => r.replace("4", "0")));
    expect(fixColour(pic, 4)).toBe(3);
  });

  it("a hand-edited stray whose fix is the conversion's colour loses its edit", () => {
    const rows = field(16, 16, "0");
    const edits = put(field(16, 16, "-"), 7, 7, "1");
    const pic = pictureOf(rows, {}, edits);
    open(pic);
    const fix = buildFix(pic, findStrays(pic, null, false));
    expect(fix.engine.changes.get(7 * 16 + 7)).toBe(255);
  });
});

describe("clean up and fix by click", () => {
  it("without a selection, 11 strays ask first; a refusal changes nothing", async () => {
    let rows = field(48, 48, "0");
    for (let k = 0; k < 11; k++) rows = put(rows, 4 + (k % 4) * 12, 4 + Math.floor(k / 4) * 14, "1");
    open(pictureOf(rows));
    const running = cleanUpStrays();
    await vi.waitFor(() => expect(askStore.getState().ask?.title).toBe("Clean up strays"));
    expect(askStore.getState().ask?.ok).toBe("Clean up 11");
    expect(askStore.getState().ask?.text.startsWith("This changes 11 stray pixels all over the picture")).toBe(true);
    answerQuestion(false);
    await running;
    expect(painted).toEqual([]);
  });

  it("with a selection it never asks, fixes only inside and says so", async () => {
    let rows = field(48, 48, "0");
    for (let k = 0; k < 11; k++) rows = put(rows, 4 + (k % 4) * 12, 4 + Math.floor(k / 4) * 14, "1");
    const pic = pictureOf(rows);
    open(pic);
    const mask = new Uint8Array(48 * 48);
    for (let y = 0; y < 10; y++) for (let x = 0; x < 48; x++) mask[y * 48 + x] = 1;
    toolsStore.setState({ sel: { mask, float: null } });
    await cleanUpStrays();
    expect(askStore.getState().ask).toBeNull();
    expect(painted.map((p) => [p.label, p.changes.size])).toEqual([["Clean up strays", 4]]);
    expect(toastStore.getState().t?.text).toBe("Cleaned up 4 stray pixels in the selection.");
  });

  it("nothing to clean says so", async () => {
    await cleanUpStrays();
    expect(toastStore.getState().t?.text).toBe("No stray pixels.");
  });

  it("a click half a pixel beside a stray fixes it at zoom 1, only on the pixel at zoom 4", () => {
    const pic = pictureOf(put(field(16, 16, "0"), 7, 7, "1"));
    open(pic);
    expect(fixStrayAt(6.6, 7.5, 4, 4)).toBe(false);
    expect(fixStrayAt(6.6, 7.5, 1, 1)).toBe(true);
    expect(painted.map((p) => p.label)).toEqual(["Clean up a stray"]);
    // The fix is shown at once; a fresh picture for the second click.
    open(pictureOf(put(field(16, 16, "0"), 7, 7, "1")));
    expect(fixStrayAt(7.4, 7.5, 4, 4)).toBe(true);
  });
});

describe("staircases", () => {
  // An edge of colour 1 below colour 0, its boundary one row lower at each
  // step; `lengths` the steps' widths.
  function staircase(lengths: number[], dither = false): PictureRecord {
    const w = lengths.reduce((s, v) => s + v, 0);
    const h = lengths.length + 6;
    const r: number[] = [];
    lengths.forEach((len, k) => {
      for (let i = 0; i < len; i++) r.push(3 + k);
    });
    const rows = Array.from({ length: h }, (_, y) =>
      Array.from({ length: w }, (_, x) => (y >= r[x] ? "1" : dither && (x + y) % 2 ? "b" : "0")).join(""),
    );
    return pictureOf(rows);
  }

  it("3-3-1-3-3 on a clean edge marks the row of the 1; inside a dither it isn't judged", () => {
    const pic = staircase([3, 3, 1, 3, 3]);
    expect(findStaircases(pic)).toEqual([{ idx: [5 * pic.w + 6] }]);
    expect(findStaircases(staircase([3, 3, 1, 3, 3], true))).toEqual([]);
  });

  it("a steady curve and a line of two step lengths pass", () => {
    expect(findStaircases(staircase([1, 1, 2, 3, 5]))).toEqual([]);
    expect(findStaircases(staircase([2, 2, 3, 2, 2, 3]))).toEqual([]);
  });
});

describe("the views store's memory", () => {
  it("keeps the trace's opacity within 0.05-1 and ignores what it can't read", () => {
    expect(readViews('{"traceOpacity":3}').traceOpacity).toBe(1);
    expect(readViews('{"traceOpacity":0}').traceOpacity).toBe(0.05);
    expect(readViews('{"traceOpacity":"x","traceMode":"sideways","specks":1}')).toEqual({ traceOpacity: 0.4, traceMode: "over", specks: false, folded: false, lace: "mixed", laceFrames: "both" });
    expect(readViews("{").traceMode).toBe("over");
    viewsStore.getState().set({ traceMode: "under", folded: true });
    expect(readViews(localStorage.getItem("zentaril.views")).traceMode).toBe("under");
  });
});

describe("the brightness view and the marks", () => {
  it("9 levels shows blue and brown as one grey and white alone as the lightest; lightness keeps black and white", () => {
    const levels = brightnessPalette(PEPTO, "levels");
    expect(levels[6]).toEqual(levels[9]);
    expect(levels.filter((c) => c[0] >= levels[1][0])).toEqual([levels[1]]);
    const own = brightnessPalette(PEPTO, "lstar");
    expect([own[0], own[1]]).toEqual([
      [0, 0, 0],
      [255, 255, 255],
    ]);
    expect(own[6]).not.toEqual(own[9]);
  });

  it("a mark's rectangle is the pixels' box on whole screen pixels, pushed out and laid on half pixels", () => {
    const css = { ox: 10.3, oy: 20, sw: 4, sh: 4, W: 64, H: 64 };
    // Pixel (2, 3) at zoom 4: 18.3-22.3 across, 32-36 down, margin 2.
    expect(markRect(css, [2, 3, 3, 4], 2)).toEqual([16.5, 30.5, 7, 7]);
  });
});
