import { describe, expect, it } from "vitest";
import { defaultFillStyle } from "../../src/app/toolsStore";
import { loadSketch, sketchSkip } from "../../src/paint/sketchStore";

describe("the sketch store", () => {
  it.each([
    [null, { color: "#40e0ff", opacity: 0.8, under: false }],
    ['{"color": "blue", "opacity": 2, "under": 1}', { color: "#40e0ff", opacity: 1, under: true }],
    ['{"color": "#ABCdef", "opacity": 0.01}', { color: "#ABCdef", opacity: 0.1, under: false }],
    ["not json", { color: "#40e0ff", opacity: 0.8, under: false }],
  ])("loads %s", (text, want) => expect(loadSketch(text)).toEqual(want));

  it("leaves out the secondary of two-colour fills only", () => {
    const fill = (kind: string, ramp = false) => ({ ...defaultFillStyle(), kind, gen: { ...defaultFillStyle().gen, ramp } });
    expect([null, fill("solid"), fill("pattern"), fill("dither"), fill("generated")].map((f) => sketchSkip(f, 2, 5))).toEqual([5, 5, 5, 5, 5]);
    expect([fill("tile"), fill("linear"), fill("generated", true)].map((f) => sketchSkip(f, 2, 5))).toEqual([null, null, null]);
    expect([sketchSkip(null, 2, 2), sketchSkip(null, 2, 255)]).toEqual([null, null]);
  });
});
