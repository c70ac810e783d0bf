import { beforeEach, describe, expect, it } from "vitest";
import { resetMainStoreForTests } from "../../src/app/mainStore";
import { CellGuard, cellLimits } from "../../src/paint/cellRules";
import { spriteCover } from "../../src/paint/spriteCover";
import { fliSpriteGrid } from "../../src/paint/spriteModels";
import { openDocument, pictureOf, repeatRows } from "./paintFixture";

beforeEach(() => resetMainStoreForTests());

// FLI with sprites: shared sprite colours 10 and 11; band i of column c
// starts at line 42 * k with own colour 1 + c (column 0: 9).
function fliReport(hires: boolean) {
  const bands: number[][] = [];
  const owns: number[] = [];
  for (let c = 0; c < 7; c++) {
    for (let k = 0; k < 5; k++) {
      bands.push([c, 42 * k]);
      owns.push(c === 0 ? 9 : 1 + c);
    }
  }
  return { kind: hires ? "hires" : "multi", bands, owns, shared: [10, 11], bg: 0 };
}

function fliGuard(hires: boolean, rows?: string[]) {
  const w = hires ? 320 : 160;
  const format = hires ? "hiresfli" : "koalafli";
  openDocument({ format });
  const pic = pictureOf(rows ?? repeatRows("1".repeat(w), 200), { report: fliReport(hires) });
  const rule = cellLimits(pic)!;
  return { pic, guard: new CellGuard(pic, rule), w };
}

describe("the FLI sprite grid", () => {
  it("gives every block the shared colours and its band's own colour, but only the shared ones at the end of a band", () => {
    const { pic } = fliGuard(true);
    const grid = fliSpriteGrid(pic)!;
    const shared = (1 << 10) | (1 << 11);
    expect(grid.s0[0]).toBe(shared | (1 << 9));
    expect(grid.blk[0]).toBe(shared | (1 << 2));
    expect(grid.blk[13]).toBe(shared | (1 << 3));
    expect(grid.blk[20 * 72 + 70]).toBe(shared);
    expect(grid.blk[20 * 72 + 69]).toBe(shared | (1 << 7));
    expect(grid.blk[21 * 72 + 70]).toBe(shared | (1 << 7));
  });

  it("hires: the left column takes only what its sprite shows, a whole unit at a time", () => {
    const { guard, w } = fliGuard(true, repeatRows("a".repeat(24) + "1".repeat(296), 200));
    expect(guard.take(0, 0, 10, 5)).toBe(false);
    // One pixel of 11 in a unit of 10 makes it two colours: refused, but the
    // last pixel that makes the unit all 11 is taken.
    expect(guard.take(0, 0, 10, 11)).toBe(false);
    for (const [x, y] of [[1, 0], [0, 1], [1, 1]]) guard.force(x, y, 10, 11);
    expect(guard.take(0, 0, 10, 11, true)).toBe(true);
    expect(guard.fs!.badNow(guard.fs!.unitOf(0))).toBe(0);
    expect(w).toBe(320);
  });

  it("hires: one colour everywhere in an 8 × 2 cell, and in each 4 × 2 block one more of its own or its sprites'", () => {
    const { guard } = fliGuard(true, repeatRows("1".repeat(320), 200));
    // x 24-27 is block column 0 (sprite column 1, own colour 2).
    expect(guard.take(24, 0, 1, 2, true)).toBe(true);
    expect(guard.take(28, 0, 1, 5, true)).toBe(true);
    expect(guard.take(29, 0, 1, 6, true)).toBe(false);
    expect(guard.take(25, 0, 1, 6, true)).toBe(false);
  });

  it("multicolor: a 2 × 2 block all in one sprite colour is free even in a full cell", () => {
    const rows = repeatRows("0".repeat(12) + "3456".repeat(37), 200);
    const { guard } = fliGuard(false, rows);
    // x 12-15, lines 0-1: a 4 × 2 cell with 3, 4, 5, 6 (already over);
    // its left 2 × 2 block turned to 10 (a shared sprite colour) is free.
    expect(guard.take(14, 0, 5, 7, true)).toBe(false);
    const fs = guard.fs!;
    const before = fs.badNow(fs.unitOf(12));
    for (const [x, y] of [[12, 0], [13, 0], [12, 1], [13, 1]]) fs.force(y * 160 + x, 10);
    expect(fs.badNow(fs.unitOf(12))).toBeLessThan(before);
  });
});

describe("hires with sprites", () => {
  const report = {
    sprites: [
      { x: 0, y: 0, kind: "mc", own: 12 },
      { x: 8, y: 0, kind: "hires", own: 7 },
    ],
    dropped: [],
    shared: [10, 11],
  };

  it("the later sprite wins the cover where two overlap", () => {
    openDocument({ format: "hiresspr" });
    const pic = pictureOf(repeatRows("0".repeat(40), 24), { report });
    const ks = spriteCover(pic, "hiresspr")!;
    expect(ks.cover[0]).toBe(0);
    expect(ks.cover[8]).toBe(1);
    expect(ks.cover[30]).toBe(1);
    expect(ks.cover[32]).toBe(-1);
  });

  it("a multicolor sprite pixel split into two sprite colours is bad unless one is the cell's first colour", () => {
    openDocument({ format: "hiresspr" });
    const pic = pictureOf(repeatRows("0".repeat(40), 24), { report });
    const guard = new CellGuard(pic, cellLimits(pic)!);
    expect(guard.hs).not.toBeNull();
    // Under the multicolor sprite at x 0-7: pixel 0 to 10 while its partner
    // stays 0 (the bitmap colour): fine, 0 is the cell's colour.
    expect(guard.take(0, 0, 0, 10, true)).toBe(true);
    // A third bitmap colour outside any sprite pair's reach.
    const big = pictureOf(repeatRows("0".repeat(40), 24), { report: { ...report, sprites: [] } });
    const g2 = new CellGuard(big, cellLimits(big)!);
    expect(g2.take(0, 0, 0, 1, true)).toBe(true);
    expect(g2.take(1, 0, 0, 2, true)).toBe(false);
  });
});

describe("recolouring FLI with sprites", () => {
  it("solves the pixel's unit again: a left-column pixel painted 11 turns its whole 2 × 2 unit", async () => {
    const { PaintEngine } = await import("../../src/paint/paintEngine");
    const { pic } = fliGuard(true, repeatRows("a".repeat(24) + "1".repeat(296), 200));
    const e = new PaintEngine(pic, { mode: "recolor" });
    expect(e.set(0, 0, 11)).toBe(true);
    expect([0, 1, 320, 321].map((i) => e.color(i))).toEqual([11, 11, 11, 11]);
    expect(e.recolored.sort((a, b) => a - b)).toEqual([1, 320, 321]);
  });

  it("a left-column pixel takes the nearest colour its sprite can show", async () => {
    const { PaintEngine } = await import("../../src/paint/paintEngine");
    const { pic } = fliGuard(true, repeatRows("a".repeat(24) + "1".repeat(296), 200));
    const e = new PaintEngine(pic, { mode: "recolor" });
    e.set(0, 0, 5);
    expect([9, 10, 11]).toContain(e.color(0));
    expect(e.recolored).toContain(0);
  });

  it("never changes a pixel outside the selection: the unit is refused instead", async () => {
    const { PaintEngine } = await import("../../src/paint/paintEngine");
    const { toolsStore } = await import("../../src/app/toolsStore");
    const { pic } = fliGuard(true, repeatRows("a".repeat(24) + "1".repeat(296), 200));
    const mask = new Uint8Array(pic.w * pic.h).fill(1);
    mask[1] = 0;
    toolsStore.setState({ sel: { mask, float: null } });
    const e = new PaintEngine(pic, { mode: "recolor" });
    expect(e.set(0, 0, 11)).toBe(false);
    expect(e.color(1)).toBe(10);
    toolsStore.setState({ sel: { mask: null, float: null } });
  });
});
