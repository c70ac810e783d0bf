// The checks card: when it shows, its rows and counts, where it sits, and
// folding by itself when it covers too much of the picture.

import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { viewsStore } from "../../src/app/viewsStore";
import { ChecksCard, cardPlace, coversTooMuch } from "../../src/checks/ChecksCard";
import { openDocument, pictureOf, repeatRows } from "./paintFixture";

let root: HTMLDivElement;

const small = { ox: 300, oy: 200, sw: 1, sh: 1, W: 64, H: 64 };

function show(css = small, area: [number, number] = [1000, 800]) {
  act(() => render(<ChecksCard css={css} area={area} />, root));
}

beforeEach(() => {
  resetMainStoreForTests();
  const rows = repeatRows("0".repeat(64), 64).map((r, y) => (y === 10 ? r.slice(0, 10) + "1" + r.slice(11) : r));
  openDocument({ format: "hires16" }, pictureOf(rows));
  mainStore.setState({ view: "result" } as any);
  viewsStore.getState().set({ luma: "off", strays: false, jaggies: false, trace: false, folded: false, specks: false });
  root = document.createElement("div");
  document.body.append(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
});

describe("the checks card", () => {
  it("shows only while a check is on, with a row a check and its count", () => {
    show();
    expect(root.querySelector(".views-hud")).toBeNull();
    act(() => viewsStore.getState().set({ strays: true, luma: "levels" }));
    show();
    const rows = [...root.querySelectorAll(".row")].map((r) => r.textContent);
    expect(rows.length).toBe(2);
    expect(rows[1]).toContain("1 stray");
    expect(root.querySelector(".seg .on")?.textContent).toBe("9 levels");
    act(() => (root.querySelector(".row .close") as HTMLButtonElement).click());
    expect(viewsStore.getState().luma).toBe("off");
  });

  it("in the compare view the trace row is hidden and the card shows only for another check", () => {
    mainStore.setState({ view: "compare" } as any);
    act(() => viewsStore.getState().set({ trace: true }));
    show();
    expect(root.querySelector(".views-hud")).toBeNull();
    act(() => viewsStore.getState().set({ jaggies: true }));
    show();
    expect([...root.querySelectorAll(".row")].map((r) => r.getAttribute("title")?.slice(0, 8))).toEqual(["Steps of"]);
  });

  it("folds by itself when it covers more than a third of the visible picture", () => {
    act(() => viewsStore.getState().set({ strays: true }));
    // No layout here: the card measures 300 x 30.
    const measure = HTMLElement.prototype.getBoundingClientRect;
    HTMLElement.prototype.getBoundingClientRect = () => ({ width: 300, height: 30, left: 0, top: 0, right: 300, bottom: 30, x: 0, y: 0, toJSON: () => 0 }) as DOMRect;
    try {
      show({ ox: 0, oy: 0, sw: 1, sh: 1, W: 200, H: 40 }, [200, 40]);
    } finally {
      HTMLElement.prototype.getBoundingClientRect = measure;
    }
    expect(viewsStore.getState().folded).toBe(true);
    expect(root.querySelector(".pill")?.textContent).toContain("Checks");
  });

  it("sits at the corner, or beside the rulers that frame the picture, inside the area", () => {
    const css = { ox: 40, oy: 20, sw: 2, sh: 2, W: 640, H: 400 };
    expect(cardPlace(css, [300, 30], [800, 600], { on: false, topPinned: false, leftPinned: false, leftWidth: 0, topAt: 0 })).toEqual([10, 10]);
    expect(cardPlace(css, [300, 30], [800, 600], { on: true, topPinned: false, leftPinned: false, leftWidth: 30, topAt: 0 })).toEqual([48, 28]);
    expect(cardPlace({ ...css, oy: 120 }, [300, 30], [800, 600], { on: true, topPinned: false, leftPinned: false, leftWidth: 30, topAt: 0 })).toEqual([10, 10]);
    expect(cardPlace(css, [300, 30], [200, 600], { on: true, topPinned: true, leftPinned: true, leftWidth: 30, topAt: 16 })).toEqual([10, 24]);
    expect(coversTooMuch(css, [10, 10], [300, 30], [800, 600])).toBe(false);
  });
});
