// The option bars of the selection tools and the Move tool: what is there,
// what is disabled and why, and that the buttons act on the piece.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { defaultOptions, toolsStore } from "../../src/app/toolsStore";
import { checkPictureChange, currentPiece, floatPiece } from "../../src/select/selection";
import { MoveOptions, SelectOptions } from "../../src/select/SelectOptions";
import { resetTransform } from "../../src/select/transform";
import { openDocument, pictureOf, repeatRows } from "./paintFixture";

let root: HTMLElement;
beforeEach(() => {
  resetMainStoreForTests();
  resetTransform();
  toolsStore.setState({ ...defaultOptions(), tool: "marquee", sel: { mask: null, float: null } });
  const pic = pictureOf(repeatRows("00000000", 8));
  openDocument({ format: "hires16" }, pic);
  mainStore.setState({ paint: vi.fn(async () => true) } as any);
  checkPictureChange(pic, "hires16");
  root = document.createElement("div");
  document.body.appendChild(root);
});
afterEach(() => act(() => render(null, root)));

const button = (text: string) => [...root.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === text)!;

describe("the selection tools' bar", () => {
  it("has the four mode buttons, the current one pressed, and Contiguous only for the wand", () => {
    act(() => render(<SelectOptions />, root));
    const modes = [...root.querySelectorAll<HTMLButtonElement>('[role="radiogroup"] button')];
    expect(modes.map((b) => b.title)).toEqual(["New selection", "Add to the selection (hold Shift)", "Take away from the selection (hold Alt)", "Keep what both have (hold Shift+Alt)"]);
    expect(modes.map((b) => b.getAttribute("aria-checked"))).toEqual(["true", "false", "false", "false"]);
    act(() => modes[2].click());
    expect(toolsStore.getState().selMode).toBe("sub");
    expect(root.textContent).not.toContain("Contiguous");
    act(() => toolsStore.setState({ tool: "wand" }));
    const check = root.querySelector<HTMLInputElement>('label.check input')!;
    expect(check.checked).toBe(true);
    act(() => check.click());
    expect(toolsStore.getState().wandAll).toBe(true);
    expect(button("Outline").disabled).toBe(true);
    expect(button("Outline").title).toBe("Select something first (Ctrl+A selects everything)");
    expect(root.querySelector(".sel-status")!.textContent).toBe("Nothing selected");
  });
});

describe("the Move tool's bar", () => {
  it("without a piece Place, Stamp and Put back say why; with one they act", () => {
    act(() => render(<MoveOptions />, root));
    for (const b of ["Place", "Stamp", "Put back"]) {
      expect(button(b).disabled).toBe(true);
      expect(button(b).title).toBe("No floating piece: paste one, or drag the selection with the Move tool");
    }
    act(() => floatPiece({ w: 2, h: 1, pix: new Uint8Array([1, 2]), x: 3, y: 3, from: null, mask0: null, label: "Paste" }));
    expect(button("Place").disabled).toBe(false);
    expect(root.querySelector(".sel-status")!.textContent).toBe("Floating 2 × 1 at 3, 3 · Enter places it, Esc puts it back");
    act(() => button("↔").click());
    expect([...currentPiece()!.pix]).toEqual([2, 1]);
    act(() => button("↻").click());
    expect(root.querySelector(".sel-status")!.textContent).toContain("Floating 1 × 2");
    act(() => button("Put back").click());
    expect(currentPiece()).toBeNull();
  });
});
