import { beforeEach, describe, expect, it } from "vitest";
import { defaultFillStyle, type FillStyle } from "../../src/app/toolsStore";
import { fillColorAt, gradientEnds, gradientPosition, isGradientKind, paintRamp, rampPosition, tileMissing } from "../../src/fills/fillStyle";
import { cellPlan, fillGrid, setCellPlan, setPictureSize, setPixelGeometry } from "../../src/paint/fillGrid";
import { autoRamp } from "../../src/paint/ramps";
import { resetMainStoreForTests } from "../../src/app/mainStore";
import { PEPTO, openDocument, pictureOf, repeatRows } from "./paintFixture";

const style = (over: Partial<FillStyle>): FillStyle => ({ ...defaultFillStyle(), ...over });

// The colours a style paints over a small area, as rows of hex digits
// ("." where it paints nothing).
function paint(s: FillStyle, w: number, h: number, px: [number, number] = [1, 1], ends = gradientEnds(s, px, 0, 0, w - 1, h - 1)): string[] {
  return Array.from({ length: h }, (_, y) =>
    Array.from({ length: w }, (_, x) => {
      const c = fillColorAt(s, px, x, y, 2, 5, ends);
      return c < 0 ? "." : c.toString(16);
    }).join(""),
  );
}

beforeEach(() => {
  setPixelGeometry(1, 1, false, false, 1);
  setPictureSize(320, 200, null);
  setCellPlan(null);
});

describe("two-colour fills", () => {
  it.each([
    ["the checkerboard", {}, ["2525", "5252"]],
    ["scaled 2 and shifted", { scale: 2, ox: 1 }, ["5225", "5225"]],
    ["inverted and clear", { invert: true, clear: true }, [".2.2", "2.2."]],
  ])("a pattern: %s", (_, over, rows) => {
    const s = style({ kind: "pattern", pattern: { ...defaultFillStyle().pattern, ...over } });
    expect(paint(s, 4, 2)).toEqual(rows);
  });

  it("a tile in its own colours, its clear pixels never painted; an empty tile paints nothing", () => {
    const tile = { ...defaultFillStyle().tile, w: 3, h: 2, pix: "0af.1.", ox: 1 };
    expect(paint(style({ kind: "tile", tile }), 6, 2)).toEqual(["f0af0a", "..1..1"]);
    expect(tileMissing(style({ kind: "tile" }))).toBe(true);
    expect(paint(style({ kind: "tile" }), 2, 1)).toEqual([".."]);
  });

  it("a dither mix at level k / n paints exactly k of every n cells in the primary", () => {
    for (const [dither, n] of [["bayer4", 16], ["bayer2", 4], ["cluster8", 64], ["none", 16]] as const) {
      const side = Math.sqrt(n);
      for (let k = 0; k <= n; k++) {
        const rows = paint(style({ kind: "dither", dither, level: k / n }), side * 2, side * 2);
        const count = rows.join("").split("2").length - 1;
        expect(count, `${dither} at ${k}/${n}`).toBe(4 * k);
      }
    }
    expect(paint(style({ kind: "dither", level: 0, mixClear: true }), 4, 1)).toEqual(["...."]);
    expect(paint(style({ kind: "dither", level: 1 }), 4, 1)).toEqual(["2222"]);
  });

  it("counts format pixels: wide pixels once, a tied picture's 1, 1 and 2 columns as one each", () => {
    setPixelGeometry(2, 1, false, true, 2);
    expect(paint(style({ kind: "pattern" }), 8, 1)).toEqual(["22552255"]);
    setPixelGeometry(1, 1, true, false, 1);
    expect(paint(style({ kind: "pattern" }), 8, 2)).toEqual(["25225255", "52552522"]);
  });
});

describe("gradients", () => {
  it("positions along each kind, measured as the pixels show", () => {
    const ends = { ax: 0, ay: 0, bx: 4, by: 0 };
    expect(gradientPosition("linear", [1, 1], 1.5, 9, ends)).toBe(0.5);
    expect(gradientPosition("radial", [1, 1], 2.5, 3.5, ends)).toBe(1.25);
    // Along 1 and across 2 over a length of 4.
    expect(gradientPosition("diamond", [1, 1], 0.5, 1.5, ends)).toBe(0.75);
    expect(gradientPosition("conical", [1, 1], -0.5, 4.5, ends)).toBe(0.25);
    expect(gradientPosition("linear", [2, 1], 1.5, 0, { ax: 0, ay: 0, bx: 0, by: 4 })).toBe(0.125);
  });

  it("ramp positions: repeat ends each cycle on the last colour, mirror goes there and back, bias leans", () => {
    const rep = style({ repeat: "repeat", cycles: 2 });
    expect([0, 0.25, 0.5, 1].map((t) => rampPosition(rep, t))).toEqual([0, 0.5, 1, 1]);
    const mir = style({ repeat: "mirror", cycles: 2 });
    expect([0.25, 0.5, 0.75, 1].map((t) => rampPosition(mir, t))).toEqual([0.5, 1, 0.5, 0]);
    expect(rampPosition(style({ bias: 1 }), 0.25)).toBe(0.5);
    expect(rampPosition(style({}), -1)).toBe(0);
  });

  it("bands through the ramp without a dither, and one ramp colour paints everywhere", () => {
    const bands = style({ kind: "linear", angle: 0, dither: "none", ramp: [0, 6, 14, 3, 1] });
    // Pixel centres at 0.05, 0.15, … 0.95 of the ramp's length of 4 steps.
    expect(paint(bands, 10, 1)).toEqual(["0666ee3331"]);
    expect(paint(style({ kind: "radial", ramp: [7], dither: "noise" }), 5, 2)).toEqual(["77777", "77777"]);
  });

  it("coinciding ends paint one colour; repeat twice shows the last colour at the middle and the end", () => {
    const one = style({ kind: "linear", dither: "none" });
    expect(paint(one, 4, 2, [1, 1], { ax: 2, ay: 1, bx: 2, by: 1 })).toEqual(["0000", "0000"]);
    const rep = style({ kind: "linear", angle: 0, dither: "none", ramp: [0, 1], repeat: "repeat", cycles: 2 });
    const ends = { ax: 0, ay: 0, bx: 8, by: 0 };
    expect(fillColorAt(rep, [1, 1], 0, 0, 2, 5, { ...ends, ax: 0.5 })).toBe(0);
    expect(fillColorAt(rep, [1, 1], 3.5, 0, 2, 5, ends)).toBe(1);
    expect(fillColorAt(rep, [1, 1], 7.5, 0, 2, 5, ends)).toBe(1);
  });

  it("ends across a box: linear spans its extent at the angle, the others start at its centre", () => {
    expect(gradientEnds(style({ kind: "linear", angle: 0 }), [1, 1], 0, 0, 9, 3)).toEqual({ ax: 0, ay: 2, bx: 10, by: 2 });
    expect(gradientEnds(style({ kind: "linear", angle: 90 }), [2, 1], 0, 0, 9, 3)).toEqual({ ax: 5, ay: 0, bx: 5, by: 4 });
    const r = gradientEnds(style({ kind: "radial", angle: 0 }), [1, 1], 0, 0, 5, 7);
    expect(r).toEqual({ ax: 3, ay: 4, bx: 8, by: 4 });
  });

  it("kinds and the painted ramp", () => {
    expect(["solid", "pattern", "tile", "dither", "generated", "linear", "conical", "spiral"].map(isGradientKind)).toEqual([false, false, false, false, false, true, true, true]);
    const s = style({ kind: "linear", rampColors: true });
    const auto = autoRamp(PEPTO, null, 0, 1);
    expect(paintRamp(s, PEPTO, null, 0, 1, false).ramp).toEqual(auto);
    expect(paintRamp(s, PEPTO, null, 0, 1, true).ramp).toEqual(auto.slice().reverse());
    const plain = style({ kind: "linear" });
    expect(paintRamp(plain, PEPTO, null, 0, 1, false)).toBe(plain);
  });
});

describe("the cell plan", () => {
  it("defaults to the grid's cell with 2 colours, 3 on wide pixels; a set plan counts in format pixels", () => {
    setPictureSize(320, 200, [8, 8]);
    expect(cellPlan()).toEqual({ cell: [8, 8], limit: 2, free: 0, charset: false });
    setPixelGeometry(2, 1, false, true, 2);
    setPictureSize(320, 200, [8, 8]);
    expect(cellPlan()).toEqual({ cell: [4, 8], limit: 3, free: 0, charset: false });
    const ver = fillGrid.ver;
    setCellPlan({ cell: [8, 16], limit: 0, free: 3, charset: true });
    expect(cellPlan()).toEqual({ cell: [4, 16], limit: 1, free: 3, charset: true });
    expect(fillGrid.ver).toBe(ver + 1);
    setCellPlan({ cell: [8, 16], limit: 0, free: 3, charset: true });
    expect(fillGrid.ver).toBe(ver + 1);
  });
});

describe("the cell plan follows the document", () => {
  it.each([
    ["koala", [2, 1], { cell: [4, 8], limit: 3, free: 1, charset: false }],
    ["afli", [1, 1], { cell: [8, 1], limit: 2, free: 0, charset: false }],
    ["ecm", [1, 1], { cell: [8, 8], limit: 2, free: 0, charset: true }],
  ] as const)("%s", (format, px, plan) => {
    resetMainStoreForTests();
    openDocument({ format, cells: { bg: 0 } }, pictureOf(repeatRows("0".repeat(16), 16), { px: [px[0], px[1]] }));
    expect(cellPlan()).toEqual(plan);
  });
});
