import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { toolsStore } from "../../src/app/toolsStore";
import { currentToast, runToastAction, toastStore } from "../../src/app/toastStore";
import { distanceTable } from "../../src/paint/lab";
import { PaintEngine, clashQuestionPending, countWord, resolveClashQuestion } from "../../src/paint/paintEngine";
import { sheetRoles } from "../../src/paint/sheetRoles";
import { sketchStore } from "../../src/paint/sketchStore";
import { canvasBus } from "../../src/canvas/canvasBus";
import { fakeBackend, settle } from "./fakeBackend";
import { PEPTO, openDocument, paintBackend, pictureOf, repeatRows } from "./paintFixture";

// The "paint" calls the engine sent: their labels and their records as
// [index, colour] pairs.
function paintCalls(fb: ReturnType<typeof fakeBackend>) {
  return fb.calls
    .filter((c) => c.cmd === "paint" || c.cmd === "sketch_paint")
    .map((c) => {
      const size = c.cmd === "paint" ? 5 : 8;
      const pairs: number[][] = [];
      const view = new DataView(c.body.buffer, c.body.byteOffset, c.body.byteLength);
      for (let at = 0; at + size <= c.body.length; at += size) pairs.push([view.getUint32(at, true), c.body[at + 4]]);
      return { cmd: c.cmd, label: c.args.label, size: c.args.size, refined: c.args.refined, pairs };
    });
}

const backend = paintBackend;

function open(format: string, rows: string[], extra: Record<string, unknown> = {}, settings: Record<string, unknown> = {}) {
  const s = { format, ...settings };
  const pic = pictureOf(rows, extra as any);
  openDocument(s, pic);
  return { pic, fb: backend(s) };
}

// Paints a list of [x, y, colour] and commits.
function stroke(e: PaintEngine, pixels: number[][], label = "Pencil", plan = false) {
  for (const [x, y, c] of pixels) e.set(x, y, c);
  e.commit(label, plan);
}

beforeEach(() => {
  resetMainStoreForTests();
  toastStore.setState({ t: null });
  toolsStore.setState({ cellMode: "recolor", sel: { mask: null, float: null } });
  sheetRoles.setState({ pic: null, colors: [], owns: [], luts: [] });
});
afterEach(() => {
  resolveClashQuestion("cancel");
  vi.unstubAllGlobals();
});

describe("keep mode", () => {
  it("leaves out pixels that would give a hires cell a third colour, and Recolor cells sends a second step", async () => {
    const { fb } = open("hires", repeatRows("00000001", 8));
    const e = new PaintEngine(mainStore.getState().pic!, { mode: "keep" });
    stroke(e, [[0, 0, 2], [1, 0, 2], [2, 0, 2], [3, 0, 2], [4, 0, 2]]);
    await settle();
    expect(paintCalls(fb)).toEqual([]);
    const t = currentToast()!;
    expect(t.text).toBe("5 pixels didn't fit their 8 × 8 cells.");
    expect(t.actions.map((a) => a.label)).toEqual(["Show", "Recolor cells", "Allow clashes"]);
    runToastAction(t.actions[1]);
    await settle();
    const calls = paintCalls(fb);
    expect(calls.map((c) => c.label)).toEqual(["Pencil: recolor cells"]);
    // The plan keeps the two colours that lose least: red, close to black,
    // gives way to it rather than the eight pixels of white.
    const pic = mainStore.getState().pic!;
    expect(new Set(pic.shown)).toEqual(new Set([0, 1]));
    expect(calls[0].pairs.slice(0, 5)).toEqual([0, 1, 2, 3, 4].map((i) => [i, 0]));
  });

  it("asks the clash question for a fill that leaves 16 pixels and over a tenth out, but not for 15", async () => {
    for (const [n, asks] of [
      [16, true],
      [15, false],
    ] as const) {
      const { fb } = open("hires", repeatRows("01".repeat(16), 8));
      const e = new PaintEngine(mainStore.getState().pic!, { mode: "keep" });
      const pixels: number[][] = [];
      for (let i = 0; i < n; i++) pixels.push([(i % 4) * 8 + Math.floor(i / 4), 0, 5]);
      stroke(e, pixels, "Fill", true);
      await settle();
      expect(clashQuestionPending()).toBe(asks);
      expect(currentToast()!.text).toBe(asks ? "16 pixels of 16 don't fit their cells." : "15 pixels didn't fit their 8 × 8 cells.");
      if (asks) {
        expect(currentToast()!.actions.map((a) => a.label)).toEqual(["Recolor cells", "Keep what fits", "Allow clashes"]);
        runToastAction(currentToast()!.actions[2]);
        await settle();
        expect(paintCalls(fb).map((c) => [c.label, c.pairs.length])).toEqual([["Fill (clashes allowed)", 16]]);
      }
      resolveClashQuestion("cancel");
    }
  });

  it("a tool switch settles the pending question by keeping what fits", async () => {
    const { fb } = open("hires", repeatRows("01".repeat(16), 8));
    const e = new PaintEngine(mainStore.getState().pic!, { mode: "keep" });
    const pixels: number[][] = [[1, 1, 0]];
    for (let i = 0; i < 16; i++) pixels.push([(i % 4) * 8 + Math.floor(i / 4), 0, 5]);
    stroke(e, pixels, "Fill", true);
    expect(clashQuestionPending()).toBe(true);
    toolsStore.getState().setTool("picker");
    await settle();
    expect(clashQuestionPending()).toBe(false);
    expect(paintCalls(fb).map((c) => [c.label, c.pairs])).toEqual([["Fill", [[33, 0]]]]);
    toolsStore.setState({ tool: "pencil" });
  });

  it("lets an eraser stroke through a full cell", async () => {
    const { pic, fb } = open("hires", repeatRows("00000001", 8));
    pic.layer[0] = 1;
    const e = new PaintEngine(pic, { mode: "keep" });
    stroke(e, [[0, 0, 255]], "Eraser");
    await settle();
    expect(paintCalls(fb)[0].pairs).toEqual([[0, 255]]);
  });
});

describe("recolor mode", () => {
  // A Koala cell of four wide pixels by eight lines: 8 background pixels,
  // 20 blue (6), 2 light blue (14), 2 green (5).
  const rows = ["0000", "0000", "6666", "6666", "66ee", "6655", "6666", "6666"];

  it("gives up the cell colour that loses least and keeps the big one", async () => {
    const { fb } = open("koala", rows, { bg: 0 });
    const dist = distanceTable(PEPTO);
    const price = (c: number, others: number[]) => 2 * (Math.min(...others.map((o) => dist[c * 16 + o])) + 1);
    const loser = price(14, [6, 5, 2, 0]) <= price(5, [6, 14, 2, 0]) ? 14 : 5;
    const e = new PaintEngine(mainStore.getState().pic!);
    stroke(e, [[0, 0, 2]]);
    await settle();
    const pic = mainStore.getState().pic!;
    const shown = [...pic.shown];
    rows.join("").split("").forEach((c, i) => c === "6" && expect(shown[i]).toBe(6));
    expect(shown.includes(loser)).toBe(false);
    expect(shown.includes(loser === 14 ? 5 : 14)).toBe(true);
    expect(shown[0]).toBe(2);
    expect(paintCalls(fb)[0].label).toBe("Pencil");
  });

  it("refuses a fourth colour when three cell colours lie outside the selection, and says why", async () => {
    const { pic } = open("koala", ["1230", "0000", ...repeatRows("0000", 6)], { bg: 0 });
    const mask = new Uint8Array(pic.w * pic.h).fill(1);
    mask[0] = mask[1] = mask[2] = 0;
    toolsStore.setState({ sel: { mask, float: null } });
    const e = new PaintEngine(pic);
    stroke(e, [[3, 1, 5], [2, 1, 5]]);
    await settle();
    expect([...mainStore.getState().pic!.shown.subarray(0, 8)]).toEqual([1, 2, 3, 0, 0, 0, 0, 0]);
    expect(currentToast()!.text).toBe("2 pixels didn't fit their 4 × 8 cells: the pixels outside the selection leave no room.");
    expect(currentToast()!.actions.map((a) => a.label)).toEqual(["Show", "Allow clashes"]);
  });

  it("plans a fill over half a hires cell: the cell keeps the two colours that lose least", async () => {
    // The right half holds 6 and 14 (close to each other) and the fill paints 2 on the left.
    const rows8 = repeatRows("000066e6", 8);
    const { fb } = open("hires", rows8);
    const e = new PaintEngine(mainStore.getState().pic!);
    const px: number[][] = [];
    for (let y = 0; y < 8; y++) for (let x = 0; x < 4; x++) px.push([x, y, 2]);
    stroke(e, px, "Fill", true);
    await settle();
    const shown = mainStore.getState().pic!.shown;
    const colours = new Set(shown);
    expect(colours.size).toBe(2);
    expect(colours.has(2)).toBe(true);
    expect(colours.has(6)).toBe(true);
    expect(paintCalls(fb).map((c) => c.label)).toEqual(["Fill"]);
    // Fewer than 16 recoloured pixels, none yours: flashed, no toast.
    expect(canvasBus.flash?.idx.length).toBe(8);
    expect(currentToast()).toBeNull();
  });

  it("settles fli by re-placing refused pixels one by one with the nearest colour that fits", async () => {
    const { fb } = open("fli", ["0123", ...repeatRows("0000", 7)], { bg: 0 });
    const e = new PaintEngine(mainStore.getState().pic!);
    stroke(e, [[0, 0, 4]], "Fill", true);
    await settle();
    const calls = paintCalls(fb);
    expect(calls.length).toBe(1);
    expect([1, 2, 3, 0]).toContain(calls[0].pairs[0][1]);
  });
});

describe("placement rules", () => {
  it("mixed: a dot in the chunky area paints its whole 2 × 2 block once", async () => {
    const { fb } = open("mixed", repeatRows("00000000", 8), {}, { mixed: { y0: 4, y1: 8, chunky: "2x2" } });
    const e = new PaintEngine(mainStore.getState().pic!);
    stroke(e, [[1, 1, 5], [0, 0, 7]]);
    await settle();
    expect(paintCalls(fb)[0].pairs).toEqual([[0, 5], [1, 5], [8, 5], [9, 5]]);
  });

  it("hires240: columns 2 and 3 of each four are one pixel", async () => {
    const { fb } = open("hires240", repeatRows("00000000", 2));
    stroke(new PaintEngine(mainStore.getState().pic!), [[3, 0, 5], [6, 1, 4], [1, 1, 9]]);
    await settle();
    expect(paintCalls(fb)[0].pairs).toEqual([[2, 5], [3, 5], [14, 4], [15, 4], [9, 9]]);
  });

  it("sprite sheet: a colour goes through its column's lookup", async () => {
    const { fb } = open("sprites", repeatRows("0".repeat(36), 2));
    const lut = (to: number) => Array.from({ length: 16 }, () => to);
    sheetRoles.setState({ luts: [lut(1), lut(2), lut(3)] });
    stroke(new PaintEngine(mainStore.getState().pic!), [[0, 0, 9], [12, 0, 9], [35, 1, 9]]);
    await settle();
    expect(paintCalls(fb)[0].pairs).toEqual([[0, 1], [12, 2], [71, 3]]);
  });
});

describe("bitmap with sprites", () => {
  // A Koala-with-sprites picture in hires pixels: a hires sprite of own colour
  // 7 over x 0-23, lines 0-20, and a multicolor sprite (shared 10 and 11, own
  // 12) over x 24-47.
  const report = {
    sprites: [
      { x: 0, y: 0, kind: "hires", own: 7 },
      { x: 24, y: 0, kind: "mc", own: 12 },
    ],
    dropped: [],
    shared: [10, 11],
  };
  const rows = repeatRows("0".repeat(64), 24);

  it("has the Koala cell rule with the sprites' colours free", () => {
    const { pic } = open("koalaspr", rows, { report });
    const e = new PaintEngine(pic, { mode: "keep" });
    expect(e.guard?.rule).toMatchObject({ cw: 8, ch: 8, limit: 3, size: "4 × 8" });
    expect(e.guard!.isSprites(0, 7)).toBe(true);
    expect(e.guard!.isSprites(30, 11)).toBe(true);
    expect(e.guard!.isSprites(50, 11)).toBe(false);
  });

  it("paints both halves of a multicolor bitmap pixel, and a hires sprite's own colour alone", async () => {
    const { fb } = open("koalaspr", rows, { report });
    stroke(new PaintEngine(mainStore.getState().pic!), [[49, 0, 3], [2, 0, 7], [4, 0, 5]]);
    await settle();
    expect(paintCalls(fb)[0].pairs).toEqual([[48, 3], [49, 3], [2, 7], [4, 5], [5, 5]]);
  });

  it("returns a pair of which only one half landed to one colour, and reports both", async () => {
    // A full cell (x 56-63: the background and 1, 2, 3) where the pair at
    // x 56-57 is 1 and 2, and 2 is nowhere else: 9 can't replace the 1 but
    // could replace the 2, which would split the pair.
    const full = ["0".repeat(56) + "12113300", ...repeatRows("0".repeat(56) + "11113300", 23)];
    const { fb } = open("koalaspr", full, { report }, { cells: { bg: 0 } });
    const e = new PaintEngine(mainStore.getState().pic!, { mode: "keep" });
    stroke(e, [[56, 0, 9]]);
    await settle();
    expect(paintCalls(fb)[0].pairs).toEqual([[57, 1]]);
    expect(e.refused).toBe(2);
    expect(currentToast()!.text).toBe("2 pixels didn't fit their 4 × 8 cells.");
  });

  it("plans a fill over a full cell: legal, each multicolor pixel one colour", async () => {
    const full = repeatRows("0".repeat(48) + "0011223300112233", 24);
    open("koalaspr", full, { report }, { cells: { bg: 0 } });
    const e = new PaintEngine(mainStore.getState().pic!);
    const px: number[][] = [];
    for (let y = 0; y < 8; y++) for (let x = 56; x < 60; x++) px.push([x, y, 9]);
    stroke(e, px, "Fill", true);
    await settle();
    const pic = mainStore.getState().pic!;
    const cell = new Set<number>();
    for (let y = 0; y < 8; y++) {
      for (let x = 56; x < 64; x++) cell.add(pic.shown[y * pic.w + x]);
      for (let x = 56; x < 64; x += 2) expect(pic.shown[y * pic.w + x]).toBe(pic.shown[y * pic.w + x + 1]);
    }
    cell.delete(0);
    expect(cell.size).toBeLessThanOrEqual(3);
    expect(new Set(pic.shown.subarray(56, 60))).toContain(9);
  });

  it("counts a pixel outside the selection as inside when it is half of a selected multicolor pixel", () => {
    const { pic } = open("koalaspr", rows, { report });
    const mask = new Uint8Array(pic.w * pic.h);
    mask[48] = 1;
    mask[1] = 1;
    toolsStore.setState({ sel: { mask, float: null } });
    const e = new PaintEngine(pic);
    expect(e.outside(49)).toBe(false);
    expect(e.outside(50)).toBe(true);
    pic.base[0] = 7;
    expect(e.outside(0)).toBe(true);
  });
});

describe("commit", () => {
  it("replays a stroke on the refined picture that arrived meanwhile", async () => {
    const { pic, fb } = open("hires", repeatRows("00000001", 8));
    const e = new PaintEngine(pic, { mode: "keep" });
    e.set(0, 0, 1);
    const refined = pictureOf(repeatRows("00000002", 8), { refined: true });
    mainStore.setState({ pic: refined });
    e.set(1, 0, 1);
    e.commit("Pencil");
    await settle();
    const calls = paintCalls(fb);
    // On the refined picture the cell holds 0 and 2: colour 1 no longer fits.
    expect(calls).toEqual([]);
    expect(currentToast()!.text).toBe("2 pixels didn't fit their 8 × 8 cells.");
  });

  it("sends strokes with the picture's size and whether it is refined, in commit order", async () => {
    const { pic, fb } = open("hires", repeatRows("00000000", 8));
    stroke(new PaintEngine(pic), [[0, 0, 1]], "Pencil");
    stroke(new PaintEngine(mainStore.getState().pic!), [[1, 0, 1]], "Shapes");
    await settle();
    expect(paintCalls(fb).map((c) => [c.label, c.size, c.refined, c.pairs])).toEqual([
      ["Pencil", [8, 8], false, [[0, 1]]],
      ["Shapes", [8, 8], false, [[1, 1]]],
    ]);
  });

  it("refuses a stroke the picture outran, word for word", async () => {
    const { pic, fb } = open("hires", repeatRows("00000000", 8));
    const e = new PaintEngine(pic);
    e.set(0, 0, 1);
    mainStore.setState({ pic: pictureOf(repeatRows("0000000000000000", 8)) });
    e.commit("Pencil");
    await settle();
    expect(paintCalls(fb)).toEqual([]);
    expect(mainStore.getState().message?.text).toBe(
      "The picture changed before this stroke landed, so it wasn't painted. Draw it again.",
    );
  });

  it("a sketch stroke ignores cell modes and sends no paint", async () => {
    const { pic, fb } = open("hires", repeatRows("00000001", 8));
    sketchStore.getState().set({ color: "#40e0ff", show: false });
    const e = new PaintEngine(pic, { sketch: true, skip: 3 });
    stroke(e, [[0, 0, 2], [1, 0, 5], [2, 0, 3], [3, 0, 255]], "Pencil");
    await settle();
    // Drawn pixels in the sketch's colour whatever was asked for, an erased
    // one as four zero bytes; the local layer takes them and shows.
    expect(paintCalls(fb).map((c) => [c.cmd, c.label, c.pairs])).toEqual([["sketch_paint", "Sketch: Pencil", [[0, 0x40], [1, 0x40], [3, 0]]]]);
    const body = fb.calls.find((c) => c.cmd === "sketch_paint")!.body;
    expect([...body.subarray(4, 8), ...body.subarray(20, 24)]).toEqual([0x40, 0xe0, 0xff, 255, 0, 0, 0, 0]);
    expect([...pic.sketch!.subarray(0, 8)]).toEqual([0x40, 0xe0, 0xff, 255, 0x40, 0xe0, 0xff, 255]);
    expect(sketchStore.getState().show).toBe(true);
  });

  it("reports recoloured pixels that were yours", async () => {
    const { pic } = open("hires", repeatRows("00000001", 8));
    pic.layer[7] = 1;
    const e = new PaintEngine(pic);
    stroke(e, [[0, 0, 2]]);
    await settle();
    expect(currentToast()!.text).toMatch(/^(One of your pixels|\d+ pixels, 1 of them yours,) recolored so/);
    expect(currentToast()!.actions.map((a) => a.label)).toEqual(["Show", "Undo"]);
  });
});

describe("countWord", () => {
  it.each([
    [1, "1 pixel"],
    [2, "2 pixels"],
    [12345, (12345).toLocaleString() + " pixels"],
  ])("%i", (n, text) => expect(countWord(n, "pixel")).toBe(text));
});
