// Saved selections, the see-through selection and grow and shrink.

import { beforeEach, describe, expect, it, vi } from "vitest";
import { askStore, answerQuestion } from "../../src/app/askStore";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { toolsStore } from "../../src/app/toolsStore";
import { toastStore } from "../../src/app/toastStore";
import { growShrink, morphMask, readMorphPrefs, SELMORPH_KEY } from "../../src/select/growShrink";
import { morphCount } from "../../src/select/GrowShrinkDialog";
import {
  keysCombineMode,
  loadSelection,
  maskToSave,
  proposedSelectionName,
  saveSelectionAs,
  selectTransparent,
  transparentUnavailable,
} from "../../src/select/namedSelections";
import { docState, fakeBackend, Raw } from "./fakeBackend";
import { openDocument, pictureOf, repeatRows } from "./paintFixture";

const settings = { format: "hires16", w: 8, h: 6 };

function setup(selections: unknown[] = [], extra: Record<string, unknown> = {}) {
  resetMainStoreForTests();
  const pic = pictureOf(repeatRows("........", 6));
  openDocument(settings, pic);
  mainStore.setState({ doc: { ...mainStore.getState().doc!, selections, ...extra } as any });
  toolsStore.setState({ sel: { mask: null, float: null }, transparent: -1, selMode: "new" });
  toastStore.setState({ t: null });
  localStorage.clear();
  return pic;
}

// A mask from rows of "#" and ".".
function maskOf(rows: string[]): Uint8Array {
  return Uint8Array.from(rows.join("").split(""), (c) => (c === "#" ? 1 : 0));
}

function rowsOf(mask: ArrayLike<number>, w: number): string[] {
  const out: string[] = [];
  for (let i = 0; i < mask.length; i += w) out.push(Array.from({ length: w }, (_, k) => (mask[i + k] ? "#" : ".")).join(""));
  return out;
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("grow and shrink", () => {
  const dot = [".....", ".....", "..#..", ".....", "....."];

  it.each([
    ["grow square by 1: the 8 neighbours", "square", ["#####".replace(/#/g, "."), ".###.", ".###.", ".###.", "....."]],
    ["grow round by 1: the 4 side neighbours", "round", [".....", "..#..", ".###.", "..#..", "....."]],
  ])("%s", (_what, shape, want) => {
    expect(rowsOf(morphMask(maskOf(dot), 5, 5, 1, shape as any, "grow", false), 5)).toEqual(want);
  });

  it("grows a round disc of radius 2 with the reach floor(sqrt(n² − k²))", () => {
    const m = morphMask(maskOf(dot), 5, 5, 2, "round", "grow", false);
    expect(rowsOf(m, 5)).toEqual(["..#..", ".###.", "#####", ".###.", "..#.."]);
  });

  it("shrinks away from the picture's edge only with edge on", () => {
    const all = maskOf(["######", "######", "######", "######"]);
    expect(rowsOf(morphMask(all, 6, 4, 1, "square", "shrink", false), 6)).toEqual(["######", "######", "######", "######"]);
    expect(rowsOf(morphMask(all, 6, 4, 1, "square", "shrink", true), 6)).toEqual(["......", ".####.", ".####.", "......"]);
    const left = maskOf(["###...", "###...", "###...", "###..."]);
    expect(rowsOf(morphMask(left, 6, 4, 1, "square", "shrink", false), 6)).toEqual(["##....", "##....", "##....", "##...."]);
  });

  it("says when nothing changed, clears an emptied selection, and stores the preferences", () => {
    setup();
    toolsStore.getState().setSel({ mask: new Uint8Array(48).fill(1) });
    growShrink("grow", { n: 3, shape: "round", edge: false });
    expect(mainStore.getState().message?.text).toBe("Nothing to grow: everything is selected.");
    expect(JSON.parse(localStorage.getItem(SELMORPH_KEY)!)).toEqual({ n: 3, shape: "round", edge: false });
    growShrink("shrink", { n: 1, shape: "square", edge: false });
    expect(mainStore.getState().message?.text).toMatch(/^Nothing shrank: the selection's only edges are the picture's/);
    const one = new Uint8Array(48);
    one[9] = 1;
    toolsStore.getState().setSel({ mask: one });
    growShrink("shrink", { n: 2, shape: "square", edge: false });
    expect(mainStore.getState().message?.text).toBe("Shrinking by 2 left nothing selected.");
    expect(toolsStore.getState().sel.mask).toBeNull();
    growShrink("grow", { n: 1, shape: "square", edge: false });
    expect(toastStore.getState().t?.text).toBe("Select something first (Ctrl+A selects everything).");
  });

  it("reads stored preferences over the defaults, n out of 1-64 as 1", () => {
    localStorage.setItem(SELMORPH_KEY, JSON.stringify({ n: 100, shape: "round", edge: true }));
    expect(readMorphPrefs()).toEqual({ n: 1, shape: "round", edge: true });
    localStorage.setItem(SELMORPH_KEY, JSON.stringify({ n: 4.5 }));
    expect(readMorphPrefs()).toEqual({ n: 5, shape: "square", edge: false });
    localStorage.setItem(SELMORPH_KEY, "{nope");
    expect(readMorphPrefs().n).toBe(1);
  });

  it("takes whole numbers 1-64 in the dialog's field, blanks around allowed", () => {
    expect([" 7 ", "64", "0", "65", "2.5", "", "x"].map(morphCount)).toEqual([7, 64, null, null, null, null, null]);
  });
});

describe("saved selections", () => {
  beforeEach(() => setup());

  it("maps the modifier keys to combine modes", () => {
    expect([keysCombineMode(false, false), keysCombineMode(true, false), keysCombineMode(false, true), keysCombineMode(true, true)]).toEqual(["new", "add", "sub", "and"]);
  });

  it("proposes the first free Selection {n} from the count + 1", () => {
    setup([{ name: "Selection 2", w: 8, h: 6, px: [1, 1] }, { name: "x", w: 8, h: 6, px: [1, 1] }]);
    expect(proposedSelectionName()).toBe("Selection 3");
    setup([{ name: "selection 2", w: 8, h: 6, px: [1, 1] }]);
    expect(proposedSelectionName()).toBe("Selection 3");
  });

  it("saves the mask with the floating piece's shown pixels over it, not its see-through ones", () => {
    const m = new Uint8Array(48);
    m[0] = 1;
    toolsStore.setState({ transparent: 5 });
    toolsStore.getState().setSel({
      mask: m,
      float: { x: 6, y: 4, w: 3, h: 2, pix: Uint8Array.from([1, 5, 255, 2, 2, 2]), from: null, mask0: null, label: "Paste" },
    });
    expect(rowsOf(maskToSave()!, 8)).toEqual(["#.......", "........", "........", "........", "......#.", "......##"]);
    toolsStore.getState().setSel({ mask: null, float: null });
    expect(maskToSave()).toBeNull();
  });

  it("asks to replace a name in use, ignoring case, and goes back to the name on no", async () => {
    setup([{ name: "Selection 2", w: 8, h: 6, px: [1, 1] }]);
    const fb = fakeBackend({ save_selection: () => docState(settings), render: () => ({ error: "no render here" }) });
    vi.stubGlobal("fetch", fb.fetch);
    toolsStore.getState().setSel({ mask: new Uint8Array(48).fill(1) });
    const done = saveSelectionAs();
    expect(askStore.getState().ask?.input?.value).toBe("Selection 3");
    answerQuestion(true, "selection 2");
    await tick();
    expect(askStore.getState().ask?.text).toBe("There's already a selection called Selection 2. Replace it with the current selection?");
    answerQuestion(false);
    await tick();
    expect(askStore.getState().ask?.input?.value).toBe("selection 2");
    answerQuestion(true, "Other");
    await done;
    const call = fb.calls.find((c) => c.cmd === "save_selection")!;
    expect(call.args).toEqual({ name: "Other", w: 8, h: 6, px: [1, 1] });
    expect(call.body.length).toBe(48);
    expect(mainStore.getState().message?.text).toBe("Saved the selection Other.");
  });

  it("loads a mask and combines it, and says when none of it lands inside", async () => {
    const bytes = new Uint8Array(48);
    bytes[3] = 1;
    let reply = bytes;
    const fb = fakeBackend({ load_selection: () => new Raw({ w: 8, h: 6 }, reply) });
    vi.stubGlobal("fetch", fb.fetch);
    const m = new Uint8Array(48);
    m[0] = 1;
    toolsStore.getState().setSel({ mask: m });
    await loadSelection("A", "add");
    expect(fb.calls[0].args).toEqual({ name: "A", w: 8, h: 6, px: [1, 1] });
    expect(toolsStore.getState().sel.mask![0]).toBe(1);
    expect(toolsStore.getState().sel.mask![3]).toBe(1);
    reply = new Uint8Array(48);
    await loadSelection("A", "new");
    expect(toastStore.getState().t?.text).toBe("Nothing of A is inside this picture.");
    expect(toolsStore.getState().sel.mask![3]).toBe(1);
    reply = new Uint8Array(10);
    toastStore.setState({ t: null });
    await loadSelection("A", "new");
    expect(toastStore.getState().t).toBeNull();
  });
});

describe("transparent in the source", () => {
  it("gives the reason it can't run", () => {
    setup();
    expect(transparentUnavailable()).toBe("No source picture");
    setup([], { imported: { name: "a.koa", read_as: "koala", path: "/a.koa" } });
    expect(transparentUnavailable()).toBe("An opened C64 file has no source picture");
    setup([], { source: { name: "s.png", path: "/s.png", w: 1, h: 1, alpha: false }, see_through: false });
    expect(transparentUnavailable()).toBe("The source is opaque and covers the whole picture");
    setup([], { source: { name: "s.png", path: "/s.png", w: 1, h: 1, alpha: true }, see_through: true });
    expect(transparentUnavailable()).toBeNull();
    mainStore.setState({ doc: { ...mainStore.getState().doc!, source: null, missing_source: "gone.png" } });
    expect(transparentUnavailable()).toBe("The source picture gone.png wasn't found (Replace source… finds it)");
  });

  it("combines the mask, and says so when nothing is see-through", async () => {
    setup([], { source: { name: "s.png", path: "/s.png", w: 1, h: 1, alpha: true }, see_through: true });
    let count = 2;
    const bytes = new Uint8Array(48);
    bytes[1] = bytes[2] = 1;
    vi.stubGlobal("fetch", fakeBackend({ transparent_mask: () => new Raw({ w: 8, h: 6, count }, bytes) }).fetch);
    await selectTransparent("new");
    expect(rowsOf(toolsStore.getState().sel.mask!, 8)[0]).toBe(".##.....");
    count = 0;
    await selectTransparent("new");
    expect(toastStore.getState().t?.text).toBe("Nothing in this framing is transparent in the source.");
  });
});

describe("the grow and shrink dialog", () => {
  it("starts from the stored preferences, checks the number, and applies with Enter", async () => {
    const { render } = await import("preact");
    const { act } = await import("preact/test-utils");
    const { GrowShrinkDialog } = await import("../../src/select/GrowShrinkDialog");
    const { growShrinkStore, openGrowShrink } = await import("../../src/select/growShrink");
    setup();
    localStorage.setItem(SELMORPH_KEY, JSON.stringify({ n: 1, shape: "round", edge: false }));
    const m = new Uint8Array(48);
    m[2 * 8 + 3] = 1;
    toolsStore.getState().setSel({ mask: m });
    const root = document.createElement("div");
    document.body.appendChild(root);
    act(() => render(<GrowShrinkDialog />, root));
    act(() => openGrowShrink("shrink"));
    expect(root.querySelector("h3")!.textContent).toBe("Shrink selection");
    expect(root.textContent).toContain("Shrink from the picture's edge too");
    expect(root.querySelector<HTMLInputElement>("input[aria-label=Pixels]")!.value).toBe("1");
    expect(root.textContent).toContain("Bypixel");
    act(() => growShrinkStore.setState({ open: null }));
    act(() => openGrowShrink("grow"));
    expect(root.textContent).not.toContain("Shrink from the picture's edge too");
    const field = root.querySelector<HTMLInputElement>("input[aria-label=Pixels]")!;
    expect(document.activeElement).toBe(field);
    act(() => {
      field.value = "x";
      field.dispatchEvent(new Event("input"));
    });
    expect(root.querySelector(".hint.error")!.textContent).toBe("A whole number of pixels, 1 to 64.");
    expect(root.querySelector<HTMLButtonElement>(".actions .primary")!.disabled).toBe(true);
    act(() => {
      field.value = " 2 ";
      field.dispatchEvent(new Event("input"));
    });
    expect(root.textContent).toContain("Bypixels");
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" })));
    expect(growShrinkStore.getState().open).toBeNull();
    expect(rowsOf(toolsStore.getState().sel.mask!, 8)).toEqual(["...#....", "..###...", ".#####..", "..###...", "...#....", "........"]);
    expect(readMorphPrefs()).toEqual({ n: 2, shape: "round", edge: false });
    render(null, root);
    root.remove();
  });
});
