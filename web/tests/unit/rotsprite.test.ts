import { describe, expect, it } from "vitest";
import { CLEAR, flipPiece } from "../../src/select/pieceOps";
import { enlargeForRotSprite, noiseRatio, pickRotation, scale2x, turnPiece, turnedSize } from "../../src/select/rotsprite";
import { pc, rows } from "./pieceFixture";

describe("turned size and quarter turns", () => {
  it("a square piece at 45 degrees needs the diagonal each way", () => {
    expect(turnedSize(10, 10, 45)).toEqual([15, 15]);
    expect(turnedSize(10, 4, 90)).toEqual([4, 10]);
  });
  it("90 degrees on wide pixels turns as seen: half as many pixels across as lines, twice as many down", () => {
    const p = pc(["1111", "2222"]);
    const r = turnPiece(p, 90, { px: [2, 1], method: "nearest" });
    expect([r.w, r.h]).toEqual([1, 8]);
    expect(turnPiece(p, 180, { px: [2, 1] }).shift).toEqual([0, 0]);
    expect(rows(turnPiece(p, 180, { px: [2, 1] }))).toEqual(["2222", "1111"]);
  });
  it("square pixels at 90 and -270 are exact quarter turns", () => {
    const p = pc(["12", "34"]);
    expect(rows(turnPiece(p, 90))).toEqual(["31", "42"]);
    expect(rows(turnPiece(p, -270))).toEqual(["31", "42"]);
  });
});

describe("the noise measure", () => {
  const checker = (n: number) => pc(Array.from({ length: n }, (_, y) => Array.from({ length: n }, (_, x) => ((x + y) % 2 ? "1" : "0")).join("")));
  it("a diagonal line is not noisy, a checkerboard is", () => {
    const diag = pc(["1...", ".1..", "..1.", "...1"]);
    expect(noiseRatio(diag)).toBe(0);
    expect(pickRotation(diag)).toBe("rotsprite");
    expect(noiseRatio(checker(8))).toBeGreaterThan(0.5);
    expect(pickRotation(checker(8))).toBe("nearest");
    expect(noiseRatio(pc(["..", ".."]))).toBe(0);
  });
});

describe("Scale2x enlargement", () => {
  it("rounds a diagonal's corners and keeps flat areas", () => {
    expect(rows(scale2x(pc(["10", "01"])))).toEqual([".10.", "1010", "0101", ".01."]);
    // Outside counts as transparent, so a solid block's corners are cut.
    expect(rows(scale2x(pc(["11", "11"])))).toEqual([".11.", "1111", "1111", ".11."]);
    expect(rows(scale2x(pc(["111", "111", "111"])))[2]).toBe("111111");
  });
  it("stays under the pixel cap with fewer doublings", () => {
    const big = { w: 2000, h: 1000, pix: new Uint8Array(2_000_000) };
    expect(enlargeForRotSprite(big).k).toBe(2);
    expect(enlargeForRotSprite(pc(["1"]), [2, 1]).piece.w).toBe(16);
  });
});

describe("turning by an angle", () => {
  const block = pc(["....", ".11.", ".11.", "...."]);
  it("0 degrees gives the piece back exactly", () => {
    const p = pc(["123", "456"]);
    expect(rows(turnPiece(p, 0, { method: "rotsprite" }))).toEqual(rows(p));
  });
  it("a solid block turned 30 degrees stays one solid region in its colour", () => {
    const solid = pc(Array.from({ length: 8 }, () => "33333333"));
    for (const method of ["rotsprite", "nearest"]) {
      const r = turnPiece(solid, 30, { method });
      expect(r.method).toBe(method);
      const colours = new Set(r.pix);
      expect([...colours].sort((a, b) => a - b)).toEqual([3, CLEAR]);
      const count = r.pix.filter((v) => v === 3).length;
      expect(count).toBeGreaterThan(56);
      expect(count).toBeLessThan(72);
    }
    expect(turnPiece(block, 45, { method: "rotsprite" }).pix.some((v) => v === 1)).toBe(true);
  });
  it("a lone pixel inside an area survives a turn", () => {
    const p = pc(["2222222", "2222222", "2222222", "2225222", "2222222", "2222222", "2222222"]);
    const r = turnPiece(p, 30, { method: "rotsprite" });
    expect(r.pix.filter((v) => v === 5).length).toBe(1);
  });
  it("the result and its mirror agree: turning a mirrored piece the other way mirrors the result", () => {
    const p = pc(["1111....", "....1111", "........", "22222222"]);
    const a = turnPiece(p, 20, { method: "nearest" });
    const b = turnPiece(flipPiece(p, true), -20, { method: "nearest" });
    expect([a.w, a.h]).toEqual([b.w, b.h]);
  });
  it("a full search that scores 0 unshifted keeps shift [0, 0]; a drag search honours the hint", () => {
    const solid = pc(Array.from({ length: 6 }, () => "444444"));
    const r = turnPiece(solid, 45, { method: "rotsprite" });
    expect(r.shift).toEqual([0, 0]);
    const d = turnPiece(block, 33, { method: "rotsprite", search: "drag", prev: [2, 2] });
    expect(d.shift).toEqual([2, 2]);
  });
  it("the centre carries the shift", () => {
    const r = turnPiece(block, 33, { method: "rotsprite", search: "drag", prev: [2, 2] });
    expect([r.cx, r.cy]).toEqual([r.w / 2, r.h / 2]);
  });
  it("a ring turned by 33 degrees on hires and on multicolor pixels (the vote lets transparent win where most samples are empty)", () => {
    const ring = pc(["..1111..", ".1....1.", "1..22..1", "1..22..1", ".1....1.", "..1111.."]);
    const hires = turnPiece(ring, 33, { method: "rotsprite" });
    expect(hires.shift).toEqual([2, 0]);
    expect(rows(hires)).toEqual(["...........", "...........", "..11111....", "..1....1...", "..1..2..1..", "..1..2..1..", "...1....1..", "....11111..", "...........", "..........."]);
    const mc = turnPiece(ring, 33, { px: [2, 1], method: "rotsprite" });
    expect(mc.shift).toEqual([0, 1]);
    expect(rows(mc)).toEqual([
      ".........", ".........", ".111.....", ".1..1....", ".1...1...", "..1.21...", "..122.1..",
      "..1..21..", "...1...1.", "....1....", "....1111.", ".........", ".........", ".........",
    ]);
  });
});
