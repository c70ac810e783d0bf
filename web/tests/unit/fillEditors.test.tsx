// The gradient and generated-fill editors: the ramp's limits, the angle,
// the alignment and keep controls where the format has no cells, and the
// scale stepper that skips the scales whose repeat doesn't fit the cells.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetMainStoreForTests } from "../../src/app/mainStore";
import { toolsStore } from "../../src/app/toolsStore";
import { GeneratedEditor } from "../../src/fills/GeneratedEditor";
import { GradientEditor, normalAngle, rampAdd, rampRemove } from "../../src/fills/GradientEditor";
import { setCellPlan, setPictureSize, setPixelGeometry } from "../../src/paint/fillGrid";
import { openDocument, pictureOf, repeatRows } from "./paintFixture";

let root: HTMLDivElement;

beforeEach(() => {
  resetMainStoreForTests();
  openDocument({ format: "hires16" }, pictureOf(repeatRows("0".repeat(64), 64)));
  setPixelGeometry(1, 1, false, false, 1);
  setPictureSize(64, 64, null);
  setCellPlan(null);
  root = document.createElement("div");
  document.body.append(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
});

const check = (label: string) =>
  [...root.querySelectorAll("label.check")].find((l) => l.textContent?.trim() === label)?.querySelector("input") as HTMLInputElement | undefined;

describe("the gradient editor", () => {
  it("a ramp keeps one entry at the least and 32 at the most", () => {
    expect(rampRemove([5], 0)).toEqual([5]);
    expect(rampRemove([5, 6, 7], 1)).toEqual([5, 7]);
    const full = Array.from({ length: 32 }, (_, i) => i & 15);
    expect(rampAdd(full, 3)).toEqual(full);
    expect(rampAdd([1], 3)).toEqual([1, 3]);
  });

  it("a typed angle of 370 is 10 and -15 is 345", () => {
    expect([normalAngle(370), normalAngle(-15), normalAngle(359.6)]).toEqual([10, 345, 0]);
  });

  it("Shift+click on an entry of a ramp that follows the paint colours makes the ramp the style's own", () => {
    toolsStore.getState().setFill("gradient", { rampColors: true });
    act(() => render(<GradientEditor owner="gradient" />, root));
    const first = root.querySelector(".ramp button") as HTMLButtonElement;
    act(() => {
      first.dispatchEvent(new MouseEvent("click", { bubbles: true, shiftKey: true }));
    });
    const style = toolsStore.getState().fills.gradient;
    expect(style.rampColors).toBe(false);
    expect(style.ramp.length).toBeGreaterThan(1);
  });
});

describe("the generated-fill editor", () => {
  it("without cells, Align to cells and Keep to the cell are off and can't be turned on", () => {
    toolsStore.getState().setFill("fill", { kind: "generated", gen: { ...toolsStore.getState().fills.fill.gen, id: "plasma", align: true, ramp: true, keep: true } });
    act(() => render(<GeneratedEditor owner="fill" />, root));
    expect([check("Align to cells")?.checked, check("Align to cells")?.disabled]).toEqual([false, true]);
    expect([check("Keep to the cell")?.checked, check("Keep to the cell")?.disabled]).toEqual([false, true]);
    expect(root.querySelectorAll(".gens button").length).toBe(26);
  });

  it("aligned to 8 x 8 cells, the Bricks scale stepper skips the scales whose repeat doesn't fit", () => {
    setPictureSize(64, 64, [8, 8]);
    toolsStore.getState().setFill("fill", { kind: "generated", gen: { ...toolsStore.getState().fills.fill.gen, id: "bricks", align: true, sets: { bricks: { scale: 4, a: 2, b: 0 } } } });
    act(() => render(<GeneratedEditor owner="fill" />, root));
    const more = [...root.querySelectorAll(".stepper button")].find((b) => b.getAttribute("aria-label") === "Increase scale") as HTMLButtonElement;
    act(() => more.click());
    // Length 2: the repeat is 2s x s; after 4 (8 x 4) the next to fit 8 x 8 is 8.
    expect((toolsStore.getState().fills.fill.gen.sets.bricks as { scale: number }).scale).toBe(8);
  });
});
