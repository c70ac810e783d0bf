import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetMainStoreForTests } from "../../src/app/mainStore";
import { toolsStore } from "../../src/app/toolsStore";
import { readViews, viewsStore } from "../../src/app/viewsStore";
import type { InterlaceRecord } from "../../src/app/types";
import { codePair, laceColumns, laceKeys, laceWords, pairCode, paintedPair, penPairs } from "../../src/interlace/lace";
import { PaintEngine } from "../../src/paint/paintEngine";
import { regionPixels } from "../../src/paint/geometry";
import { openDocument, pictureOf } from "./paintFixture";

// A table as the render sends it: the mix of a and b coded as its numbers,
// and every pair painted as itself but black with white (0+1, 1+0), painted
// as 11+12.
function record(): InterlaceRecord {
  const mix = Array.from({ length: 256 }, (_, p) => [p >> 4, p & 15, 99] as [number, number, number]);
  const paint = Array.from({ length: 256 }, (_, p) => (p === 1 || p === 16 ? 11 * 16 + 12 : p));
  return { mix, paint, flicker_limit: 25 };
}

describe("interlace pairs and columns", () => {
  it("codes a pair apart from plain colours and from 255", () => {
    const cases: [number, number, number][] = [
      [3, 3, 3],
      [0, 1, 257],
      [15, 14, 256 + 15 * 16 + 14],
      [14, 15, 256 + 14 * 16 + 15],
    ];
    for (const [a, b, code] of cases) {
      expect(pairCode(a, b)).toBe(code);
      expect(codePair(code)).toEqual([a, b]);
    }
    expect(codePair(255)).toEqual([255, 255]);
  });

  it("paints a pair the flicker limit refuses as the back end's nearest", () => {
    const lace = record();
    expect(paintedPair(lace, pairCode(0, 1))).toEqual([11, 12]);
    expect(paintedPair(lace, pairCode(6, 14))).toEqual([6, 14]);
    expect(paintedPair(lace, 7)).toEqual([7, 7]);
    expect(penPairs(lace)).not.toContain(pairCode(0, 1));
    expect(penPairs(lace)).toContain(pairCode(6, 14));
  });

  it("finds each hires column's two frame columns", () => {
    expect([0, 1, 2, 3, 319].map(laceColumns)).toEqual([[0, -1], [0, 1], [2, 1], [2, 3], [318, 319]]);
  });

  it("shows the mix, either frame, or the frame of the turn", () => {
    // Frame A's wide pixels 1 and 2, frame B's 3 and 4, background 5.
    const src = [1, 3, 2, 4];
    const pal = new Uint32Array(16).map((_, i) => 100 + i);
    const mix = new Uint32Array(256).map((_, i) => 1000 + i);
    const out = new Uint32Array(4);
    const cases: [Parameters<typeof laceWords>[5], 0 | 1, number[]][] = [
      ["mixed", 0, [1000 + 0x15, 1000 + 0x13, 1000 + 0x23, 1000 + 0x24]],
      ["a", 1, [101, 101, 102, 102]],
      ["b", 0, [105, 103, 103, 104]],
      ["alternate", 0, [101, 101, 102, 102]],
      ["alternate", 1, [105, 103, 103, 104]],
    ];
    for (const [view, frame, want] of cases) {
      laceWords(out, src, 4, 1, 5, view, frame, pal, mix);
      expect([...out], `${view} ${frame}`).toEqual(want);
    }
    expect([...laceKeys(src, 4, 1, 5)]).toEqual([0x15, 0x13, 0x23, 0x24]);
  });
});

describe("the interlace view choices", () => {
  it("are read back from storage, unknown values as the defaults", () => {
    expect(readViews(null)).toMatchObject({ lace: "mixed", laceFrames: "both" });
    expect(readViews('{"lace":"alternate","laceFrames":"b"}')).toMatchObject({ lace: "alternate", laceFrames: "b" });
    expect(readViews('{"lace":"sideways","laceFrames":7}')).toMatchObject({ lace: "mixed", laceFrames: "both" });
  });

  it("are written to storage when they change", () => {
    viewsStore.getState().set({ lace: "b", laceFrames: "a" });
    expect(JSON.parse(localStorage.getItem("zentaril.views")!)).toMatchObject({ lace: "b", laceFrames: "a" });
    viewsStore.getState().set({ lace: "mixed", laceFrames: "both" });
  });
});

describe("a stroke on an interlace picture", () => {
  beforeEach(() => {
    resetMainStoreForTests();
    toolsStore.getState().setOptions({ cellMode: "allow" });
  });
  afterEach(() => viewsStore.getState().set({ laceFrames: "both" }));

  const open = () => {
    const pic = pictureOf(["00000000", "00000000"], { interlace: record(), bg: 9 });
    openDocument({ format: "drazlace" }, pic);
    return pic;
  };

  it("paints each frame chosen its colour of the pair", () => {
    const cases: ["both" | "a" | "b", Record<number, number>][] = [
      ["both", { 2: 6, 3: 14, 4: 6 }],
      ["a", { 2: 6, 4: 6 }],
      ["b", { 3: 14 }],
    ];
    for (const [frames, want] of cases) {
      viewsStore.getState().set({ laceFrames: frames });
      const e = new PaintEngine(open());
      // Hires pixels 3 and 4: frame A's columns 2 and 4, frame B's 3.
      e.set(3, 0, pairCode(6, 14));
      e.set(4, 0, pairCode(6, 14));
      expect(Object.fromEntries(e.changes), frames).toEqual(want);
    }
  });

  it("paints the nearest allowed pair for one the limit refuses, and takes both edits away with 255", () => {
    const e = new PaintEngine(open());
    e.set(1, 1, pairCode(0, 1));
    expect(Object.fromEntries(e.changes)).toEqual({ [8 + 0]: 11, [8 + 1]: 12 });
    e.set(5, 1, pairCode(6, 14));
    expect([e.changes.get(8 + 4), e.changes.get(8 + 5)]).toEqual([6, 14]);
    e.set(5, 1, 255);
    expect(e.changes.get(8 + 4)).toBe(255);
    expect(e.changes.get(8 + 5)).toBe(255);
  });

  it("fills what the eye sees as one colour", () => {
    // Frame A 1 1 2 2 (columns 0, 2, 4, 6), frame B 3 everywhere: hires
    // pixels 0-3 show 1+3 (pixel 0 over the background), 4-7 show 2+3.
    const pic = pictureOf(["13131323", "13131323"], { interlace: record(), bg: 3 });
    pic.shown[6] = 2;
    pic.shown[14] = 2;
    pic.shown[4] = 2;
    pic.shown[12] = 2;
    const keys = laceKeys(pic.shown, pic.w, pic.h, 3);
    expect(regionPixels({ ...pic, shown: keys }, 0, 0, "area").sort((a, b) => a - b)).toEqual([0, 1, 2, 3, 8, 9, 10, 11]);
  });
});
