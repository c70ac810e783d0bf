import { describe, expect, it } from "vitest";
import { pc, rows } from "./pieceFixture";
import {
  flipPiece,
  outlineEffect,
  quarterTurns,
  resample,
  shadowEffect,
  shrinkByBlocks,
  toPixelShape,
} from "../../src/select/pieceOps";

describe("quarter turns and flips", () => {
  const src = pc(["123", "456"]);
  it.each([
    [0, ["123", "456"]],
    [1, ["41", "52", "63"]],
    [2, ["654", "321"]],
    [3, ["36", "25", "14"]],
    [-1, ["36", "25", "14"]],
    [5, ["41", "52", "63"]],
  ])("%i quarter turns clockwise", (n, want) => expect(rows(quarterTurns(src, n))).toEqual(want));
  it("flips across and down", () => {
    expect(rows(flipPiece(src, true))).toEqual(["321", "654"]);
    expect(rows(flipPiece(src, false))).toEqual(["456", "123"]);
  });
  it("a copy is a new array", () => expect(quarterTurns(src, 0).pix).not.toBe(src.pix));
});

describe("resampling", () => {
  it("6 x 6 to 3 x 3 takes 2 x 2 blocks; to 4 x 4 is nearest", () => {
    const p = pc(["112233", "112233", "445566", "445566", "778899", "778899"]);
    expect(rows(resample(p, 3, 3, "majority"))).toEqual(["123", "456", "789"]);
    expect(rows(resample(p, 4, 4, "majority"))).toEqual(["1223", "4556", "4556", "7889"]);
  });
  it("5 x 5 to 3 x 3 with blocks [2, 2] cuts the last blocks at the edge", () => {
    const p = pc(["11223", "11223", "44556", "44556", "77889"]);
    expect(rows(resample(p, 3, 3, "majority", [2, 2]))).toEqual(["123", "456", "789"]);
  });
  it("whole multiples enlarge by repeating", () => {
    expect(rows(resample(pc(["12"]), 4, 2, "majority"))).toEqual(["1122", "1122"]);
  });
  it("a tie in a block goes to the colour rarer in the whole piece", () => {
    // Block (0,0) holds two 0s and two 1s; colour 1 is rarer in the piece.
    const p = pc(["0100", "1000"]);
    expect(rows(shrinkByBlocks(p, 2, 2, "majority"))).toEqual(["10"]);
  });
  it.each([
    ["all transparent", ["..", ".."], "."],
    ["one red among transparent", ["2.", ".."], "2"],
    ["the rarest colour in the piece", ["11", "13"], "3"],
  ])("detail on %s", (_name, r, want) => expect(rows(shrinkByBlocks(pc(r), 2, 2, "detail"))).toEqual([want]));
  it("majority lets transparent win only outright", () => {
    expect(rows(shrinkByBlocks(pc(["..", ".2"]), 2, 2, "majority"))).toEqual(["."]);
    expect(rows(shrinkByBlocks(pc(["2.", ".2"]), 2, 2, "majority"))).toEqual(["2"]);
  });
  it("hires to multicolor halves the width, each pair taking its rarer colour", () => {
    const p = pc(["0102", "0000"]);
    const mc = toPixelShape(p, [1, 1], [2, 1]);
    expect(rows(mc)).toEqual(["12", "00"]);
    expect(rows(toPixelShape(mc, [2, 1], [1, 1]))).toEqual(["1122", "0000"]);
  });
});

describe("effects", () => {
  it("outline inside on a single pixel recolours it; outside 4-connected rings it", () => {
    const one = pc(["5"]);
    expect(rows(outlineEffect(one, { where: "inside", conn: 8, color: 1, clear: -1 }))).toEqual(["1"]);
    const ring = outlineEffect(one, { where: "outside", conn: 4, color: 1, clear: -1 });
    expect([ring.ox, ring.oy]).toEqual([1, 1]);
    expect(rows(ring)).toEqual([".1.", "151", ".1."]);
    expect(rows(outlineEffect(one, { where: "outside", conn: 8, color: 1, clear: -1 }))).toEqual(["111", "151", "111"]);
  });
  it("the see-through colour counts as empty", () => {
    const r = outlineEffect(pc(["75"]), { where: "outside", conn: 4, color: 1, clear: 7 });
    // The 7 is empty, so the outline takes its place.
    expect(rows(r)).toEqual(["..1.", ".151", "..1."]);
  });
  it("a shadow left and down grows the piece and shows only where the piece leaves room", () => {
    const r = shadowEffect(pc(["55"]), { dx: -2, dy: 1, color: 1, clear: -1 });
    expect([r.w, r.h, r.ox, r.oy]).toEqual([4, 2, 2, 0]);
    expect(rows(r)).toEqual(["..55", "11.."]);
    expect(rows(shadowEffect(pc(["55"]), { dx: 1, dy: 0, color: 1, clear: -1 }))).toEqual(["551"]);
  });
});
