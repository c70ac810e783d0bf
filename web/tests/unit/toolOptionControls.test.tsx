import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { resetMainStoreForTests } from "../../src/app/mainStore";
import { toolsStore } from "../../src/app/toolsStore";
import { BrushSizeControl, CellsSelect, MirrorSelect, cellsTitle } from "../../src/fills/toolOptionControls";

let root: HTMLElement;
beforeEach(() => {
  resetMainStoreForTests();
  toolsStore.getState().setOptions({ brush: 4, mirror: "none", cellMode: "recolor" });
  root = document.createElement("div");
  document.body.appendChild(root);
});
afterEach(() => act(() => render(null, root)));

describe("tool option controls", () => {
  it("the brush size steps within 1 to 32 and the mirror buttons set the mirror", () => {
    act(() => render(<><BrushSizeControl /><MirrorSelect /></>, root));
    const [less, more] = root.querySelectorAll<HTMLButtonElement>(".stepper button");
    // Named for what they do: "More" is the options bar's pop-over.
    expect([less.getAttribute("aria-label"), more.getAttribute("aria-label")]).toEqual(["Decrease size", "Increase size"]);
    act(() => more.click());
    expect(toolsStore.getState().brush).toBe(5);
    act(() => toolsStore.getState().setOptions({ brush: 1 }));
    act(() => less.click());
    expect(toolsStore.getState().brush).toBe(1);
    const r8 = [...root.querySelectorAll<HTMLButtonElement>(".seg button")].find((b) => b.textContent === "↻8")!;
    expect(r8.title).toBe("Turned 8 ways around the center (45° each)");
    act(() => r8.click());
    expect(toolsStore.getState().mirror).toBe("r8");
  });
  it("the cells tip is the rule with a capital and a full stop, then the option's tip; without limits it is disabled", () => {
    expect(cellsTitle("a hires cell (8 × 8: two colors)", "keep")).toBe("A hires cell (8 × 8: two colors).\nA pixel that would give its cell one color too many is left out");
    act(() => render(<CellsSelect />, root));
    expect(root.querySelector(".opt-group")!.className).toContain("disabled");
    expect(root.querySelector("select")!.textContent).toBe("No limits");
  });
});
